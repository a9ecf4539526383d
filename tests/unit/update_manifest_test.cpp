/*
 * Table-driven tests for the update logic: parsing version text and ordering versions to decide
 * whether an offer is newer, parsing RFC 3339 timestamps, reading manifests, choosing a package
 * entry for a package kind, and classifying package bytes. choose_package takes the result of
 * read_manifest, so its tests read a manifest first. Each failing row streams its input into the
 * failure message.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "context/semver.h"
#include "update/logic/manifest.h"
#include "update/logic/package.h"
#include "update/logic/rfc3339.h"
#include "update/logic/version_order.h"

namespace dulvo::update {
namespace {

// A failed parse is recorded with its text, and a default SemVer is returned so the table loop
// goes on instead of dereferencing a failed result.
context::SemVer v(const char* text) {
  auto parsed = parse_version_text(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? *parsed : context::SemVer{};
}

// Against 0.1.6, a pre-release of the same core is lower, but any build suffix ranks above the
// bare version, so "0.1.6+2" is offered while "0.1.5+99" is not. Parts compare numerically, and
// leading lower-case v's are stripped, so "vvv0.1.6" equals the running version.
TEST(UpdateVersionOrder, OfferedOnlyWhenStrictlyHigher) {
  struct Case {
    const char* offered;
    bool newer;
  } cases[] = {
      {"0.1.6", false},         {"0.1.6-rc.1", false}, {"0.1.7-rc.1", true}, {"0.1.6+2", true},
      {"0.1.5", false},         {"0.1.5+99", false},   {"0.2.0", true},      {"1.0.0", true},
      {"0.1.10", true},         {"0.0.99", false},     {"v0.1.7", true},     {"vvv0.1.6", false},
      {"0.1.6-alpha+1", false},
  };
  const auto running = v("0.1.6");
  for (const auto& c : cases) EXPECT_EQ(is_newer(v(c.offered), running), c.newer) << c.offered;
}

// Build identifiers take part in the order: numeric ones compare as numbers (+2 below +10), a
// longer list with the same start ranks higher (+10 below +10.a), and numeric ones sit below
// alphanumeric ones (+10.a below +a).
TEST(UpdateVersionOrder, PreReleaseAndBuildIdentifiers) {
  // Each version ranks strictly above the one before it.
  const char* ladder[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                          "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0-rc.1+1",
                          "1.0.0",        "1.0.0+1",       "1.0.0+2",          "1.0.0+10",
                          "1.0.0+10.a",   "1.0.0+a",       "1.0.0+b",          "1.0.1"};
  // Both directions are checked, so an order that calls each of a pair newer also fails.
  for (std::size_t i = 1; i < std::size(ladder); ++i) {
    EXPECT_TRUE(is_newer(v(ladder[i]), v(ladder[i - 1]))) << ladder[i] << " > " << ladder[i - 1];
    EXPECT_FALSE(is_newer(v(ladder[i - 1]), v(ladder[i]))) << ladder[i - 1] << " < " << ladder[i];
  }
  // compare_update_order gives a std::strong_ordering, and identical versions with the same build
  // compare equal.
  EXPECT_EQ(compare_update_order(v("1.0.0+build.1"), v("1.0.0+build.1")), std::strong_ordering::equal);
}

// Only lower-case v prefixes are dropped; upper-case V, blanks, leading zeros, a missing patch,
// empty identifiers or empty parts between dots, and non-ASCII text are all rejected.
TEST(UpdateVersionText, LeadingLowerCaseVsOnly) {
  EXPECT_EQ(v("vv0.2.0").to_string(), "0.2.0");
  EXPECT_EQ(v("v1.2.3-rc.1+b.5").to_string(), "1.2.3-rc.1+b.5");
  for (const char* bad : {"V0.2.0", " 0.2.0", "v 0.2.0", "0.2.0 ", "v", "", "01.2.0", "1.2", "1.2.3-01",
                          "1.2.3-", "1.2.3+", "1.2.3-a..b", "1.2.3-é"}) {
    EXPECT_FALSE(parse_version_text(bad).ok()) << bad;
  }
}

// Dates follow the calendar: 2024 and 2000 are leap years, 2023 and 1900 are not, and April has 30
// days. Second 60 passes and 61 fails, T and Z may be lower case, the offset needs a colon and an
// hour below 24, and a fraction needs at least one digit.
TEST(UpdateRfc3339, AcceptsSection56Forms) {
  for (const char* good : {"2024-01-31T12:00:00Z", "2024-02-29T23:59:60z", "2023-12-31t00:00:00.123456+05:30",
                           "2020-06-01T10:20:30-00:00", "2000-02-29T00:00:00.0Z"}) {
    EXPECT_TRUE(parse_rfc3339(good).ok()) << good;
  }
  for (const char* bad :
       {"2024-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "2024-04-31T00:00:00Z", "2024-01-01 00:00:00Z",
        "2024-01-01T24:00:00Z", "2024-01-01T00:60:00Z", "2024-01-01T00:00:61Z", "2024-01-01T00:00:00",
        "2024-01-01T00:00:00.Z", "2024-01-01T00:00:00+0530", "2024-01-01T00:00:00+24:00",
        "2024-1-01T00:00:00Z", "2024-01-01", "2024-01-01T00:00:00Z ", "1900-02-29T00:00:00Z"}) {
    EXPECT_FALSE(parse_rfc3339(bad).ok()) << bad;
  }
  // -01:30 gives -(60 + 30) = -90 minutes, and the fraction is kept as the digit text after the
  // dot.
  auto t = parse_rfc3339("2023-12-31T01:02:03.5-01:30");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->offset_minutes, -90);
  EXPECT_EQ(t->fraction, "5");
}

struct ManifestCase {
  const char* name;
  std::string body;
  bool valid;
};

// The whole document is validated, not just the part a later choice would use, so a bad url beside
// platforms or a bad entry for another operating system still rejects it. The version goes under
// "version" or "name" but not both, null platforms counts as absent, entries may be two-element
// arrays, unknown keys are ignored, and duplicate keys take their last value. A six-element array
// is read by position as version, notes, pub_date, platforms, url and signature.
TEST(UpdateManifest, AcceptsAndRejects) {
  const std::string entry = R"({"url":"https://h.example/a.AppImage","signature":"c2ln"})";
  const ManifestCase cases[] = {
      {"flat", R"({"version":"0.2.0","url":"https://h.example/p","signature":"c2ln"})", true},
      {"flat under name", R"({"name":"0.2.0","url":"https://h.example/p","signature":"c2ln"})", true},
      {"name and version",
       R"({"name":"0.2.0","version":"0.2.0","url":"https://h.example/p","signature":"s"})", false},
      {"flat without url", R"({"version":"0.2.0","signature":"c2ln"})", false},
      {"flat with null url", R"({"version":"0.2.0","url":null,"signature":"c2ln"})", false},
      {"flat without signature", R"({"version":"0.2.0","url":"https://h.example/p"})", false},
      {"platforms", R"({"version":"0.2.0","platforms":{"linux-x86_64":)" + entry + "}}", true},
      {"platforms null, flat", R"({"version":"0.2.0","platforms":null,"url":"https://h/p","signature":"s"})",
       true},
      {"empty platforms", R"({"version":"0.2.0","platforms":{}})", true},
      {"platforms not an object", R"({"version":"0.2.0","platforms":[]})", false},
      {"bad url beside platforms", R"({"version":"0.2.0","platforms":{},"url":"not a url"})", false},
      {"url of wrong type beside platforms", R"({"version":"0.2.0","platforms":{},"url":5})", false},
      {"signature of wrong type", R"({"version":"0.2.0","platforms":{},"signature":true})", false},
      {"other OS entry with bad url",
       R"({"version":"0.2.0","platforms":{"linux-x86_64":)" + entry +
           R"(,"darwin-aarch64":{"url":"::","signature":"s"}}})",
       false},
      {"entry without signature", R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://h/p"}}})",
       false},
      {"entry null", R"({"version":"0.2.0","platforms":{"windows-x86_64":null}})", false},
      {"entry as array of two", R"({"version":"0.2.0","platforms":{"linux-x86_64":["https://h/p","s"]}})",
       true},
      {"entry as array of three", R"({"version":"0.2.0","platforms":{"linux-x86_64":["https://h/p","s",1]}})",
       false},
      {"entry with extra keys",
       R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://h/p","signature":"s","x":[1]}}})",
       true},
      {"extra top-level keys", R"({"version":"0.2.0","url":"https://h/p","signature":"s","x":{"y":null}})",
       true},
      {"null pub_date", R"({"version":"0.2.0","pub_date":null,"url":"https://h/p","signature":"s"})", true},
      {"good pub_date",
       R"({"version":"0.2.0","pub_date":"2024-05-01T10:00:00Z","url":"https://h/p","signature":"s"})", true},
      {"month 13",
       R"({"version":"0.2.0","pub_date":"2024-13-01T10:00:00Z","url":"https://h/p","signature":"s"})", false},
      {"pub_date a number", R"({"version":"0.2.0","pub_date":1,"url":"https://h/p","signature":"s"})", false},
      {"notes null", R"({"version":"0.2.0","notes":null,"url":"https://h/p","signature":"s"})", true},
      {"notes a number", R"({"version":"0.2.0","notes":1,"url":"https://h/p","signature":"s"})", false},
      {"no version", R"({"url":"https://h/p","signature":"s"})", false},
      {"null version", R"({"version":null,"url":"https://h/p","signature":"s"})", false},
      {"numeric version", R"({"version":1,"url":"https://h/p","signature":"s"})", false},
      {"capital V", R"({"version":"V0.2.0","url":"https://h/p","signature":"s"})", false},
      {"leading blank", R"({"version":" 0.2.0","url":"https://h/p","signature":"s"})", false},
      {"duplicate key, last valid",
       R"({"version":"nope","version":"0.2.0","url":"https://h/p","signature":"s"})", true},
      {"duplicate key, last invalid",
       R"({"version":"0.2.0","version":"x","url":"https://h/p","signature":"s"})", false},
      {"array of six", R"(["0.2.0",null,null,null,"https://h/p","s"])", true},
      {"array of six with platforms",
       R"(["v0.2.0","n","2024-05-01T10:00:00Z",{"linux-x86_64":["https://h/p","s"]},null,null])", true},
      {"array of five", R"(["0.2.0",null,null,"https://h/p","s"])", false},
      {"array without url", R"(["0.2.0",null,null,null,null,"s"])", false},
      {"not JSON", "version: 0.2.0", false},
      {"trailing garbage", R"({"version":"0.2.0","url":"https://h/p","signature":"s"} x)", false},
      {"a string", R"("0.2.0")", false},
      {"invalid UTF-8",
       "{\"version\":\"0.2.0\",\"notes\":\"\xff\",\"url\":\"https://h/p\",\"signature\":\"s\"}", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    auto m = read_manifest(c.body);
    // error() is read only when ok() is false.
    EXPECT_EQ(m.ok(), c.valid) << c.name << (m.ok() ? "" : ": " + m.error());
  }
}

// The later url and signature win, both in the chosen package and in the kept JSON document.
TEST(UpdateManifest, DuplicateKeysCountWithTheirLastValue) {
  auto m = read_manifest(
      R"({"version":"0.2.0","url":"https://a.example/1","signature":"s1","url":"https://b.example/2","signature":"s2"})");
  ASSERT_TRUE(m.ok()) << m.error();
  auto chosen = choose_package(*m, PackageKind::AppImage);
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(chosen->url.href(), "https://b.example/2");
  EXPECT_EQ(chosen->signature, "s2");
  EXPECT_EQ(m->document["url"], "https://b.example/2");
}

// The version is stored normalised, without its v prefixes, and +02:00 becomes an offset of 120
// minutes.
TEST(UpdateManifest, KeepsNormalisedVersionNotesAndDate) {
  auto m = read_manifest(R"({"version":"vv1.2.3-rc.1+7","notes":"n","pub_date":"2024-05-01T10:00:00+02:00",
                             "url":"https://h/p","signature":"s"})");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->version.to_string(), "1.2.3-rc.1+7");
  EXPECT_EQ(m->notes, "n");
  ASSERT_TRUE(m->pub_date.has_value());
  EXPECT_EQ(m->pub_date->offset_minutes, 120);
}

// A "linux-x86_64-<kind>" key wins over the plain "linux-x86_64" key, which is the fallback for
// every kind, and Other uses only the plain key. Matching is case-sensitive. When a platforms
// object is present, the top-level url is not used, so no matching key means failure.
TEST(UpdatePackageChoice, KeysPerKind) {
  const std::string a = R"({"url":"https://h/appimage","signature":"a"})";
  const std::string d = R"({"url":"https://h/deb","signature":"d"})";
  const std::string r = R"({"url":"https://h/rpm","signature":"r"})";
  const std::string f = R"({"url":"https://h/fallback","signature":"f"})";
  struct Case {
    std::string platforms;
    PackageKind kind;
    std::optional<std::string> url;
  } cases[] = {
      {R"({"linux-x86_64":)" + f + "}", PackageKind::AppImage, "https://h/fallback"},
      {R"({"linux-x86_64":)" + f + R"(,"linux-x86_64-appimage":)" + a + "}", PackageKind::AppImage,
       "https://h/appimage"},
      {R"({"linux-x86_64-appimage":)" + a + R"(,"linux-x86_64-deb":)" + d + "}", PackageKind::Deb,
       "https://h/deb"},
      {R"({"linux-x86_64-appimage":)" + a + "}", PackageKind::Deb, std::nullopt},
      {R"({"linux-x86_64-rpm":)" + r + R"(,"linux-x86_64":)" + f + "}", PackageKind::Rpm, "https://h/rpm"},
      {R"({"linux-x86_64-deb":)" + d + R"(,"linux-x86_64":)" + f + "}", PackageKind::Rpm,
       "https://h/fallback"},
      {R"({"linux-x86_64-appimage":)" + a + R"(,"linux-x86_64":)" + f + "}", PackageKind::Other,
       "https://h/fallback"},
      {R"({"Linux-x86_64":)" + f + R"(,"linux-x86_64-AppImage":)" + a + "}", PackageKind::AppImage,
       std::nullopt},
      {R"({"linux-aarch64":)" + f + "}", PackageKind::AppImage, std::nullopt},
      {"{}", PackageKind::AppImage, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each body also has a top-level url, so falling back to it would show as a wrong url or an
    // unexpected success.
    auto m = read_manifest(R"({"version":"0.2.0","url":"https://h/top","signature":"t","platforms":)" +
                           c.platforms + "}");
    ASSERT_TRUE(m.ok()) << c.platforms << ": " << m.error();
    auto chosen = choose_package(*m, c.kind);
    EXPECT_EQ(chosen.ok(), c.url.has_value()) << c.platforms;
    // The url is compared only when success was both expected and returned; an ok() mismatch is
    // already reported above.
    if (chosen.ok() && c.url) {
      EXPECT_EQ(chosen->url.href(), *c.url) << c.platforms;
    }
  }
  // Without platforms, the top-level url and signature serve even the Deb kind.
  auto flat = read_manifest(R"({"version":"0.2.0","url":"https://h/top","signature":"t"})");
  ASSERT_TRUE(flat.ok());
  auto chosen = choose_package(*flat, PackageKind::Deb);
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(chosen->url.href(), "https://h/top");
  EXPECT_EQ(chosen->signature, "t");
}

// Only leading bytes are examined. A cut-short prefix or empty input is Unknown, and "!<arch>"
// input is Deb only when debian-binary follows. The Rpm start needs 97 bytes in all, so 4 plus 92
// bytes gives Unknown.
TEST(UpdatePackageBytes, Classification) {
  struct Case {
    std::string bytes;
    PackageBytes kind;
  } cases[] = {
      {std::string("\x7f"
                   "ELF\x02\x01\x01",
                   7),
       PackageBytes::Elf},
      {std::string("\x1f\x8b\x08\x00", 4), PackageBytes::Gzip},
      {"!<arch>\ndebian-binary   1342943816  0     0     100644  4         `\n2.0\n", PackageBytes::Deb},
      {"!<arch>\ncontrol.tar.gz  ", PackageBytes::Unknown},
      {std::string("\xed\xab\xee\xdb", 4) + std::string(93, 'x'), PackageBytes::Rpm},
      {std::string("\xed\xab\xee\xdb", 4) + std::string(92, 'x'), PackageBytes::Unknown},
      {"#!/bin/sh\n", PackageBytes::Unknown},
      {"\x7f"
       "EL",
       PackageBytes::Unknown},
      {"", PackageBytes::Unknown},
  };
  for (const auto& c : cases) {
    // classify_package takes a span of unsigned bytes, so the string's storage is viewed, not
    // copied.
    const auto* p = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
    EXPECT_EQ(classify_package({p, c.bytes.size()}), c.kind) << c.bytes;
  }
  // Names match exactly and in lower case; anything else, "AppImage" included, maps to Other.
  EXPECT_EQ(package_kind_from_name("appimage"), PackageKind::AppImage);
  EXPECT_EQ(package_kind_from_name("deb"), PackageKind::Deb);
  EXPECT_EQ(package_kind_from_name("rpm"), PackageKind::Rpm);
  EXPECT_EQ(package_kind_from_name("AppImage"), PackageKind::Other);
}

}  // namespace
}  // namespace dulvo::update
