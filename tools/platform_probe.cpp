// A hand-run check of the window shell under Xvfb: one window on a page of the app-local origin
// that calls the command channel from the top frame, a cross-origin iframe, a sandboxed iframe
// and an image, and prints what the native side saw. Usage:
//   cmake --build --preset dev --target dulvo_platform_probe
//   xvfb-run -a dbus-run-session -- build/dev/tools/dulvo_platform_probe
//       [--https URL --cert PEM --host HOST]
//       [--mode hidden|setup-fail|thread] [--url URL] [--dir DIR (serve the app-local origin from DIR)]
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "window_shell/app.h"
#include "window_shell/app_internal.h"

using dulvo::window_shell::App;
using dulvo::window_shell::AppBuilder;
using dulvo::window_shell::AssetResponse;
using dulvo::window_shell::CallerOrigin;
using dulvo::window_shell::Invocation;
using dulvo::window_shell::WindowConfig;
using dulvo::window_shell::WindowContent;

namespace {

// Copies each character of text into the byte vector used as an asset body.
std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Renders a caller origin for the log: "Local" for the app-local kind, otherwise "Remote(" plus
// the URL's href, or "no url" when the origin carries none.
std::string origin_text(const CallerOrigin& origin) {
  if (origin.kind == CallerOrigin::Kind::Local) return "Local";
  return "Remote(" + (origin.url ? origin.url->href() : std::string("no url")) + ")";
}

// Each step on the top page stores the resolved value, or "REJECTED:" with the error, under its
// name. The page then records whether the bridge object could be overwritten and whether it is
// frozen. It replaces window.fetch to see whether invoke still works without it, and sends
// everything in one 'report' call. HTTPS_FRAME is a placeholder the asset server fills in, and the
// img aims straight at the command channel address and reports whether it loaded.
const char* const TOP_PAGE = R"HTML(<!doctype html><html><head><title>probe</title></head><body>
<script>
const ipc = window.__DULVO_IPC__;
const results = {};
async function step(name, fn) { try { results[name] = await fn(); } catch (e) { results[name] = 'REJECTED:' + e; } }
async function run() {
  await step('ping', () => ipc.invoke('ping', {a: 1}));
  await step('no_args', () => ipc.invoke('ping'));
  await step('raw', () => ipc.invoke('raw', new Uint8Array([1, 2, 3, 4])));
  await step('denied', () => ipc.invoke('denied', {}));
  await step('unknown', () => ipc.invoke('nope', {}));
  await step('rejected', () => ipc.invoke('reject_me', {}));
  await step('odd_name', () => ipc.invoke('plugin:event|listen/..', {}));
  results.writable = (() => { try { window.__DULVO_IPC__ = 1; } catch (e) {} return window.__DULVO_IPC__ === 1; })();
  results.frozen = Object.isFrozen(window.__DULVO_IPC__);
  results.intercepted = false;
  window.fetch = () => { results.intercepted = true; return Promise.reject('stolen'); };
  await step('after_fetch_replaced', () => ipc.invoke('ping', {b: 2}));
  results.origin = location.origin;
  results.secure = window.isSecureContext;
  await ipc.invoke('report', results);
}
run();
</script>
<iframe src="dulvo://other/frame.html"></iframe>
<iframe sandbox="allow-scripts" src="dulvo://app.invalid/frame.html"></iframe>
HTTPS_FRAME
<img src="dulvo-ipc://localhost/invoke" onerror="window.__DULVO_IPC__.invoke('report', {img: 'error'})"
     onload="window.__DULVO_IPC__.invoke('report', {img: 'load'})">
</body></html>)HTML";

// The page served for any address containing frame.html. It calls 'ping_frame', then reports its
// own address and the answer or rejection, and ignores a failed report.
const char* const FRAME_PAGE = R"HTML(<!doctype html><html><body><script>
(async () => {
  const ipc = window.__DULVO_IPC__;
  let r;
  try { r = await ipc.invoke('ping_frame', {}); } catch (e) { r = 'REJECTED:' + e; }
  try { await ipc.invoke('report', {frame: location.href, answer: r}); } catch (e) {}
})();
</script></body></html>)HTML";

}  // namespace

