// Pattern strings: the tokenizer, the pattern parser, and the generators of regular expressions and
// normalized pattern strings from a part list. Positions are byte offsets into UTF-8 text; the
// standard counts code points, which gives the same substrings.
#include <unicode/uchar.h>

#include <algorithm>
#include <string>

#include "url/url_pattern_internal.h"

namespace dulvo::url::pattern_internal {

// ---- Text helpers -------------------------------------------------------------------------------

DecodedCodePoint decode_utf8(std::string_view input, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(input[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t code_point = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code_point = lead & 0x1Fu, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code_point = lead & 0x0Fu, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code_point = lead & 0x07u, minimum = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (pos + length > input.size()) return {0xFFFD, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0u) != 0x80u) return {0xFFFD, 1};
    code_point = (code_point << 6) | (next & 0x3Fu);
  }
  if (code_point < minimum || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return {0xFFFD, 1};
  }
  return {code_point, length};
}

void append_utf8(std::string& out, char32_t code_point) {
  const auto put = [&](char32_t bits) { out.push_back(static_cast<char>(static_cast<unsigned char>(bits))); };
  if (code_point < 0x80) {
    put(code_point);
  } else if (code_point < 0x800) {
    put(0xC0 | (code_point >> 6));
    put(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    put(0xE0 | (code_point >> 12));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  } else {
    put(0xF0 | (code_point >> 18));
    put(0x80 | ((code_point >> 12) & 0x3F));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  }
}

bool is_valid_utf8(std::string_view input) {
  for (std::size_t pos = 0; pos < input.size();) {
    const DecodedCodePoint decoded = decode_utf8(input, pos);
    // A genuine U+FFFD is three bytes long; the one-byte form marks an invalid sequence.
    if (decoded.code_point == 0xFFFD && decoded.length == 1) return false;
    pos += decoded.length;
  }
  return true;
}

std::string to_scalar_value_string(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t pos = 0; pos < input.size();) {
    const DecodedCodePoint decoded = decode_utf8(input, pos);
    if (decoded.code_point == 0xFFFD && decoded.length == 1) {
      append_utf8(out, 0xFFFD);
    } else {
      out.append(input.substr(pos, decoded.length));
    }
    pos += decoded.length;
  }
  return out;
}

// ---- Tokenizer ----------------------------------------------------------------------------------

bool is_valid_name_code_point(char32_t code_point, bool first) {
  const auto c = static_cast<UChar32>(code_point);
  if (code_point == U'$' || code_point == U'_') return true;
  if (first) return u_hasBinaryProperty(c, UCHAR_ID_START) != 0;
  return code_point == 0x200C || code_point == 0x200D || u_hasBinaryProperty(c, UCHAR_ID_CONTINUE) != 0;
}

namespace {

bool is_ascii(char32_t code_point) { return code_point < 0x80; }

class Tokenizer {
 public:
  Tokenizer(std::string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  Result<std::vector<Token>> run() {
    while (index_ < input_.size()) {
      seek_and_get_next_code_point(index_);
      if (code_point_ == U'*') {
        add_token_with_default_position_and_length(TokenType::Asterisk);
        continue;
      }
      if (code_point_ == U'+' || code_point_ == U'?') {
        add_token_with_default_position_and_length(TokenType::OtherModifier);
        continue;
      }
      if (code_point_ == U'\\') {
        if (next_index_ == input_.size()) {
          if (!process_tokenizing_error(next_index_, index_)) return error("a trailing backslash");
          continue;
        }
        const std::size_t escaped_index = next_index_;
        get_next_code_point();
        add_token_with_default_length(TokenType::EscapedChar, next_index_, escaped_index);
        continue;
      }
      if (code_point_ == U'{') {
        add_token_with_default_position_and_length(TokenType::Open);
        continue;
      }
      if (code_point_ == U'}') {
        add_token_with_default_position_and_length(TokenType::Close);
        continue;
      }
      if (code_point_ == U':') {
        std::size_t name_position = next_index_;
        const std::size_t name_start = name_position;
        while (name_position < input_.size()) {
          seek_and_get_next_code_point(name_position);
          const bool first_code_point = name_position == name_start;
          if (!is_valid_name_code_point(code_point_, first_code_point)) break;
          name_position = next_index_;
        }
        if (name_position <= name_start) {
          if (!process_tokenizing_error(name_start, index_)) return error("a group name is missing");
          continue;
        }
        add_token_with_default_length(TokenType::Name, name_position, name_start);
        continue;
      }
      if (code_point_ == U'(') {
        if (!tokenize_regexp()) return error("an invalid regular expression group");
        continue;
      }
      add_token_with_default_position_and_length(TokenType::Char);
    }
    add_token_with_default_length(TokenType::End, index_, index_);
    return std::move(token_list_);
  }

 private:
  // False only for a strict-policy error.
  bool tokenize_regexp() {
    std::size_t depth = 1;
    std::size_t regexp_position = next_index_;
    const std::size_t regexp_start = regexp_position;
    bool failed = false;
    while (regexp_position < input_.size()) {
      seek_and_get_next_code_point(regexp_position);
      if (!is_ascii(code_point_)) {
        failed = true;
        break;
      }
      if (regexp_position == regexp_start && code_point_ == U'?') {
        failed = true;
        break;
      }
      if (code_point_ == U'\\') {
        if (next_index_ == input_.size()) {
          failed = true;
          break;
        }
        get_next_code_point();
        if (!is_ascii(code_point_)) {
          failed = true;
          break;
        }
        regexp_position = next_index_;
        continue;
      }
      if (code_point_ == U')') {
        --depth;
        if (depth == 0) {
          regexp_position = next_index_;
          break;
        }
      } else if (code_point_ == U'(') {
        ++depth;
        if (next_index_ == input_.size()) {
          failed = true;
          break;
        }
        const std::size_t temporary_position = next_index_;
        get_next_code_point();
        if (code_point_ != U'?') {
          failed = true;
          break;
        }
        next_index_ = temporary_position;
      }
      regexp_position = next_index_;
    }
    if (failed) return process_tokenizing_error(regexp_start, index_);
    if (depth != 0) return process_tokenizing_error(regexp_start, index_);
    const std::size_t regexp_length = regexp_position - regexp_start - 1;
    if (regexp_length == 0) return process_tokenizing_error(regexp_start, index_);
    add_token(TokenType::Regexp, regexp_position, regexp_start, regexp_length);
    return true;
  }

  void get_next_code_point() {
    const DecodedCodePoint decoded = decode_utf8(input_, next_index_);
    code_point_ = decoded.code_point;
    next_index_ += decoded.length;
  }

  void seek_and_get_next_code_point(std::size_t index) {
    next_index_ = index;
    get_next_code_point();
  }

  void add_token(TokenType type, std::size_t next_position, std::size_t value_position,
                 std::size_t value_length) {
    token_list_.push_back(Token{type, index_, std::string(input_.substr(value_position, value_length))});
    index_ = next_position;
  }

  void add_token_with_default_length(TokenType type, std::size_t next_position, std::size_t value_position) {
    add_token(type, next_position, value_position, next_position - value_position);
  }

  void add_token_with_default_position_and_length(TokenType type) {
    add_token_with_default_length(type, next_index_, index_);
  }

  // False when the policy is strict: the caller turns that into the error.
  bool process_tokenizing_error(std::size_t next_position, std::size_t value_position) {
    if (policy_ == TokenizePolicy::Strict) return false;
    add_token_with_default_length(TokenType::InvalidChar, next_position, value_position);
    return true;
  }

  Error error(std::string_view what) const {
    return make_error("invalid pattern: " + std::string(what) + " at index " + std::to_string(index_));
  }

  std::string_view input_;
  TokenizePolicy policy_;
  std::vector<Token> token_list_;
  std::size_t index_ = 0;
  std::size_t next_index_ = 0;
  char32_t code_point_ = 0;
};

}  // namespace

Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

// ---- Options ------------------------------------------------------------------------------------

Options default_options() { return Options{"", "", false}; }
Options hostname_options() { return Options{".", "", false}; }
Options pathname_options() { return Options{"/", "/", false}; }

// ---- Pattern parser -----------------------------------------------------------------------------

std::string escape_regexp_string(std::string_view input) {
  std::string result;
  result.reserve(input.size());
  for (const char c : input) {
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) result.push_back('\\');
    result.push_back(c);
  }
  return result;
}

std::string escape_pattern_string(std::string_view input) {
  std::string result;
  result.reserve(input.size());
  for (const char c : input) {
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) result.push_back('\\');
    result.push_back(c);
  }
  return result;
}

