#include "shell/signin_start.h"

#include <optional>
#include <string>
#include <utility>

#include "desktop/opener.h"
#include "shell/shell_state.h"
#include "signin/signin.h"

namespace dulvo::shell {

void start_desktop_signin(const window_shell::App& app) {
  Result<std::string> verifier = signin::new_verifier();
  if (!verifier) return;
  const std::string challenge = signin::challenge_for(*verifier);

  Shell& shell = shell_state(app);
  // Stored before the browser opens, so a quick answer finds it; a newer start replaces it.
  shell.signin_verifier.with([&](std::optional<std::string>& slot) { slot = std::move(verifier.value()); });

  Result<url::Url> start = signin::signin_start_url(shell.home_url, challenge);
  if (!start) return;
  (void)desktop::open_url(start->href());
}

}  // namespace dulvo::shell
