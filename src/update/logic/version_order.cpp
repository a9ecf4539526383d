/*
 * Orders versions for updates. SemVer precedence decides first, and build metadata breaks ties so
 * that otherwise equal versions still have an order.
 */
#include "update/logic/version_order.h"

namespace dulvo::update {

std::strong_ordering compare_update_order(const context::SemVer& a, const context::SemVer& b) {
  if (const auto c = context::compare_precedence(a, b); c != 0) return c;
  // A version without build metadata sorts first, so 1.0.0 comes before 1.0.0+b.
  if (a.build.empty() != b.build.empty()) {
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return context::compare_identifiers(a.build, b.build);
}

bool is_newer(const context::SemVer& offered, const context::SemVer& running) {
  return compare_update_order(offered, running) > 0;
}

Result<context::SemVer> parse_version_text(std::string_view text) {
  // Every leading 'v' is stripped; text made only of 'v's passes an empty view to parse_semver.
  const auto first = text.find_first_not_of('v');
  return context::parse_semver(first == std::string_view::npos ? std::string_view{} : text.substr(first));
}

}  // namespace dulvo::update