std::string generate_segment_wildcard_regexp(const Options& options) {
  return "[^" + escape_regexp_string(options.delimiter_code_point) + "]+?";
}

namespace {

constexpr std::string_view kFullWildcardRegexpValue = ".*";

class PatternParser {
 public:
  PatternParser(std::vector<Token> token_list, EncodingCallback encoding_callback, const Options& options)
      : token_list_(std::move(token_list)),
        encoding_callback_(encoding_callback),
        segment_wildcard_regexp_(generate_segment_wildcard_regexp(options)),
        options_(options) {}

  Result<std::vector<Part>> run() {
    while (index_ < token_list_.size()) {
      const Token* char_token = try_consume_token(TokenType::Char);
      const Token* name_token = try_consume_token(TokenType::Name);
      const Token* regexp_or_wildcard_token = try_consume_regexp_or_wildcard_token(name_token);
      if (name_token != nullptr || regexp_or_wildcard_token != nullptr) {
        std::string prefix;
        if (char_token != nullptr) prefix = char_token->value;
        if (!prefix.empty() && prefix != options_.prefix_code_point) {
          pending_fixed_value_ += prefix;
          prefix.clear();
        }
        if (Status s = maybe_add_part_from_pending_fixed_value(); !s) return Error{s.error()};
        const Token* modifier_token = try_consume_modifier_token();
        if (Status s = add_part(prefix, name_token, regexp_or_wildcard_token, "", modifier_token); !s) {
          return Error{s.error()};
        }
        continue;
      }
      const Token* fixed_token = char_token;
      if (fixed_token == nullptr) fixed_token = try_consume_token(TokenType::EscapedChar);
      if (fixed_token != nullptr) {
        pending_fixed_value_ += fixed_token->value;
        continue;
      }
      const Token* open_token = try_consume_token(TokenType::Open);
      if (open_token != nullptr) {
        std::string prefix = consume_text();
        name_token = try_consume_token(TokenType::Name);
        regexp_or_wildcard_token = try_consume_regexp_or_wildcard_token(name_token);
        std::string suffix = consume_text();
        if (Status s = consume_required_token(TokenType::Close); !s) return Error{s.error()};
        const Token* modifier_token = try_consume_modifier_token();
        if (Status s = add_part(prefix, name_token, regexp_or_wildcard_token, suffix, modifier_token); !s) {
          return Error{s.error()};
        }
        continue;
      }
      if (Status s = maybe_add_part_from_pending_fixed_value(); !s) return Error{s.error()};
      if (Status s = consume_required_token(TokenType::End); !s) return Error{s.error()};
    }
    return std::move(part_list_);
  }

