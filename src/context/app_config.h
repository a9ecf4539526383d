// Everything the program is built with: identity, version, icons, the facilities' settings, the
// permission catalogue, the capability table and the embedded files, assembled once into the
// `AppContext` that start-up hands to the window shell.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/assets.h"
#include "context/capability.h"
#include "context/permissions.h"
#include "context/semver.h"

namespace dulvo::context {

inline constexpr std::string_view DASHBOARD_ORIGIN = "https://studio.dulvopelke.art";
inline constexpr std::string_view PRODUCT_NAME = "Dulvo Studio";
inline constexpr std::string_view APP_VERSION = "0.1.6";
inline constexpr std::string_view APP_IDENTIFIER = "art.dulvopelke.studio";
inline constexpr std::string_view FRONTEND_DIST = "../loader";
inline constexpr std::string_view BUILD_NAME = "dulvo-studio";
inline constexpr std::string_view DEEP_LINK_SCHEME = "dulvostudio";
inline constexpr std::string_view UPDATE_MANIFEST_PATH = "/desktop-updates/latest.json";
inline constexpr std::array<std::string_view, 5> BUNDLE_ICONS = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};

// Base64 of the updater's minisign public-key file (comment line and key line, each ending in
// a line feed). Only the public half of the signing key exists in this repository.
inline constexpr std::string_view UPDATER_PUBKEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQ0UzQkM0NDNFRDgwRTAwRgpSV1FQNElEdFE4UTd6aXVOUVNr"
    "MHA3RnNkS1l6ZUZ4UVhhWVlMYXlLNTFJczNZTkovMlRQY3NteQo=";

// The dashboard origin in effect: the built-in one, or in a test build the environment's
// DULVO_TEST_DASHBOARD_ORIGIN when it is set.
std::string dashboard_origin();

// The updater's public key in effect: the built-in one, or in a test build the environment's
// DULVO_TEST_UPDATER_PUBKEY when it is set.
std::string updater_pubkey();

struct AppConfig {
  std::optional<std::string> product_name;
  std::optional<std::string> app_version;
  std::string app_identifier;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  // Facility identifier → its settings; JSON objects keep their keys in order.
  std::map<std::string, nlohmann::json> plugins;
};

// 32x32 straight-alpha RGBA in the program's read-only data; not a copy.
struct WindowIcon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AppContext {
  AppConfig config;
  AssetTable assets;
  WindowIcon window_icon;
  std::string package_name;
  SemVer package_version;
  std::string package_authors;
  std::string package_description;
  std::string build_name;
  PermissionCatalogue permission_catalogue;
  CapabilityTable capability_table;
  bool has_app_manifest = false;
};

// The configuration record for a dashboard origin and updater key.
AppConfig build_app_config(std::string_view dashboard_origin, std::string_view updater_pubkey);

// The whole record. Its inputs are the built-in constants (in a test build, with the overrides
// above); a constant that does not parse or compile aborts the process, as nothing can recover.
AppContext build_app_context(AssetTable assets);

// The body of the context thread: builds the record into `slot`.
void app_context_thread_body(AssetTable assets, std::optional<AppContext>& slot);

}  // namespace dulvo::context
