// ECMAScript regular expressions (the "v" flag, optionally "i") rewritten in ICU's syntax.
//
// The components' expressions are ECMAScript; ICU differs in `.` (ICU excludes more line
// terminators), `$` (ICU also matches before a final line terminator), `\d \s \w \b` (ICU's are
// Unicode-wide), character-class syntax, named groups (ICU allows only ASCII names), and literal
// case folding (ICU folds "ß" to "ss"). So the source is parsed with ECMAScript's grammar, which also
// rejects what ECMAScript rejects, and re-emitted with explicit sets.
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "url/url_pattern_internal.h"

namespace dulvo::url::pattern_internal {
namespace {

constexpr std::string_view kNotLineTerminatorSet = "[^\\x{a}\\x{d}\\x{2028}\\x{2029}]";
constexpr std::string_view kAnyCodePointSet = "[\\x{0}-\\x{10ffff}]";
constexpr std::string_view kEmptySet = "[^\\x{0}-\\x{10ffff}]";
constexpr std::string_view kDigitItems = "0-9";
constexpr std::string_view kWordItems = "A-Za-z0-9_";
// With "u" and "i", \w also holds the two non-ASCII code points that fold into it.
constexpr std::string_view kWordItemsIgnoreCase = "A-Za-z0-9_\\x{17f}\\x{212a}";
constexpr std::string_view kSpaceItems =
    "\\x{9}-\\x{d}\\x{20}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}"
    "\\x{3000}\\x{feff}";

// The binary properties ECMAScript accepts in \p{...}, long name then short name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 53> kBinaryProperties = {{
    {"ASCII", ""},
    {"ASCII_Hex_Digit", "AHex"},
    {"Alphabetic", "Alpha"},
    {"Any", ""},
    {"Assigned", ""},
    {"Bidi_Control", "Bidi_C"},
    {"Bidi_Mirrored", "Bidi_M"},
    {"Case_Ignorable", "CI"},
    {"Cased", ""},
    {"Changes_When_Casefolded", "CWCF"},
    {"Changes_When_Casemapped", "CWCM"},
    {"Changes_When_Lowercased", "CWL"},
    {"Changes_When_NFKC_Casefolded", "CWKCF"},
    {"Changes_When_Titlecased", "CWT"},
    {"Changes_When_Uppercased", "CWU"},
    {"Dash", ""},
    {"Default_Ignorable_Code_Point", "DI"},
    {"Deprecated", "Dep"},
    {"Diacritic", "Dia"},
    {"Emoji", ""},
    {"Emoji_Component", "EComp"},
    {"Emoji_Modifier", "EMod"},
    {"Emoji_Modifier_Base", "EBase"},
    {"Emoji_Presentation", "EPres"},
    {"Extended_Pictographic", "ExtPict"},
    {"Extender", "Ext"},
    {"Grapheme_Base", "Gr_Base"},
    {"Grapheme_Extend", "Gr_Ext"},
    {"Hex_Digit", "Hex"},
    {"IDS_Binary_Operator", "IDSB"},
    {"IDS_Trinary_Operator", "IDST"},
    {"ID_Continue", "IDC"},
    {"ID_Start", "IDS"},
    {"Ideographic", "Ideo"},
    {"Join_Control", "Join_C"},
    {"Logical_Order_Exception", "LOE"},
    {"Lowercase", "Lower"},
    {"Math", ""},
    {"Noncharacter_Code_Point", "NChar"},
    {"Pattern_Syntax", "Pat_Syn"},
    {"Pattern_White_Space", "Pat_WS"},
    {"Quotation_Mark", "QMark"},
    {"Radical", ""},
    {"Regional_Indicator", "RI"},
    {"Sentence_Terminal", "STerm"},
    {"Soft_Dotted", "SD"},
    {"Terminal_Punctuation", "Term"},
    {"Unified_Ideograph", "UIdeo"},
    {"Uppercase", "Upper"},
    {"Variation_Selector", "VS"},
    {"White_Space", "space"},
    {"XID_Continue", "XIDC"},
    {"XID_Start", "XIDS"},
}};