 private:
  const Token* try_consume_token(TokenType type) {
    const Token& next_token = token_list_[index_];
    if (next_token.type != type) return nullptr;
    ++index_;
    return &next_token;
  }

  const Token* try_consume_modifier_token() {
    const Token* token = try_consume_token(TokenType::OtherModifier);
    if (token != nullptr) return token;
    return try_consume_token(TokenType::Asterisk);
  }

  const Token* try_consume_regexp_or_wildcard_token(const Token* name_token) {
    const Token* token = try_consume_token(TokenType::Regexp);
    if (name_token == nullptr && token == nullptr) token = try_consume_token(TokenType::Asterisk);
    return token;
  }

  Status consume_required_token(TokenType type) {
    if (try_consume_token(type) != nullptr) return Ok{};
    const Token& found = token_list_[index_];
    std::string what = type == TokenType::Close ? "a closing '}'" : "the end of the pattern";
    return make_error("invalid pattern: expected " + what + " at index " + std::to_string(found.index) +
                      (found.type == TokenType::End ? "" : ", found '" + found.value + "'"));
  }

  std::string consume_text() {
    std::string result;
    while (true) {
      const Token* token = try_consume_token(TokenType::Char);
      if (token == nullptr) token = try_consume_token(TokenType::EscapedChar);
      if (token == nullptr) break;
      result += token->value;
    }
    return result;
  }

  Status maybe_add_part_from_pending_fixed_value() {
    if (pending_fixed_value_.empty()) return Ok{};
    Result<std::string> encoded_value = encoding_callback_(pending_fixed_value_);
    if (!encoded_value) return Error{encoded_value.error()};
    pending_fixed_value_.clear();
    part_list_.push_back(
        Part{PartType::FixedText, std::move(encoded_value.value()), PartModifier::None, "", "", ""});
    return Ok{};
  }

