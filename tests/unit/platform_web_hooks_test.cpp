// The pure parts of the web-view hooks: recognising a frame element's own load, and the labels
// of the window shell's pop-up windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/web_hooks.h"

namespace dulvo::platform {
namespace {

url::Url parsed(const std::string& text) {
  auto url = url::parse(text);
  EXPECT_TRUE(url.ok()) << text;
  return url.ok() ? url.value() : url::Url{};
}

struct FrameCase {
  const char* what;
  const char* target;
  const char* sources;  // what the page reports
  bool frame_load;
};

const std::vector<FrameCase> FRAME_CASES = {
    {"a frame's source", "https://widget.example/embed?id=7", R"(["https://widget.example/embed?id=7"])",
     true},
    {"one of several", "https://b.example/x",
     R"(["about:blank", "https://a.example/", "https://b.example/x"])", true},
    {"compared parsed, not as written", "https://widget.example/embed",
     R"(["HTTPS://Widget.Example:443/embed"])", true},
    {"the fragment does not count", "https://widget.example/embed#top", R"(["https://widget.example/embed"])",
     true},
    {"another path", "https://widget.example/other", R"(["https://widget.example/embed"])", false},
    {"another query", "https://widget.example/embed?id=8", R"(["https://widget.example/embed?id=7"])", false},
    {"no frames", "https://widget.example/embed", "[]", false},
    {"sources that are no URLs", "https://widget.example/embed", R"(["", "not a url", 7, null, {}])", false},
    {"not a list", "https://widget.example/embed", R"({"src": "https://widget.example/embed"})", false},
    {"not JSON", "https://widget.example/embed", "https://widget.example/embed", false},
    {"cut short", "https://widget.example/embed", R"(["https://widget.example/embed")", false},
    {"nothing", "https://widget.example/embed", "", false},
};

TEST(IsFrameSource, RecognisesTheLoadOfAFrameElement) {
  for (const FrameCase& c : FRAME_CASES) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(is_frame_source(parsed(c.target), c.sources), c.frame_load);
  }
}

TEST(PopupLabel, NumbersPopupsAndNeverNamesMain) {
  EXPECT_EQ(popup_label(1), "popup-1");
  EXPECT_EQ(popup_label(2), "popup-2");
  EXPECT_EQ(popup_label(4294967295U), "popup-4294967295");
  for (unsigned n : {0U, 1U, 7U, 1000U}) EXPECT_NE(popup_label(n), "main");
}

}  // namespace
}  // namespace dulvo::platform
