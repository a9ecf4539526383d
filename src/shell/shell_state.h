// `Shell`: the application's one shared state record, created by the setup hook and kept by the
// window shell's state registry for the life of the process. Each mutable slot has its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "shell/updates.h"
#include "url/url.h"
#include "window_shell/app.h"

namespace dulvo::shell {

// A value behind its own mutex. Moving is only for handing a fresh record to the registry,
// before anything shares it.
template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(Guarded&& other) noexcept : value_(std::move(other.value_)) {}
  Guarded& operator=(Guarded&&) = delete;

  // Runs `f` on the value with the lock held and returns what it returns.
  template <typename F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(value_);
  }
  T copy() {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;
  T value_{};
};

struct Shell {
  explicit Shell(url::Url home, std::optional<std::string> remembered)
      : home_url(std::move(home)), last_page(std::move(remembered)) {}
  Shell(Shell&& other) noexcept
      : home_url(std::move(other.home_url)),
        last_page(std::move(other.last_page)),
        pending_downloads(std::move(other.pending_downloads)),
        pending_update(std::move(other.pending_update)),
        signin_verifier(std::move(other.signin_verifier)),
        badge_count(std::move(other.badge_count)),
        quitting(other.quitting.load()) {}

  // The dashboard's home; never changes, so it needs no lock.
  url::Url home_url;
  Guarded<std::optional<std::string>> last_page;
  // Downloads in flight: the download's URL → the file chosen for it.
  Guarded<std::map<std::string, std::filesystem::path>> pending_downloads;
  // A downloaded, verified update waiting to be installed: parked by the update loop, taken by
  // apply_pending_update.
  Guarded<std::optional<PendingUpdate>> pending_update;
  Guarded<std::optional<std::string>> signin_verifier;
  Guarded<std::uint32_t> badge_count;
  std::atomic<bool> quitting{false};
};

// The registered `Shell`; a missing one stops the process (it is registered before anything that
// can use it exists).
Shell& shell_state(const window_shell::App& app);

}  // namespace dulvo::shell
