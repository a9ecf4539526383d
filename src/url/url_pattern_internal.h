// Internals of the URL pattern module: the tokenizer, the pattern parser and its part list, the
// generators of regular expressions and pattern strings, the encoding callbacks and the translation of
// the generated ECMAScript expressions into ICU's syntax. Exposed for the unit tests only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "url/url_pattern.h"

namespace dulvo::url::pattern_internal {

// ---- Tokenizer ----------------------------------------------------------------------------------

enum class TokenType {
  Open,
  Close,
  Regexp,
  Name,
  Char,
  EscapedChar,
  OtherModifier,
  Asterisk,
  End,
  InvalidChar
};

// `index` is the byte offset of the token's first code point in the (UTF-8) input.
struct Token {
  TokenType type = TokenType::InvalidChar;
  std::size_t index = 0;
  std::string value;
};

enum class TokenizePolicy { Strict, Lenient };

Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy);

bool is_valid_name_code_point(char32_t code_point, bool first);

// ---- Parts and options --------------------------------------------------------------------------

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class PartModifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
  PartType type = PartType::FixedText;
  std::string value;
  PartModifier modifier = PartModifier::None;
  std::string name;
  std::string prefix;
  std::string suffix;
  friend bool operator==(const Part&, const Part&) = default;
};

struct Options {
  std::string delimiter_code_point;  // one ASCII code point or empty
  std::string prefix_code_point;     // one ASCII code point or empty
  bool ignore_case = false;
};

Options default_options();
Options hostname_options();
Options pathname_options();

// Validates and encodes one fixed text of a component (the standard's encoding callback).
using EncodingCallback = Result<std::string> (*)(std::string_view input);

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                               EncodingCallback encoding_callback);

std::string escape_regexp_string(std::string_view input);
std::string escape_pattern_string(std::string_view input);
std::string generate_segment_wildcard_regexp(const Options& options);

struct RegexpAndNames {
  std::string regular_expression;
  std::vector<std::string> name_list;
};
RegexpAndNames generate_regular_expression_and_name_list(const std::vector<Part>& part_list,
                                                         const Options& options);
std::string generate_pattern_string(const std::vector<Part>& part_list, const Options& options);

// ---- Encoding callbacks (canonicalization) ------------------------------------------------------

Result<std::string> canonicalize_protocol(std::string_view value);
Result<std::string> canonicalize_username(std::string_view value);
Result<std::string> canonicalize_password(std::string_view value);
Result<std::string> canonicalize_hostname(std::string_view value);
Result<std::string> canonicalize_ipv6_hostname(std::string_view value);
// The port callback of a component (no protocol) and the one with a protocol for "url" inits.
Result<std::string> canonicalize_port(std::string_view value);
Result<std::string> canonicalize_port_for_protocol(std::string_view port_value,
                                                   std::string_view protocol_value);
Result<std::string> canonicalize_pathname(std::string_view value);
Result<std::string> canonicalize_opaque_pathname(std::string_view value);
Result<std::string> canonicalize_search(std::string_view value);
Result<std::string> canonicalize_hash(std::string_view value);

bool hostname_pattern_is_ipv6_address(std::string_view input);

// ---- Regular expressions ------------------------------------------------------------------------

// Translates an ECMAScript pattern (compiled with the "v" flag, and "i" when `ignore_case`) into an
// ICU regular expression with the same meaning; an error when the pattern is not valid ECMAScript or
// uses something ICU cannot express.
Result<std::string> translate_ecmascript_regexp(std::string_view source, bool ignore_case);

// ---- Components ---------------------------------------------------------------------------------

// How a component is matched: the regular expression, or a shortcut that gives the same answer.
enum class MatchShape {
  Regexp,
  Exact,           // fixed text only: string equality
  Wildcard,        // a lone "*": anything without a line terminator
  PrefixWildcard,  // fixed text then "*": a prefix, then anything without a line terminator
};

// A compiled component: its normalized pattern string, group names and regular expression.
// Immutable after compile(); match() may be called from several threads at once.
class Component {
 public:
  static Result<Component> compile(std::string_view input, EncodingCallback encoding_callback,
                                   const Options& options);

  Component(Component&&) noexcept;
  Component& operator=(Component&&) noexcept;
  ~Component();

  const std::string& pattern_string() const { return pattern_string_; }
  const std::vector<std::string>& group_name_list() const { return group_name_list_; }
  bool has_regexp_groups() const { return has_regexp_groups_; }
  MatchShape shape() const { return shape_; }
  // The ICU expression the component's ECMAScript expression became.
  const std::string& icu_regular_expression() const { return icu_regular_expression_; }

  // Whether `input` matches; with `result`, also its input and groups.
  bool match(std::string_view input, UrlPatternComponentResult* result) const;
  // The same through the regular expression alone, bypassing the shortcuts.
  bool match_with_regexp(std::string_view input, UrlPatternComponentResult* result) const;

 private:
  struct Regexp;
  Component();

  std::string pattern_string_;
  std::vector<std::string> group_name_list_;
  bool has_regexp_groups_ = false;
  bool ignore_case_ = false;
  MatchShape shape_ = MatchShape::Regexp;
  std::string fixed_text_;  // Exact: the text; PrefixWildcard: the prefix
  std::string icu_regular_expression_;
  std::unique_ptr<Regexp> regexp_;
};

bool protocol_component_matches_a_special_scheme(const Component& protocol_component);

// ---- Text helpers -------------------------------------------------------------------------------

// `input` with every invalid UTF-8 sequence replaced by U+FFFD (what a USVString conversion does).
std::string to_scalar_value_string(std::string_view input);
bool is_valid_utf8(std::string_view input);

struct DecodedCodePoint {
  char32_t code_point;
  std::size_t length;  // bytes consumed, at least 1
};
// The code point at byte `pos` of `input` (pos < size); an invalid sequence gives U+FFFD for one byte.
DecodedCodePoint decode_utf8(std::string_view input, std::size_t pos);
void append_utf8(std::string& out, char32_t code_point);

}  // namespace dulvo::url::pattern_internal