constexpr std::array<std::string_view, 7> kPropertiesOfStrings = {"Basic_Emoji",
                                                                  "Emoji_Keycap_Sequence",
                                                                  "RGI_Emoji_Modifier_Sequence",
                                                                  "RGI_Emoji_Flag_Sequence",
                                                                  "RGI_Emoji_Tag_Sequence",
                                                                  "RGI_Emoji_ZWJ_Sequence",
                                                                  "RGI_Emoji"};

std::string hex_escape(char32_t code_point) {
  std::array<char, 16> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "\\x{%x}", static_cast<unsigned>(code_point));
  return buffer.data();
}

bool is_ascii_alnum(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}
bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_decimal_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_hex_digit(char32_t c) {
  return is_decimal_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}
unsigned hex_value(char32_t c) {
  if (is_decimal_digit(c)) return static_cast<unsigned>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<unsigned>(c - U'a' + 10);
  return static_cast<unsigned>(c - U'A' + 10);
}
bool is_syntax_character(char32_t c) {
  return std::u32string_view(U"^$\\.*+?()[]{}|").find(c) != std::u32string_view::npos;
}
bool is_class_set_syntax_character(char32_t c) {
  return std::u32string_view(U"()[]{}/-\\|").find(c) != std::u32string_view::npos;
}
bool is_class_set_reserved_punctuator(char32_t c) {
  return std::u32string_view(U"&-!#%,:;<=>@`~").find(c) != std::u32string_view::npos;
}
bool is_class_set_reserved_double_punctuator_char(char32_t c) {
  return std::u32string_view(U"&!#$%*+,.:;<=>?@^`~").find(c) != std::u32string_view::npos;
}

bool is_exact_property_value_name(UProperty property, std::string_view name, int32_t value) {
  for (int choice = 0; choice < 6; ++choice) {
    const char* alias = u_getPropertyValueName(property, value, static_cast<UPropertyNameChoice>(choice));
    if (alias != nullptr && name == alias) return true;
  }
  return false;
}

// The ICU form of an exact General_Category or Script value, or empty when it is not one.
std::string property_value(UProperty property, std::string_view value) {
  const std::string text(value);
  const int32_t found = u_getPropertyValueEnum(property, text.c_str());
  if (found == UCHAR_INVALID_CODE || !is_exact_property_value_name(property, value, found)) return {};
  return text;
}

class EcmaTranslator {
 public:
  EcmaTranslator(std::string_view source, bool ignore_case) {
    for (std::size_t pos = 0; pos < source.size();) {
      const DecodedCodePoint decoded = decode_utf8(source, pos);
      src_.push_back(decoded.code_point);
      pos += decoded.length;
    }
    flags_.ignore_case = ignore_case;
  }

  Result<std::string> run() {
    count_groups();
    if (!failed_) {
      std::string body = parse_disjunction();
      if (!failed_ && pos_ < src_.size()) fail("unmatched ')'");
      if (!failed_) return body;
    }
    return make_error("invalid regular expression: " + error_);
  }

 private:
  struct Flags {
    bool ignore_case = false;
    bool multiline = false;
    bool dot_all = false;
  };

  // A parsed class item: ICU set syntax, and the code point when it is a single one. A range
  // ("a-z") is only valid in a union, so it is marked.
  struct SetOperand {
    std::string set;
    bool single = false;
    char32_t code_point = 0;
    bool range = false;
  };

  bool at_end() const { return pos_ >= src_.size(); }
  char32_t peek(std::size_t ahead = 0) const { return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : 0; }
  bool has(std::size_t ahead) const { return pos_ + ahead < src_.size(); }
  bool lookahead(std::u32string_view text) const {
    return src_.size() - std::min(pos_, src_.size()) >= text.size() &&
           std::u32string_view(src_).substr(pos_, text.size()) == text;
  }
  void fail(std::string message) {
    if (!failed_) {
      failed_ = true;
      error_ = std::move(message) + " at offset " + std::to_string(pos_);
    }
  }

