// The update facility: the check against the manifest endpoint, the download into a private
// directory, the verification against the built-in key and the installation, for the package kind
// the program was built as. check and download run on the async run time's worker; verification
// and installation run on whichever thread applies the update, one installation at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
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

// Bounds far above any real manifest or package: a body past them fails the check or download.
inline constexpr std::size_t MAX_MANIFEST_BYTES = std::size_t{1} << 20;
inline constexpr std::uint64_t MAX_PACKAGE_BYTES = std::uint64_t{2} << 30;

// Held for the whole of an installation, so an exit waits for one under way.
struct InstallGate {
  std::mutex mutex;
};

// The facility's state in the registry.
struct UpdaterFacility {
  std::shared_ptr<const UpdaterSettings> settings;
  std::shared_ptr<InstallGate> install_gate = std::make_shared<InstallGate>();
};

// The "updater" facility: settings from the configuration's `updater` entry and the running version.
window_shell::Facility updater_facility(const context::AppContext& ctx);

// The kind this program file records: fixed when the program is built, rewritten by packaging.
PackageKind built_package_kind();

// Whether installing this kind asks the user to authorise it (deb and rpm, through pkexec).
bool installs_with_authorisation(PackageKind kind);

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
  std::shared_ptr<window_shell::HttpClient> client_;
};

// A downloaded package: one file in a private directory (owner only) of its own, which goes with
// this object. For an application image the directory lies beside the image, on its file system,
// so that installing is a rename. The object holds the directory's lock (`lock_fd`, -1 for none)
// for the directory's life, so that no other process's clean-up removes it.
class StoredPackage {
 public:
  StoredPackage(std::filesystem::path directory, int lock_fd)
      : directory_(std::move(directory)), lock_fd_(lock_fd) {}
  StoredPackage(StoredPackage&& other) noexcept
      : directory_(std::exchange(other.directory_, {})), lock_fd_(std::exchange(other.lock_fd_, -1)) {}
  StoredPackage& operator=(StoredPackage&& other) noexcept;
  StoredPackage(const StoredPackage&) = delete;
  StoredPackage& operator=(const StoredPackage&) = delete;
  ~StoredPackage();

  const std::filesystem::path& directory() const { return directory_; }
  std::filesystem::path file() const { return directory_ / "package"; }

 private:
  std::filesystem::path directory_;
  int lock_fd_ = -1;
};

// Whether an offered update could be installed here: the image kind needs `APPIMAGE` naming an
// image file (the file a symbolic link leads to), deb and rpm need pkexec. Nothing that cannot be
// installed is downloaded.
Status can_install(const UpdaterSettings& settings);

// A new StoredPackage with no file yet, where `settings`' package kind keeps its packages.
Result<StoredPackage> new_stored_package(const UpdaterSettings& settings);

// Removes what interrupted downloads and installations of this user left: the deb and rpm download
// directories in the temporary folder and, for the image kind, the directories beside the image.
// Only real directories of this user with our naming, and never one that a running process holds.
void remove_install_leftovers(const UpdaterSettings& settings);

// Streams the package into a new StoredPackage, then verifies it (call on the worker thread); the
// progress callbacks see each chunk's length with the announced total, and the end. A body past
// MAX_PACKAGE_BYTES or past its declared length fails and its file is removed.
void download_update(const AvailableUpdate& update,
                     std::function<void(std::size_t, std::optional<std::uint64_t>)> on_chunk,
                     std::function<void()> on_finish, std::function<void(Result<StoredPackage>)> done);

// Verifies the package's bytes as stored (read through, never held whole for a prehashed signature).
Status verify_update_signature(const AvailableUpdate& update, const StoredPackage& package);
Status verify_update_fd(const AvailableUpdate& update, int fd);

Status install_update(const AvailableUpdate& update, const StoredPackage& package);

}  // namespace dulvo::update
