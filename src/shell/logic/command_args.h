// Decoding the arguments of the page commands from what the channel delivered: a JSON
// arguments object, or a raw bytes payload (which has no keys). A failure is the rejection text
// the page receives: "invalid args `{key}` for command `{command}`: {reason}".
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/logic/page_commands.h"

namespace dulvo::shell {

// The arguments of one invocation. `json` is null when the call carried raw bytes.
struct InvokeArgs {
  const nlohmann::json* json = nullptr;

  static InvokeArgs of(const nlohmann::json& value) { return {&value}; }
  static InvokeArgs raw_bytes() { return {}; }
};

// One argument by key, decoded as the type the command declares.
Result<std::string> decode_string_arg(InvokeArgs args, std::string_view command, std::string_view key);
Result<std::uint32_t> decode_u32_arg(InvokeArgs args, std::string_view command, std::string_view key);
Result<Notice> decode_notice_arg(InvokeArgs args, std::string_view command, std::string_view key);

// The arguments of each command that takes any (`start_url` takes none from the page).
Result<Notice> decode_notify_args(InvokeArgs args);              // `notice`
Result<std::string> decode_remember_page_args(InvokeArgs args);  // `url`
Result<std::string> decode_open_external_args(InvokeArgs args);  // `url`
Result<std::uint32_t> decode_set_badge_args(InvokeArgs args);    // `count`

// The reader's own messages for one JSON value, worded as serde words them; exposed for tests.
Result<std::string> read_string(const nlohmann::json& value);
Result<std::uint32_t> read_u32(const nlohmann::json& value);
Result<Notice> read_notice(const nlohmann::json& value);

}  // namespace dulvo::shell