  // The number of capturing groups and their names, needed before a back reference is read.
  void count_groups() {
    std::size_t class_depth = 0;
    for (std::size_t i = 0; i < src_.size(); ++i) {
      const char32_t c = src_[i];
      if (c == U'\\') {
        ++i;
      } else if (c == U'[') {
        ++class_depth;
      } else if (c == U']' && class_depth > 0) {
        --class_depth;
      } else if (c == U'(' && class_depth == 0) {
        if (i + 1 < src_.size() && src_[i + 1] == U'?') {
          if (i + 2 < src_.size() && src_[i + 2] == U'<' && i + 3 < src_.size() && src_[i + 3] != U'=' &&
              src_[i + 3] != U'!') {
            const std::size_t saved = pos_;
            pos_ = i + 3;
            std::u32string name = parse_group_name();
            pos_ = saved;
            if (failed_) return;
            if (std::find(group_names_.begin(), group_names_.end(), name) != group_names_.end()) {
              fail("duplicate group name");
              return;
            }
            group_names_.push_back(std::move(name));
          }
        } else {
          group_names_.emplace_back();
        }
      }
    }
  }

  // RegExpIdentifierName followed by '>'; pos_ is just after '<'.
  std::u32string parse_group_name() {
    std::u32string name;
    while (true) {
      if (at_end()) {
        fail("unterminated group name");
        return {};
      }
      char32_t c = peek();
      if (c == U'>') {
        ++pos_;
        break;
      }
      if (c == U'\\') {
        ++pos_;
        if (peek() != U'u') {
          fail("invalid escape in group name");
          return {};
        }
        ++pos_;
        c = parse_unicode_escape_body();
        if (failed_) return {};
      } else {
        ++pos_;
      }
      if (!is_valid_name_code_point(c, name.empty())) {
        fail("invalid group name");
        return {};
      }
      name.push_back(c);
    }
    if (name.empty()) fail("empty group name");
    return name;
  }

  // ECMAScript rejects an iteration of a quantifier that matches nothing once the minimum count is
  // reached; ICU accepts it, which leaves "" in a group ECMAScript leaves undefined ("(.*)?" on
  // "a" after the "a"). For a group made of one "x*" alone, "x+" in the group under a quantifier
  // with minimum 0 means the same in both engines, so that is what ICU gets.
  std::string parse_disjunction() {
    std::string out = parse_alternative();
    bool single_term = alternative_terms_ == 1;
    const std::string atom = last_atom_;
    const std::string quantifier = last_quantifier_;
    while (!failed_ && peek() == U'|' && !at_end()) {
      ++pos_;
      out += "|";
      out += parse_alternative();
      single_term = false;
    }
    star_body_as_plus_.reset();
    if (single_term && (quantifier == "*" || quantifier == "*?")) {
      star_body_as_plus_ = atom + (quantifier == "*" ? "+" : "+?");
    }
    return out;
  }

  std::string parse_alternative() {
    std::string out;
    std::size_t terms = 0;
    while (!failed_ && !at_end() && peek() != U'|' && peek() != U')') {
      out += parse_term();
      ++terms;
    }
    alternative_terms_ = terms;
    return out;
  }

  static bool has_zero_minimum(std::string_view quantifier) {
    return quantifier.rfind('*', 0) == 0 || quantifier.rfind('?', 0) == 0 ||
           quantifier.rfind("{0}", 0) == 0 || quantifier.rfind("{0,", 0) == 0;
  }

