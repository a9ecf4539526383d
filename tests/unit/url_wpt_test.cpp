// Conformance of the URL library with the web-platform tests' data files: every case of
// urltestdata.json, toascii.json and percent-encoding.json (UTF-8 results), read from the folder
// named by DULVO_WPT_DIR (default: ../shared/testdata/wpt beside the repository).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"
#include "url/url_internal.h"

// GCC's optimizer reports a possible null dereference inside nlohmann's header (not in our code).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <nlohmann/json.hpp>
#pragma GCC diagnostic pop

namespace {

namespace fs = std::filesystem;
using dulvo::url::Url;
using nlohmann::json;

// Cases that cannot pass here, each with its reason. The tests expect exactly these to fail: a
// case that starts failing, or a gap that starts passing, fails the test. `name` is the case's
// input, for urltestdata.json followed by " against <base>" or " without base".
struct KnownGap {
  std::string_view file;
  std::string_view name;
  std::string_view reason;
};
const std::vector<KnownGap>& known_gaps() {
  // ICU 72 carries the UTS #46 mapping table of Unicode 15.0. The data follows the table of
  // Unicode 15.1 and later, which no longer inherits IDNA2008's disallowed code points and maps
  // U+1E9E to U+00DF instead of "ss".
  static constexpr std::string_view kIcuUnicode15 =
      "ICU 72 has the Unicode 15.0 IDNA mapping table; the case needs Unicode 15.1 or later";
  static const std::vector<KnownGap> gaps = {
      {"toascii.json", "look\u180Eout.net", kIcuUnicode15},  // U+180E: disallowed, now ignored
      {"toascii.json", "look\u206Bout.net", kIcuUnicode15},  // U+206B: disallowed, now ignored
      {"toascii.json", "\u04C0.com", kIcuUnicode15},         // disallowed, now mapped to U+04CF
      {"toascii.json", "\U0002F868.com", kIcuUnicode15},     // disallowed, now mapped to U+36FC
      {"toascii.json", "\u2183.com", kIcuUnicode15},         // disallowed, now mapped to U+2184
      {"toascii.json", "\u1E9E.com", kIcuUnicode15},         // mapped to "ss", now to U+00DF
      {"toascii.json", "\u1E9E.foo.com", kIcuUnicode15},     // the same
  };
  return gaps;
}

fs::path data_dir() {
  if (const char* dir = std::getenv("DULVO_WPT_DIR"); dir != nullptr && *dir != '\0') return dir;
  return fs::path(DULVO_SOURCE_ROOT) / ".." / "shared" / "testdata" / "wpt";
}

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

struct DataFile {
  std::optional<json> cases;  // the parsed file, when it could be read
  bool folder_missing = false;
  std::string problem;
};

DataFile load(const std::string& name) {
  DataFile out;
  const fs::path dir = data_dir();
  if (!fs::is_directory(dir)) {
    out.folder_missing = true;
    out.problem = "web-platform test data not found at " + dir.string() + " (set DULVO_WPT_DIR)";
    return out;
  }
  std::ifstream in(dir / name, std::ios::binary);
  if (!in) {
    out.problem = "cannot read " + (dir / name).string();
    return out;
  }
  try {
    out.cases = json::parse(in);
  } catch (const json::exception& e) {
    out.problem = name + ": " + e.what();
  }
  return out;
}

// Pass/fail bookkeeping for one data file; a case fails with a text saying what differed.
class Tally {
 public:
  explicit Tally(std::string file) : file_(std::move(file)) {}

  void record(const std::string& input, const std::string& mismatch) {
    if (mismatch.empty()) {
      ++passed_;
      passed_inputs_.insert(input);
    } else {
      failures_.push_back({input, mismatch});
    }
  }

  // Prints the file's closing line and checks the failures against the known gaps.
  void finish() const {
    std::set<std::string> expected;
    for (const KnownGap& gap : known_gaps()) {
      if (gap.file == file_) expected.insert(std::string(gap.name));
    }
    for (const auto& [input, mismatch] : failures_) {
      if (expected.count(input) == 0) {
        ADD_FAILURE() << file_ << ": " << input << ": " << mismatch;
        continue;
      }
      for (const KnownGap& gap : known_gaps()) {
        if (gap.file == file_ && gap.name == input)
          std::cout << "known gap: " << input << " (" << gap.reason << ")\n";
      }
    }
    for (const std::string& input : expected) {
      if (passed_inputs_.count(input) != 0) {
        ADD_FAILURE() << file_ << ": known gap " << input << " passes now; take it out of the table";
      }
    }
    std::cout << file_ << "\n" << passed_ << " passed, " << failures_.size() << " failed" << std::endl;
  }

