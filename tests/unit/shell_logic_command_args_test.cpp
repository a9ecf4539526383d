#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "shell/logic/command_args.h"

namespace dulvo::shell {
namespace {

// nullptr args: a raw bytes payload.
InvokeArgs args_of(const std::optional<nlohmann::json>& json) {
  return json ? InvokeArgs::of(*json) : InvokeArgs::raw_bytes();
}

std::optional<nlohmann::json> json(const char* text) { return nlohmann::json::parse(text); }

TEST(DecodeSetBadge, CountIsAnUnsigned32BitInteger) {
  struct Case {
    std::optional<nlohmann::json> args;
    std::variant<std::uint32_t, std::string> expected;  // value or rejection
  };
  const std::string prefix = "invalid args `count` for command `set_badge`: ";
  const Case cases[] = {
      {json(R"({"count": 5})"), 5u},
      {json(R"({"count": 0})"), 0u},
      {json(R"({"count": 4294967295})"), 4294967295u},
      {json(R"({"count": 5, "other": null})"), 5u},
      {json(R"({"count": -0})"), 0u},
      {json(R"({"count": -1})"), prefix + "invalid value: integer `-1`, expected u32"},
      {json(R"({"count": 4294967296})"), prefix + "invalid value: integer `4294967296`, expected u32"},
      {json(R"({"count": 18446744073709551615})"),
       prefix + "invalid value: integer `18446744073709551615`, expected u32"},
      {json(R"({"count": -9223372036854775808})"),
       prefix + "invalid value: integer `-9223372036854775808`, expected u32"},
      {json(R"({"count": 1.5})"), prefix + "invalid type: floating point `1.5`, expected u32"},
      {json(R"({"count": 3.0})"), prefix + "invalid type: floating point `3.0`, expected u32"},
      {json(R"({"count": 1e2})"), prefix + "invalid type: floating point `100.0`, expected u32"},
      {json(R"({"count": "3"})"), prefix + "invalid type: string \"3\", expected u32"},
      {json(R"({"count": null})"), prefix + "invalid type: null, expected u32"},
      {json(R"({"count": true})"), prefix + "invalid type: boolean `true`, expected u32"},
      {json(R"({"count": [1]})"), prefix + "invalid type: sequence, expected u32"},
      {json(R"({"count": {}})"), prefix + "invalid type: map, expected u32"},
      {json(R"({})"), prefix + "command set_badge missing required key count"},
      {json(R"({"Count": 1})"), prefix + "command set_badge missing required key count"},
      {json(R"([5])"), prefix + "command set_badge missing required key count"},
      {json("null"), prefix + "command set_badge missing required key count"},
      {std::nullopt,
       prefix + "command set_badge expected a value for key count but the IPC call used a bytes payload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args ? c.args->dump() : "(bytes)");
    const auto r = decode_set_badge_args(args_of(c.args));
    if (const auto* value = std::get_if<std::uint32_t>(&c.expected)) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r.value(), *value);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), std::get<std::string>(c.expected));
    }
  }
}

TEST(DecodeUrlArgs, UrlIsAString) {
  struct Case {
    std::string_view command;
    std::optional<nlohmann::json> args;
    std::variant<std::string, std::pair<int, std::string>> expected;  // value, or {0, rejection}
  };
  const auto reject = [](std::string text) { return std::pair<int, std::string>{0, std::move(text)}; };
  const Case cases[] = {
      {"remember_page", json(R"({"url": "https://studio.dulvopelke.art/x"})"),
       std::string("https://studio.dulvopelke.art/x")},
      {"open_external", json(R"({"url": "mailto:a@b.c"})"), std::string("mailto:a@b.c")},
      {"remember_page", json(R"({"url": ""})"), std::string("")},
      {"remember_page", json(R"({})"),
       reject(
           "invalid args `url` for command `remember_page`: command remember_page missing required key url")},
      {"open_external", json(R"({"href": "x"})"),
       reject(
           "invalid args `url` for command `open_external`: command open_external missing required key url")},
      {"remember_page", json(R"({"url": null})"),
       reject("invalid args `url` for command `remember_page`: invalid type: null, expected a string")},
      {"open_external", json(R"({"url": 5})"),
       reject(
           "invalid args `url` for command `open_external`: invalid type: integer `5`, expected a string")},
      {"remember_page", json(R"({"url": ["x"]})"),
       reject("invalid args `url` for command `remember_page`: invalid type: sequence, expected a string")},
      {"remember_page", std::nullopt,
       reject(
           "invalid args `url` for command `remember_page`: command remember_page expected a value for key "
           "url but the IPC call used a bytes payload")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + (c.args ? c.args->dump() : "(bytes)"));
    const auto r = c.command == "remember_page" ? decode_remember_page_args(args_of(c.args))
                                                : decode_open_external_args(args_of(c.args));
    if (const auto* value = std::get_if<std::string>(&c.expected)) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r.value(), *value);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), std::get<1>(c.expected).second);
    }
  }
}