  std::string parse_term() {
    last_atom_.clear();
    last_quantifier_.clear();
    const char32_t c = peek();
    if (c == U'^') {
      ++pos_;
      return flags_.multiline ? "(?<!" + std::string(kNotLineTerminatorSet) + ")" : "^";
    }
    if (c == U'$') {
      ++pos_;
      return flags_.multiline ? "(?!" + std::string(kNotLineTerminatorSet) + ")" : "\\z";
    }
    if (c == U'\\' && (peek(1) == U'b' || peek(1) == U'B')) {
      const bool boundary = peek(1) == U'b';
      pos_ += 2;
      const std::string word =
          "[" + std::string(flags_.ignore_case ? kWordItemsIgnoreCase : kWordItems) + "]";
      if (boundary) {
        return "(?:(?<=" + word + ")(?!" + word + ")|(?<!" + word + ")(?=" + word + "))";
      }
      return "(?:(?<=" + word + ")(?=" + word + ")|(?<!" + word + ")(?!" + word + "))";
    }
    if (c == U'(' && peek(1) == U'?') {
      std::string_view opener;
      std::size_t length = 0;
      if (lookahead(U"(?=")) {
        opener = "(?=", length = 3;
      } else if (lookahead(U"(?!")) {
        opener = "(?!", length = 3;
      } else if (lookahead(U"(?<=")) {
        opener = "(?<=", length = 4;
      } else if (lookahead(U"(?<!")) {
        opener = "(?<!", length = 4;
      }
      if (length > 0) {
        // Lookarounds take no quantifier with the "u" and "v" flags.
        pos_ += length;
        std::string out(opener);
        out += parse_disjunction();
        expect_close_paren();
        out += ")";
        return out;
      }
    }
    group_with_plus_body_.reset();
    std::string atom = parse_atom();
    if (failed_) return {};
    const std::optional<std::string> plus_variant = std::move(group_with_plus_body_);
    group_with_plus_body_.reset();
    std::string quantifier = parse_quantifier();
    if (plus_variant && has_zero_minimum(quantifier)) atom = *plus_variant;
    last_atom_ = atom;
    last_quantifier_ = quantifier;
    return atom + quantifier;
  }

  // A group's text, and its variant with "x*" made "x+" when its body is one "x*" alone.
  std::string finish_group(std::string_view opener, const std::string& body) {
    group_with_plus_body_.reset();
    if (star_body_as_plus_) group_with_plus_body_ = std::string(opener) + *star_body_as_plus_ + ")";
    return std::string(opener) + body + ")";
  }

  void expect_close_paren() {
    if (failed_) return;
    if (peek() != U')' || at_end()) {
      fail("missing ')'");
      return;
    }
    ++pos_;
  }

  std::string parse_quantifier() {
    std::string out;
    const char32_t c = peek();
    if (at_end()) return out;
    if (c == U'*' || c == U'+' || c == U'?') {
      ++pos_;
      out.push_back(static_cast<char>(c));
    } else if (c == U'{') {
      ++pos_;
      const std::string minimum = parse_decimal_digits();
      if (minimum.empty()) {
        fail("invalid quantifier");
        return {};
      }
      out = "{" + minimum;
      if (peek() == U',') {
        ++pos_;
        out += ",";
        const std::string maximum = parse_decimal_digits();
        if (!maximum.empty()) {
          if (compare_decimal(minimum, maximum) > 0) {
            fail("numbers out of order in quantifier");
            return {};
          }
          out += maximum;
        }
      }
      if (peek() != U'}' || at_end()) {
        fail("invalid quantifier");
        return {};
      }
      ++pos_;
      out += "}";
    } else {
      return out;
    }
    if (peek() == U'?' && !at_end()) {
      ++pos_;
      out += "?";
    }
    return out;
  }

  std::string parse_decimal_digits() {
    std::string digits;
    while (!at_end() && is_decimal_digit(peek())) digits.push_back(static_cast<char>(src_[pos_++]));
    // Without leading zeros, so that counts compare by length first.
    while (digits.size() > 1 && digits.front() == '0') digits.erase(0, 1);
    return digits;
  }

  static int compare_decimal(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
  }

