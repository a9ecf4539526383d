// The update facility: the check against the manifest endpoint, the download, the verification
// against the built-in key and the installation, for the package kind the program was built as.
// check and download run on the async run time's worker; verification and installation run on
// whichever thread applies the update.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "context/app_config.h"
#include "update/logic/manifest.h"
#include "update/logic/package.h"
#include "window_shell/app.h"
#include "window_shell/http.h"

namespace dulvo::update {

struct UpdaterSettings {
  std::string endpoint;
  std::string pubkey;
  context::SemVer current_version;
  PackageKind package_kind = PackageKind::AppImage;
  std::optional<std::filesystem::path> trusted_certificates;  // test builds only
};

// The facility's state in the registry.
struct UpdaterFacility {
  std::shared_ptr<const UpdaterSettings> settings;
};

// The "updater" facility: settings from the configuration's `updater` entry and the running version.
platform::Facility updater_facility(const context::AppContext& ctx);

// The kind this program file records: fixed when the program is built, rewritten by packaging.
PackageKind built_package_kind();

struct AvailableUpdate {
  std::string version;          // normalised: no leading "v"
  std::string current_version;  // the running version as text
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  std::string download_url;
  std::string signature;
  nlohmann::json manifest;
  std::shared_ptr<const UpdaterSettings> settings;
};

class Updater {
 public:
  // Refuses an endpoint that is not https. Call on the worker thread.
  static Result<Updater> build(std::shared_ptr<const UpdaterSettings> settings);

  using CheckResult = Result<std::optional<AvailableUpdate>>;
  void check_for_update(std::function<void(CheckResult)> done);

 private:
  std::shared_ptr<const UpdaterSettings> settings_;
  std::shared_ptr<platform::HttpClient> client_;
};

// Fetches the package into one buffer, then verifies it (call on the worker thread); the progress callbacks
// see each chunk's length with the announced total, and the end.
void download_update(const AvailableUpdate& update,
                     std::function<void(std::size_t, std::optional<std::uint64_t>)> on_chunk,
                     std::function<void()> on_finish,
                     std::function<void(Result<std::vector<std::uint8_t>>)> done);

Status verify_update_signature(const AvailableUpdate& update, std::span<const std::uint8_t> bytes);

Status install_update(const AvailableUpdate& update, std::span<const std::uint8_t> bytes);

}  // namespace dulvo::update
