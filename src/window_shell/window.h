// Native windows of the window shell: a GtkWindow holding one WebKit web view, described by
// `WindowConfig` and reached through copyable `Window` handles. Every operation may be called from
// any thread; work is forwarded to the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "window_shell/web_hooks.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace dulvo::window_shell {

// The app-local origin that serves the application's own pages.
inline constexpr std::string_view APP_LOCAL_SCHEME = "dulvo";
// A name that no real site can have (".invalid" never resolves), so no web page is ever taken for
// the application's own.
inline constexpr std::string_view APP_LOCAL_HOST = "app.invalid";
inline constexpr std::string_view APP_LOCAL_ORIGIN = "dulvo://app.invalid";

struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
};

// Logical pixels.
struct Size {
  int width = 0;
  int height = 0;
};

// What a window opens: a page of the app-local origin ("index.html" → dulvo://app.invalid/index.html)
// or an external URL, used as given.
struct WindowContent {
  enum class Kind { AppPage, External };
  Kind kind = Kind::AppPage;
  std::string value;

  static WindowContent app_page(std::string path) { return {Kind::AppPage, std::move(path)}; }
  static WindowContent external(std::string url) { return {Kind::External, std::move(url)}; }
  // The address the web view loads.
  std::string url() const;
};

struct WindowConfig {
  std::string label;  // unique; the web view has the same label
  WindowContent content = WindowContent::app_page("index.html");
  std::string title;
  std::optional<Size> inner_size;
  std::optional<Size> min_inner_size;
  bool center = false;
  bool visible = true;                   // false: realized but never mapped until shown
  std::optional<Rgba> background_color;  // window and web view
  // Runs at document start in the top frame of every page (never in iframes).
  std::string initialization_script;
  // Installs the page bridge `window.__DULVO_IPC__` (before `initialization_script`). Pages of a
  // window without it cannot reach the command channel.
  bool command_channel = false;
  // The web view's own drag-and-drop handling stays as the engine does it: drops reach the page.

  // Hooks on the web view (web_hooks.h). Without them the engine decides as it would alone
  // (every navigation loads, pop-ups are refused), except that downloads are cancelled. The
  // pop-up windows the shell opens for the window get its download hook.
  NavigationHook navigation_hook;
  NewWindowHook new_window_hook;
  DownloadHook download_hook;
  // For the pop-up windows the window shell opens from this window's pages (with it, they keep
  // nothing of the engine's defaults about what they load).
  PopupNavigationHook popup_navigation_hook;
};

enum class AttentionKind { Informational, Critical };

// Physical pixels: a window's outer position, or its inner size.
struct PhysicalPoint {
  int x = 0;
  int y = 0;
};
struct PhysicalSize {
  int width = 0;
  int height = 0;
};

// Events of one window, delivered on the GUI thread. Resized and Moved come while the window is
// on screen, when its inner size or outer position has changed and then stayed put briefly.
class WindowEvent {
 public:
  enum class Kind { CloseRequested, Focused, Unfocused, Destroyed, Resized, Moved };

  explicit WindowEvent(Kind kind) : kind_(kind) {}
  static WindowEvent resized(PhysicalSize size) {
    WindowEvent event(Kind::Resized);
    event.size_ = size;
    return event;
  }
  static WindowEvent moved(PhysicalPoint position) {
    WindowEvent event(Kind::Moved);
    event.position_ = position;
    return event;
  }
  Kind kind() const { return kind_; }
  // Resized: the new inner size. Moved: the new outer position.
  PhysicalSize size() const { return size_; }
  PhysicalPoint position() const { return position_; }
  // Only meaningful for CloseRequested: keeps the window open.
  void cancel_close() { close_cancelled_ = true; }
  bool close_cancelled() const { return close_cancelled_; }

 private:
  Kind kind_;
  bool close_cancelled_ = false;
  PhysicalSize size_;
  PhysicalPoint position_;
};

using WindowEventHandler = std::function<void(WindowEvent&)>;

class WindowImpl;

// A handle to a window; copies refer to the same window. Operations on a window that has been
// destroyed fail with an error. Calls from other threads are forwarded to the GUI thread: actions
// return once posted and are carried out there in the order they were asked for (one FIFO of the
// GUI thread's main context); queries wait for the answer.
class Window {
 public:
  explicit Window(std::shared_ptr<WindowImpl> impl);

  const std::string& label() const;
  // The label of the window's web view (the same as the window's).
  const std::string& webview_label() const;

  Status show();
  Status hide();
  Status unminimize();
  Status focus();  // raise and give it the keyboard focus (gtk_window_present)
  // The launch that asks for the window: the next focus() presents it with this startup id (X11,
  // which also ends that launch's startup sequence once the window is mapped) or activation token
  // (Wayland), so the desktop can tell the request came from the user's launch.
  Status set_startup_id(std::string startup_id);
  Result<bool> is_focused();
  // On screen, not minimized and holding the focus: bringing it forward would change nothing.
  Result<bool> is_forward();
  // Whether the display gives the window a place on a desktop shared with other clients. X11
  // does; Wayland gives a client none, and GTK reports there only the offset of the window's
  // shadow.
  Result<bool> has_global_position();
  Status request_user_attention(AttentionKind kind);
  Status navigate(std::string url);
  // The launcher entry's count badge; nothing clears it.
  Status set_badge_count(std::optional<std::int64_t> count);

  // Handlers run on the GUI thread in registration order.
  Status on_window_event(WindowEventHandler handler);

  bool is_destroyed() const;

  // Native objects for other adapters of this layer; GUI thread only; null once destroyed.
  GtkWindow* gtk_window() const;
  WebKitWebView* web_view() const;

 private:
  std::shared_ptr<WindowImpl> impl_;
};

}  // namespace dulvo::window_shell
