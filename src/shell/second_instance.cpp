#include "shell/second_instance.h"

#include "desktop/deep_link.h"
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
  // A sign-in link reaches its listener here, on this thread, before the window comes forward.
  if (const auto* deep_links = app.try_state<platform::DeepLinks>()) deep_links->handle_cli_args(app, argv);

  if (!has_hidden_flag(argv)) focus_main_window(app);
}

}  // namespace dulvo::shell