TEST(DecodeNotify, NoticeAsObjectOrPair) {
  struct Case {
    const char* args;
    std::variant<Notice, std::string> expected;  // value, or the reason after the fixed prefix
  };
  const Case cases[] = {
      {R"({"notice": {"title": "T", "body": "B"}})", Notice{"T", "B"}},
      {R"({"notice": {"title": "T"}})", Notice{"T", std::nullopt}},
      {R"({"notice": {"title": "T", "body": null}})", Notice{"T", std::nullopt}},
      {R"({"notice": {"title": "", "body": ""}})", Notice{"", ""}},
      {R"({"notice": {"title": "T", "extra": {"deep": [1, 2]}}})", Notice{"T", std::nullopt}},
      {R"({"notice": ["T", null]})", Notice{"T", std::nullopt}},
      {R"({"notice": ["T", "B"]})", Notice{"T", "B"}},
      {R"({"notice": ["T"]})", std::string("invalid length 1, expected struct Notice with 2 elements")},
      {R"({"notice": []})", std::string("invalid length 0, expected struct Notice with 2 elements")},
      {R"({"notice": ["T", "B", "C"]})", std::string("invalid length 3, expected fewer elements in array")},
      {R"({"notice": [5, "B"]})", std::string("invalid type: integer `5`, expected a string")},
      {R"({"notice": [5]})", std::string("invalid type: integer `5`, expected a string")},
      {R"({"notice": ["T", 5, "C"]})", std::string("invalid type: integer `5`, expected a string")},
      {R"({"notice": {"body": "B"}})", std::string("missing field `title`")},
      {R"({"notice": {}})", std::string("missing field `title`")},
      {R"({"notice": {"title": null}})", std::string("invalid type: null, expected a string")},
      {R"({"notice": {"title": 5}})", std::string("invalid type: integer `5`, expected a string")},
      {R"({"notice": {"title": "T", "body": 5}})",
       std::string("invalid type: integer `5`, expected a string")},
      {R"({"notice": {"title": "T", "body": false}})",
       std::string("invalid type: boolean `false`, expected a string")},
      {R"({"notice": "x"})", std::string("invalid type: string \"x\", expected struct Notice")},
      {R"({"notice": "say \"hi\"\n"})",
       std::string("invalid type: string \"say \\\"hi\\\"\\n\", expected struct Notice")},
      {R"({"notice": null})", std::string("invalid type: null, expected struct Notice")},
      {R"({"notice": 5})", std::string("invalid type: integer `5`, expected struct Notice")},
      {R"({"notice": -2.5})", std::string("invalid type: floating point `-2.5`, expected struct Notice")},
      {R"({"title": "T"})", std::string("command notify missing required key notice")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const nlohmann::json args = nlohmann::json::parse(c.args);
    const auto r = decode_notify_args(InvokeArgs::of(args));
    if (const auto* value = std::get_if<Notice>(&c.expected)) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r.value(), *value);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(),
                "invalid args `notice` for command `notify`: " + std::get<std::string>(c.expected));
    }
  }
  const auto bytes = decode_notify_args(InvokeArgs::raw_bytes());
  ASSERT_FALSE(bytes);
  EXPECT_EQ(
      bytes.error(),
      "invalid args `notice` for command `notify`: command notify expected a value for key notice but the "
      "IPC call used a bytes payload");
}

}  // namespace
}  // namespace dulvo::shell
