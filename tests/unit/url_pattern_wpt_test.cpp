// The web-platform tests' URL pattern data, run through the same steps as their harness: construct,
// compare the component pattern strings, then test() and exec() with each case's inputs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "url/url.h"
#include "url/url_pattern.h"

namespace {

using dulvo::url::UrlPattern;
using dulvo::url::UrlPatternComponentResult;
using dulvo::url::UrlPatternInit;
using dulvo::url::UrlPatternOptions;
using dulvo::url::UrlPatternResult;
using nlohmann::json;

// Calls the JavaScript API allows but ours cannot even express: an init carries its base URL
// inside, and options are never a base. The harness expects a TypeError from each; here the
// compiler refuses them, which these checks keep true.
template <typename... Args>
concept CanCreate = requires(Args... args) {
  UrlPattern::create(args...);
};
template <typename... Args>
concept CanTest = requires(const UrlPattern& p, Args... args) {
  p.test(args...);
};
static_assert(!CanCreate<UrlPatternInit, std::string_view>);
static_assert(!CanCreate<std::string_view, UrlPatternOptions, std::string_view>);
static_assert(!CanTest<UrlPatternInit, std::string_view>);

// Cases expected to fail, with the reason. The test fails when one of them passes, too, so the
// table stays exact. None at present: the "v"-flag set cases pass through the rewrite for ICU.
struct KnownGap {
  std::string_view name;
  std::string_view reason;
};
const std::vector<KnownGap> kKnownGaps = {};

constexpr std::string_view kComponents[] = {"protocol", "username", "password", "hostname",
                                            "port",     "pathname", "search",   "hash"};

std::filesystem::path wpt_dir() {
  if (const char* dir = std::getenv("DULVO_WPT_DIR"); dir != nullptr && *dir != '\0') return dir;
  return std::filesystem::path(DULVO_SOURCE_ROOT) / ".." / "shared" / "testdata" / "wpt";
}

// The data holds lone surrogates ("\uD83D " ...), which JavaScript strings can carry but a
// USVString, like our UTF-8, cannot: WebIDL turns each into U+FFFD, and so does this, on the
// JSON text before parsing (nlohmann refuses lone surrogates).
std::string replace_lone_surrogate_escapes(const std::string& text) {
  const auto escape_at = [&](std::size_t i, unsigned& value) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    value = static_cast<unsigned>(std::stoul(text.substr(i + 2, 4), nullptr, 16));
    return true;
  };
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      out.push_back(c);
      continue;
    }
    if (c == '"') {
      in_string = false;
      out.push_back(c);
      continue;
    }
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    unsigned value = 0;
    if (!escape_at(i, value)) {  // any other escape: copy it whole
      out.append(text, i, 2);
      ++i;
      continue;
    }
    unsigned trail = 0;
    if (value >= 0xD800 && value <= 0xDBFF && escape_at(i + 6, trail) && trail >= 0xDC00 && trail <= 0xDFFF) {
      out.append(text, i, 12);
      i += 11;
    } else if (value >= 0xD800 && value <= 0xDFFF) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out.append(text, i, 6);
      i += 5;
    }
  }
  return out;
}

std::optional<std::string>* init_member(UrlPatternInit& init, std::string_view key) {
  if (key == "protocol") return &init.protocol;
  if (key == "username") return &init.username;
  if (key == "password") return &init.password;
  if (key == "hostname") return &init.hostname;
  if (key == "port") return &init.port;
  if (key == "pathname") return &init.pathname;
  if (key == "search") return &init.search;
  if (key == "hash") return &init.hash;
  if (key == "baseURL") return &init.base_url;
  return nullptr;
}

// A dictionary converts to an init; members it does not know are ignored, as WebIDL does.
UrlPatternInit to_init(const json& object) {
  UrlPatternInit init;
  for (const auto& [key, value] : object.items()) {
    if (std::optional<std::string>* member = init_member(init, key); member != nullptr && value.is_string()) {
      *member = value.get<std::string>();
    }
  }
  return init;
}

UrlPatternOptions to_options(const json& object) {
  UrlPatternOptions options;
  options.ignore_case = object.value("ignoreCase", false);
  return options;
}

