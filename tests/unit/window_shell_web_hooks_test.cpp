// The pure parts of the web-view hooks: the labels of the window shell's pop-up windows, and the
// frame guard's rules for telling the top frame's document requests apart and who started them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "window_shell/frame_guard/frame_guard_rules.h"
#include "window_shell/web_hooks.h"

namespace dulvo::window_shell {
namespace {

// The tests expect "popup-" followed by the number in decimal, up to the largest 32-bit unsigned
// value without wrapping, and that no number, zero included, ever yields "main".
TEST(PopupLabel, NumbersPopupsAndNeverNamesMain) {
  EXPECT_EQ(popup_label(1), "popup-1");
  EXPECT_EQ(popup_label(2), "popup-2");
  EXPECT_EQ(popup_label(4294967295U), "popup-4294967295");
  for (unsigned n : {0U, 1U, 7U, 1000U}) EXPECT_NE(popup_label(n), "main");
}

namespace fg = frame_guard;

// One row of the request table: fetch_dest is the request's destination when one is known, uri is
// the requested address, page_uri is what the top frame shows, and top is the expected verdict.
struct RequestCase {
  const char* what;
  std::optional<std::string_view> fetch_dest;
  const char* uri;
  const char* page_uri;
  bool top;
};

// The rows fix these rules. The destination "document" alone makes a top-frame request, even
// before the page address moves to the new URI. "iframe", "image" and "empty" never do, even at
// the top's own address. With no destination, the request counts only when its address equals
// page_uri once both fragments are dropped. So an app-local resource under the page's origin does
// not count, and neither does an empty address.
const std::vector<RequestCase> REQUEST_CASES = {
    {"the top frame's page", "document", "https://dash.example/next", "https://dash.example/next", true},
    {"the top frame's page, before the page says so", "document", "https://other.example/",
     "https://dash.example/", true},
    {"a frame's page at the address the top shows", "iframe", "https://dash.example/",
     "https://dash.example/", false},
    {"a frame's page", "iframe", "https://other.example/widget", "https://dash.example/", false},
    {"an image", "image", "https://dash.example/logo.png", "https://dash.example/", false},
    {"a fetch", "empty", "https://dash.example/api", "https://dash.example/", false},
    {"an outside scheme in the top frame", std::nullopt, "tel:+15550100", "tel:+15550100", true},
    {"an outside scheme in a frame", std::nullopt, "tel:+15550100", "https://dash.example/", false},
    {"the fragment does not count", std::nullopt, "dulvo://app.invalid/index.html",
     "dulvo://app.invalid/index.html#x", true},
    {"a resource of an app-local page", std::nullopt, "dulvo://app.invalid/logo.png",
     "dulvo://app.invalid/index.html", false},
    {"no address", std::nullopt, "", "", false},
};

TEST(FrameGuard, TellsTheTopFramesDocumentRequests) {
  // Each row is checked independently, so one wrong verdict does not hide the others.
  for (const RequestCase& c : REQUEST_CASES) {
    // SCOPED_TRACE attaches the row's description to any failing expectation, so the failure names
    // its case.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fg::is_top_document_request(c.fetch_dest, c.uri, c.page_uri), c.top);
  }
}

// One row of the frames table: report is the raw text handed to read_frames_report, frame_source
// is whether target should match one of its "sources", and foreign is the flag expected after
// reading.
struct FramesCase {
  const char* what;
  const char* target;
  const char* report;  // what the top document says
  bool frame_source;
  bool foreign;
};

// The rows fix the reading. A missing or non-boolean "foreign", an array, text that is not JSON,
// cut-short JSON and empty text all leave foreign true, so an unreadable report counts as having
// foreign frames. Sources are compared as parsed URLs, so case in scheme and host and the default
// port 443 do not matter, and the fragment is ignored. A different path or query does not match,
// and entries that are empty, not URLs, or not strings match nothing.
const std::vector<FramesCase> FRAMES_CASES = {
    {"a frame's source", "https://widget.example/embed?id=7",
     R"({"href": "https://dash.example/", "foreign": false, "sources": ["https://widget.example/embed?id=7"]})",
     true, false},
    {"one of several", "https://b.example/x",
     R"({"foreign": true, "sources": ["about:blank", "https://a.example/", "https://b.example/x"]})", true,
     true},
    {"compared parsed, not as written", "https://widget.example/embed",
     R"({"foreign": false, "sources": ["HTTPS://Widget.Example:443/embed"]})", true, false},
    {"the fragment does not count", "https://widget.example/embed#top",
     R"({"foreign": false, "sources": ["https://widget.example/embed"]})", true, false},
    {"another path", "https://widget.example/other",
     R"({"foreign": false, "sources": ["https://widget.example/embed"]})", false, false},
    {"another query", "https://widget.example/embed?id=8",
     R"({"foreign": false, "sources": ["https://widget.example/embed?id=7"]})", false, false},
    {"no frames", "https://widget.example/embed", R"({"foreign": false, "sources": []})", false, false},
    {"sources that are no URLs", "https://widget.example/embed",
     R"({"foreign": false, "sources": ["", "not a url", 7, null, {}]})", false, false},
    {"no word on foreign frames", "https://widget.example/embed", R"({"sources": []})", false, true},
    {"a foreign flag that is no flag", "https://widget.example/embed", R"({"foreign": "no"})", false, true},
    {"not an object", "https://widget.example/embed", R"(["https://widget.example/embed"])", false, true},
    {"not JSON", "https://widget.example/embed", "https://widget.example/embed", false, true},
    {"cut short", "https://widget.example/embed",
     R"({"foreign": false, "sources": ["https://widget.example/embed")", false, true},
    {"nothing", "https://widget.example/embed", "", false, true},
};

TEST(FrameGuard, ReadsWhatTheTopDocumentSaysOfItsFrames) {
  for (const FramesCase& c : FRAMES_CASES) {
    SCOPED_TRACE(c.what);
    // The report is read once per row, and both checks then run on the same FramesReport.
    const fg::FramesReport report = fg::read_frames_report(c.report);
    EXPECT_EQ(fg::names_frame_source(report, c.target), c.frame_source);
    EXPECT_EQ(report.foreign, c.foreign);
  }
  // href is taken from the report as written, beside the foreign flag.
  EXPECT_EQ(fg::read_frames_report(R"({"href": "https://dash.example/a", "foreign": false})").href,
            "https://dash.example/a");
  // A target that does not parse as a URL matches nothing, even when the report lists a valid
  // source.
  EXPECT_FALSE(
      fg::names_frame_source(fg::read_frames_report(R"({"sources": ["https://a.example/"]})"), "no url"));
}

// One row of the starter table: referer is the Referer header if one was sent, top_href is the top
// document's address, foreign_frames is whether it has frames of another origin, and by_top is the
// expected verdict.
struct StarterCase {
  const char* what;
  std::optional<std::string_view> referer;
  const char* top_href;
  bool foreign_frames;
  bool by_top;
};

// With a Referer, the verdict is whether its origin (scheme, host and port) equals the top
// document's. So a same-origin frame also passes, while port 8443 or plain http fails. Without a
// Referer, the navigation passes only when no foreign frame exists. A Referer that is not a URL,
// or a top document with an opaque origin such as a data: address, always fails.
const std::vector<StarterCase> STARTER_CASES = {
    {"the top document", "https://dash.example/projects/1", "https://dash.example/projects/1", true, true},
    {"the top document, its origin alone", "https://dash.example/", "https://dash.example/projects/1", true,
     true},
    {"a frame of the top document's origin", "https://dash.example/embedded", "https://dash.example/", true,
     true},
    {"a frame of another site", "https://widget.example/embed", "https://dash.example/", true, false},
    {"the same host on another port", "https://dash.example:8443/", "https://dash.example/", true, false},
    {"the same host over http", "http://dash.example/", "https://dash.example/", true, false},
    {"no Referer, no frame of another origin", std::nullopt, "https://dash.example/", false, true},
    {"no Referer, a frame of another origin", std::nullopt, "https://dash.example/", true, false},
    {"a Referer that is no URL", "not a url", "https://dash.example/", false, false},
    {"a top document with an opaque origin", "https://dash.example/", "data:text/html,x", false, false},
};

TEST(FrameGuard, JudgesWhoStartedATopFrameNavigation) {
  for (const StarterCase& c : STARTER_CASES) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fg::started_by_top_document(c.referer, c.top_href, c.foreign_frames), c.by_top);
  }
}

TEST(FrameGuard, MatchesAddressesWithoutTheirFragment) {
  // without_fragment cuts at the first '#'. So an empty fragment and a second '#' go as well, and
  // an address with no '#' comes back unchanged.
  EXPECT_EQ(fg::without_fragment("https://dash.example/a?b#c"), "https://dash.example/a?b");
  EXPECT_EQ(fg::without_fragment("https://dash.example/a#"), "https://dash.example/a");
  EXPECT_EQ(fg::without_fragment("https://dash.example/a#b#c"), "https://dash.example/a");
  EXPECT_EQ(fg::without_fragment("tel:+15550100"), "tel:+15550100");
}

TEST(FrameGuard, TellsCommandChannelRequests) {
  struct Case {
    const char* uri;
    bool channel;
  };
  // Only the scheme decides: "dulvo-ipc" in any letter case, followed by a colon, even with
  // nothing after it. A longer or shorter scheme, the scheme without its colon, or the same text
  // later in an https path does not count.
  const Case cases[] = {
      {"dulvo-ipc://localhost/invoke", true},
      {"DULVO-IPC://localhost/invoke", true},
      {"dulvo-ipc:", true},
      {"dulvo-ipcx://localhost/invoke", false},
      {"dulvo-ip://localhost/invoke", false},
      {"dulvo-ipc", false},
      {"https://dash.example/dulvo-ipc://localhost/invoke", false},
      {"dulvo://app.invalid/index.html", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(fg::is_channel_request(c.uri), c.channel);
  }
}

TEST(FrameGuard, AdmitsOnlyTheInvocationKey) {
  // The key is 64 lowercase hexadecimal digits. The rows below vary it by case, length and a
  // single digit.
  const std::string key = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const std::optional<std::string> held = fg::read_invocation_key(key);
  // read_invocation_key must hand the key back unchanged. ASSERT stops the test here, because
  // every case below needs a held key.
  ASSERT_EQ(held, key);
  struct Case {
    const char* what;
    std::optional<std::string> given;
    bool admitted;
  };
  // Only an exact, case-sensitive match is admitted. An empty or missing header, a key of the same
  // length, one changed digit, capitals, one extra character and one character short are all
  // refused.
  const Case cases[] = {
      {"the key", key, true},
      {"no key header", std::nullopt, false},
      {"an empty key", std::string(), false},
      {"another key of the same length", std::string(64, '0'), false},
      {"the key with its last digit changed", key.substr(0, 63) + "e", false},
      {"the key in capitals", "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF", false},
      {"the key and more", key + "0", false},
      {"the key cut short", key.substr(0, 63), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each owned string is passed as a view. The view points into c, which outlives the call.
    const std::optional<std::string_view> given =
        c.given ? std::optional<std::string_view>(*c.given) : std::nullopt;
    EXPECT_EQ(fg::carries_invocation_key(given, held), c.admitted);
  }
}

// Empty text, text that is too short, capital digits, and a non-hex last digit all leave held
// empty. With no held key, no header is admitted: not an empty one, not the very text that was
// refused, and not a missing one.
TEST(FrameGuard, WithoutAKeyOfItsOwnAdmitsNothing) {
  // What the web process was given decides whether the guard holds a key at all.
  for (const char* data : {"", "0123", "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF",
                           "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdeg"}) {
    SCOPED_TRACE(data);
    const std::optional<std::string> held = fg::read_invocation_key(data);
    EXPECT_FALSE(held.has_value());
    // The default-constructed view is empty, so this also checks that an empty header matches an
    // absent key.
    for (std::string_view given : {std::string_view(), std::string_view(data)}) {
      EXPECT_FALSE(fg::carries_invocation_key(given, held));
    }
    EXPECT_FALSE(fg::carries_invocation_key(std::nullopt, held));
  }
}

}  // namespace
}  // namespace dulvo::window_shell