int main(int argc, char** argv) {
  std::string https_frame;
  std::string mode;
  std::string external_url;
  std::string serve_dir;
  std::optional<dulvo::window_shell::TrustedCertificate> certificate;
  // Arguments are read as flag and value pairs, so a trailing flag without a value is dropped, and
  // an unknown flag consumes the value after it. --cert and --host fill one TrustedCertificate,
  // created by whichever comes first.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--https") == 0) https_frame = argv[i + 1];
    if (std::strcmp(argv[i], "--mode") == 0) mode = argv[i + 1];
    if (std::strcmp(argv[i], "--url") == 0) external_url = argv[i + 1];
    if (std::strcmp(argv[i], "--dir") == 0) serve_dir = argv[i + 1];
    if (std::strcmp(argv[i], "--cert") == 0) {
      if (!certificate) certificate.emplace();
      certificate->pem_file = argv[i + 1];
    }
    if (std::strcmp(argv[i], "--host") == 0) {
      if (!certificate) certificate.emplace();
      certificate->host = argv[i + 1];
    }
  }

  // Thread mode only calls build on a thread other than the main one, discards the result, and
  // exits with 0.
  if (mode == "thread") {
    std::thread other([] { (void)AppBuilder().build(); });
    other.join();
    return 0;
  }
  AppBuilder builder;
  // Two facilities log init, on_exit and cleanup under their own names, so the log shows the order
  // of these calls across both. Each lambda captures its own copy of name.
  for (const char* id : {"first", "second"}) {
    std::string name = id;
    builder.register_facility(
        {name,
         [name](App&) -> dulvo::Status {
           std::fprintf(stderr, "FACILITY init %s\n", name.c_str());
           return dulvo::Ok{};
         },
         [name](App&) { std::fprintf(stderr, "FACILITY on_exit %s\n", name.c_str()); },
         [name](App&) { std::fprintf(stderr, "FACILITY cleanup %s\n", name.c_str()); }});
  }
  builder.identifier("art.dulvopelke.studio.probe").product_name("Probe");
  // A certificate is trusted only when --cert or --host was given.
  if (certificate) builder.trust_certificate(*certificate);
  builder.asset_server([https_frame, serve_dir](std::string_view url) {
    std::fprintf(stderr, "ASSET %.*s\n", static_cast<int>(url.size()), url.data());
    if (!serve_dir.empty()) {
      std::string path(url.substr(std::strlen("dulvo://app.invalid")));
      path = path.substr(0, path.find_first_of("?#"));
      if (path.empty() || path == "/") path = "/index.html";
      gchar* data = nullptr;
      gsize size = 0;
      if (!g_file_get_contents((serve_dir + path).c_str(), &data, &size, nullptr)) {
        return AssetResponse{404, "text/plain", bytes("missing")};
      }
      std::string content(data, size);
      g_free(data);
      // Only a path longer than five characters that ends in ".html" is sent as text/html; any
      // other file goes out as image/png. For example, "/index.html" has 11 characters, so
      // comparing five from position 6 finds ".html".
      const bool html = path.size() > 5 && path.compare(path.size() - 5, 5, ".html") == 0;
      return AssetResponse{200, html ? "text/html" : "image/png", bytes(content)};
    }
    if (url.find("frame.html") != std::string_view::npos)
      return AssetResponse{200, "text/html", bytes(FRAME_PAGE)};
    std::string page = TOP_PAGE;
    std::string frame = https_frame.empty() ? "" : "<iframe src=\"" + https_frame + "\"></iframe>";
    // TOP_PAGE holds the placeholder once, so find succeeds. Without --https, it is replaced by an
    // empty string.
    page.replace(page.find("HTTPS_FRAME"), std::strlen("HTTPS_FRAME"), frame);
    return AssetResponse{200, "text/html", bytes(page)};
  });
  // The check logs the command, the caller's origin, and the window and webview labels. Returning
  // a message refuses the command with that text, and nullopt lets it through; only "denied" is
  // refused here.
  builder.access_check([](const dulvo::window_shell::AccessRequest& request) -> std::optional<std::string> {
    std::fprintf(stderr, "ACCESS %s %s window=%s webview=%s\n", std::string(request.command).c_str(),
                 origin_text(request.origin).c_str(), std::string(request.window_label).c_str(),
                 std::string(request.webview_label).c_str());
    if (request.command == "denied") return "Command denied not allowed by ACL";
    return std::nullopt;
  });
  // Returning true means the handler took the command. Anything else, such as 'nope', returns
  // false and is left unhandled. The odd name "plugin:event|listen/.." is answered like ping, so
  // its origin shows up in the answer.
  builder.command_handler([](Invocation& invocation) {
    const std::string& name = invocation.command();
    if (name == "ping" || name == "ping_frame" || name == "plugin:event|listen/..") {
      // pong echoes the JSON arguments, or null when the invocation has no JSON payload.
      invocation.resolve({{"pong", invocation.json() ? *invocation.json() : nullptr},
                          {"origin", origin_text(invocation.origin())}});
      return true;
    }
    if (name == "raw") {
      // Answers with the byte count of a RawBytes payload (4 for the page's Uint8Array), or -1 for
      // any other kind of payload.
      const auto* raw = std::get_if<dulvo::window_shell::RawBytes>(&invocation.payload());
      invocation.resolve(raw ? static_cast<int>(raw->bytes.size()) : -1);
      return true;
    }
    if (name == "reject_me") {
      // The message contains non-ASCII text. The page stores whatever arrives after "REJECTED:".
      invocation.reject("رفض: no");
      return true;
    }
    if (name == "report") {
      // Prints the page's results as one JSON line, or "?" without JSON, then resolves with null
      // so the page's await finishes.
      std::fprintf(stderr, "REPORT %s\n", invocation.json() ? invocation.json()->dump().c_str() : "?");
      invocation.resolve(nullptr);
      return true;
    }
    return false;
  });
  builder.setup([mode, external_url](App& app) -> dulvo::Status {
    // This mode fails setup before any window exists.
    if (mode == "setup-fail") return dulvo::make_error("the window cannot be created");
    WindowConfig config;
    // Hidden mode creates the window invisible, and --url loads an external address instead of
    // app-local content.
    config.visible = mode != "hidden";
    if (!external_url.empty()) config.content = WindowContent::external(external_url);
    // The label "main" is what the run callback later looks the window up by.
    config.label = "main";
    config.title = "Probe";
    config.inner_size = dulvo::window_shell::Size{800, 600};
    config.min_inner_size = dulvo::window_shell::Size{400, 300};
    config.center = true;
    config.background_color = dulvo::window_shell::Rgba{22, 22, 24, 255};
    config.command_channel = true;
    // The initialization script records the bridge's type in window.__probeInit.
    config.initialization_script = "window.__probeInit = typeof window.__DULVO_IPC__;";
    auto window = app.create_window(config);
    if (!window.ok()) return dulvo::make_error(window.error());
    // Logs each load event by its number with the view's current URI.
    g_signal_connect(window->web_view(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                       std::fprintf(stderr, "LOAD %d %s\n", static_cast<int>(event),
                                    webkit_web_view_get_uri(view));
                     }),
                     nullptr);
    // Returning FALSE from load-failed lets the other handlers, including the engine's default,
    // still run.
    g_signal_connect(
        window->web_view(), "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) -> gboolean {
          std::fprintf(stderr, "LOAD FAILED %s: %s\n", uri, error->message);
          return FALSE;
        }),
        nullptr);
    // The probe also wants the bridge in iframes, to see the Origin the engine reports for them.
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window->web_view());
    // Adds the bridge script to every frame at document start. It is unreferenced right away,
    // since the content manager holds its own reference.
    WebKitUserScript* script =
        webkit_user_script_new(app.impl()->bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    // A second window with the same config, and so the same "main" label, is attempted. The log
    // shows whether it was created or the error text.
    auto again = app.create_window(config);
    std::fprintf(stderr, "DUPLICATE %s\n", again.ok() ? "created" : again.error().c_str());
    // Six seconds later, the app exits with code 7. G_SOURCE_REMOVE makes the timer fire once, and
    // the heap copy of App keeps a handle alive after setup returns.
    g_timeout_add(
        6000,
        [](gpointer data) -> gboolean {
          static_cast<App*>(data)->exit(7);
          return G_SOURCE_REMOVE;
        },
        new App(app));
    return dulvo::Ok{};
  });
  // If build fails, the error is printed and the probe returns 1.
  auto built = builder.build();
  if (!built.ok()) {
    std::fprintf(stderr, "build failed: %s\n", built.error().c_str());
    return 1;
  }
  // Every run event is logged with its kind number and code, and Exit gets an extra line.
  built->run([](App& app, const dulvo::window_shell::RunEvent& event) {
    std::fprintf(stderr, "RUN EVENT %d code %d\n", static_cast<int>(event.kind), event.code);
    if (event.kind == dulvo::window_shell::RunEvent::Kind::Exit) std::fprintf(stderr, "EXIT EVENT\n");
    if (event.kind == dulvo::window_shell::RunEvent::Kind::Ready) {
      // Bring the window forward from another thread after a while, as a second launch would,
      // and report whether it got the focus (needs a window manager).
      std::thread([app]() mutable {
        // The detached thread holds its own copy of App. It waits 2 s, brings the window forward,
        // and checks focus 1 s later. It then hides the window and checks focus again 0.5 s after
        // that.
        g_usleep(2000000);
        auto window = app.window_by_label("main");
        (void)window->unminimize();
        (void)window->show();
        (void)window->focus();
        g_usleep(1000000);
        auto focused = window->is_focused();
        std::fprintf(stderr, "FOCUSED LATER %s\n", focused.ok() && focused.value() ? "yes" : "no");
        (void)window->hide();
        g_usleep(500000);
        focused = window->is_focused();
        std::fprintf(stderr, "FOCUSED AFTER HIDE %s\n", focused.ok() && focused.value() ? "yes" : "no");
      }).detach();
      // Focus is also reported right away at Ready on the calling thread. The report shows the
      // error text instead, "none" when no "main" window was found.
      auto window = app.window_by_label("main");
      auto focused = window ? window->is_focused() : dulvo::Result<bool>(dulvo::make_error("none"));
      std::fprintf(stderr, "FOCUSED %s\n",
                   focused.ok() ? (focused.value() ? "yes" : "no") : focused.error().c_str());
    }
  });
}
