/*
 * Parses an RFC 3339 date-time strictly, using a cursor-style Reader. Fixed-width fields are read
 * in order, range-checked, and any trailing text fails. The fraction is kept as its digit text and
 * the offset as signed minutes, with no conversion to UTC.
 */
#include "update/logic/rfc3339.h"

namespace dulvo::update {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  // Exactly `width` ASCII digits.
  bool digits(std::size_t width, int& out) {
    // pos_ never passes s_.size(), so the subtraction cannot wrap.
    if (s_.size() - pos_ < width) return false;
    int value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const char c = s_[pos_ + i];
      if (c < '0' || c > '9') return false;
      // The width is at most 4 digits here, so the value cannot overflow an int.
      value = value * 10 + (c - '0');
    }
    pos_ += width;
    out = value;
    return true;
  }
  bool one_of(std::string_view chars, char* got = nullptr) {
    if (pos_ >= s_.size() || chars.find(s_[pos_]) == std::string_view::npos) return false;
    if (got != nullptr) *got = s_[pos_];
    ++pos_;
    return true;
  }
  bool peek(char c) const { return pos_ < s_.size() && s_[pos_] == c; }
  // Consumes a run of digits of any length, possibly none, without failing.
  std::string digit_run() {
    const std::size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    return std::string(s_.substr(start, pos_ - start));
  }
  bool done() const { return pos_ == s_.size(); }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

// For example, 1900 is not a leap year and 2000 is.
bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be in the range 1 to 12 to index DAYS.
  return month == 2 && is_leap(year) ? 29 : DAYS[month - 1];
}

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
  const auto fail = [&] { return make_error("invalid RFC 3339 date-time \"" + std::string(text) + "\""); };
  Reader r(text);
  DateTime t;
  // full-date = date-fullyear "-" date-month "-" date-mday
  if (!r.digits(4, t.year) || !r.one_of("-") || !r.digits(2, t.month) || !r.one_of("-") ||
      !r.digits(2, t.day)) {
    return fail();
  }
  // The month range is checked first; short-circuiting keeps days_in_month from seeing an invalid
  // month.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(t.year, t.month)) return fail();
  // "T" (the RFC lets it be lower case)
  if (!r.one_of("Tt")) return fail();
  // partial-time = time-hour ":" time-minute ":" time-second [time-secfrac]
  if (!r.digits(2, t.hour) || !r.one_of(":") || !r.digits(2, t.minute) || !r.one_of(":") ||
      !r.digits(2, t.second)) {
    return fail();
  }
  // time-second allows 60 for a leap second.
  if (t.hour > 23 || t.minute > 59 || t.second > 60) return fail();
  if (r.peek('.')) {
    r.one_of(".");
    t.fraction = r.digit_run();
    // A "." with no digits after it fails.
    if (t.fraction.empty()) return fail();
  }
  // time-offset = "Z" / time-numoffset
  char sign = 0;
  if (r.one_of("Zz")) {
    t.offset_minutes = 0;
  } else if (r.one_of("+-", &sign)) {
    int hours = 0;
    int minutes = 0;
    if (!r.digits(2, hours) || !r.one_of(":") || !r.digits(2, minutes)) return fail();
    if (hours > 23 || minutes > 59) return fail();
    // For example, "-05:30" gives -(5*60+30) = -330.
    t.offset_minutes = (hours * 60 + minutes) * (sign == '-' ? -1 : 1);
  } else {
    return fail();
  }
  // Any trailing character, such as a space, rejects the whole text.
  if (!r.done()) return fail();
  return t;
}

}  // namespace dulvo::update