  std::string parse_atom() {
    const char32_t c = peek();
    if (c == U'.') {
      ++pos_;
      return std::string(flags_.dot_all ? kAnyCodePointSet : kNotLineTerminatorSet);
    }
    if (c == U'(') return parse_group();
    if (c == U'[') {
      ++pos_;
      return parse_class();
    }
    if (c == U'\\') {
      ++pos_;
      return parse_atom_escape();
    }
    if (is_syntax_character(c)) {
      fail(std::string("unexpected '") + static_cast<char>(c) + "'");
      return {};
    }
    ++pos_;
    return literal(c);
  }

  std::string literal(char32_t c) const {
    // Under case folding a one-code-point set keeps ICU from matching "ß" against "ss".
    if (flags_.ignore_case) return "[" + hex_escape(c) + "]";
    if (is_ascii_alnum(c)) return std::string(1, static_cast<char>(c));
    return hex_escape(c);
  }

  std::string parse_group() {
    ++pos_;  // '('
    std::string_view opener = "(";
    if (peek() == U'?') {
      ++pos_;
      if (peek() == U':') {
        ++pos_;
        opener = "(?:";
      } else if (peek() == U'<') {
        ++pos_;
        parse_group_name();  // validated and counted already; ICU gets a plain group
        if (failed_) return {};
      } else {
        return parse_modifiers_group();
      }
    }
    const std::string body = parse_disjunction();
    expect_close_paren();
    return finish_group(opener, body);
  }

  // (?ims-ims: ... )
  std::string parse_modifiers_group() {
    std::u32string add;
    std::u32string remove;
    bool removing = false;
    while (!at_end() && peek() != U':') {
      const char32_t c = peek();
      if (c == U'-' && !removing) {
        removing = true;
      } else if (c == U'i' || c == U'm' || c == U's') {
        if (add.find(c) != std::u32string::npos || remove.find(c) != std::u32string::npos) {
          fail("repeated flag in group");
          return {};
        }
        (removing ? remove : add).push_back(c);
      } else {
        fail("invalid group");
        return {};
      }
      ++pos_;
    }
    if (at_end() || (add.empty() && remove.empty())) {
      fail("invalid group");
      return {};
    }
    ++pos_;  // ':'
    const Flags saved = flags_;
    std::string icu_flags;
    for (const char32_t c : add) {
      if (c == U'i') flags_.ignore_case = true, icu_flags += "i";
      if (c == U'm') flags_.multiline = true;
      if (c == U's') flags_.dot_all = true;
    }
    if (remove.find(U'i') != std::u32string::npos) flags_.ignore_case = false, icu_flags += "-i";
    if (remove.find(U'm') != std::u32string::npos) flags_.multiline = false;
    if (remove.find(U's') != std::u32string::npos) flags_.dot_all = false;
    const std::string body = parse_disjunction();
    expect_close_paren();
    flags_ = saved;
    return finish_group("(?" + icu_flags + ":", body);
  }

  std::string back_reference(std::size_t number) const { return "(?:\\" + std::to_string(number) + ")"; }

  std::string parse_atom_escape() {
    if (at_end()) {
      fail("'\\' at end of pattern");
      return {};
    }
    const char32_t c = peek();
    if (c >= U'1' && c <= U'9') {
      // All the digits belong to the reference; with the "u" flag it must name an existing group.
      std::size_t number = 0;
      while (!at_end() && is_decimal_digit(peek())) {
        if (number <= group_names_.size()) number = number * 10 + static_cast<std::size_t>(peek() - U'0');
        ++pos_;
      }
      if (number > group_names_.size()) {
        fail("invalid back reference");
        return {};
      }
      return back_reference(number);
    }
    if (c == U'k') {
      ++pos_;
      if (peek() != U'<') {
        fail("invalid named reference");
        return {};
      }
      ++pos_;
      const std::u32string name = parse_group_name();
      if (failed_) return {};
      const auto found = std::find(group_names_.begin(), group_names_.end(), name);
      if (found == group_names_.end()) {
        fail("reference to an unknown group name");
        return {};
      }
      return back_reference(static_cast<std::size_t>(found - group_names_.begin()) + 1);
    }
    SetOperand set = parse_character_class_escape_or_none();
    if (failed_) return {};
    if (!set.set.empty()) return set.set;
    const char32_t code_point = parse_character_escape(false);
    if (failed_) return {};
    return literal(code_point);
  }