  Status add_part(const std::string& prefix, const Token* name_token, const Token* regexp_or_wildcard_token,
                  const std::string& suffix, const Token* modifier_token) {
    PartModifier modifier = PartModifier::None;
    if (modifier_token != nullptr) {
      if (modifier_token->value == "?") {
        modifier = PartModifier::Optional;
      } else if (modifier_token->value == "*") {
        modifier = PartModifier::ZeroOrMore;
      } else if (modifier_token->value == "+") {
        modifier = PartModifier::OneOrMore;
      }
    }
    if (name_token == nullptr && regexp_or_wildcard_token == nullptr && modifier == PartModifier::None) {
      // A "{foo}" group: plain text, joined to its neighbours.
      pending_fixed_value_ += prefix;
      return Ok{};
    }
    if (Status s = maybe_add_part_from_pending_fixed_value(); !s) return s;
    if (name_token == nullptr && regexp_or_wildcard_token == nullptr) {
      // A "{foo}?" group: the modifier keeps it a part of its own.
      if (prefix.empty()) return Ok{};
      Result<std::string> encoded_value = encoding_callback_(prefix);
      if (!encoded_value) return Error{encoded_value.error()};
      part_list_.push_back(Part{PartType::FixedText, std::move(encoded_value.value()), modifier, "", "", ""});
      return Ok{};
    }
    std::string regexp_value;
    if (regexp_or_wildcard_token == nullptr) {
      regexp_value = segment_wildcard_regexp_;
    } else if (regexp_or_wildcard_token->type == TokenType::Asterisk) {
      regexp_value = kFullWildcardRegexpValue;
    } else {
      regexp_value = regexp_or_wildcard_token->value;
    }
    PartType type = PartType::Regexp;
    if (regexp_value == segment_wildcard_regexp_) {
      type = PartType::SegmentWildcard;
      regexp_value.clear();
    } else if (regexp_value == kFullWildcardRegexpValue) {
      type = PartType::FullWildcard;
      regexp_value.clear();
    }
    std::string name;
    if (name_token != nullptr) {
      name = name_token->value;
    } else if (regexp_or_wildcard_token != nullptr) {
      name = std::to_string(next_numeric_name_);
      ++next_numeric_name_;
    }
    if (is_duplicate_name(name)) return make_error("invalid pattern: duplicate group name '" + name + "'");
    Result<std::string> encoded_prefix = encoding_callback_(prefix);
    if (!encoded_prefix) return Error{encoded_prefix.error()};
    Result<std::string> encoded_suffix = encoding_callback_(suffix);
    if (!encoded_suffix) return Error{encoded_suffix.error()};
    part_list_.push_back(Part{type, std::move(regexp_value), modifier, std::move(name),
                              std::move(encoded_prefix.value()), std::move(encoded_suffix.value())});
    return Ok{};
  }

  bool is_duplicate_name(const std::string& name) const {
    return std::any_of(part_list_.begin(), part_list_.end(),
                       [&](const Part& part) { return part.name == name; });
  }

  std::vector<Token> token_list_;
  EncodingCallback encoding_callback_;
  std::string segment_wildcard_regexp_;
  const Options& options_;
  std::vector<Part> part_list_;
  std::string pending_fixed_value_;
  std::size_t index_ = 0;
  std::size_t next_numeric_name_ = 0;
};

}  // namespace

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                               EncodingCallback encoding_callback) {
  Result<std::vector<Token>> token_list = tokenize(input, TokenizePolicy::Strict);
  if (!token_list) return Error{token_list.error()};
  return PatternParser(std::move(token_list.value()), encoding_callback, options).run();
}

// ---- Generators ---------------------------------------------------------------------------------

namespace {

std::string_view convert_modifier_to_string(PartModifier modifier) {
  switch (modifier) {
    case PartModifier::ZeroOrMore:
      return "*";
    case PartModifier::Optional:
      return "?";
    case PartModifier::OneOrMore:
      return "+";
    case PartModifier::None:
      break;
  }
  return "";
}

bool starts_with_ascii_digit(std::string_view text) {
  return !text.empty() && text[0] >= '0' && text[0] <= '9';
}

}  // namespace

