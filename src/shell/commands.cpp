#include "shell/commands.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "badge/badge.h"
#include "desktop/notifications.h"
#include "desktop/opener.h"
#include "shell/logic/command_args.h"
#include "shell/logic/config_files.h"
#include "shell/logic/page_commands.h"
#include "shell/policy/policy.h"
#include "shell/shell_state.h"
#include "shell/tray.h"
#include "window_shell/app.h"

namespace dulvo::shell {
namespace {

constexpr std::string_view MAIN_WINDOW = "main";

// The arguments as the decoders take them. A body the JSON reader refused has no keys either;
// its rejection names the command's first key and the reader's message.
struct Args {
  InvokeArgs args;
  std::optional<std::string> unreadable;
};

Args args_of(const window_shell::Invocation& invocation) {
  const auto& payload = invocation.payload();
  if (const auto* json = std::get_if<nlohmann::json>(&payload)) return {InvokeArgs::of(*json), std::nullopt};
  if (const auto* bad = std::get_if<window_shell::InvalidJson>(&payload)) {
    return {InvokeArgs::raw_bytes(), bad->message};
  }
  return {InvokeArgs::raw_bytes(), std::nullopt};
}

// Decodes with `decode`, or rejects the invocation and returns nothing.
template <typename T>
std::optional<T> accept(window_shell::Invocation& invocation, std::string_view first_key, const Args& args,
                        Result<T> (*decode)(InvokeArgs)) {
  if (args.unreadable) {
    invocation.reject(fmt::format("invalid args `{}` for command `{}`: {}", first_key, invocation.command(),
                                  *args.unreadable));
    return std::nullopt;
  }
  auto decoded = decode(args.args);
  if (!decoded) {
    invocation.reject(decoded.error());
    return std::nullopt;
  }
  return std::move(decoded.value());
}

void notify(window_shell::Invocation& invocation, const Args& args) {
  auto notice = accept(invocation, "notice", args, &decode_notify_args);
  if (!notice) return;
  const window_shell::App app = invocation.app();
  auto window = app.window_by_label(MAIN_WINDOW);
  if (!window) return invocation.resolve(nullptr);
  // A failed focus question counts as "not focused": the notice is shown.
  auto focused = window->is_focused();
  if (focused && focused.value()) return invocation.resolve(nullptr);

  const Notice shown = prepare_notice(*notice);
  std::optional<std::string_view> body;
  if (shown.body) body = *shown.body;
  (void)desktop::notifier(app).show(shown.title, body);
  (void)window->request_user_attention(window_shell::AttentionKind::Informational);
  invocation.resolve(nullptr);
}

void remember_page(window_shell::Invocation& invocation, const Args& args) {
  auto url_text = accept(invocation, "url", args, &decode_remember_page_args);
  if (!url_text) return;
  const window_shell::App app = invocation.app();
  Shell& shell = shell_state(app);
  const RememberOutcome outcome = shell.last_page.with([&](std::optional<std::string>& last) {
    return remember_page_update(shell.home_url, *url_text, last);
  });
  // The new value stays in memory even when the file cannot be written.
  if (outcome == RememberOutcome::Changed) (void)save_last_page(app.config_dir(), *url_text);
  invocation.resolve(nullptr);
}

void open_external(window_shell::Invocation& invocation, const Args& args) {
  auto url_text = accept(invocation, "url", args, &decode_open_external_args);
  if (!url_text) return;
  auto parsed = url::parse(*url_text);
  if (parsed && policy::is_external_scheme(*parsed)) (void)desktop::open_url(parsed->href());
  invocation.resolve(nullptr);
}

// The tray icon (badge drawn on the window icon, the plain icon at 0) and its tooltip, then the
// launcher entry (0 clears it). Failures are dropped.
void apply_badge(const window_shell::App& app, std::uint32_t count) {
  if (auto tray = main_tray(app)) {
    if (const auto& icon = app.window_icon()) {
      window_shell::Icon shown = *icon;
      if (count > 0) {
        badge::Image drawn =
            badge::draw_badge(badge::ImageView{icon->rgba, icon->width, icon->height}, count);
        shown = window_shell::Icon{std::move(drawn.rgba), drawn.width, drawn.height};
      }
      (void)tray->set_icon(shown);
    }
    (void)tray->set_tooltip(badge_tooltip(count));
  }
  auto window = app.window_by_label(MAIN_WINDOW);
  if (!window) return;
  std::optional<std::int64_t> shown;
  if (count > 0) shown = count;
  (void)window->set_badge_count(shown);
}

void set_badge(window_shell::Invocation& invocation, const Args& args) {
  auto count = accept(invocation, "count", args, &decode_set_badge_args);
  if (!count) return;
  const window_shell::App app = invocation.app();
  Shell& shell = shell_state(app);
  const bool changed = shell.badge_count.with([&](std::uint32_t& current) {
    if (current == *count) return false;
    current = *count;
    return true;
  });
  if (!changed) return invocation.resolve(nullptr);
  apply_badge(app, *count);
  invocation.resolve(nullptr);
}

void start_url(window_shell::Invocation& invocation) {
  const window_shell::App app = invocation.app();
  Shell& shell = shell_state(app);
  const std::optional<std::string> remembered = shell.last_page.copy();
  invocation.resolve(start_url_result(remembered, shell.home_url));
}

}  // namespace

bool handle_invoke(window_shell::Invocation& invocation) {
  const std::string& name = invocation.command();
  if (name == CMD_NOTIFY) {
    notify(invocation, args_of(invocation));
  } else if (name == CMD_REMEMBER_PAGE) {
    remember_page(invocation, args_of(invocation));
  } else if (name == CMD_OPEN_EXTERNAL) {
    open_external(invocation, args_of(invocation));
  } else if (name == CMD_SET_BADGE) {
    set_badge(invocation, args_of(invocation));
  } else if (name == CMD_START_URL) {
    start_url(invocation);
  } else {
    return false;
  }
  return true;
}

}  // namespace dulvo::shell
