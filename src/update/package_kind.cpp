#include <cstddef>
#include <string>

#include "update/updater.h"

#ifndef DULVO_PACKAGE_KIND
#define DULVO_PACKAGE_KIND "appimage"
#endif

// In a section of its own, 16 bytes, NUL-padded: packaging rewrites it in the program file
// (objcopy --update-section) to record the kind of the package being built.
extern "C" {
__attribute__((section(".dulvo_package_kind"), used)) const char dulvo_package_kind[16] = DULVO_PACKAGE_KIND;
}

namespace dulvo::update {

PackageKind built_package_kind() {
  // Read through volatile: the bytes are those of the file, not the compiler's copy of them.
  const volatile char* p = dulvo_package_kind;
  std::string name;
  for (std::size_t i = 0; i < sizeof dulvo_package_kind && p[i] != '\0'; ++i) name += p[i];
  return package_kind_from_name(name);
}

bool installs_with_authorisation(PackageKind kind) {
  return kind == PackageKind::Deb || kind == PackageKind::Rpm;
}

}  // namespace dulvo::update
