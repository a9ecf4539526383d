#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <thread>

#include "window_shell/app.h"
#include "window_shell/channel.h"

namespace dulvo::window_shell {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// ---- who is calling ----

struct CallerCase {
  const char* origin_header;
  CallerOrigin::Kind kind;
  std::optional<std::string> url;
};

void PrintTo(const CallerCase& c, std::ostream* out) { *out << "Origin: \"" << c.origin_header << '"'; }

// "https://dash.example:8443" -> "https_dash_example_8443"; the empty header -> "empty".
std::string case_name(const ::testing::TestParamInfo<CallerCase>& info) {
  std::string name;
  for (const char* p = info.param.origin_header; *p != '\0'; ++p) {
    const bool word = std::isalnum(static_cast<unsigned char>(*p)) != 0;
    if (word) {
      name += *p;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  return name.empty() ? "empty" : name;
}

class ClassifyCaller : public ::testing::TestWithParam<CallerCase> {};

TEST_P(ClassifyCaller, FromTheOriginHeader) {
  const CallerCase& c = GetParam();
  CallerOrigin caller = classify_caller(c.origin_header);
  EXPECT_EQ(caller.kind, c.kind);
  ASSERT_EQ(caller.url.has_value(), c.url.has_value());
  if (c.url) {
    EXPECT_EQ(caller.url->href(), *c.url);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Origins, ClassifyCaller,
    ::testing::Values(CallerCase{"dulvo://app.invalid", CallerOrigin::Kind::Local, std::nullopt},
                      // Only the shell serves its schemes, whatever the host.
                      CallerCase{"dulvo://other", CallerOrigin::Kind::Local, std::nullopt},
                      CallerCase{"dulvo-ipc://localhost", CallerOrigin::Kind::Local, std::nullopt},
                      CallerCase{"https://dash.example", CallerOrigin::Kind::Remote, "https://dash.example/"},
                      CallerCase{"https://dash.example:8443", CallerOrigin::Kind::Remote,
                                 "https://dash.example:8443/"},
                      CallerCase{"http://localhost", CallerOrigin::Kind::Remote, "http://localhost/"},
                      // A host that merely looks like the app-local one is remote.
                      CallerCase{"https://localhost", CallerOrigin::Kind::Remote, "https://localhost/"},
                      // Opaque and unreadable origins are remote and match nothing.
                      CallerCase{"null", CallerOrigin::Kind::Remote, std::nullopt},
                      CallerCase{"", CallerOrigin::Kind::Remote, std::nullopt},
                      CallerCase{"not an origin", CallerOrigin::Kind::Remote, std::nullopt}),
    case_name);

// ---- the payload ----

TEST(ParsePayload, JsonByDefault) {
  struct Case {
    const char* content_type;
    const char* body;
    nlohmann::json expected;
  };
  const Case cases[] = {
      {"application/json", R"({"url":"https://a/"})", {{"url", "https://a/"}}},
      {"application/json; charset=utf-8", "[1,2]", nlohmann::json::array({1, 2})},
      {"", "3", 3},
      {"text/plain;charset=UTF-8", "\"x\"", "x"},
      {"application/json", "", nullptr},
  };
  for (const Case& c : cases) {
    Payload payload = parse_payload(c.content_type, bytes(c.body));
    ASSERT_TRUE(std::holds_alternative<nlohmann::json>(payload)) << c.body;
    EXPECT_EQ(std::get<nlohmann::json>(payload), c.expected) << c.body;
  }
}

TEST(ParsePayload, RawBytesForOctetStream) {
  for (const char* type :
       {"application/octet-stream", "Application/Octet-Stream; x=y", " application/octet-stream "}) {
    Payload payload = parse_payload(type, bytes("{\"not\":\"json\"}"));
    ASSERT_TRUE(std::holds_alternative<RawBytes>(payload)) << type;
    EXPECT_EQ(std::get<RawBytes>(payload).bytes, bytes("{\"not\":\"json\"}"));
  }
}

TEST(ParsePayload, InvalidJsonIsKeptAsAnError) {
  for (const char* body : {"{", "{\"a\":}", "nul", "\xff"}) {
    Payload payload = parse_payload("application/json", bytes(body));
    ASSERT_TRUE(std::holds_alternative<InvalidJson>(payload)) << body;
    EXPECT_FALSE(std::get<InvalidJson>(payload).message.empty());
  }
}

// ---- one request from start to reply ----

constexpr const char* KEY = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

class Dispatch : public ::testing::Test {
 protected:
  // The body goes to the reader, which hands it over only when the call has been admitted.
  ChannelRequest request(std::string command = "ping", std::string body = "{}") {
    ChannelRequest r;
    r.method = "POST";
    r.origin = "https://dash.example";
    r.key = KEY;
    r.command = std::move(command);
    r.content_type = "application/json";
    r.window_label = "main";
    r.webview_label = "main";
    next_body = BodyRead{BodyRead::Status::Complete, bytes(body)};
    return r;
  }

  void run(ChannelRequest r) {
    dispatch_channel_request(std::move(r), KEY, access, handler, nullptr, reader,
                             [this](ChannelResponse response) { responses.push_back(std::move(response)); });
  }

  BodyRead next_body;
  int body_reads = 0;
  // Set: the reader keeps the continuation instead of answering at once.
  bool body_later = false;
  std::function<void(BodyRead)> pending_body;
  BodyReader reader = [this](std::function<void(BodyRead)> done) {
    ++body_reads;
    if (body_later) {
      pending_body = std::move(done);
    } else {
      done(next_body);
    }
  };

  std::vector<std::string> checked;  // commands the access check saw
  std::vector<std::string> handled;  // commands the handler saw
  std::optional<std::string> refusal;
  std::function<void(Invocation&)> reply = [](Invocation& inv) { inv.resolve({{"ok", true}}); };
  bool takes_name = true;

  AccessCheck access = [this](const AccessRequest& req) {
    checked.emplace_back(req.command);
    return refusal;
  };
  CommandHandler handler = [this](Invocation& inv) {
    handled.push_back(inv.command());
    if (!takes_name) return false;
    reply(inv);
    return true;
  };
  std::vector<ChannelResponse> responses;
};

TEST_F(Dispatch, DiscardsCallsItCannotTrust) {
  struct Case {
    const char* name;
    std::function<void(ChannelRequest&)> change;
    std::uint16_t status;
  };
  const Case cases[] = {
      {"no Origin (images, no-cors)", [](ChannelRequest& r) { r.origin.reset(); }, 403},
      {"no key", [](ChannelRequest& r) { r.key.reset(); }, 403},
      {"wrong key", [](ChannelRequest& r) { r.key = std::string(64, 'f'); }, 403},
      {"key prefix", [](ChannelRequest& r) { r.key = std::string(KEY).substr(0, 32); }, 403},
      {"empty key", [](ChannelRequest& r) { r.key = ""; }, 403},
      {"GET", [](ChannelRequest& r) { r.method = "GET"; }, 405},
      {"no command", [](ChannelRequest& r) { r.command.reset(); }, 400},
  };
  for (const Case& c : cases) {
    checked.clear();
    handled.clear();
    responses.clear();
    ChannelRequest r = request();
    c.change(r);
    run(std::move(r));
    ASSERT_EQ(responses.size(), 1U) << c.name;
    EXPECT_EQ(responses[0].status, c.status) << c.name;
    EXPECT_FALSE(responses[0].allow_origin.has_value()) << c.name;
    EXPECT_TRUE(checked.empty()) << c.name << ": no decision for a discarded call";
    EXPECT_TRUE(handled.empty()) << c.name;
    EXPECT_EQ(body_reads, 0) << c.name << ": a discarded call's body is never read";
  }
}

TEST_F(Dispatch, AnEmptyExpectedKeyAdmitsNothing) {
  ChannelRequest r = request();
  r.key = "";
  dispatch_channel_request(std::move(r), "", access, handler, nullptr, reader,
                           [this](ChannelResponse response) { responses.push_back(std::move(response)); });
  ASSERT_EQ(responses.size(), 1U);
  EXPECT_EQ(responses[0].status, 403);
  EXPECT_TRUE(handled.empty());
}

TEST_F(Dispatch, AnswersAPreflightWithoutADecision) {
  ChannelRequest r = request();
  r.method = "OPTIONS";
  r.key.reset();
  run(std::move(r));
  ASSERT_EQ(responses.size(), 1U);
  EXPECT_EQ(responses[0].status, 204);
  EXPECT_TRUE(responses[0].preflight);
  EXPECT_EQ(responses[0].allow_origin, "https://dash.example");
  EXPECT_TRUE(checked.empty());
  EXPECT_TRUE(handled.empty());
}

TEST_F(Dispatch, ResolvesWithJsonForTheCallingOrigin) {
  run(request());
  ASSERT_EQ(responses.size(), 1U);
  EXPECT_EQ(responses[0].status, 200);
  EXPECT_EQ(responses[0].content_type, "application/json");
  EXPECT_EQ(nlohmann::json::parse(responses[0].body), nlohmann::json({{"ok", true}}));
  EXPECT_EQ(responses[0].allow_origin, "https://dash.example");
}

TEST_F(Dispatch, TheDecisionSeesTheNameLabelsAndOrigin) {
  std::optional<std::string> seen_origin;
  CallerOrigin::Kind seen_kind = CallerOrigin::Kind::Local;
  std::string seen_window, seen_webview, seen_command;
  access = [&](const AccessRequest& req) -> std::optional<std::string> {
    seen_command = std::string(req.command);
    seen_window = std::string(req.window_label);
    seen_webview = std::string(req.webview_label);
    seen_kind = req.origin.kind;
    if (req.origin.url) seen_origin = req.origin.url->href();
    return std::nullopt;
  };
  ChannelRequest r = request("plugin%3Aevent%7Clisten");
  r.window_label = "main";
  r.webview_label = "view";
  run(std::move(r));
  EXPECT_EQ(seen_command, "plugin:event|listen");
  EXPECT_EQ(seen_window, "main");
  EXPECT_EQ(seen_webview, "view");
  EXPECT_EQ(seen_kind, CallerOrigin::Kind::Remote);
  EXPECT_EQ(seen_origin, "https://dash.example/");
}

TEST_F(Dispatch, RefusalComesBeforeTheArgumentsAreRead) {
  refusal = "Command start_url not allowed by ACL";
  run(request("start_url", "{not json"));
  ASSERT_EQ(responses.size(), 1U);
  EXPECT_EQ(responses[0].status, 400);
  EXPECT_EQ(responses[0].body, "Command start_url not allowed by ACL");
  EXPECT_EQ(responses[0].allow_origin, "https://dash.example");
  EXPECT_TRUE(handled.empty());
  EXPECT_EQ(body_reads, 0) << "a refused call's body is never read";
}

TEST_F(Dispatch, TheBodyIsReadOnlyOnceTheCallIsAdmitted) {
  std::vector<std::string> order;
  access = [&](const AccessRequest&) -> std::optional<std::string> {
    order.push_back("decision");
    return std::nullopt;
  };
  reader = [&](std::function<void(BodyRead)> done) {
    order.push_back("body");
    done(BodyRead{BodyRead::Status::Complete, bytes("{}")});
  };
  reply = [&](Invocation& inv) {
    order.push_back("handler");
    inv.resolve(nullptr);
  };
  run(request());
  EXPECT_EQ(order, (std::vector<std::string>{"decision", "body", "handler"}));
  ASSERT_EQ(responses.size(), 1U);
  EXPECT_EQ(responses[0].status, 200);
}

TEST_F(Dispatch, TheHandlerWaitsForABodyThatArrivesLater) {
  body_later = true;
  run(request("ping", "{\"x\":2}"));
  EXPECT_TRUE(handled.empty());
  EXPECT_TRUE(responses.empty());
  ASSERT_TRUE(pending_body);
  pending_body(BodyRead{BodyRead::Status::Complete, bytes("{\"x\":2}")});
  EXPECT_EQ(handled, std::vector<std::string>{"ping"});
  ASSERT_EQ(responses.size(), 1U);
  EXPECT_EQ(responses[0].status, 200);
}

TEST_F(Dispatch, AnOversizeOrUnreadableBodyIsRefusedWithoutTheHandler) {
  struct Case {
    const char* name;
    BodyRead body;
    const char* rejection;
  };
  const Case cases[] = {
      {"stopped past the limit",
       {BodyRead::Status::TooLarge, {}},
       "Command notify refused: its arguments are larger than 16 MiB"},
      // A reader that hands over more than the limit is refused all the same.
      {"more than the limit",
       {BodyRead::Status::Complete, std::vector<std::uint8_t>(IPC_BODY_LIMIT + 1, ' ')},
       "Command notify refused: its arguments are larger than 16 MiB"},
      {"a failed stream",
       {BodyRead::Status::Failed, {}},
       "Command notify failed: its arguments could not be read"},
  };
  for (const Case& c : cases) {
    handled.clear();
    responses.clear();
    ChannelRequest r = request("notify");
    next_body = c.body;
    run(std::move(r));
    ASSERT_EQ(responses.size(), 1U) << c.name;
    EXPECT_EQ(responses[0].status, 400) << c.name;
    EXPECT_EQ(responses[0].body, c.rejection) << c.name;
    // The page can read the refusal.
    EXPECT_EQ(responses[0].allow_origin, "https://dash.example") << c.name;
    EXPECT_TRUE(handled.empty()) << c.name;
  }
}

TEST_F(Dispatch, ABodyOfExactlyTheLimitIsAccepted) {
  std::size_t seen = 0;
  reply = [&](Invocation& inv) {
    seen = std::get<RawBytes>(inv.payload()).bytes.size();
    inv.resolve(nullptr);
  };
  ChannelRequest r = request("upload");
  r.content_type = "application/octet-stream";
  next_body = BodyRead{BodyRead::Status::Complete, std::vector<std::uint8_t>(IPC_BODY_LIMIT, 1)};
  run(std::move(r));
  ASSERT_EQ(responses.size(), 1U);
  EXPECT_EQ(responses[0].status, 200);
  EXPECT_EQ(seen, IPC_BODY_LIMIT);
}

TEST_F(Dispatch, WithoutAnAccessCheckEverythingIsRefused) {
  access = nullptr;
  run(request("notify"));
  ASSERT_EQ(responses.size(), 1U);
  EXPECT_EQ(responses[0].body, "Command notify not allowed by ACL");
  EXPECT_TRUE(handled.empty());
}

TEST_F(Dispatch, ANameTheHandlerDoesNotTakeIsNotFound) {
  takes_name = false;
  run(request("Notify"));
  ASSERT_EQ(responses.size(), 1U);
  EXPECT_EQ(responses[0].status, 400);
  EXPECT_EQ(responses[0].body, "Command Notify not found");
}

TEST_F(Dispatch, TheHandlerSeesWhatThePageSent) {
  std::vector<Payload> payloads;
  reply = [&](Invocation& inv) {
    payloads.push_back(inv.payload());
    inv.resolve(nullptr);
  };
  run(request("a", "{\"x\":1}"));
  run(request("b", "{broken"));
  ChannelRequest raw = request("c", "\x01\x02");
  raw.content_type = "application/octet-stream";
  run(std::move(raw));
  ASSERT_EQ(payloads.size(), 3U);
  EXPECT_EQ(std::get<nlohmann::json>(payloads[0]), nlohmann::json({{"x", 1}}));
  EXPECT_TRUE(std::holds_alternative<InvalidJson>(payloads[1]));
  EXPECT_EQ(std::get<RawBytes>(payloads[2]).bytes, bytes("\x01\x02"));
}

TEST_F(Dispatch, OnlyTheFirstReplyCounts) {
  reply = [](Invocation& inv) {
    inv.reject("first");
    inv.resolve(1);
    inv.reject("third");
    EXPECT_TRUE(inv.replied());
  };
  run(request());
  ASSERT_EQ(responses.size(), 1U);
  EXPECT_EQ(responses[0].body, "first");
}

TEST_F(Dispatch, AHandlerMayReplyLaterFromAnotherThread) {
  std::optional<Invocation> kept;
  reply = [&](Invocation& inv) { kept = inv; };
  run(request());
  EXPECT_TRUE(responses.empty());
  std::thread worker([&] { kept->resolve("later"); });
  worker.join();
  kept.reset();
  ASSERT_EQ(responses.size(), 1U);
  EXPECT_EQ(responses[0].body, "\"later\"");
}

TEST_F(Dispatch, AnInvocationDroppedWithoutAReplyIsRejected) {
  reply = [](Invocation&) {};
  run(request("quiet"));
  ASSERT_EQ(responses.size(), 1U);
  EXPECT_EQ(responses[0].status, 400);
  EXPECT_EQ(responses[0].body, "Command quiet ended without a reply");
}

TEST_F(Dispatch, AThrowingHandlerStillAnswersOnce) {
  reply = [](Invocation&) { throw std::runtime_error("boom"); };
  run(request("bad"));
  ASSERT_EQ(responses.size(), 1U);
  EXPECT_EQ(responses[0].status, 400);
  EXPECT_EQ(responses[0].body, "Command bad failed: boom");
}

TEST(ReplyResponse, InvalidUtf8InAResultDoesNotBreakTheReply) {
  Reply reply;
  reply.resolved = true;
  reply.value = std::string("a\xff");
  ChannelResponse response = reply_response(reply, "dulvo://app.invalid");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(nlohmann::json::parse(response.body), "a\xEF\xBF\xBD");
}

TEST(ReplyResponse, ARejectionIsPlainText) {
  Reply reply;
  reply.rejection =
      "invalid args `url` for command `remember_page`: command remember_page missing required key url";
  ChannelResponse response = reply_response(reply, "dulvo://app.invalid");
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(response.body, reply.rejection);
  EXPECT_EQ(response.allow_origin, "dulvo://app.invalid");
}

// ---- key and bridge ----

TEST(InvocationKey, Is32RandomBytesInHex) {
  std::string a = new_invocation_key();
  std::string b = new_invocation_key();
  ASSERT_EQ(a.size(), 64U);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST(BridgeScript, CarriesTheKeyOnlyAsAStringLiteral) {
  std::string script = bridge_script(KEY);
  EXPECT_NE(script.find(std::string("\"") + KEY + "\""), std::string::npos);
  EXPECT_NE(script.find("__DULVO_IPC__"), std::string::npos);
  // The key never goes into the endpoint address.
  EXPECT_EQ(script.find(std::string("/") + KEY), std::string::npos);
  // A key text cannot break out of its literal.
  std::string hostile = bridge_script("\";alert(1);//");
  EXPECT_NE(hostile.find(R"("\";alert(1);//")"), std::string::npos);
}

}  // namespace
}  // namespace dulvo::window_shell