  // \d \D \s \S \w \W \p{..} \P{..} as a set; empty when the escape is none of these (pos_ after '\').
  SetOperand parse_character_class_escape_or_none() {
    const char32_t c = peek();
    const std::string_view word = flags_.ignore_case ? kWordItemsIgnoreCase : kWordItems;
    std::string set;
    switch (c) {
      case U'd':
        set = "[" + std::string(kDigitItems) + "]";
        break;
      case U'D':
        set = "[^" + std::string(kDigitItems) + "]";
        break;
      case U's':
        set = "[" + std::string(kSpaceItems) + "]";
        break;
      case U'S':
        set = "[^" + std::string(kSpaceItems) + "]";
        break;
      case U'w':
        set = "[" + std::string(word) + "]";
        break;
      case U'W':
        set = "[^" + std::string(word) + "]";
        break;
      case U'p':
      case U'P': {
        ++pos_;
        return SetOperand{parse_property(c == U'P'), false, 0, false};
      }
      default:
        return {};
    }
    ++pos_;
    return SetOperand{std::move(set), false, 0, false};
  }

  // After "\p" or "\P".
  std::string parse_property(bool negated) {
    if (peek() != U'{') {
      fail("invalid property escape");
      return {};
    }
    ++pos_;
    std::string name;
    std::string value;
    bool has_value = false;
    while (!at_end() && peek() != U'}') {
      const char32_t c = peek();
      if (c == U'=' && !has_value) {
        has_value = true;
      } else if (is_ascii_alnum(c) || c == U'_') {
        (has_value ? value : name).push_back(static_cast<char>(c));
      } else {
        fail("invalid property name");
        return {};
      }
      ++pos_;
    }
    if (at_end()) {
      fail("unterminated property escape");
      return {};
    }
    ++pos_;  // '}'
    const std::string escape = negated ? "\\P{" : "\\p{";
    if (has_value) {
      if (name == "General_Category" || name == "gc") {
        const std::string found = property_value(UCHAR_GENERAL_CATEGORY_MASK, value);
        if (!found.empty()) return escape + "gc=" + found + "}";
      } else if (name == "Script" || name == "sc") {
        const std::string found = property_value(UCHAR_SCRIPT, value);
        if (!found.empty()) return escape + "sc=" + found + "}";
      } else if (name == "Script_Extensions" || name == "scx") {
        const std::string found = property_value(UCHAR_SCRIPT, value);
        if (!found.empty()) return escape + "scx=" + found + "}";
      }
      fail("invalid property name or value");
      return {};
    }
    const std::string category = property_value(UCHAR_GENERAL_CATEGORY_MASK, name);
    if (!category.empty()) return escape + "gc=" + category + "}";
    for (const auto& [long_name, short_name] : kBinaryProperties) {
      if (name == long_name || (!short_name.empty() && name == short_name))
        return escape + std::string(long_name) + "}";
    }
    if (std::find(kPropertiesOfStrings.begin(), kPropertiesOfStrings.end(), name) !=
        kPropertiesOfStrings.end()) {
      fail("properties of strings are not supported");
      return {};
    }
    fail("invalid property name");
    return {};
  }

