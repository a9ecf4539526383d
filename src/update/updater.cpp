#include "update/updater.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "update/logic/minisign.h"
#include "update/logic/version_order.h"
#include "url/url.h"
#include "window_shell/logic/files.h"

namespace dulvo::update {
namespace {

// Names the update facility and its version.
constexpr const char* USER_AGENT = "dulvo-updater/1.0";

bool is_success(unsigned status) { return status >= 200 && status <= 299; }

// Appends a chunk while the body stays within `limit`; false fails the request.
bool append(std::string& buffer, std::span<const std::uint8_t> chunk, std::size_t limit) {
  if (chunk.size() > limit - buffer.size()) return false;
  try {
    buffer.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Reads up to `size` bytes at `offset`; the count read, or -1.
ssize_t read_at(int fd, std::uint8_t* data, std::size_t size, off_t offset) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, data + got, size - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

std::optional<std::filesystem::path> trusted_certificates() {
#ifdef DULVO_TEST_BUILD
  const char* file = std::getenv("DULVO_TEST_CA_FILE");
  if (file != nullptr && *file != '\0') return std::filesystem::path(file);
#endif
  return std::nullopt;
}

}  // namespace

window_shell::Facility updater_facility(const context::AppContext& ctx) {
  auto settings = std::make_shared<UpdaterSettings>();
  if (auto it = ctx.config.plugins.find("updater"); it != ctx.config.plugins.end()) {
    const auto& entry = it->second;
    if (entry.contains("endpoints") && entry["endpoints"].is_array() && !entry["endpoints"].empty() &&
        entry["endpoints"][0].is_string()) {
      settings->endpoint = entry["endpoints"][0].get<std::string>();
    }
    if (entry.contains("pubkey") && entry["pubkey"].is_string())
      settings->pubkey = entry["pubkey"].get<std::string>();
  }
  settings->current_version = ctx.package_version;
  settings->package_kind = built_package_kind();
  settings->trusted_certificates = trusted_certificates();
  window_shell::Facility facility;
  facility.identifier = "updater";
  facility.init = [settings = std::shared_ptr<const UpdaterSettings>(settings)](window_shell::App& app) {
    remove_install_leftovers(*settings);
    app.manage(UpdaterFacility{settings});
    return Status(Ok{});
  };
  // However the program ends, an installation under way is finished first; at a termination
  // signal, one waiting for the user's authorisation goes on by itself instead.
  facility.on_exit = [](window_shell::App& app) {
    if (auto* state = app.try_state<UpdaterFacility>(); state != nullptr) {
      if (app.ending_for_signal() && installs_with_authorisation(state->settings->package_kind)) return;
      const std::lock_guard wait(state->install_gate->mutex);
    }
  };
  return facility;
}

Result<Updater> Updater::build(std::shared_ptr<const UpdaterSettings> settings) {
  auto endpoint = url::parse(settings->endpoint);
  if (!endpoint) return make_error("the update endpoint is not a URL: " + endpoint.error());
  if (endpoint->scheme != "https") return make_error("the update endpoint is not https");
  auto client = window_shell::HttpClient::create(USER_AGENT, settings->trusted_certificates);
  if (!client) return Error{client.error()};
  Updater updater;
  updater.settings_ = std::move(settings);
  updater.client_ = std::move(*client);
  return updater;
}

void Updater::check_for_update(std::function<void(CheckResult)> done) {
  struct State {
    unsigned status = 0;
    bool too_large = false;
    std::string body;
  };
  auto state = std::make_shared<State>();
  window_shell::HttpHandlers handlers;
  handlers.on_head = [state](const window_shell::HttpHead& head) {
    state->status = head.status;
    state->too_large = head.content_length && *head.content_length > MAX_MANIFEST_BYTES;
    // 204, failures and a manifest announced past the bound: the body is not read.
    return is_success(head.status) && head.status != 204 && !state->too_large;
  };
  handlers.on_chunk = [state](std::span<const std::uint8_t> chunk) {
    return append(state->body, chunk, MAX_MANIFEST_BYTES);
  };
  handlers.on_done = [state, settings = settings_, done = std::move(done)](Status status) {
    if (!status) return done(Error{"update check failed: " + status.error()});
    if (state->too_large) return done(make_error("update check failed: the manifest is too large"));
    if (!is_success(state->status)) return done(make_error("no valid release found"));
    if (state->status == 204) return done(std::optional<AvailableUpdate>{});
    auto manifest = read_manifest(state->body);
    if (!manifest) return done(Error{manifest.error()});
    if (!is_newer(manifest->version, settings->current_version))
      return done(std::optional<AvailableUpdate>{});
    auto package = choose_package(*manifest, settings->package_kind);
    if (!package) return done(Error{package.error()});
    AvailableUpdate update;
    update.version = manifest->version.to_string();
    update.current_version = settings->current_version.to_string();
    update.notes = std::move(manifest->notes);
    update.pub_date = std::move(manifest->pub_date);
    update.download_url = package->url.href();
    update.signature = std::move(package->signature);
    update.manifest = std::move(manifest->document);
    update.settings = settings;
    done(std::optional<AvailableUpdate>(std::move(update)));
  };
  client_->get(settings_->endpoint, "application/json", std::move(handlers));
}

void download_update(const AvailableUpdate& update,
                     std::function<void(std::size_t, std::optional<std::uint64_t>)> on_chunk,
                     std::function<void()> on_finish, std::function<void(Result<StoredPackage>)> done) {
  struct State {
    explicit State(StoredPackage p) : package(std::move(p)) {}
    ~State() {
      if (fd >= 0) ::close(fd);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    unsigned status = 0;
    std::optional<std::uint64_t> total;
    std::uint64_t received = 0;
    std::string failure;
    StoredPackage package;
    int fd = -1;
  };
  auto stored = new_stored_package(*update.settings);
  if (!stored) return done(Error{"download failed: " + stored.error()});
  auto state = std::make_shared<State>(std::move(*stored));
  state->fd = ::open(state->package.file().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (state->fd < 0) return done(make_error(std::string("download failed: ") + std::strerror(errno)));
  // A client of the download's own, with the same settings as the check's.
  auto client = window_shell::HttpClient::create(USER_AGENT, update.settings->trusted_certificates);
  if (!client) return done(Error{client.error()});
  window_shell::HttpHandlers handlers;
  handlers.on_head = [state](const window_shell::HttpHead& head) {
    state->status = head.status;
    state->total = head.content_length;
    if (head.content_length && *head.content_length > MAX_PACKAGE_BYTES) {
      state->failure = "the package is larger than the bound";
      return false;
    }
    return is_success(head.status);
  };
  handlers.on_chunk = [state, on_chunk = std::move(on_chunk)](std::span<const std::uint8_t> chunk) {
    const std::uint64_t limit = state->total ? *state->total : MAX_PACKAGE_BYTES;
    if (chunk.size() > limit - state->received) {
      state->failure = "the package is larger than announced or than the bound";
      return false;
    }
    if (!window_shell::write_all(
            state->fd, std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()))) {
      state->failure = std::string("cannot store the package: ") + std::strerror(errno);
      return false;
    }
    state->received += chunk.size();
    if (on_chunk) on_chunk(chunk.size(), state->total);
    return true;
  };
  handlers.on_done = [state, update, on_finish = std::move(on_finish),
                      done = std::move(done)](Status status) {
    // Every failure drops `state`, and with it the stored file and its directory.
    if (!state->failure.empty()) return done(Error{"download failed: " + state->failure});
    if (!status) return done(Error{"download failed: " + status.error()});
    if (!is_success(state->status))
      return done(make_error("download failed: status " + std::to_string(state->status)));
    if (state->total && state->received != *state->total)
      return done(make_error("download failed: the package is shorter than announced"));
    const bool flushed = ::fsync(state->fd) == 0;
    const bool closed = ::close(state->fd) == 0;
    state->fd = -1;
    if (!flushed || !closed) return done(make_error("download failed: the package cannot be stored"));
    if (on_finish) on_finish();
    StoredPackage package = std::move(state->package);
    if (auto verified = verify_update_signature(update, package); !verified)
      return done(Error{verified.error()});
    done(std::move(package));
  };
  (*client)->get(update.download_url, "application/octet-stream", std::move(handlers));
}

Status verify_update_fd(const AvailableUpdate& update, int fd) {
  auto check = prepare_package_check(update.settings->pubkey, update.signature);
  if (!check) return Error{check.error()};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return make_error("the stored package cannot be read");
  const auto size = static_cast<std::size_t>(st.st_size);
  if (check->signature.prehashed) {
    // Streamed: the digest needs one small buffer whatever the package's size.
    crypto_generichash_state hash;
    crypto_generichash_init(&hash, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    off_t offset = 0;
    for (;;) {
      const ssize_t n = read_at(fd, buffer.data(), buffer.size(), offset);
      if (n < 0) return make_error("the stored package cannot be read");
      if (n == 0) break;
      crypto_generichash_update(&hash, buffer.data(), static_cast<unsigned long long>(n));
      offset += n;
    }
    if (static_cast<std::size_t>(offset) != size) return make_error("the stored package changed while read");
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&hash, digest.data(), digest.size());
    return finish_check_digest(*check, update.version, digest);
  }
  // The legacy signature covers the bytes themselves, in one piece: the file is mapped, not copied.
  if (size == 0) return finish_check_bytes(*check, update.version, {});
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return make_error("the stored package cannot be mapped");
  (void)::madvise(mapped, size, MADV_SEQUENTIAL);  // only a hint
  Status result =
      finish_check_bytes(*check, update.version, {static_cast<const std::uint8_t*>(mapped), size});
  ::munmap(mapped, size);
  return result;
}

Status verify_update_signature(const AvailableUpdate& update, const StoredPackage& package) {
  const int fd = ::open(package.file().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_error("the stored package cannot be opened");
  Status result = verify_update_fd(update, fd);
  ::close(fd);
  return result;
}

}  // namespace dulvo::update
