// The frame guard: the window shell's extension inside the web process. The window shell cannot
// tell from a navigation decision which frame navigates; here, where each request of a page is
// seen before it is sent, a guarded page's top frame loads only what the window shell approved.
// Any other top-frame document request is pointed at an address that fails at once, and the
// window shell is told whether the top document started it. In every page and frame, a request to
// the command channel that does not carry the invocation key is cancelled here, so its body never
// leaves the web process.
#include <webkit2/webkit-web-extension.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "window_shell/frame_guard/frame_guard_rules.h"

namespace fg = dulvo::window_shell::frame_guard;

namespace {

constexpr const char* STATE_KEY = "dulvo-frame-guard";
constexpr const char* KEY_KEY = "dulvo-frame-guard-key";
constexpr std::size_t MAX_APPROVALS = 64;

struct Approval {
  std::string uri;
  bool only_if_started_by_top = false;
};

struct PageState {
  std::vector<Approval> approvals;
  // Whether the top document started the top frame's current load: its redirects inherit it.
  bool load_started_by_top = false;
};

PageState* state_of(WebKitWebPage* page) {
  return static_cast<PageState*>(g_object_get_data(G_OBJECT(page), STATE_KEY));
}

WebKitScriptWorld* guard_world() {
  static WebKitScriptWorld* world = webkit_script_world_new_with_name(fg::SCRIPT_WORLD);
  return world;
}

struct DocumentFacts {
  std::string top_href;
  bool foreign_frames = true;  // unknown counts as the worse case
};

DocumentFacts document_facts(WebKitWebPage* page) {
  DocumentFacts facts;
  // The page's main frame lives in this process while site isolation is off (the 4.1 default).
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (frame == nullptr) return facts;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, guard_world());
  if (context == nullptr) return facts;
  JSCValue* value = jsc_context_evaluate(context, fg::FRAMES_SCRIPT, -1);
  if (value != nullptr && jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    const fg::FramesReport report = fg::read_frames_report(text != nullptr ? text : "");
    g_free(text);
    facts.top_href = report.href;
    facts.foreign_frames = report.foreign;
  }
  if (value != nullptr) g_object_unref(value);
  g_object_unref(context);
  return facts;
}

std::optional<std::string_view> header(SoupMessageHeaders* headers, const char* name) {
  if (headers == nullptr) return std::nullopt;
  const char* value = soup_message_headers_get_one(headers, name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

bool take_approval(PageState& state, const std::string& uri, bool started_by_top) {
  for (auto it = state.approvals.begin(); it != state.approvals.end(); ++it) {
    if (it->uri != uri) continue;
    const bool granted = !it->only_if_started_by_top || started_by_top;
    state.approvals.erase(it);
    return granted;
  }
  return false;
}

// The invocation key as the window shell handed it to this web process; nothing when it did not.
const std::optional<std::string>& key_of(WebKitWebExtension* extension) {
  return *static_cast<const std::optional<std::string>*>(g_object_get_data(G_OBJECT(extension), KEY_KEY));
}

// The engine shows a request's headers only while its address is http(s), so a channel request's
// are read under a stand-in address that is put back at once. Anything unexpected reads as no key.
std::optional<std::string> channel_key_header(WebKitURIRequest* request) {
  const std::string uri = webkit_uri_request_get_uri(request);
  webkit_uri_request_set_uri(request, "https://dulvo-ipc.invalid/");
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  webkit_uri_request_set_uri(request, uri.c_str());
  const char* restored = webkit_uri_request_get_uri(request);
  if (restored == nullptr || uri != restored) return std::nullopt;
  const std::optional<std::string_view> key = header(headers, std::string(fg::CHANNEL_KEY_HEADER).c_str());
  if (!key) return std::nullopt;
  return std::string(*key);
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected_response, gpointer extension) {
  const char* requested = webkit_uri_request_get_uri(request);
  if (requested != nullptr && fg::is_channel_request(requested)) {
    // Whatever page or frame sends it, a call without the key is refused before its body is
    // handed on; one with the key is the channel's to decide.
    const std::optional<std::string> given = channel_key_header(request);
    const bool admitted =
        fg::carries_invocation_key(given, key_of(static_cast<WebKitWebExtension*>(extension)));
    return admitted ? FALSE : TRUE;
  }
  PageState* state = state_of(page);
  if (state == nullptr) return FALSE;
  const char* raw_uri = webkit_uri_request_get_uri(request);
  const char* page_uri = webkit_web_page_get_uri(page);
  if (raw_uri == nullptr) return FALSE;
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  if (!fg::is_top_document_request(header(headers, "Sec-Fetch-Dest"), raw_uri,
                                   page_uri != nullptr ? page_uri : "")) {
    return FALSE;
  }
  const std::string uri = fg::without_fragment(raw_uri);

  bool started_by_top = state->load_started_by_top;
  if (redirected_response == nullptr) {
    const DocumentFacts facts = document_facts(page);
    started_by_top =
        fg::started_by_top_document(header(headers, "Referer"), facts.top_href, facts.foreign_frames);
    state->load_started_by_top = started_by_top;
  }
  if (take_approval(*state, uri, started_by_top)) return FALSE;

  // Returning TRUE would cancel the request but show an empty document in the top frame; a
  // request that fails at once leaves the shown document where it is.
  const std::string refused = std::string(fg::REFUSED_SCHEME) + ":";
  webkit_uri_request_set_uri(request, refused.c_str());
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(fg::REFUSED_MESSAGE, g_variant_new("(sb)", uri.c_str(), started_by_top)),
      nullptr, nullptr, nullptr);
  return FALSE;
}

// Only the window shell's guarded web views send messages: the first one guards the page.
PageState& guard(WebKitWebPage* page) {
  if (PageState* state = state_of(page)) return *state;
  auto* state = new PageState;
  g_object_set_data_full(G_OBJECT(page), STATE_KEY, state,
                         [](gpointer data) { delete static_cast<PageState*>(data); });
  return *state;
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, fg::GUARD_MESSAGE) == 0) {
    guard(page);
    return TRUE;
  }
  if (g_strcmp0(name, fg::APPROVE_MESSAGE) == 0) {
    PageState* state = &guard(page);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sb)"))) return TRUE;
    const gchar* uri = nullptr;
    gboolean conditional = FALSE;
    g_variant_get(parameters, "(&sb)", &uri, &conditional);
    state->approvals.push_back({fg::without_fragment(uri), conditional != FALSE});
    // Approvals no request takes (a fragment's navigation, a frame's load) age out.
    if (state->approvals.size() > MAX_APPROVALS) state->approvals.erase(state->approvals.begin());
    return TRUE;
  }
  return FALSE;
}

void on_page_created(WebKitWebExtension* extension, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), extension);
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(fg::READY_MESSAGE, nullptr), nullptr,
                                       nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
  // Without readable data the guard holds no key and every channel request is refused.
  auto* key = new std::optional<std::string>;
  GVariant* variant = const_cast<GVariant*>(data);
  if (variant != nullptr && g_variant_is_of_type(variant, G_VARIANT_TYPE(fg::KEY_DATA_TYPE))) {
    const gchar* text = nullptr;
    g_variant_get(variant, "(&s)", &text);
    *key = fg::read_invocation_key(text != nullptr ? text : "");
  }
  g_object_set_data_full(G_OBJECT(extension), KEY_KEY, key,
                         [](gpointer stored) { delete static_cast<std::optional<std::string>*>(stored); });
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
