#include "shell/navigation.h"

#include <string_view>
#include <utility>

#include "desktop/opener.h"
#include "shell/policy/policy.h"
#include "shell/signin_start.h"
#include "window_shell/window.h"

namespace dulvo::shell {
namespace {

constexpr std::string_view MAIN_WINDOW = "main";
constexpr policy::AppLocalOrigin APP_LOCAL{window_shell::APP_LOCAL_SCHEME, window_shell::APP_LOCAL_HOST};

}  // namespace

window_shell::NavigationAnswer navigation_answer(const window_shell::App& app, const url::Url& home_url,
                                                 const url::Url& url) {
  policy::NavigationDecision decision = policy::decide_navigation(home_url, url, APP_LOCAL);
  window_shell::NavigationAnswer answer{decision.loads(), {}};
  switch (decision.action) {
    case policy::NavigationAction::allow:
    case policy::NavigationAction::cancel:
      break;
    case policy::NavigationAction::open_external:
      // Refused whatever the opener says.
      answer.on_refused = [text = std::move(decision.url_text)] { (void)desktop::open_url(text); };
      break;
    case policy::NavigationAction::start_signin:
      answer.on_refused = [app] { start_desktop_signin(app); };
      break;
  }
  return answer;
}

bool allow_navigation(const window_shell::App& app, const url::Url& home_url, const url::Url& url) {
  const window_shell::NavigationAnswer answer = navigation_answer(app, home_url, url);
  if (!answer.load && answer.on_refused) answer.on_refused();
  return answer.load;
}

window_shell::NewWindowResponse handle_new_window(const window_shell::App& app, const url::Url& home_url,
                                                  const url::Url& url) {
  const policy::NewWindowDecision decision = policy::decide_new_window(home_url, url);
  switch (decision.action) {
    case policy::NewWindowAction::allow:
      return window_shell::NewWindowResponse::Allow;
    case policy::NewWindowAction::deny:
      break;
    case policy::NewWindowAction::load_in_main:
      if (auto main = app.window_by_label(MAIN_WINDOW)) (void)main->navigate(decision.url_text);
      break;
    case policy::NewWindowAction::open_external:
      (void)desktop::open_url(decision.url_text);
      break;
  }
  return window_shell::NewWindowResponse::Deny;
}

window_shell::NavigationHook navigation_hook(window_shell::App app, url::Url home_url) {
  return [app = std::move(app), home_url = std::move(home_url)](const url::Url& url) {
    return navigation_answer(app, home_url, url);
  };
}

window_shell::PopupNavigationHook popup_navigation_hook() { return &policy::is_popup_navigation_allowed; }

window_shell::NewWindowHook new_window_hook(window_shell::App app, url::Url home_url) {
  return [app = std::move(app), home_url = std::move(home_url)](const url::Url& url) {
    return handle_new_window(app, home_url, url);
  };
}

}  // namespace dulvo::shell
