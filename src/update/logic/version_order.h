// The order in which the updater ranks versions: semantic-version precedence, then build metadata
// breaking a tie. Also the leading-"v" reading of a manifest's version text.
#pragma once

#include <compare>
#include <string_view>

#include "common/result.h"
#include "context/semver.h"

namespace dulvo::update {

// Precedence first; between versions of equal precedence, one without build metadata ranks below
// one with, and two build parts compare identifier by identifier as pre-releases do.
std::strong_ordering compare_update_order(const context::SemVer& a, const context::SemVer& b);

// True when `offered` ranks strictly above `running`: downgrades and equal versions are never offered.
bool is_newer(const context::SemVer& offered, const context::SemVer& running);

// Removes every leading lower-case "v", then reads the rest as a strict semantic version.
Result<context::SemVer> parse_version_text(std::string_view text);

}  // namespace dulvo::update
