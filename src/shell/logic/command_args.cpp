#include "shell/logic/command_args.h"

#include <fmt/format.h>

#include <limits>

namespace dulvo::shell {
namespace {

// A string as the reader quotes it in a message: double quotes, escapes for the quote, the
// backslash and control characters.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", u);
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// A float always shows a decimal point, so 3.0 does not read as the integer 3.
std::string float_text(double d) {
  std::string text = fmt::format("{}", d);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// What the value is, as the reader names it in a message.
std::string unexpected(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return "floating point `" + float_text(v.get<double>()) + "`";
    case nlohmann::json::value_t::string:
      return "string " + quoted(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::binary:
      return "byte array";
    case nlohmann::json::value_t::discarded:
      break;
  }
  return "unit value";
}

Error invalid_type(const nlohmann::json& v, std::string_view expected) {
  return make_error(fmt::format("invalid type: {}, expected {}", unexpected(v), expected));
}

Error invalid_value(const nlohmann::json& v, std::string_view expected) {
  return make_error(fmt::format("invalid value: {}, expected {}", unexpected(v), expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return make_error(fmt::format("invalid length {}, expected {}", length, expected));
}

constexpr std::string_view NOTICE_STRUCT = "struct Notice";
constexpr std::string_view NOTICE_TUPLE = "struct Notice with 2 elements";

// `body`: a string or null.
Result<std::optional<std::string>> read_optional_string(const nlohmann::json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  auto text = read_string(value);
  if (!text) return make_error(text.error());
  return std::optional<std::string>(std::move(text.value()));
}

Error rejection(std::string_view command, std::string_view key, std::string_view reason) {
  return make_error(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
}

// The value under `key`, or the rejection for a bytes payload or a missing key.
Result<const nlohmann::json*> lookup(InvokeArgs args, std::string_view command, std::string_view key) {
  if (args.json == nullptr) {
    return rejection(
        command, key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command,
                    key));
  }
  if (args.json->is_object()) {
    if (const auto it = args.json->find(key); it != args.json->end()) return &*it;
  }
  return rejection(command, key, fmt::format("command {} missing required key {}", command, key));
}

template <typename T, typename Reader>
Result<T> decode_arg(InvokeArgs args, std::string_view command, std::string_view key, Reader read) {
  auto value = lookup(args, command, key);
  if (!value) return make_error(value.error());
  auto decoded = read(*value.value());
  if (!decoded) return rejection(command, key, decoded.error());
  return std::move(decoded.value());
}

}  // namespace

Result<std::string> read_string(const nlohmann::json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

Result<std::uint32_t> read_u32(const nlohmann::json& value) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > max) return invalid_value(value, "u32");
    return static_cast<std::uint32_t>(n);
  }
  if (value.is_number_integer()) {  // signed: nlohmann keeps negative integers here
    const auto n = value.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return invalid_value(value, "u32");
    return static_cast<std::uint32_t>(n);
  }
  return invalid_type(value, "u32");
}

Result<Notice> read_notice(const nlohmann::json& value) {
  Notice notice;
  if (value.is_array()) {
    // Element by element, as the reader takes them: a bad title is reported before a missing body.
    if (value.empty()) return invalid_length(0, NOTICE_TUPLE);
    auto title = read_string(value[0]);
    if (!title) return make_error(title.error());
    if (value.size() == 1) return invalid_length(1, NOTICE_TUPLE);
    auto body = read_optional_string(value[1]);
    if (!body) return make_error(body.error());
    if (value.size() > 2) return invalid_length(value.size(), "fewer elements in array");
    notice.title = std::move(title.value());
    notice.body = std::move(body.value());
    return notice;
  }
  if (value.is_object()) {
    // Keys in map order, as the reader visits them; other keys are skipped unread.
    bool has_title = false;
    for (const auto& [key, member] : value.items()) {
      if (key == "title") {
        auto title = read_string(member);
        if (!title) return make_error(title.error());
        notice.title = std::move(title.value());
        has_title = true;
      } else if (key == "body") {
        auto body = read_optional_string(member);
        if (!body) return make_error(body.error());
        notice.body = std::move(body.value());
      }
    }
    if (!has_title) return make_error("missing field `title`");
    return notice;
  }
  return invalid_type(value, NOTICE_STRUCT);
}

Result<std::string> decode_string_arg(InvokeArgs args, std::string_view command, std::string_view key) {
  return decode_arg<std::string>(args, command, key, read_string);
}

Result<std::uint32_t> decode_u32_arg(InvokeArgs args, std::string_view command, std::string_view key) {
  return decode_arg<std::uint32_t>(args, command, key, read_u32);
}

Result<Notice> decode_notice_arg(InvokeArgs args, std::string_view command, std::string_view key) {
  return decode_arg<Notice>(args, command, key, read_notice);
}

Result<Notice> decode_notify_args(InvokeArgs args) { return decode_notice_arg(args, CMD_NOTIFY, "notice"); }

Result<std::string> decode_remember_page_args(InvokeArgs args) {
  return decode_string_arg(args, CMD_REMEMBER_PAGE, "url");
}

Result<std::string> decode_open_external_args(InvokeArgs args) {
  return decode_string_arg(args, CMD_OPEN_EXTERNAL, "url");
}

Result<std::uint32_t> decode_set_badge_args(InvokeArgs args) {
  return decode_u32_arg(args, CMD_SET_BADGE, "count");
}

}  // namespace dulvo::shell
