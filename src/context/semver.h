// Semantic versions (semver.org 2.0.0): a strict parser, the text form and precedence order.
// The program's own version and the updater's offered versions are compared with these.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace dulvo::context {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after "-", none when empty
  std::vector<std::string> build;        // dot-separated identifiers after "+", none when empty

  // MAJOR.MINOR.PATCH[-pre][+build]
  std::string to_string() const;

  // Equal in every part, build metadata included (precedence alone ignores it).
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Exactly the grammar of semver.org 2.0.0: no blanks, no "v" prefix, no leading zeros in the
// numbers or in numeric pre-release identifiers, no empty identifiers.
Result<SemVer> parse_semver(std::string_view text);

// Precedence per semver.org 2.0.0, section 11: build metadata is ignored.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

// Identifier lists compared as pre-release identifiers are: numeric ones numerically, others in
// ASCII order, numeric below alphanumeric, a shorter list below a longer one with equal prefix.
// An empty list compares below a non-empty one here; callers give "no pre-release" its meaning.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b);

}  // namespace dulvo::context
