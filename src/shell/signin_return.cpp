#include "shell/signin_return.h"

#include <optional>
#include <string>
#include <utility>

#include "shell/second_instance.h"
#include "shell/shell_state.h"
#include "signin/signin_return.h"

namespace dulvo::shell {

void on_auth_deep_link(const window_shell::App& app, std::string_view payload) {
  auto links = signin::read_deep_link_payload(payload);
  if (!links) return;
  Shell& shell = shell_state(app);
  for (const url::Url& link : *links) {
    std::optional<std::string> code = signin::signin_link_code(link);
    if (!code) continue;
    // Taken before anything is built: a verifier serves one exchange at most.
    std::optional<std::string> verifier = shell.signin_verifier.with(
        [](std::optional<std::string>& slot) { return std::exchange(slot, std::nullopt); });
    if (!verifier) continue;  // no sign-in under way: not even the window comes forward
    Result<url::Url> exchange = signin::exchange_url(shell.home_url, *code, *verifier);
    if (!exchange) continue;
    if (auto window = app.window_by_label("main")) (void)window->navigate(exchange->href());
    focus_main_window(app);
  }
}

}  // namespace dulvo::shell