const std::string& pattern_component(const UrlPattern& pattern, std::string_view name) {
  if (name == "protocol") return pattern.protocol();
  if (name == "username") return pattern.username();
  if (name == "password") return pattern.password();
  if (name == "hostname") return pattern.hostname();
  if (name == "port") return pattern.port();
  if (name == "pathname") return pattern.pathname();
  if (name == "search") return pattern.search();
  return pattern.hash();
}

const UrlPatternComponentResult& result_component(const UrlPatternResult& result, std::string_view name) {
  if (name == "protocol") return result.protocol;
  if (name == "username") return result.username;
  if (name == "password") return result.password;
  if (name == "hostname") return result.hostname;
  if (name == "port") return result.port;
  if (name == "pathname") return result.pathname;
  if (name == "search") return result.search;
  return result.hash;
}

// The JavaScript URL getter of a component, as the harness reads it off a base URL.
std::string url_getter(const dulvo::url::Url& url, std::string_view name) {
  if (name == "protocol") return url.protocol();
  if (name == "hostname") return url.hostname();
  if (name == "port") return url.port_text();
  if (name == "pathname") return url.pathname();
  if (name == "search") return url.search();
  return url.hash();
}

// Outcome of one constructor call: a pattern, an error text, or "the API has no such call".
struct Constructed {
  std::optional<UrlPattern> pattern;
  std::string error;
  bool inexpressible = false;
};

Constructed construct(const json& args) {
  Constructed out;
  auto take = [&](dulvo::Result<UrlPattern> result) {
    if (result) {
      out.pattern.emplace(std::move(result.value()));
    } else {
      out.error = result.error();
    }
  };
  const auto is = [&](std::size_t i, json::value_t type) {
    return i < args.size() &&
           (args[i].type() == type || (type == json::value_t::object && args[i].is_object()));
  };
  const bool s0 = is(0, json::value_t::string), o0 = is(0, json::value_t::object);
  const bool s1 = is(1, json::value_t::string), o1 = is(1, json::value_t::object);
  const bool o2 = is(2, json::value_t::object);
  if (args.empty()) {
    take(UrlPattern::create(UrlPatternInit{}));
  } else if (args.size() == 1 && s0) {
    take(UrlPattern::create(args[0].get<std::string>(), std::nullopt));
  } else if (args.size() == 1 && o0) {
    take(UrlPattern::create(to_init(args[0])));
  } else if (args.size() == 2 && s0 && s1) {
    take(UrlPattern::create(args[0].get<std::string>(), args[1].get<std::string>()));
  } else if (args.size() == 2 && s0 && o1) {
    take(UrlPattern::create(args[0].get<std::string>(), std::nullopt, to_options(args[1])));
  } else if (args.size() == 2 && o0 && o1) {
    take(UrlPattern::create(to_init(args[0]), to_options(args[1])));
  } else if (args.size() == 3 && s0 && s1 && o2) {
    take(UrlPattern::create(args[0].get<std::string>(), args[1].get<std::string>(), to_options(args[2])));
  } else {
    out.inexpressible = true;
  }
  return out;
}

struct Matched {
  bool test = false;
  std::optional<UrlPatternResult> exec;
  bool inexpressible = false;
};

Matched run_inputs(const UrlPattern& pattern, const json& inputs) {
  Matched out;
  if (inputs.empty()) {
    out.test = pattern.test(UrlPatternInit{});
    out.exec = pattern.exec(UrlPatternInit{});
  } else if (inputs.size() == 1 && inputs[0].is_object()) {
    const UrlPatternInit init = to_init(inputs[0]);
    out.test = pattern.test(init);
    out.exec = pattern.exec(init);
  } else if (inputs.size() == 1 && inputs[0].is_string()) {
    const std::string input = inputs[0].get<std::string>();
    out.test = pattern.test(input);
    out.exec = pattern.exec(input);
  } else if (inputs.size() == 2 && inputs[0].is_string() && inputs[1].is_string()) {
    const std::string input = inputs[0].get<std::string>();
    const std::string base = inputs[1].get<std::string>();
    out.test = pattern.test(input, base);
    out.exec = pattern.exec(input, base);
  } else {
    out.inexpressible = true;
  }
  return out;
}