  // The hex digits of \uXXXX (with a following trail surrogate escape) or \u{X...}; pos_ after 'u'.
  char32_t parse_unicode_escape_body() {
    if (peek() == U'{') {
      ++pos_;
      char32_t value = 0;
      std::size_t digits = 0;
      while (!at_end() && is_hex_digit(peek())) {
        value = value * 16 + hex_value(src_[pos_++]);
        ++digits;
        if (value > 0x10FFFF) {
          fail("code point out of range");
          return 0;
        }
      }
      if (digits == 0 || peek() != U'}' || at_end()) {
        fail("invalid unicode escape");
        return 0;
      }
      ++pos_;
      return value;
    }
    char32_t value = parse_four_hex_digits();
    if (failed_) return 0;
    if (value >= 0xD800 && value <= 0xDBFF && peek() == U'\\' && peek(1) == U'u') {
      const std::size_t saved = pos_;
      pos_ += 2;
      const bool has_four = has(3) && is_hex_digit(peek()) && is_hex_digit(peek(1)) &&
                            is_hex_digit(peek(2)) && is_hex_digit(peek(3));
      if (has_four) {
        const char32_t trail = parse_four_hex_digits();
        if (trail >= 0xDC00 && trail <= 0xDFFF) return 0x10000 + ((value - 0xD800) << 10) + (trail - 0xDC00);
      }
      pos_ = saved;
    }
    return value;
  }

