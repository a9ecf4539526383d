/*
 * Converts package-kind names to and from PackageKind and classifies downloaded bytes by their
 * leading magic numbers. classify_package tests ELF, gzip, Debian and RPM in that order, and
 * anything else is Unknown.
 */
#include "update/logic/package.h"

#include <algorithm>
#include <array>

namespace dulvo::update {
namespace {

// Returns false when the bytes are shorter than the prefix.
bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                    [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

}  // namespace

PackageKind package_kind_from_name(std::string_view name) {
  if (name == "appimage") return PackageKind::AppImage;
  if (name == "deb") return PackageKind::Deb;
  if (name == "rpm") return PackageKind::Rpm;
  return PackageKind::Other;
}

// Other yields an empty view, which makes target_keys try only the generic key.
std::string_view installer_name(PackageKind kind) {
  switch (kind) {
    case PackageKind::AppImage:
      return "appimage";
    case PackageKind::Deb:
      return "deb";
    case PackageKind::Rpm:
      return "rpm";
    case PackageKind::Other:
      break;
  }
  return {};
}

PackageBytes classify_package(std::span<const std::uint8_t> bytes) {
  // The literal is split because "\x7fELF" would read E and F as more hex digits of the escape.
  if (starts_with(bytes,
                  "\x7f"
                  "ELF"))
    return PackageBytes::Elf;
  if (starts_with(bytes, "\x1f\x8b")) return PackageBytes::Gzip;
  // ar: the 8-byte global header, then the first member's 16-byte name field.
  if (starts_with(bytes, "!<arch>\n") &&
      starts_with(bytes.subspan(std::min<std::size_t>(8, bytes.size())), "debian-binary")) {
    return PackageBytes::Deb;
  }
  // RPM also needs more bytes than the 96-byte lead, so a bare lead is Unknown.
  if (bytes.size() > 96 && starts_with(bytes, "\xed\xab\xee\xdb")) return PackageBytes::Rpm;
  return PackageBytes::Unknown;
}

}  // namespace dulvo::update
