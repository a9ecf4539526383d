// RFC 3339 date-times (section 5.6: full-date "T" full-time, with an optional fraction of a
// second and "Z" or a numeric offset), as the update manifest's `pub_date` carries them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace dulvo::update {

struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::string fraction;    // digits after the ".", empty when none
  int offset_minutes = 0;  // east of UTC; 0 for "Z"
  bool operator==(const DateTime&) const = default;
};

Result<DateTime> parse_rfc3339(std::string_view text);

}  // namespace dulvo::update