RegexpAndNames generate_regular_expression_and_name_list(const std::vector<Part>& part_list,
                                                         const Options& options) {
  std::string result = "^";
  std::vector<std::string> name_list;
  for (const Part& part : part_list) {
    if (part.type == PartType::FixedText) {
      if (part.modifier == PartModifier::None) {
        result += escape_regexp_string(part.value);
      } else {
        result += "(?:";
        result += escape_regexp_string(part.value);
        result += ")";
        result += convert_modifier_to_string(part.modifier);
      }
      continue;
    }
    name_list.push_back(part.name);
    std::string regexp_value = part.value;
    if (part.type == PartType::SegmentWildcard) {
      regexp_value = generate_segment_wildcard_regexp(options);
    } else if (part.type == PartType::FullWildcard) {
      regexp_value = kFullWildcardRegexpValue;
    }
    if (part.prefix.empty() && part.suffix.empty()) {
      if (part.modifier == PartModifier::None || part.modifier == PartModifier::Optional) {
        result += "(" + regexp_value + ")";
        result += convert_modifier_to_string(part.modifier);
      } else {
        result += "((?:" + regexp_value + ")";
        result += convert_modifier_to_string(part.modifier);
        result += ")";
      }
      continue;
    }
    if (part.modifier == PartModifier::None || part.modifier == PartModifier::Optional) {
      result += "(?:" + escape_regexp_string(part.prefix) + "(" + regexp_value + ")" +
                escape_regexp_string(part.suffix) + ")";
      result += convert_modifier_to_string(part.modifier);
      continue;
    }
    const std::string prefix = escape_regexp_string(part.prefix);
    const std::string suffix = escape_regexp_string(part.suffix);
    result += "(?:" + prefix + "((?:" + regexp_value + ")(?:" + suffix + prefix + "(?:" + regexp_value +
              "))*)" + suffix + ")";
    if (part.modifier == PartModifier::ZeroOrMore) result += "?";
  }
  result += "$";
  return RegexpAndNames{std::move(result), std::move(name_list)};
}

std::string generate_pattern_string(const std::vector<Part>& part_list, const Options& options) {
  std::string result;
  for (std::size_t index = 0; index < part_list.size(); ++index) {
    const Part& part = part_list[index];
    const Part* previous_part = index > 0 ? &part_list[index - 1] : nullptr;
    const Part* next_part = index + 1 < part_list.size() ? &part_list[index + 1] : nullptr;
    if (part.type == PartType::FixedText) {
      if (part.modifier == PartModifier::None) {
        result += escape_pattern_string(part.value);
        continue;
      }
      result += "{" + escape_pattern_string(part.value) + "}";
      result += convert_modifier_to_string(part.modifier);
      continue;
    }
    const bool custom_name = !starts_with_ascii_digit(part.name);
    bool needs_grouping =
        !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix_code_point);
    if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
        part.modifier == PartModifier::None && next_part != nullptr && next_part->prefix.empty() &&
        next_part->suffix.empty()) {
      if (next_part->type == PartType::FixedText) {
        needs_grouping = !next_part->value.empty() &&
                         is_valid_name_code_point(decode_utf8(next_part->value, 0).code_point, false);
      } else {
        needs_grouping = starts_with_ascii_digit(next_part->name);
      }
    }
    if (!needs_grouping && part.prefix.empty() && previous_part != nullptr &&
        previous_part->type == PartType::FixedText && !previous_part->value.empty() &&
        !options.prefix_code_point.empty() &&
        std::string_view(previous_part->value).substr(previous_part->value.size() - 1) ==
            options.prefix_code_point) {
      needs_grouping = true;
    }
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += ":" + part.name;
    if (part.type == PartType::Regexp) {
      result += "(" + part.value + ")";
    } else if (part.type == PartType::SegmentWildcard && !custom_name) {
      result += "(" + generate_segment_wildcard_regexp(options) + ")";
    } else if (part.type == PartType::FullWildcard) {
      if (!custom_name &&
          (previous_part == nullptr || previous_part->type == PartType::FixedText ||
           previous_part->modifier != PartModifier::None || needs_grouping || !part.prefix.empty())) {
        result += "*";
      } else {
        result += "(" + std::string(kFullWildcardRegexpValue) + ")";
      }
    }
    if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(decode_utf8(part.suffix, 0).code_point, false)) {
      result += "\\";
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += convert_modifier_to_string(part.modifier);
  }
  return result;
}

}  // namespace dulvo::url::pattern_internal
