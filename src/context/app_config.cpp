#include "context/app_config.h"

#include <cstdlib>
#include <utility>

#include "context/embedded_data.h"

namespace dulvo::context {
namespace {

#ifdef DULVO_TEST_BUILD
std::string env_or(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string(fallback);
}
#endif

template <typename T>
T value_or_abort(Result<T> result) {
  if (!result) std::abort();
  return std::move(result).value();
}

}  // namespace

std::string dashboard_origin() {
#ifdef DULVO_TEST_BUILD
  return env_or("DULVO_TEST_DASHBOARD_ORIGIN", DASHBOARD_ORIGIN);
#else
  return std::string(DASHBOARD_ORIGIN);
#endif
}

std::string updater_pubkey() {
#ifdef DULVO_TEST_BUILD
  return env_or("DULVO_TEST_UPDATER_PUBKEY", UPDATER_PUBKEY);
#else
  return std::string(UPDATER_PUBKEY);
#endif
}

AppConfig build_app_config(std::string_view origin, std::string_view pubkey) {
  AppConfig config;
  config.product_name = std::string(PRODUCT_NAME);
  config.app_version = std::string(APP_VERSION);
  config.app_identifier = std::string(APP_IDENTIFIER);
  config.frontend_dist = std::string(FRONTEND_DIST);
  config.bundle_icons.assign(BUNDLE_ICONS.begin(), BUNDLE_ICONS.end());

  nlohmann::json deep_link = nlohmann::json::object();
  deep_link["desktop"]["schemes"] = nlohmann::json::array({std::string(DEEP_LINK_SCHEME)});
  config.plugins.emplace("deep-link", std::move(deep_link));

  nlohmann::json updater = nlohmann::json::object();
  updater["endpoints"] = nlohmann::json::array({std::string(origin) + std::string(UPDATE_MANIFEST_PATH)});
  updater["pubkey"] = std::string(pubkey);
  updater["windows"]["installMode"] = "passive";
  config.plugins.emplace("updater", std::move(updater));
  return config;
}

AppContext build_app_context(AssetTable assets) {
  const std::string origin = dashboard_origin();
  AppContext context;
  context.config = build_app_config(origin, updater_pubkey());
  context.assets = std::move(assets);
  context.package_name = std::string(PRODUCT_NAME);
  context.package_version = value_or_abort(parse_semver(APP_VERSION));
  context.build_name = std::string(BUILD_NAME);
  context.permission_catalogue = build_permission_catalogue();
  context.capability_table = value_or_abort(build_capability_table(origin));
  context.window_icon = {generated::window_icon_rgba(), generated::WINDOW_ICON_SIZE,
                         generated::WINDOW_ICON_SIZE};
  context.has_app_manifest = true;
  return context;
}

void app_context_thread_body(AssetTable assets, std::optional<AppContext>& slot) {
  slot.emplace(build_app_context(std::move(assets)));
}

}  // namespace dulvo::context