  char32_t parse_four_hex_digits() {
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end() || !is_hex_digit(peek())) {
        fail("invalid unicode escape");
        return 0;
      }
      value = value * 16 + hex_value(src_[pos_++]);
    }
    return value;
  }

  // CharacterEscape with the "u"/"v" flags; pos_ after '\'. In a class, also \b and \-, and with
  // the "v" flag the reserved punctuators.
  char32_t parse_character_escape(bool in_class) {
    if (at_end()) {
      fail("'\\' at end of pattern");
      return 0;
    }
    const char32_t c = src_[pos_++];
    switch (c) {
      case U'f':
        return 0x0C;
      case U'n':
        return 0x0A;
      case U'r':
        return 0x0D;
      case U't':
        return 0x09;
      case U'v':
        return 0x0B;
      case U'c':
        if (is_ascii_letter(peek()) && !at_end()) return src_[pos_++] % 32;
        fail("invalid control escape");
        return 0;
      case U'0':
        if (is_decimal_digit(peek()) && !at_end()) {
          fail("invalid decimal escape");
          return 0;
        }
        return 0;
      case U'x': {
        if (!has(1) || !is_hex_digit(peek()) || !is_hex_digit(peek(1))) {
          fail("invalid hexadecimal escape");
          return 0;
        }
        const char32_t value = hex_value(peek()) * 16 + hex_value(peek(1));
        pos_ += 2;
        return value;
      }
      case U'u':
        return parse_unicode_escape_body();
      default:
        break;
    }
    if (is_syntax_character(c) || c == U'/') return c;
    if (in_class && c == U'b') return 0x08;
    if (in_class && is_class_set_reserved_punctuator(c)) return c;
    --pos_;
    fail("invalid escape");
    return 0;
  }

  // ---- Character classes ("v" flag) -------------------------------------------------------------

  // After '['. Returns an ICU set.
  std::string parse_class() {
    bool negated = false;
    if (peek() == U'^' && !at_end()) {
      negated = true;
      ++pos_;
    }
    std::string set = parse_class_set_expression();
    if (failed_) return {};
    if (at_end() || peek() != U']') {
      fail("unterminated character class");
      return {};
    }
    ++pos_;
    if (!negated) return set;
    if (set == kEmptySet) return std::string(kAnyCodePointSet);
    return "[^" + set + "]";
  }

  std::string parse_class_set_expression() {
    if (peek() == U']') return std::string(kEmptySet);
    SetOperand first = parse_class_set_range_or_operand();
    if (failed_) return {};
    if (lookahead(U"&&") || lookahead(U"--")) {
      const std::u32string_view op = lookahead(U"&&") ? U"&&" : U"--";
      if (first.range) {
        fail("a range cannot be an operand of a set operation");
        return {};
      }
      std::string out = "[" + first.set;
      while (lookahead(op)) {
        pos_ += 2;
        if (op == U"&&" && peek() == U'&') {
          fail("invalid set operation");
          return {};
        }
        SetOperand operand = parse_class_set_operand();
        if (failed_) return {};
        out += (op == U"&&" ? "&&" : "--") + operand.set;
      }
      if (peek() != U']') fail("mixed set operations need nested classes");
      return out + "]";
    }
    std::string out = "[" + first.set;
    while (!failed_ && !at_end() && peek() != U']') {
      if (lookahead(U"&&") || lookahead(U"--")) {
        fail("mixed set operations need nested classes");
        return {};
      }
      SetOperand item = parse_class_set_range_or_operand();
      if (failed_) return {};
      out += item.set;
    }
    return out + "]";
  }

  SetOperand parse_class_set_range_or_operand() {
    SetOperand operand = parse_class_set_operand();
    if (failed_ || !operand.single) return operand;
    if (peek() == U'-' && peek(1) != U'-' && !at_end()) {
      ++pos_;
      SetOperand last = parse_class_set_operand();
      if (failed_) return {};
      if (!last.single) {
        fail("invalid character class range");
        return {};
      }
      if (last.code_point < operand.code_point) {
        fail("range out of order in character class");
        return {};
      }
      return SetOperand{hex_escape(operand.code_point) + "-" + hex_escape(last.code_point), false, 0, true};
    }
    return operand;
  }

  SetOperand parse_class_set_operand() {
    if (at_end()) {
      fail("unterminated character class");
      return {};
    }
    const char32_t c = peek();
    if (c == U'[') {
      ++pos_;
      return SetOperand{parse_class(), false, 0, false};
    }
    if (c == U'\\') {
      ++pos_;
      if (peek() == U'q' && peek(1) == U'{') {
        pos_ += 2;
        return parse_class_string_disjunction();
      }
      SetOperand set = parse_character_class_escape_or_none();
      if (failed_ || !set.set.empty()) return set;
      const char32_t code_point = parse_character_escape(true);
      if (failed_) return {};
      return single(code_point);
    }
    if (is_class_set_syntax_character(c)) {
      fail(std::string("'") + static_cast<char>(c) + "' must be escaped in a character class");
      return {};
    }
    if (is_class_set_reserved_double_punctuator_char(c) && peek(1) == c) {
      fail("reserved double punctuator in a character class");
      return {};
    }
    ++pos_;
    return single(c);
  }

  static SetOperand single(char32_t code_point) {
    return SetOperand{"[" + hex_escape(code_point) + "]", true, code_point, false};
  }

  // \q{a|b|c}: ICU's sets hold no strings, so only one-code-point alternatives are accepted.
  SetOperand parse_class_string_disjunction() {
    std::string items;
    std::size_t length = 0;
    std::size_t alternatives = 0;
    char32_t last = 0;
    while (true) {
      if (at_end()) {
        fail("unterminated class string disjunction");
        return {};
      }
      const char32_t c = peek();
      if (c == U'|' || c == U'}') {
        if (length != 1) {
          fail("strings in a character class are not supported");
          return {};
        }
        ++alternatives;
        length = 0;
        ++pos_;
        if (c == U'}') break;
        continue;
      }
      char32_t code_point = c;
      if (c == U'\\') {
        ++pos_;
        code_point = parse_character_escape(true);
        if (failed_) return {};
      } else if (is_class_set_syntax_character(c) ||
                 (is_class_set_reserved_double_punctuator_char(c) && peek(1) == c)) {
        fail("invalid character in class string disjunction");
        return {};
      } else {
        ++pos_;
      }
      items += hex_escape(code_point);
      last = code_point;
      ++length;
    }
    if (alternatives == 1) return single(last);
    return SetOperand{"[" + items + "]", false, 0, false};
  }

  std::u32string src_;
  std::size_t pos_ = 0;
  Flags flags_;
  std::vector<std::u32string> group_names_;  // one per capturing group, empty when unnamed
  std::size_t alternative_terms_ = 0;
  std::string last_atom_;
  std::string last_quantifier_;
  std::optional<std::string> star_body_as_plus_;
  std::optional<std::string> group_with_plus_body_;
  bool failed_ = false;
  std::string error_;
};

}  // namespace

Result<std::string> translate_ecmascript_regexp(std::string_view source, bool ignore_case) {
  return EcmaTranslator(source, ignore_case).run();
}

}  // namespace dulvo::url::pattern_internal
