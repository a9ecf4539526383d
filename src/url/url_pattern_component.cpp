// Compiling one component (pattern string -> part list -> regular expression) and matching text
// against it. The ICU expression is compiled once here; matching never compiles.
//
// Matching needs a RegexMatcher, which is mutable. Each component keeps one, with its UTF-16 input
// buffer, behind a mutex taken with try_lock: the usual, uncontended test allocates nothing, and a
// thread that finds it busy builds a matcher of its own instead of waiting.
#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "url/url_pattern_internal.h"

namespace dulvo::url::pattern_internal {

struct Component::Regexp {
  std::unique_ptr<icu::RegexPattern> pattern;
  std::mutex mutex;
  std::unique_ptr<icu::RegexMatcher> matcher;  // guarded by mutex
  icu::UnicodeString buffer;                   // guarded by mutex
};

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// What ECMAScript's "." refuses: LF, CR, U+2028, U+2029.
bool has_line_terminator(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') return true;
    if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
        (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      return true;
    }
  }
  return false;
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Fills `buffer` from UTF-8, reusing its storage (invalid sequences become U+FFFD).
void assign_utf16(icu::UnicodeString& buffer, std::string_view text) {
  const auto length = static_cast<int32_t>(text.size());
  int32_t capacity = std::max(buffer.getCapacity(), length + 1);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UChar* data = buffer.getBuffer(capacity);
    if (data == nullptr) break;
    UErrorCode status = U_ZERO_ERROR;
    int32_t written = 0;
    u_strFromUTF8WithSub(data, buffer.getCapacity(), &written, text.data(), length, 0xFFFD, nullptr, &status);
    if (U_SUCCESS(status)) {
      buffer.releaseBuffer(written);
      return;
    }
    buffer.releaseBuffer(0);
    capacity = written + 1;
  }
  buffer = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), length));
}

bool run_matcher(icu::RegexMatcher& matcher, const std::vector<std::string>& names, std::string_view input,
                 UrlPatternComponentResult* result) {
  UErrorCode status = U_ZERO_ERROR;
  if (!matcher.matches(status) || U_FAILURE(status)) return false;
  if (result == nullptr) return true;
  result->input = std::string(input);
  result->groups.clear();
  const std::size_t count =
      std::min(names.size(), static_cast<std::size_t>(std::max(matcher.groupCount(), 0)));
  for (std::size_t index = 1; index <= count; ++index) {
    const auto group = static_cast<int32_t>(index);
    std::optional<std::string> value;
    if (matcher.start(group, status) >= 0 && U_SUCCESS(status)) value = to_utf8(matcher.group(group, status));
    result->groups[names[index - 1]] = std::move(value);
  }
  return true;
}

MatchShape shape_of(const std::vector<Part>& part_list, std::string& fixed_text) {
  std::size_t fixed = 0;
  std::string text;
  while (fixed < part_list.size() && part_list[fixed].type == PartType::FixedText &&
         part_list[fixed].modifier == PartModifier::None) {
    text += part_list[fixed].value;
    ++fixed;
  }
  if (fixed == part_list.size()) {
    fixed_text = std::move(text);
    return MatchShape::Exact;
  }
  const Part& last = part_list[fixed];
  if (fixed + 1 == part_list.size() && last.type == PartType::FullWildcard &&
      last.modifier == PartModifier::None && last.suffix.empty()) {
    text += last.prefix;
    if (text.empty()) return MatchShape::Wildcard;
    fixed_text = std::move(text);
    return MatchShape::PrefixWildcard;
  }
  return MatchShape::Regexp;
}

}  // namespace

Component::Component() = default;
Component::Component(Component&&) noexcept = default;
Component& Component::operator=(Component&&) noexcept = default;
Component::~Component() = default;

