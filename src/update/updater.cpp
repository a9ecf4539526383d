#include "update/updater.h"

#include <cstdlib>
#include <new>
#include <utility>

#include "update/logic/minisign.h"
#include "update/logic/version_order.h"
#include "url/url.h"

namespace dulvo::update {
namespace {

// Names the update facility and its version.
constexpr const char* USER_AGENT = "dulvo-updater/1.0";

bool is_success(unsigned status) { return status >= 200 && status <= 299; }

// Appends a chunk; false when memory cannot be had, so a body without end fails the request.
template <typename Buffer>
bool append(Buffer& buffer, std::span<const std::uint8_t> chunk) {
  try {
    buffer.insert(buffer.end(), chunk.begin(), chunk.end());
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

std::optional<std::filesystem::path> trusted_certificates() {
#ifdef DULVO_TEST_BUILD
  const char* file = std::getenv("DULVO_TEST_CA_FILE");
  if (file != nullptr && *file != '\0') return std::filesystem::path(file);
#endif
  return std::nullopt;
}

}  // namespace

platform::Facility updater_facility(const context::AppContext& ctx) {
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
  platform::Facility facility;
  facility.identifier = "updater";
  facility.init = [settings = std::shared_ptr<const UpdaterSettings>(settings)](platform::App& app) {
    app.manage(UpdaterFacility{settings});
    return Status(Ok{});
  };
  return facility;
}

Result<Updater> Updater::build(std::shared_ptr<const UpdaterSettings> settings) {
  auto endpoint = url::parse(settings->endpoint);
  if (!endpoint) return make_error("the update endpoint is not a URL: " + endpoint.error());
  if (endpoint->scheme != "https") return make_error("the update endpoint is not https");
  auto client = platform::HttpClient::create(USER_AGENT, settings->trusted_certificates);
  if (!client) return Error{client.error()};
  Updater updater;
  updater.settings_ = std::move(settings);
  updater.client_ = std::move(*client);
  return updater;
}

void Updater::check_for_update(std::function<void(CheckResult)> done) {
  struct State {
    unsigned status = 0;
    std::string body;
  };
  auto state = std::make_shared<State>();
  platform::HttpHandlers handlers;
  handlers.on_head = [state](const platform::HttpHead& head) {
    state->status = head.status;
    // 204 and failures: the body is not read.
    return is_success(head.status) && head.status != 204;
  };
  handlers.on_chunk = [state](std::span<const std::uint8_t> chunk) { return append(state->body, chunk); };
  handlers.on_done = [state, settings = settings_, done = std::move(done)](Status status) {
    if (!status) return done(Error{"update check failed: " + status.error()});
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
                     std::function<void()> on_finish,
                     std::function<void(Result<std::vector<std::uint8_t>>)> done) {
  struct State {
    unsigned status = 0;
    std::optional<std::uint64_t> total;
    std::vector<std::uint8_t> bytes;
  };
  // A client of the download's own, with the same settings as the check's.
  auto client = platform::HttpClient::create(USER_AGENT, update.settings->trusted_certificates);
  if (!client) return done(Error{client.error()});
  auto state = std::make_shared<State>();
  platform::HttpHandlers handlers;
  handlers.on_head = [state](const platform::HttpHead& head) {
    state->status = head.status;
    state->total = head.content_length;
    if (!is_success(head.status)) return false;
    if (head.content_length) {
      // Only a hint: a length that cannot be had is left to the reads to run into.
      try {
        state->bytes.reserve(static_cast<std::size_t>(*head.content_length));
      } catch (const std::exception&) {
      }
    }
    return true;
  };
  handlers.on_chunk = [state, on_chunk = std::move(on_chunk)](std::span<const std::uint8_t> chunk) {
    if (!append(state->bytes, chunk)) return false;
    if (on_chunk) on_chunk(chunk.size(), state->total);
    return true;
  };
  handlers.on_done = [state, update, on_finish = std::move(on_finish),
                      done = std::move(done)](Status status) {
    if (!status) return done(Error{"download failed: " + status.error()});
    if (!is_success(state->status))
      return done(make_error("download failed: status " + std::to_string(state->status)));
    if (on_finish) on_finish();
    if (auto verified = verify_update_signature(update, state->bytes); !verified)
      return done(Error{verified.error()});
    done(std::move(state->bytes));
  };
  (*client)->get(update.download_url, "application/octet-stream", std::move(handlers));
}

Status verify_update_signature(const AvailableUpdate& update, std::span<const std::uint8_t> bytes) {
  return verify_package(update.settings->pubkey, update.signature, update.version, bytes);
}

}  // namespace dulvo::update
