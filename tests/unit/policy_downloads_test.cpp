// Downloads: which go ahead, where a requested one is saved, and which file a finished one reveals.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "shell/policy/policy.h"
#include "url/url.h"

namespace dulvo::policy {
namespace {

namespace fs = std::filesystem;

const fs::path kDownloads = "/home/user/Downloads";

url::Url parsed(std::string_view text) {
  Result<url::Url> result = url::parse(text);
  EXPECT_TRUE(result.ok()) << text;
  return result.ok() ? *result : url::Url{};
}

// A Downloads folder whose taken names the test decides; it also counts the questions asked.
class DownloadsFolder : public ::testing::Test {
 protected:
  void take(const std::string& name) { taken_.insert(kDownloads / name); }
  void take_numbered(const std::string& name, unsigned last) {
    take(name);
    for (unsigned n = 1; n <= last; ++n) take(numbered_download_name(name, n));
  }

  PathExists exists() {
    return [this](const fs::path& path) {
      ++questions_;
      return taken_.contains(path);
    };
  }

  std::optional<fs::path> destination(std::string_view proposed, std::string_view url_text) {
    return download_destination(kDownloads, fs::path(proposed), parsed(url_text), exists());
  }

  std::set<fs::path> taken_;
  unsigned questions_ = 0;
};

// ---- cleaning ----

struct StarterCase {
  const char* what;
  std::optional<std::string_view> initiator;
  bool gesture;
  bool allowed;
};

TEST(IsDownloadAllowed, RefusesOnlyOtherOriginsWithoutAGesture) {
  const url::Url home = parsed("https://dash.example/");
  const StarterCase cases[] = {
      {"the dashboard, no gesture", "https://dash.example/projects/1", false, true},
      {"the dashboard, a gesture", "https://dash.example/projects/1", true, true},
      {"the dashboard on port 443 written out", "https://dash.example:443/x", false, true},
      {"a blob the dashboard made", "blob:https://dash.example/1b2c", false, true},
      {"another site, no gesture", "https://widget.example/embed", false, false},
      {"another site, a gesture", "https://widget.example/embed", true, true},
      {"the dashboard host on another port", "https://dash.example:8443/", false, false},
      {"the dashboard host over http", "http://dash.example/", false, false},
      {"a blob another site made", "blob:https://widget.example/1b2c", false, false},
      {"an opaque origin", "data:text/plain,x", false, false},
      {"no known starter, no gesture", std::nullopt, false, false},
      {"no known starter, a gesture", std::nullopt, true, true},
  };
  for (const StarterCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<url::Url> initiator;
    if (c.initiator) initiator = parsed(*c.initiator);
    EXPECT_EQ(is_download_allowed(home, initiator, c.gesture), c.allowed);
  }
}

TEST(CleanDownloadName, ReplacesEachForbiddenOrControlCharacterWithOneUnderscore) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"report.pdf", "report.pdf"},
      {"a:b?c\x01"
       "d.txt",
       "a_b_c_d.txt"},
      {"<>:\"/\\|?*", "_________"},
      {std::string_view("a\0b", 3), "a_b"},
      {"tab\there", "tab_here"},
      {"del\x7f.txt", "del_.txt"},
      {"c1\xc2\x80\xc2\x9f.txt", "c1__.txt"},  // U+0080 and U+009F: two bytes each, one underscore each
      {"nel\xc2\x85", "nel_"},                 // U+0085 is a control character before it is white space
      {"nbsp\xc2\xa0x", "nbsp\xc2\xa0x"},      // U+00A0 is no control character
      {"تقرير الربع.pdf", "تقرير الربع.pdf"},
      {"\xf0\x9f\x98\x80 smile.png", "\xf0\x9f\x98\x80 smile.png"},
      {"\xe2\x80\xaetxt.exe", "\xe2\x80\xaetxt.exe"},  // U+202E is a format character, not a control
      // Bytes that are not UTF-8 never come through as they are.
      {"bad\xff.bin", "bad_.bin"},
      {"cut\xe2\x82", "cut__"},
      {"\xe0\x80\xaf", "___"},  // an overlong "/" is three stray bytes, not a slash
      {"\xed\xa0\x80", "___"},  // a UTF-16 surrogate
  };
  for (const auto& [raw, clean] : cases) EXPECT_EQ(clean_download_name(raw), clean) << raw;
}