Result<Component> Component::compile(std::string_view input, EncodingCallback encoding_callback,
                                     const Options& options) {
  Result<std::vector<Part>> part_list = parse_pattern_string(input, options, encoding_callback);
  if (!part_list) return Error{part_list.error()};
  RegexpAndNames generated = generate_regular_expression_and_name_list(*part_list, options);
  Result<std::string> icu_source =
      translate_ecmascript_regexp(generated.regular_expression, options.ignore_case);
  if (!icu_source) return Error{icu_source.error()};

  Component component;
  component.regexp_ = std::make_unique<Regexp>();
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error{};
  const uint32_t flags = options.ignore_case ? UREGEX_CASE_INSENSITIVE : 0;
  component.regexp_->pattern.reset(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(*icu_source), flags, parse_error, status));
  if (U_FAILURE(status) || component.regexp_->pattern == nullptr) {
    return make_error("invalid regular expression \"" + generated.regular_expression +
                      "\": " + u_errorName(status));
  }
  component.regexp_->matcher.reset(component.regexp_->pattern->matcher(status));
  if (U_FAILURE(status))
    return make_error(std::string("cannot create a regular expression matcher: ") + u_errorName(status));

  component.pattern_string_ = generate_pattern_string(*part_list, options);
  component.group_name_list_ = std::move(generated.name_list);
  component.has_regexp_groups_ = std::any_of(part_list->begin(), part_list->end(),
                                             [](const Part& part) { return part.type == PartType::Regexp; });
  component.ignore_case_ = options.ignore_case;
  component.shape_ = shape_of(*part_list, component.fixed_text_);
  component.icu_regular_expression_ = std::move(icu_source.value());
  return component;
}

bool Component::match(std::string_view input, UrlPatternComponentResult* result) const {
  // Case folding beyond ASCII is left to the regular expression.
  const bool shortcut = !ignore_case_ || is_ascii(input);
  switch (shortcut ? shape_ : MatchShape::Regexp) {
    case MatchShape::Exact: {
      const bool equal = ignore_case_ ? ascii_equal_ignoring_case(input, fixed_text_) : input == fixed_text_;
      if (!equal) return false;
      if (result != nullptr) {
        result->input = std::string(input);
        result->groups.clear();
      }
      return true;
    }
    case MatchShape::Wildcard:
    case MatchShape::PrefixWildcard: {
      const std::string_view prefix = fixed_text_;
      if (input.size() < prefix.size()) return false;
      const std::string_view head = input.substr(0, prefix.size());
      if (ignore_case_ ? !ascii_equal_ignoring_case(head, prefix) : head != prefix) return false;
      const std::string_view rest = input.substr(prefix.size());
      if (has_line_terminator(rest)) return false;
      if (result != nullptr) {
        result->input = std::string(input);
        result->groups.clear();
        result->groups[group_name_list_.front()] = std::string(rest);
      }
      return true;
    }
    case MatchShape::Regexp:
      break;
  }
  return match_with_regexp(input, result);
}

bool Component::match_with_regexp(std::string_view input, UrlPatternComponentResult* result) const {
  std::unique_lock<std::mutex> lock(regexp_->mutex, std::try_to_lock);
  if (lock.owns_lock()) {
    assign_utf16(regexp_->buffer, input);
    regexp_->matcher->reset(regexp_->buffer);
    // The matcher keeps referring to the buffer, which lives as long as the component.
    return run_matcher(*regexp_->matcher, group_name_list_, input, result);
  }
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(input.data(), static_cast<int32_t>(input.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(regexp_->pattern->matcher(text, status));
  if (U_FAILURE(status) || matcher == nullptr) return false;
  return run_matcher(*matcher, group_name_list_, input, result);
}

bool protocol_component_matches_a_special_scheme(const Component& protocol_component) {
  static constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp",   "file", "http",
                                                                      "https", "ws",   "wss"};
  return std::any_of(kSpecialSchemes.begin(), kSpecialSchemes.end(),
                     [&](std::string_view scheme) { return protocol_component.match(scheme, nullptr); });
}

}  // namespace dulvo::url::pattern_internal
