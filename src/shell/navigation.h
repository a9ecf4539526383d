// The navigation and new-window hooks of window `main`: they carry out what the decisions say —
// load in place, hand the URL to the system's handler, start the browser sign-in, send a
// dashboard page to window `main`, or let the window shell open the pop-up.
#pragma once

#include "url/url.h"
#include "window_shell/app.h"
#include "window_shell/web_hooks.h"

namespace dulvo::shell {

// true loads `url` in place; a refusal is carried out at once.
bool allow_navigation(const window_shell::App& app, const url::Url& home_url, const url::Url& url);

// The same decision with its refusal left for the window shell to carry out, for a navigation it
// knows to be the top document's own or a user's.
window_shell::NavigationAnswer navigation_answer(const window_shell::App& app, const url::Url& home_url,
                                                 const url::Url& url);

// Allow lets the window shell open the pop-up; every other outcome denies it.
window_shell::NewWindowResponse handle_new_window(const window_shell::App& app, const url::Url& home_url,
                                                  const url::Url& url);

// The hooks for window `main`'s settings; each owns an application handle and its own copy of
// the home URL.
window_shell::NavigationHook navigation_hook(window_shell::App app, url::Url home_url);
window_shell::NewWindowHook new_window_hook(window_shell::App app, url::Url home_url);
// What the pop-ups opened from window `main` may load.
window_shell::PopupNavigationHook popup_navigation_hook();

}  // namespace dulvo::shell
