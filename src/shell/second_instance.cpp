#include "shell/second_instance.h"

#include "shell/logic/startup.h"

namespace dulvo::shell {

void focus_main_window(const platform::App& app) {
  auto window = app.window_by_label("main");
  if (!window) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->focus();
}

void on_second_instance(platform::App& app, std::vector<std::string> argv, std::string /*cwd*/) {
  // Deep links: the deep-link facility, when registered, applies its command-line rule to `argv`
  // here, before the window is brought forward.

  if (!has_hidden_flag(argv)) focus_main_window(app);
}

}  // namespace dulvo::shell