 private:
  std::string file_;
  size_t passed_ = 0;
  std::set<std::string> passed_inputs_;
  std::vector<std::pair<std::string, std::string>> failures_;
};

// Collects "name: got X, want Y" texts.
class Mismatches {
 public:
  void check(std::string_view what, const std::string& got, const std::string& want) {
    if (got != want) out_ << what << ": got \"" << got << "\", want \"" << want << "\"; ";
  }
  void note(std::string_view text) { out_ << text << "; "; }
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

#define DULVO_LOAD_WPT_FILE(var, name)    \
  const DataFile var = load(name);        \
  if (!var.cases) {                       \
    if (var.folder_missing && !in_ci()) { \
      GTEST_SKIP() << var.problem;        \
    }                                     \
    FAIL() << var.problem;                \
  }

std::string urltestdata_case(const json& c) {
  const std::string input = c.at("input").get<std::string>();
  const bool expect_failure = c.value("failure", false);
  Mismatches m;

  std::optional<Url> base;
  if (!c.at("base").is_null()) {
    auto parsed_base = dulvo::url::parse(c.at("base").get<std::string>());
    if (!parsed_base) {
      // The API fails when the base does not parse.
      if (!expect_failure) m.note("base failed to parse");
      return m.text();
    }
    base = std::move(parsed_base.value());
  }

  auto result = dulvo::url::parse(input, base ? &*base : nullptr);
  if (expect_failure) {
    if (result) m.note("parsed to \"" + result->href() + "\", want failure");
    if (!base) {
      // Also refused as a base and by the href setter, which then leaves the URL alone.
      Url blank = dulvo::url::parse("about:blank").value();
      if (blank.set_href(input)) m.note("href setter accepted it");
      m.check("href after refused set_href", blank.href(), "about:blank");
    }
    return m.text();
  }
  if (!result) {
    m.note("failed (" + result.error() + "), want \"" + c.value("href", "") + "\"");
    return m.text();
  }
  const Url& url = *result;
  m.check("href", url.href(), c.at("href").get<std::string>());
  m.check("protocol", url.protocol(), c.at("protocol").get<std::string>());
  m.check("username", url.username, c.at("username").get<std::string>());
  m.check("password", url.password, c.at("password").get<std::string>());
  m.check("host", url.host_port(), c.at("host").get<std::string>());
  m.check("hostname", url.hostname(), c.at("hostname").get<std::string>());
  m.check("port", url.port_text(), c.at("port").get<std::string>());
  m.check("pathname", url.pathname(), c.at("pathname").get<std::string>());
  m.check("search", url.search(), c.at("search").get<std::string>());
  m.check("hash", url.hash(), c.at("hash").get<std::string>());
  if (c.contains("origin")) m.check("origin", url.origin().serialize(), c.at("origin").get<std::string>());
  if (c.contains("searchParams")) {
    m.check("searchParams", dulvo::url::form_urlencoded_serialize(dulvo::url::query_params(url)),
            c.at("searchParams").get<std::string>());
  }
  // The serialization reads back as itself.
  auto again = dulvo::url::parse(url.href());
  if (!again) {
    m.note("href does not parse again");
  } else {
    m.check("href parsed again", again->href(), url.href());
  }
  return m.text();
}

TEST(UrlWpt, UrlTestData) {
  DULVO_LOAD_WPT_FILE(data, "urltestdata.json");
  Tally tally("urltestdata.json");
  for (const json& c : *data.cases) {
    if (!c.is_object()) continue;  // comments
    std::string name = "<";
    name.append(c.at("input").get<std::string>());
    if (c.at("base").is_null()) {
      name.append("> without base");
    } else {
      name.append("> against <").append(c.at("base").get<std::string>()).append(">");
    }
    tally.record(name, urltestdata_case(c));
  }
  tally.finish();
}

std::string toascii_case(const json& c) {
  const std::string input = c.at("input").get<std::string>();
  const std::optional<std::string> output =
      c.at("output").is_null() ? std::nullopt : std::optional(c.at("output").get<std::string>());
  Mismatches m;

  auto url = dulvo::url::parse("https://" + input + "/x");
  if (output) {
    if (!url) {
      m.note("URL failed (" + url.error() + ")");
    } else {
      m.check("host", url->host_port(), *output);
      m.check("hostname", url->hostname(), *output);
      m.check("pathname", url->pathname(), "/x");
      m.check("href", url->href(), "https://" + *output + "/x");
    }
  } else if (url) {
    m.note("URL parsed to \"" + url->href() + "\", want failure");
  }

  // The setters leave the host alone when the input is refused.
  Url by_host = dulvo::url::parse("https://x/x").value();
  by_host.set_host(input);
  m.check("host setter", by_host.host_port(), output.value_or("x"));
  Url by_hostname = dulvo::url::parse("https://x/x").value();
  by_hostname.set_hostname(input);
  m.check("hostname setter", by_hostname.hostname(), output.value_or("x"));
  return m.text();
}

TEST(UrlWpt, ToAscii) {
  DULVO_LOAD_WPT_FILE(data, "toascii.json");
  Tally tally("toascii.json");
  for (const json& c : *data.cases) {
    if (!c.is_object()) continue;
    tally.record(c.at("input").get<std::string>(), toascii_case(c));
  }
  tally.finish();
}

std::string percent_encoding_case(const json& c) {
  const std::string input = c.at("input").get<std::string>();
  const std::string want = c.at("output").at("utf-8").get<std::string>();
  Mismatches m;
  auto url = dulvo::url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
  if (!url) {
    m.note("URL failed (" + url.error() + ")");
  } else {
    m.check("query", url->search(), "?" + want);
    m.check("fragment", url->hash(), "#" + want);
  }
  return m.text();
}

TEST(UrlWpt, PercentEncoding) {
  DULVO_LOAD_WPT_FILE(data, "percent-encoding.json");
  Tally tally("percent-encoding.json");
  for (const json& c : *data.cases) {
    if (!c.is_object()) continue;
    tally.record(c.at("input").get<std::string>(), percent_encoding_case(c));
  }
  tally.finish();
}

// The parser lowercases an ASCII domain without asking ICU. For the ASCII domains of the data
// without "xn--" labels, ICU's ToASCII with the same options must agree with that.
TEST(UrlWpt, AsciiDomainsNeedNoIcu) {
  DULVO_LOAD_WPT_FILE(urls, "urltestdata.json");
  DULVO_LOAD_WPT_FILE(hosts, "toascii.json");
  std::set<std::string> domains;
  auto consider = [&](const std::string& domain) {
    if (domain.empty() || !dulvo::url::detail::is_ascii(domain)) return;
    std::string lower = domain;
    for (char& ch : lower) ch = dulvo::url::detail::ascii_lower(ch);
    if (lower.rfind("xn--", 0) == 0 || lower.find(".xn--") != std::string::npos) return;
    domains.insert(domain);
  };
  for (const json& c : *hosts.cases) {
    if (c.is_object()) consider(c.at("input").get<std::string>());
  }
  for (const json& c : *urls.cases) {
    if (!c.is_object() || c.value("failure", false)) continue;
    std::string scheme = c.at("protocol").get<std::string>();
    scheme.pop_back();  // the ":"
    const std::string hostname = c.at("hostname").get<std::string>();
    if (!dulvo::url::is_special_scheme(scheme) || hostname.empty() || hostname.front() == '[') continue;
    consider(hostname);
    std::string upper = hostname;
    for (char& ch : upper) ch = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
    consider(upper);
  }
  ASSERT_FALSE(domains.empty());
  size_t compared = 0;
  for (const std::string& domain : domains) {
    std::string fast;
    const bool fast_ok = dulvo::url::detail::domain_parse(domain, false, fast) == nullptr;
    std::string icu;
    if (dulvo::url::detail::unicode_to_ascii(domain, false, icu) != nullptr) {
      // ICU refuses only what the forbidden-code-point check refuses as well.
      EXPECT_FALSE(fast_ok) << domain;
      continue;
    }
    ++compared;
    if (fast_ok) {
      EXPECT_EQ(fast, icu) << domain;
    }
  }
  std::cout << compared << " ASCII domains compared with ICU" << std::endl;
}

}  // namespace
