// Package kinds: the kind the running program was packaged as, and what a downloaded file is.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace dulvo::update {

enum class PackageKind { AppImage, Deb, Rpm, Other };

// "appimage", "deb", "rpm"; anything else is Other.
PackageKind package_kind_from_name(std::string_view name);
// The installer name used in target keys; empty for Other.
std::string_view installer_name(PackageKind kind);

enum class PackageBytes { Elf, Gzip, Deb, Rpm, Unknown };

// ELF executable (\x7f "ELF"), gzip data (1f 8b), Debian package (an ar archive whose first member
// is debian-binary), RPM (the lead magic ED AB EE DB and more than the 96-byte lead).
PackageBytes classify_package(std::span<const std::uint8_t> bytes);

}  // namespace dulvo::update