TEST(CleanDownloadName, FallsBackForBlankNamesButKeepsSpacesAroundText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "download"},
      {" ", "download"},
      {"     ", "download"},
      {"\xc2\xa0\xe3\x80\x80\xe2\x80\x83", "download"},  // no-break, ideographic and em spaces
      {"\t\n", "__"},                                    // controls turn into underscores first
      {" leading.txt", " leading.txt"},
      {"trailing.txt  ", "trailing.txt  "},
      {"  both  ", "  both  "},
  };
  for (const auto& [raw, clean] : cases) EXPECT_EQ(clean_download_name(raw), clean) << "[" << raw << "]";
}

TEST(CleanDownloadName, NeverNamesTheFolderItselfOrItsParent) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {".", "download"},
      {"..", "download"},
      {"...", "..."},
      {"../../.bashrc", ".._.._.bashrc"},
      {"..\\..\\Windows", ".._.._Windows"},
      {"/etc/passwd", "_etc_passwd"},
  };
  for (const auto& [raw, clean] : cases) EXPECT_EQ(clean_download_name(raw), clean) << raw;
}

// ---- the raw name ----

TEST(RawDownloadName, TakesTheProposedNameThenTheLastUrlSegmentThenTheFallback) {
  struct Case {
    std::string_view proposed;
    std::string_view url;
    std::string_view raw;
  };
  const Case cases[] = {
      {"/home/user/Downloads/report.pdf", "https://dash.dulvo.example/files/x.bin", "report.pdf"},
      {"", "https://dash.dulvo.example/files/x.bin", "x.bin"},
      {"/home/user/Downloads/", "https://dash.dulvo.example/files/x.bin?v=2#top", "x.bin"},
      // The segment is taken as written: escapes stay escaped.
      {"", "https://dash.dulvo.example/files/Q3%20report.pdf", "Q3%20report.pdf"},
      {"", "https://dash.dulvo.example/files/", ""},
      {"", "https://dash.dulvo.example", ""},
      {"", "data:text/plain,hello", "download"},
      {"", "blob:https://dash.dulvo.example/5c1f", "download"},
      {"", "custom://host", "download"},
      // A proposed name that is not UTF-8 is passed over for the URL's.
      {"/home/user/Downloads/\xff\xfe.bin", "https://dash.dulvo.example/a/b.txt", "b.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(raw_download_name(fs::path(c.proposed), parsed(c.url)), c.raw) << c.proposed << " / " << c.url;
  }
}

// ---- numbering ----

TEST(NumberedDownloadName, PutsTheNumberBeforeTheLastSuffix) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"report.pdf", "report (1).pdf"},
      {"archive.tar.gz", "archive.tar (1).gz"},
      {"README", "README (1)"},
      {".bashrc", ".bashrc (1)"},
      {".config.json", ".config (1).json"},
      {"notes.", "notes (1)."},
      {"a..b", "a. (1).b"},
      {" spaced.txt", " spaced (1).txt"},
      {"تقرير.pdf", "تقرير (1).pdf"},
  };
  for (const auto& [name, first] : cases) EXPECT_EQ(numbered_download_name(name, 1), first) << name;
  EXPECT_EQ(numbered_download_name("report.pdf", 999), "report (999).pdf");
}

TEST_F(DownloadsFolder, UsesThePlainNameWhileItIsFree) {
  EXPECT_EQ(choose_download_path(kDownloads, "report.pdf", exists()), kDownloads / "report.pdf");
  EXPECT_EQ(questions_, 1u);
}

TEST_F(DownloadsFolder, NumbersAClashWithTheFirstFreeNumber) {
  take("report.pdf");
  EXPECT_EQ(choose_download_path(kDownloads, "report.pdf", exists()), kDownloads / "report (1).pdf");
  take("report (1).pdf");
  EXPECT_EQ(choose_download_path(kDownloads, "report.pdf", exists()), kDownloads / "report (2).pdf");
  take("report (3).pdf");
  EXPECT_EQ(choose_download_path(kDownloads, "report.pdf", exists()), kDownloads / "report (2).pdf");
}

