// The count badge on the desktop's launcher entry, through libunity. The library is optional: it
// is opened at run time on first use, and without it the badge simply does not exist.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"

namespace dulvo::desktop {

class LauncherBadge {
 public:
  // `desktop_id`: the desktop-file id of the entry, e.g. "Dulvo Studio.desktop".
  explicit LauncherBadge(std::string desktop_id);
  ~LauncherBadge();
  LauncherBadge(const LauncherBadge&) = delete;
  LauncherBadge& operator=(const LauncherBadge&) = delete;

  // With a count: shows it; with none: count 0 and hidden. Any thread; the library's own updates
  // go out from the default main context. Fails (and does nothing) when libunity is absent.
  Status set_count(std::optional<std::int64_t> count);

  // Whether libunity could be opened and the entry made; opens it on the first call.
  bool available();

 private:
  struct Unity;
  Unity* unity();

  std::string desktop_id_;
  std::once_flag load_once_;
  std::unique_ptr<Unity> unity_;  // null when libunity is absent
  std::mutex calls_;
};

}  // namespace dulvo::desktop
