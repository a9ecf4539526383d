#include "window_shell/web_hooks.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "window_shell/app_internal.h"
#include "window_shell/frame_guard/frame_guard_rules.h"

namespace dulvo::window_shell {

namespace fg = frame_guard;

std::string popup_label(unsigned number) { return "popup-" + std::to_string(number); }

void WindowImpl::load(const std::string& uri) {
  if (view == nullptr) return;
  own_loads.push_back(fg::without_fragment(uri));
  // Loads the engine never asks about (one replaced by the next at once) age out.
  if (own_loads.size() > 16) own_loads.erase(own_loads.begin());
  webkit_web_view_load_uri(view, uri.c_str());
}

bool WindowImpl::take_gesture_navigation(const std::string& uri) {
  const std::string wanted = fg::without_fragment(uri);
  auto found = std::find(gesture_navigations.rbegin(), gesture_navigations.rend(), wanted);
  if (found == gesture_navigations.rend()) return false;
  gesture_navigations.erase(std::next(found).base());
  return true;
}

namespace {

using WeakWindow = std::weak_ptr<WindowImpl>;

constexpr int POPUP_WIDTH = 1024;
constexpr int POPUP_HEIGHT = 768;
// Enough for the navigations of one burst of clicks; older ones no longer start downloads.
constexpr std::size_t GESTURE_MEMORY = 64;
// Refusals waiting for the guard's word; one that never comes (the frame's own load) ages out.
constexpr std::size_t PENDING_MEMORY = 64;

std::shared_ptr<WindowImpl> lock(gpointer data) {
  auto window = static_cast<WeakWindow*>(data)->lock();
  if (!window || window->destroyed) return nullptr;
  return window;
}

void free_weak_window(gpointer data, GClosure*) { delete static_cast<WeakWindow*>(data); }

std::string request_uri(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return uri != nullptr ? uri : "";
}

// A hook that throws refuses: nothing unwinds through the engine's signal emission.
NavigationAnswer ask_navigation(const WindowImpl& window, const url::Url& url) {
  try {
    return window.navigation_hook(url);
  } catch (...) {
    return {};
  }
}

void carry_out_refusal(const NavigationAnswer& answer) {
  if (!answer.on_refused) return;
  try {
    answer.on_refused();
  } catch (...) {
    // What refusing means beyond the refusal itself is best effort.
  }
}

NewWindowResponse ask_new_window(const WindowImpl& window, const url::Url& url) {
  try {
    return window.new_window_hook(url);
  } catch (...) {
    return NewWindowResponse::Deny;
  }
}

void remember_gesture(WindowImpl& window, const std::string& uri) {
  window.gesture_navigations.push_back(fg::without_fragment(uri));
  if (window.gesture_navigations.size() > GESTURE_MEMORY) window.gesture_navigations.pop_front();
}

bool take_own_load(WindowImpl& window, const std::string& uri) {
  auto found = std::find(window.own_loads.begin(), window.own_loads.end(), fg::without_fragment(uri));
  if (found == window.own_loads.end()) return false;
  window.own_loads.erase(found);
  return true;
}

// Tells the page's frame guard that the top frame may load `uri`. Sent before the decision, so
// the page has it before the request it allows (one connection carries both, in order).
void approve(WebKitWebView* view, const std::string& uri, bool only_if_started_by_top) {
  const std::string bare = fg::without_fragment(uri);
  webkit_web_view_send_message_to_page(
      view,
      webkit_user_message_new(fg::APPROVE_MESSAGE,
                              g_variant_new("(sb)", bare.c_str(), only_if_started_by_top)),
      nullptr, nullptr, nullptr);
}

void settle(WebKitPolicyDecision* decision, bool load) {
  if (load) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
}

// A refused navigation held until the top document has told about its frames.
struct HeldNavigation {
  WeakWindow window;
  WebKitPolicyDecision* decision;  // owned reference
  std::string uri;
  bool fetched = false;  // an http(s) address, which a frame could load
  NavigationAnswer answer;
};

void hand_to_guard(WindowImpl& window, WebKitPolicyDecision* decision, const std::string& uri,
                   NavigationAnswer answer) {
  window.pending_refusals.emplace_back(fg::without_fragment(uri), std::move(answer));
  if (window.pending_refusals.size() > PENDING_MEMORY) window.pending_refusals.pop_front();
  webkit_policy_decision_use(decision);
}

void on_frames_report(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<HeldNavigation> held(static_cast<HeldNavigation*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  fg::FramesReport report;  // unanswered: the worse case
  if (value != nullptr) {
    if (jsc_value_is_string(value)) {
      gchar* text = jsc_value_to_string(value);
      report = fg::read_frames_report(text != nullptr ? text : "");
      g_free(text);
    }
    g_object_unref(value);
  }
  g_clear_error(&error);

  auto window = held->window.lock();
  if (!window || window->destroyed) {
    webkit_policy_decision_ignore(held->decision);
  } else if (report.foreign || fg::names_frame_source(report, held->uri)) {
    // A frame may be the one navigating. An http(s) address goes on, and the frame guard stops
    // the load if it is the top frame's and says who started it; outside schemes fail in a frame
    // anyway, and in the top frame nothing would tell who asked for them.
    if (held->fetched && window->frame_guard_asked) {
      hand_to_guard(*window, held->decision, held->uri, std::move(held->answer));
    } else {
      webkit_policy_decision_ignore(held->decision);
    }
  } else {
    // Every frame is the dashboard's own and none is loading this: the top document (or one of
    // its own frames) asked, and is refused as the top frame's. Refused here rather than stopped
    // in the page, since a top-frame load that starts cuts the document's own requests short.
    webkit_policy_decision_ignore(held->decision);
    carry_out_refusal(held->answer);
  }
  g_object_unref(held->decision);
}

// Every navigation of a guarded web view is decided here. The engine does not say which frame
// navigates nor who started it. So:
// - a navigation that a user gesture started, or that the window shell started itself, is
//   answered as the top frame's, whichever frame it is (a click in a frame counts as the user's);
// - without a gesture, what the hook would load is let through, and the page's frame guard lets
//   the top frame take it only if the top document started it (history, reloads and redirects
//   are the load's own);
// - what the hook would refuse, a redirect aside, waits for the top document's word on its
//   frames. Where a frame may be the one navigating (one of another origin, or a frame element
//   with that source), an http(s) address goes on under the guard: a frame loads it under the
//   web's rules, the top frame never does, and the refusal is carried out only if the guard
//   reports that the top document started it. Otherwise it is refused as the top document's own.
gboolean decide_navigation(WindowImpl& window, WebKitWebView* view, WebKitPolicyDecision* decision) {
  if (!window.navigation_hook) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = request_uri(action);
  Result<url::Url> url = url::parse(uri);
  if (!url) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const bool gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
  if (gesture) remember_gesture(window, uri);
  NavigationAnswer answer = ask_navigation(window, *url);

  if (gesture || take_own_load(window, uri)) {
    if (answer.load) {
      approve(view, uri, false);
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
      carry_out_refusal(answer);
    }
    return TRUE;
  }
  const bool redirect = webkit_navigation_action_is_redirect(action) != FALSE;
  if (answer.load) {
    const WebKitNavigationType type = webkit_navigation_action_get_navigation_type(action);
    const bool loads_own_course = redirect || type == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD ||
                                  type == WEBKIT_NAVIGATION_TYPE_RELOAD ||
                                  type == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
    approve(view, uri, !loads_own_course);
    // Without a guard in the page nothing would check who started it.
    settle(decision, window.frame_guard_asked);
    return TRUE;
  }
  if (redirect) {
    // The load is under way in some frame already; the guard stops it if it is the top frame's.
    if (window.frame_guard_asked) {
      hand_to_guard(window, decision, uri, std::move(answer));
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  const bool fetched = url->scheme == "http" || url->scheme == "https";
  auto* held = new HeldNavigation{window.weak_from_this(), WEBKIT_POLICY_DECISION(g_object_ref(decision)),
                                  uri, fetched, std::move(answer)};
  webkit_web_view_evaluate_javascript(view, fg::FRAMES_SCRIPT, -1, fg::SCRIPT_WORLD, nullptr, nullptr,
                                      on_frames_report, held);
  return TRUE;
}

// The guard stopped a top-frame load: the refusal is carried out when the top document started it.
void on_refused_report(WindowImpl& window, GVariant* parameters) {
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sb)"))) return;
  const gchar* uri = nullptr;
  gboolean started_by_top = FALSE;
  g_variant_get(parameters, "(&sb)", &uri, &started_by_top);
  auto& pending = window.pending_refusals;
  auto found =
      std::find_if(pending.begin(), pending.end(), [&](const auto& entry) { return entry.first == uri; });
  if (found == pending.end()) return;  // not refused here: a load that was let through is stopped, no more
  const NavigationAnswer answer = std::move(found->second);
  pending.erase(found);
  if (started_by_top != FALSE) carry_out_refusal(answer);
}

gboolean on_page_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  auto window = lock(data);
  if (!window) return FALSE;
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, fg::READY_MESSAGE) == 0) {
    // A new page (the first, or one after the web process was replaced): guard it before any of
    // its navigations is answered.
    webkit_web_view_send_message_to_page(view, webkit_user_message_new(fg::GUARD_MESSAGE, nullptr), nullptr,
                                         nullptr, nullptr);
    window->frame_guard_asked = true;
    return TRUE;
  }
  if (g_strcmp0(name, fg::REFUSED_MESSAGE) == 0) {
    on_refused_report(*window, webkit_user_message_get_parameters(message));
    return TRUE;
  }
  return FALSE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  if (auto window = lock(data)) window->frame_guard_asked = false;
}

// A refused top-frame load fails at once; no error page replaces what the window shows.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*, gpointer) {
  const std::string prefix = std::string(fg::REFUSED_SCHEME) + ":";
  return failing_uri != nullptr && g_str_has_prefix(failing_uri, prefix.c_str()) ? TRUE : FALSE;
}