TEST_F(DownloadsFolder, GivesNothingWhenAll999AreTaken) {
  take_numbered("report.pdf", 998);
  EXPECT_EQ(choose_download_path(kDownloads, "report.pdf", exists()), kDownloads / "report (999).pdf");

  take("report (999).pdf");
  questions_ = 0;
  // A taken name is never handed to the web view, which would delete what stands there.
  EXPECT_EQ(choose_download_path(kDownloads, "report.pdf", exists()), std::nullopt);
  EXPECT_EQ(questions_, 1000u) << "the plain name and 999 numbered ones, and no more";
}

// ---- the whole choice ----

TEST_F(DownloadsFolder, ChoosesACleanUniqueDestination) {
  take("download");
  take("archive.tar.gz");
  struct Case {
    std::string_view proposed;
    std::string_view url;
    fs::path expected;
  };
  const Case cases[] = {
      {"/tmp/q1:draft?\x02.txt", "https://dash.dulvo.example/f", kDownloads / "q1_draft__.txt"},
      {"/tmp/   ", "https://dash.dulvo.example/f", kDownloads / "download (1)"},
      {"/tmp/ leading.txt", "https://dash.dulvo.example/f", kDownloads / " leading.txt"},
      {"", "data:application/pdf;base64,JVBERi0=", kDownloads / "download (1)"},
      {"/tmp/archive.tar.gz", "https://dash.dulvo.example/f", kDownloads / "archive.tar (1).gz"},
      {"", "https://dash.dulvo.example/exports/", kDownloads / "download (1)"},
      {"", "https://dash.dulvo.example/exports/sheet.csv", kDownloads / "sheet.csv"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(destination(c.proposed, c.url), c.expected) << c.proposed << " / " << c.url;
}

TEST_F(DownloadsFolder, NoSuggestedNamePlacesAFileOutsideTheFolder) {
  struct Case {
    std::string_view proposed;
    std::string_view url;
  };
  const Case cases[] = {
      {"/tmp/..", "https://dash.dulvo.example/f"},
      {"/tmp/.", "https://dash.dulvo.example/f"},
      {"/tmp/..\\..\\.profile", "https://dash.dulvo.example/f"},
      {"", "https://dash.dulvo.example/..%2F..%2F.ssh%2Fauthorized_keys"},
      {"", "https://dash.dulvo.example/%2e%2e/%2E%2E"},
      {"", "custom://host/a/..%2f"},
      {"", "https://dash.dulvo.example/a\\..\\..\\b"},
  };
  for (const bool everything_taken : {false, true}) {
    for (const auto& c : cases) {
      const std::optional<fs::path> found = download_destination(
          kDownloads, fs::path(c.proposed), parsed(c.url), [&](const fs::path&) { return everything_taken; });
      ASSERT_EQ(found.has_value(), !everything_taken) << c.proposed << " / " << c.url;
      if (!found) continue;
      const fs::path& chosen = *found;
      const std::string name = chosen.filename().string();
      EXPECT_EQ(chosen.parent_path(), kDownloads) << c.proposed << " / " << c.url;
      EXPECT_EQ(name.find('/'), std::string::npos) << chosen;
      EXPECT_NE(name, ".") << chosen;
      EXPECT_NE(name, "..") << chosen;
      EXPECT_EQ(chosen.lexically_normal().parent_path(), kDownloads) << chosen;
    }
  }
}

// ---- finished downloads ----

TEST(DownloadToReveal, RevealsOnlySuccessesPreferringTheReportedPath) {
  const fs::path reported = "/home/user/Downloads/a (1).pdf";
  const fs::path recorded = "/home/user/Downloads/a.pdf";
  EXPECT_EQ(download_to_reveal(true, reported, recorded), reported);
  EXPECT_EQ(download_to_reveal(true, std::nullopt, recorded), recorded);
  EXPECT_EQ(download_to_reveal(true, std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(download_to_reveal(false, reported, recorded), std::nullopt);
  EXPECT_EQ(download_to_reveal(false, std::nullopt, recorded), std::nullopt);
}

}  // namespace
}  // namespace dulvo::policy
