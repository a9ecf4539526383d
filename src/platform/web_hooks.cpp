#include "platform/web_hooks.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "platform/app_internal.h"

namespace dulvo::platform {

std::string popup_label(unsigned number) { return "popup-" + std::to_string(number); }

bool is_frame_source(const url::Url& target, std::string_view frame_sources) {
  const nlohmann::json list =
      nlohmann::json::parse(frame_sources.begin(), frame_sources.end(), nullptr, false);
  if (!list.is_array()) return false;
  const std::string wanted = target.href(true);
  for (const auto& item : list) {
    if (!item.is_string()) continue;
    const Result<url::Url> source = url::parse(item.get<std::string>());
    if (source && source->href(true) == wanted) return true;
  }
  return false;
}

namespace {

using WeakWindow = std::weak_ptr<WindowImpl>;

constexpr int POPUP_WIDTH = 1024;
constexpr int POPUP_HEIGHT = 768;

// The engine asks about sub-frame navigations as well as the top frame's, and says nothing about
// which frame navigates. A frame element's own load is recognised by its source address: this
// script, run in a world of its own so page scripts cannot bend it, lists the sources of the frame
// elements of the top document and of the same-origin documents inside it.
constexpr const char* FRAME_SOURCES_SCRIPT = R"JS((() => {
  const found = [];
  const walk = (doc, depth) => {
    for (const element of doc.querySelectorAll("iframe, frame, object, embed")) {
      const source = element.localName === "object" ? element.data : element.src;
      if (source) found.push(String(source));
      let inner = null;
      try { inner = element.contentDocument; } catch (e) {}
      if (inner && depth < 8) walk(inner, depth + 1);
    }
  };
  walk(document, 0);
  return JSON.stringify(found);
})())JS";
constexpr const char* FRAME_SOURCES_WORLD = "dulvo-frame-sources";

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
bool ask_navigation(const WindowImpl& window, const url::Url& url) {
  try {
    return window.navigation_hook(url);
  } catch (...) {
    return false;
  }
}

NewWindowResponse ask_new_window(const WindowImpl& window, const url::Url& url) {
  try {
    return window.new_window_hook(url);
  } catch (...) {
    return NewWindowResponse::Deny;
  }
}

void settle_navigation(WebKitPolicyDecision* decision, bool load) {
  if (load) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
}

// A navigation held until the top document has said whether it is one of its frames' loads.
struct HeldNavigation {
  WeakWindow window;
  WebKitPolicyDecision* decision;  // owned reference
  url::Url url;
};

void on_frame_sources(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<HeldNavigation> held(static_cast<HeldNavigation*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  bool frame_load = false;
  if (value != nullptr) {
    if (jsc_value_is_string(value)) {
      gchar* text = jsc_value_to_string(value);
      frame_load = is_frame_source(held->url, text);
      g_free(text);
    }
    g_object_unref(value);
  }
  g_clear_error(&error);

  auto window = held->window.lock();
  if (!window || window->destroyed) {
    webkit_policy_decision_ignore(held->decision);
  } else if (frame_load) {
    // Sub-frames load what their page puts in them; the hook is for what the window shows.
    webkit_policy_decision_use(held->decision);
  } else {
    settle_navigation(held->decision, ask_navigation(*window, held->url));
  }
  g_object_unref(held->decision);
}

gboolean decide_navigation(WindowImpl& window, WebKitWebView* view, WebKitPolicyDecision* decision) {
  if (!window.navigation_hook) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  Result<url::Url> url = url::parse(request_uri(action));
  // An address we cannot read proceeds as the engine would have it.
  if (!url) return FALSE;

  // A frame element's load has the navigation type "other" and is no redirect; so has a script's
  // navigation of the top frame, which only the document can tell apart. Before the first
  // document there are no frames to ask about.
  const bool maybe_frame_load =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER &&
      webkit_navigation_action_is_redirect(action) == FALSE && webkit_web_view_get_uri(view) != nullptr;
  if (maybe_frame_load) {
    auto* held = new HeldNavigation{window.weak_from_this(), WEBKIT_POLICY_DECISION(g_object_ref(decision)),
                                    std::move(url.value())};
    webkit_web_view_evaluate_javascript(view, FRAME_SOURCES_SCRIPT, -1, FRAME_SOURCES_WORLD, nullptr, nullptr,
                                        on_frame_sources, held);
    return TRUE;
  }
  settle_navigation(decision, ask_navigation(window, *url));
  return TRUE;
}

void on_popup_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

// A window of the window shell's own for an allowed pop-up, on the same web context (so the same
// session) with default settings and nothing of window `main` but its download hook: no scripts,
// no navigation hooks, and a label that grants its pages nothing. It is not related to the
// opener's web view: the engine gives a related view the opener's user content — the page bridge
// and the page script — whatever it is built with, and aborts on an unrelated view returned from
// `create`. So the engine's own pop-up is always refused and this window loads the address
// itself; the page that asked gets no handle to it.
void open_popup(AppImpl& app, const WindowImpl& opener, const std::string& uri) {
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
  connect_window_signals(window, *impl);
  // A page's window.close() closes its pop-up window.
  g_signal_connect_object(view, "close", G_CALLBACK(on_popup_close), window, G_CONNECT_DEFAULT);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, uri.c_str());
}

// Both ways a page asks for a pop-up end here.
void open_if_allowed(WindowImpl& window, const std::string& uri) {
  Result<url::Url> url = url::parse(uri);
  if (!url || ask_new_window(window, *url) != NewWindowResponse::Allow) return;
  if (auto app = window.app.lock()) open_popup(*app, window, uri);
}

gboolean decide_new_window(WindowImpl& window, WebKitPolicyDecision* decision) {
  if (!window.new_window_hook) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = request_uri(action);
  if (!url::parse(uri)) return FALSE;
  // The engine's own pop-up would share window `main`'s scripts: it is never let through.
  webkit_policy_decision_ignore(decision);
  open_if_allowed(window, uri);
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
  open_if_allowed(*window, request_uri(action));
  return nullptr;
}

}  // namespace

void attach_web_hooks(WindowImpl& impl) {
  if (impl.view == nullptr) return;
  if (impl.navigation_hook || impl.new_window_hook) {
    g_signal_connect_data(impl.view, "decide-policy", G_CALLBACK(on_decide_policy),
                          new WeakWindow(impl.weak_from_this()), free_weak_window, G_CONNECT_DEFAULT);
  }
  if (impl.new_window_hook) {
    g_signal_connect_data(impl.view, "create", G_CALLBACK(on_create), new WeakWindow(impl.weak_from_this()),
                          free_weak_window, G_CONNECT_DEFAULT);
  }
}

}  // namespace dulvo::platform