void on_popup_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

// A pop-up's navigations, of any of its frames: its rule decides alone.
gboolean on_popup_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto window = lock(data);
  if (!window || !window->popup_navigation_hook) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = request_uri(action);
  Result<url::Url> url = url::parse(uri);
  bool load = false;
  if (url) {
    if (webkit_navigation_action_is_user_gesture(action) != FALSE) remember_gesture(*window, uri);
    try {
      load = window->popup_navigation_hook(*url);
    } catch (...) {
      load = false;
    }
  }
  settle(decision, load);
  return TRUE;
}

// A window of the window shell's own for an allowed pop-up, on the same web context (so the same
// session) with default settings and nothing of window `main` but its download hook and the pop-up
// navigation rule: no scripts, and a label that grants its pages nothing. It is not related to the
// opener's web view: the engine gives a related view the opener's user content — the page bridge
// and the page script — whatever it is built with, and aborts on an unrelated view returned from
// `create`. So the engine's own pop-up is always refused and this window loads the address itself;
// the page that asked gets no handle to it.
void open_popup(AppImpl& app, const WindowImpl& opener, const std::string& uri, bool gesture) {
  const PopupNavigationHook& rule = opener.popup_navigation_hook;
  std::shared_ptr<WindowImpl> impl;
  {
    std::lock_guard<std::mutex> lock_windows(app.windows_mutex);
    std::string label;
    do {
      label = popup_label(++app.popups_opened);
    } while (app.windows.count(label) != 0);
    impl = std::make_shared<WindowImpl>(label, app.weak_from_this());
    // Its downloads are saved as the opener's are: the engine's own handling loses files.
    impl->download_hook = opener.download_hook;
    app.windows.emplace(label, impl);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context,
                                            "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), uri.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), POPUP_WIDTH, POPUP_HEIGHT);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  impl->window = GTK_WINDOW(window);
  impl->view = view;
  impl->popup_navigation_hook = rule;
  if (rule) {
    g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_popup_decide_policy),
                          new WeakWindow(impl->weak_from_this()), free_weak_window, G_CONNECT_DEFAULT);
  }
  connect_window_signals(window, *impl);
  // A page's window.close() closes its pop-up window.
  g_signal_connect_object(view, "close", G_CALLBACK(on_popup_close), window, G_CONNECT_DEFAULT);
  gtk_widget_show_all(window);
  // The click that asked for the pop-up started its first load, and so a download it turns into.
  if (gesture) remember_gesture(*impl, uri);
  webkit_web_view_load_uri(view, uri.c_str());
}

