// open_url with private XDG directories whose only URL handler records its arguments.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/opener.h"

namespace dulvo::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Set before GIO reads any desktop entry: it caches the directories on first use.
class HandlerDirectories : public ::testing::Environment {
 public:
  static fs::path root() { return root_; }
  static fs::path calls() { return root_ / "calls"; }

  void SetUp() override {
    char pattern[] = "/tmp/dulvo-opener-XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ / "data/applications");
    fs::create_directories(root_ / "config");
    fs::create_directories(root_ / "empty");
    fs::create_directories(calls());
    // Each call leaves one file holding its arguments, NUL-separated.
    write(root_ / "recorder.sh",
          "#!/bin/sh\n"
          "printf '%s\\0' \"$@\" > \"" +
              calls().string() +
              "/.$$\"\n"
              "mv \"" +
              calls().string() + "/.$$\" \"" + calls().string() + "/call.$$\"\n");
    fs::permissions(root_ / "recorder.sh", fs::perms::owner_all);
    write(root_ / "data/applications/dulvo-test-recorder.desktop",
          "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + (root_ / "recorder.sh").string() +
              " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n");
    write(root_ / "config/mimeapps.list",
          "[Default Applications]\n"
          "x-scheme-handler/https=dulvo-test-recorder.desktop\n"
          "x-scheme-handler/mailto=dulvo-test-recorder.desktop\n");
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root_ / "empty").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root_ / "empty").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }

 private:
  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static inline fs::path root_;
};

// Waits for the handler's next run and returns its arguments.
std::vector<std::string> next_call() {
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < end) {
    for (const auto& entry : fs::directory_iterator(HandlerDirectories::calls())) {
      if (entry.path().filename().string().rfind("call.", 0) != 0) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      fs::remove(entry.path());
      std::vector<std::string> arguments;
      std::string all = bytes.str();
      for (std::size_t start = 0; start < all.size();) {
        const std::size_t end_of = all.find('\0', start);
        arguments.push_back(all.substr(start, end_of - start));
        start = end_of + 1;
      }
      return arguments;
    }
    // GIO reaps the handler through the main context.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(10ms);
  }
  return {"<the handler did not run>"};
}

TEST(OpenUrl, HandsTheUrlToTheSchemeHandlerAsOneArgument) {
  const std::vector<std::string> urls = {
      "https://dashboard.example.com/projects/42?tab=files#top",
      "mailto:team@example.com?subject=Hello%20there",
      // Shell syntax reaches the handler as plain text and runs nothing.
      "https://example.com/a?x='$(touch " + (HandlerDirectories::root() / "ran").string() +
          ")';`id`&y=\"z\" w|v>out",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    ASSERT_TRUE(open_url(url).ok());
    EXPECT_EQ(next_call(), std::vector<std::string>{url});
  }
  EXPECT_FALSE(fs::exists(HandlerDirectories::root() / "ran"));
  EXPECT_FALSE(fs::exists(HandlerDirectories::root() / "out"));
}

TEST(OpenUrl, RefusesWhatItCannotOpen) {
  const std::vector<std::string> texts = {
      "tel:+441234567",                            // no handler for the scheme
      "dashboard.example.com/a",                   // no scheme: would be taken for a local file
      "",                                          // nothing at all
      "-https://example.com/",                     // not a scheme
      "https://example.com/caf\xc3",               // not UTF-8
      std::string("https://example.com/\0x", 21),  // a NUL inside
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(open_url(text).ok());
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(fs::is_empty(HandlerDirectories::calls()));
}

}  // namespace
}  // namespace dulvo::desktop

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new dulvo::desktop::HandlerDirectories);
  return RUN_ALL_TESTS();
}
