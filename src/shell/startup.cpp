#include "shell/startup.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "context/app_config.h"
#include "context/capability.h"
#include "desktop/autostart.h"
#include "desktop/deep_link.h"
#include "desktop/launcher_badge.h"
#include "desktop/notifications.h"
#include "desktop/single_instance.h"
#include "desktop/window_state.h"
#include "shell/commands.h"
#include "shell/logic/startup.h"
#include "shell/second_instance.h"
#include "shell/setup.h"
#include "shell/updates.h"
#include "update/updater.h"
#include "window_shell/app.h"
#include "window_shell/dialogs.h"
#include "window_shell/process.h"

namespace dulvo::shell {
namespace {

constexpr std::size_t CONTEXT_THREAD_STACK = 8u * 1024u * 1024u;

struct ContextThread {
  context::AssetTable assets;
  std::optional<context::AppContext> result;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextThread*>(arg);
  context::app_context_thread_body(job->assets, job->result);
  return nullptr;
}

// Builds the context on a thread with an 8 MiB stack and waits for it.
context::AppContext build_context_on_thread() {
  ContextThread job{context::embedded_asset_table(), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    window_shell::fatal_stop(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.result) window_shell::fatal_stop("unable to create thread with 8MiB stack: no result");
  return std::move(*job.result);
}

window_shell::Icon window_icon_of(const context::AppContext& ctx) {
  return window_shell::Icon{{ctx.window_icon.rgba.begin(), ctx.window_icon.rgba.end()},
                            ctx.window_icon.width,
                            ctx.window_icon.height};
}

context::CallerOrigin caller_of(const window_shell::CallerOrigin& origin) {
  if (origin.kind == window_shell::CallerOrigin::Kind::Local) return context::CallerOrigin::local();
  if (origin.url) return context::CallerOrigin::remote(*origin.url);
  return context::CallerOrigin::opaque();
}

#ifdef DULVO_TEST_BUILD
// Test builds trust one self-signed certificate for the dashboard's host.
std::optional<window_shell::TrustedCertificate> test_certificate(const url::Url& home) {
  const char* file = std::getenv("DULVO_TEST_CA_FILE");
  if (file == nullptr || *file == '\0' || !home.host) return std::nullopt;
  return window_shell::TrustedCertificate{file, home.hostname()};
}
#endif

}  // namespace

void run(desktop::InstanceClaim* claim) {
  // 1. The dashboard's home.
  auto home = url::parse(context::dashboard_origin());
  if (!home) window_shell::fatal_stop("production url: " + home.error());

  // 2. The hidden flag.
  const bool hidden = has_hidden_flag(window_shell::process_arguments());

  // 3. The builder.
  window_shell::AppBuilder builder;

  // 4. The facilities, initialised in this order by the build. Single instance comes first: the
  // launches that waited while this one started are handed on before anything else is set up.
  builder.register_facility(desktop::single_instance_facility(claim, &on_second_instance));
  builder.register_facility(desktop::deep_link_facility());
  builder.register_facility(desktop::autostart_facility({std::string(HIDDEN_FLAG)}));
  static_assert(WINDOW_STATE_FLAGS ==
                (desktop::STATE_SIZE | desktop::STATE_POSITION | desktop::STATE_MAXIMIZED |
                 desktop::STATE_DECORATED | desktop::STATE_FULLSCREEN));
  builder.register_facility(desktop::window_state_facility(
      {std::string(WINDOW_STATE_FILE), WINDOW_STATE_FLAGS, WINDOW_STATE_FLAGS}));

  // 5. The command handler and the setup hook.
  builder.command_handler(&handle_invoke);
  builder.setup([captures = SetupCaptures{*home, hidden}](window_shell::App& app) mutable {
    return setup_app(app, std::move(captures));
  });

  // 6. The application context, on a thread of its own.
  auto ctx = std::make_shared<const context::AppContext>(build_context_on_thread());

  // 7. Build the application from the builder and the context.
  builder.identifier(ctx->config.app_identifier);
  builder.product_name(ctx->package_name);
  builder.window_icon(window_icon_of(*ctx));
  // The launcher entry "<product name>.desktop"; libunity is opened on first use.
  const std::string& desktop_entry = ctx->package_name;
  builder.launcher_count([badge = std::make_shared<desktop::LauncherBadge>(desktop_entry + ".desktop")](
                             std::optional<std::int64_t> count) { return badge->set_count(count); });
  builder.plugin_settings({ctx->config.plugins.begin(), ctx->config.plugins.end()});
  builder.asset_server([ctx](std::string_view request_url) {
    context::AssetResponse found =
        context::resolve_asset_request(ctx->assets, request_url, window_shell::APP_LOCAL_ORIGIN);
    return window_shell::AssetResponse{static_cast<std::uint16_t>(found.status), std::move(found.media_type),
                                       std::move(found.body)};
  });
  builder.access_check([ctx](const window_shell::AccessRequest& request) -> std::optional<std::string> {
    if (context::matching_grants(ctx->capability_table, request.command, request.window_label,
                                 request.webview_label, caller_of(request.origin))) {
      return std::nullopt;
    }
    return context::acl_refusal(request.command);
  });
#ifdef DULVO_TEST_BUILD
  if (auto certificate = test_certificate(*home)) builder.trust_certificate(std::move(*certificate));
#endif
  // Facilities 6-9: notifications (named after the product, with the icon the program installs and
  // the launcher entry of the badge), dialogs, process control (the window shell's own restart),
  // updater.
  builder.register_facility(desktop::notification_facility({DULVO_ICON_NAME, desktop_entry}));
  builder.register_facility(window_shell::dialog_facility());
  window_shell::Facility process;
  process.identifier = "process";
  builder.register_facility(std::move(process));
  builder.register_facility(update::updater_facility(*ctx));

  auto app = builder.build();
  if (!app) window_shell::fatal_stop("failed to start Dulvo Studio: " + app.error());

  // 8. The run loop; its Exit event installs a parked update.
  app->run(&on_run_event);
}

}  // namespace dulvo::shell