// Both ways a page asks for a pop-up end here.
void open_if_allowed(WindowImpl& window, WebKitNavigationAction* action) {
  const std::string uri = request_uri(action);
  Result<url::Url> url = url::parse(uri);
  if (!url || ask_new_window(window, *url) != NewWindowResponse::Allow) return;
  const bool gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
  if (auto app = window.app.lock()) open_popup(*app, window, uri, gesture);
}

gboolean decide_new_window(WindowImpl& window, WebKitPolicyDecision* decision) {
  if (!window.new_window_hook) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = request_uri(action);
  if (!url::parse(uri)) return FALSE;
  // The engine's own pop-up would share window `main`'s scripts: it is never let through. (One
  // without a user gesture never gets here: the engine blocks it.)
  webkit_policy_decision_ignore(decision);
  open_if_allowed(window, action);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto window = lock(data);
  if (!window) return FALSE;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      return decide_navigation(*window, view, decision);
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      return decide_new_window(*window, decision);
    default:
      return FALSE;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  // `window.open` comes here alone; a link with a target was refused on the policy path already.
  auto window = lock(data);
  if (!window || !window->new_window_hook) return nullptr;
  open_if_allowed(*window, action);
  return nullptr;
}

}  // namespace

void attach_web_hooks(WindowImpl& impl) {
  if (impl.view == nullptr) return;
  if (impl.navigation_hook || impl.new_window_hook) {
    g_signal_connect_data(impl.view, "decide-policy", G_CALLBACK(on_decide_policy),
                          new WeakWindow(impl.weak_from_this()), free_weak_window, G_CONNECT_DEFAULT);
  }
  if (impl.navigation_hook) {
    g_signal_connect_data(impl.view, "user-message-received", G_CALLBACK(on_page_message),
                          new WeakWindow(impl.weak_from_this()), free_weak_window, G_CONNECT_DEFAULT);
    g_signal_connect_data(impl.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                          new WeakWindow(impl.weak_from_this()), free_weak_window, G_CONNECT_DEFAULT);
    g_signal_connect(impl.view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  }
  if (impl.new_window_hook) {
    g_signal_connect_data(impl.view, "create", G_CALLBACK(on_create), new WeakWindow(impl.weak_from_this()),
                          free_weak_window, G_CONNECT_DEFAULT);
  }
}

}  // namespace dulvo::window_shell