bool contains(const json& list, std::string_view name) {
  if (!list.is_array()) return false;
  for (const json& item : list) {
    if (item.is_string() && item.get<std::string>() == name) return true;
  }
  return false;
}

// The harness's expected pattern string for a component the case does not spell out.
std::string default_expected_component(const json& entry, std::string_view component) {
  const json& args = entry["pattern"];
  if (contains(entry.value("exactly_empty_components", json::array()), component)) return "";
  const bool object_input = !args.empty() && args[0].is_object();
  const std::string key(component);
  if (object_input && args[0].contains(key) && args[0][key].is_string() &&
      !args[0][key].get<std::string>().empty()) {
    return args[0][key].get<std::string>();
  }
  static const std::map<std::string_view, std::vector<std::string>> kEarlierComponents = {
      {"protocol", {}},
      {"hostname", {"protocol"}},
      {"port", {"protocol", "hostname"}},
      {"username", {}},
      {"password", {}},
      {"pathname", {"protocol", "hostname", "port"}},
      {"search", {"protocol", "hostname", "port", "pathname"}},
      {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
  };
  if (object_input) {
    for (const std::string& earlier : kEarlierComponents.at(component)) {
      if (args[0].contains(earlier)) return "*";
    }
  }
  std::optional<std::string> base_text;
  if (object_input && args[0].contains("baseURL") && args[0]["baseURL"].is_string() &&
      !args[0]["baseURL"].get<std::string>().empty()) {
    base_text = args[0]["baseURL"].get<std::string>();
  } else if (args.size() > 1 && args[1].is_string()) {
    base_text = args[1].get<std::string>();
  }
  if (base_text && component != "username" && component != "password") {
    dulvo::Result<dulvo::url::Url> base = dulvo::url::parse(*base_text);
    if (!base) return "<base URL does not parse>";
    std::string value = url_getter(*base, component);
    if (component == "protocol") {
      value.pop_back();
    } else if ((component == "search" || component == "hash") && !value.empty()) {
      value.erase(0, 1);
    }
    return value;
  }
  return "*";
}

// The harness compares an init input by its components, not by its base URL.
bool same_components(const UrlPatternInit& a, const UrlPatternInit& b) {
  return a.protocol == b.protocol && a.username == b.username && a.password == b.password &&
         a.hostname == b.hostname && a.port == b.port && a.pathname == b.pathname && a.search == b.search &&
         a.hash == b.hash;
}

std::string describe(const std::map<std::string, std::optional<std::string>>& groups) {
  json out = json::object();
  for (const auto& [name, value] : groups) out[name] = value ? json(*value) : json(nullptr);
  return out.dump();
}

// Runs one case; nothing when it passes, else what went wrong.
std::optional<std::string> run_case(const json& entry) {
  const Constructed constructed = construct(entry["pattern"]);
  const json expected_obj = entry.value("expected_obj", json());
  if (constructed.inexpressible) {
    if (expected_obj == "error") return std::nullopt;  // refused at compile time, see the static_asserts
    return "constructor arguments the API cannot express";
  }
  if (expected_obj == "error") {
    if (constructed.pattern) return "constructor succeeded, expected an error";
    return std::nullopt;
  }
  if (!constructed.pattern) return "constructor failed: " + constructed.error;
  const UrlPattern& pattern = *constructed.pattern;

  for (const std::string_view component : kComponents) {
    const std::string key(component);
    const std::string expected = expected_obj.is_object() && expected_obj.contains(key)
                                     ? expected_obj[key].get<std::string>()
                                     : default_expected_component(entry, component);
    if (pattern_component(pattern, component) != expected) {
      return "pattern " + key + " is \"" + pattern_component(pattern, component) + "\", expected \"" +
             expected + "\"";
    }
  }

  if (!entry.contains("expected_match")) return std::nullopt;
  const json& expected_match = entry["expected_match"];
  const json inputs = entry.value("inputs", json::array());
  const Matched matched = run_inputs(pattern, inputs);
  if (matched.inexpressible) {
    if (expected_match == "error") return std::nullopt;  // refused at compile time
    return "inputs the API cannot express";
  }
  if (expected_match == "error") return "inputs accepted, expected an error";
  const bool expect_match = expected_match.is_object();
  if (matched.test != expect_match) return std::string("test() gave ") + (matched.test ? "true" : "false");
  if (matched.exec.has_value() != expect_match)
    return std::string("exec() ") + (matched.exec ? "matched" : "did not match");
  if (!expect_match) return std::nullopt;
  const json& expected_inputs = expected_match.contains("inputs") ? expected_match["inputs"] : inputs;
  if (matched.exec->inputs.size() != expected_inputs.size())
    return "exec() result has the wrong number of inputs";
  for (std::size_t i = 0; i < expected_inputs.size(); ++i) {
    const auto& actual = matched.exec->inputs[i];
    const bool same =
        expected_inputs[i].is_string()
            ? std::holds_alternative<std::string>(actual) &&
                  std::get<std::string>(actual) == expected_inputs[i].get<std::string>()
            : std::holds_alternative<UrlPatternInit>(actual) &&
                  same_components(std::get<UrlPatternInit>(actual), to_init(expected_inputs[i]));
    if (!same) return "exec() result input " + std::to_string(i) + " differs";
  }

  for (const std::string_view component : kComponents) {
    const std::string key(component);
    std::string expected_input;
    std::map<std::string, std::optional<std::string>> expected_groups;
    if (expected_match.contains(key)) {
      const json& object = expected_match[key];
      expected_input = object.value("input", "");
      const json groups = object.value("groups", json::object());
      for (const auto& [name, value] : groups.items()) {
        expected_groups[name] =
            value.is_null() ? std::nullopt : std::optional<std::string>(value.get<std::string>());
      }
    } else if (!contains(entry.value("exactly_empty_components", json::array()), component)) {
      expected_groups["0"] = std::string();
    }
    const UrlPatternComponentResult& actual = result_component(*matched.exec, component);
    if (actual.input != expected_input) {
      return "exec() " + key + ".input is \"" + actual.input + "\", expected \"" + expected_input + "\"";
    }
    if (actual.groups != expected_groups) {
      return "exec() " + key + ".groups are " + describe(actual.groups) + ", expected " +
             describe(expected_groups);
    }
  }
  return std::nullopt;
}

std::string case_name(const json& entry) {
  return "Pattern: " + entry["pattern"].dump() + " Inputs: " + entry.value("inputs", json()).dump();
}

TEST(UrlPatternWpt, TestData) {
  const std::filesystem::path path = wpt_dir() / "urlpatterntestdata.json";
  if (!std::filesystem::exists(path)) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string_view(ci) == "true") FAIL() << "web-platform test data missing: " << path;
    GTEST_SKIP() << "web-platform test data not found at " << path << " (set DULVO_WPT_DIR)";
  }
  std::ifstream file(path, std::ios::binary);
  std::string text(static_cast<std::size_t>(std::filesystem::file_size(path)), '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  ASSERT_TRUE(file.good()) << "cannot read " << path;
  const json data = json::parse(replace_lone_surrogate_escapes(text));
  ASSERT_TRUE(data.is_array());

  std::set<std::string_view> known_gaps;
  for (const KnownGap& gap : kKnownGaps) known_gaps.insert(gap.name);
  std::set<std::string> seen_gaps;
  std::size_t passed = 0;
  std::size_t failed = 0;
  for (const json& entry : data) {
    const std::string name = case_name(entry);
    const std::optional<std::string> failure = run_case(entry);
    const bool known = known_gaps.count(name) > 0;
    if (known) seen_gaps.insert(name);
    if (!failure) {
      ++passed;
      if (known) ADD_FAILURE() << "known gap now passes, remove it from the table: " << name;
      continue;
    }
    ++failed;
    if (known) {
      std::cout << "known gap: " << name << "\n  " << *failure << "\n";
    } else {
      ADD_FAILURE() << name << "\n  " << *failure;
    }
  }
  for (const KnownGap& gap : kKnownGaps) {
    if (seen_gaps.count(std::string(gap.name)) == 0) ADD_FAILURE() << "known gap names no case: " << gap.name;
  }
  std::cout << "urlpatterntestdata.json\n" << passed << " passed, " << failed << " failed\n";
}

}  // namespace
