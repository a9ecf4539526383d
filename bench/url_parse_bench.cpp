// URL parsing speed on the web-platform data: every input of urltestdata.json parsed against its
// base, the base parsed each time too (as `new URL(input, base)` does). Items per second is URLs
// per second; bench/url_parse_node.js measures Node's `new URL()` on the same cases.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "url/url.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <nlohmann/json.hpp>
#pragma GCC diagnostic pop

namespace {

struct Case {
  std::string input;
  std::optional<std::string> base;
  bool valid;  // the data expects a URL, not a failure
};

std::vector<Case> load_cases() {
  namespace fs = std::filesystem;
  const char* dir = std::getenv("DULVO_WPT_DIR");
  const fs::path path =
      (dir != nullptr && *dir != '\0' ? fs::path(dir)
                                      : fs::path(DULVO_SOURCE_ROOT) / ".." / "shared" / "testdata" / "wpt") /
      "urltestdata.json";
  std::vector<Case> cases;
  std::ifstream in(path);
  if (!in) return cases;
  for (const auto& c : nlohmann::json::parse(in)) {
    if (!c.is_object()) continue;
    Case one{c.at("input").get<std::string>(), std::nullopt, !c.value("failure", false)};
    if (!c.at("base").is_null()) one.base = c.at("base").get<std::string>();
    cases.push_back(std::move(one));
  }
  return cases;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = load_cases();
  return all;
}

void parse_cases(benchmark::State& state, bool valid_only) {
  std::vector<const Case*> selected;
  for (const Case& c : cases()) {
    if (!valid_only || c.valid) selected.push_back(&c);
  }
  if (selected.empty()) {
    state.SkipWithError("urltestdata.json not found (set DULVO_WPT_DIR)");
    return;
  }
  for (auto _ : state) {
    for (const Case* c : selected) {
      if (c->base) {
        auto base = dulvo::url::parse(*c->base);
        if (!base) continue;
        auto url = dulvo::url::parse(c->input, &*base);
        benchmark::DoNotOptimize(url);
      } else {
        auto url = dulvo::url::parse(c->input);
        benchmark::DoNotOptimize(url);
      }
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(selected.size()));
}

void BM_UrlParseAll(benchmark::State& state) { parse_cases(state, false); }
void BM_UrlParseValid(benchmark::State& state) { parse_cases(state, true); }

}  // namespace

// Rates are per CPU second (the library's default), as the Node script measures them, so that a
// busy machine does not skew the comparison.
BENCHMARK(BM_UrlParseAll);
BENCHMARK(BM_UrlParseValid);
BENCHMARK_MAIN();
