#include "desktop/launcher_badge.h"

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <utility>

#include "desktop/dynamic_library.h"

namespace dulvo::desktop {
namespace {

// Sonames of the libunity releases that carry the launcher API, oldest first.
constexpr std::array<const char*, 3> LIBUNITY_NAMES = {"libunity.so.4", "libunity.so.6", "libunity.so.9"};

using GetForDesktopId = void* (*)(const char* desktop_id);
using SetCount = void (*)(void* entry, std::int64_t count);
using SetCountVisible = void (*)(void* entry, int visible);

}  // namespace

struct LauncherBadge::Unity {
  void* entry = nullptr;  // UnityLauncherEntry*
  SetCount set_count = nullptr;
  SetCountVisible set_count_visible = nullptr;
};

LauncherBadge::LauncherBadge(std::string desktop_id) : desktop_id_(std::move(desktop_id)) {}

// The library stays loaded and the entry referenced: libunity registers GObject types that
// cannot be unregistered, and keeps one entry per desktop id for the whole process anyway.
LauncherBadge::~LauncherBadge() = default;

LauncherBadge::Unity* LauncherBadge::unity() {
  std::call_once(load_once_, [this] {
    for (const char* name : LIBUNITY_NAMES) {
      void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (library == nullptr) continue;
      auto get_for_desktop_id =
          library_symbol<GetForDesktopId>(library, "unity_launcher_entry_get_for_desktop_id");
      auto loaded = std::make_unique<Unity>();
      loaded->set_count = library_symbol<SetCount>(library, "unity_launcher_entry_set_count");
      loaded->set_count_visible =
          library_symbol<SetCountVisible>(library, "unity_launcher_entry_set_count_visible");
      if (get_for_desktop_id != nullptr && loaded->set_count != nullptr &&
          loaded->set_count_visible != nullptr) {
        loaded->entry = get_for_desktop_id(desktop_id_.c_str());
      }
      if (loaded->entry != nullptr) {
        unity_ = std::move(loaded);
        return;
      }
      // Not closed: once opened, the library may already have registered its types.
    }
  });
  return unity_.get();
}

bool LauncherBadge::available() { return unity() != nullptr; }

Status LauncherBadge::set_count(std::optional<std::int64_t> count) {
  Unity* library = unity();
  if (library == nullptr) return make_error("libunity is not available");
  const std::lock_guard lock(calls_);
  library->set_count(library->entry, count.value_or(0));
  library->set_count_visible(library->entry, count.has_value() ? 1 : 0);
  return Ok{};
}

}  // namespace dulvo::desktop
