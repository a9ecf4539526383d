// The capability table tests every page-to-native call's page URL against the dashboard pattern;
// this measures that test on parsed URLs, with the allocations it makes (ours through operator
// new, ICU's through its memory hooks).
#include <benchmark/benchmark.h>
#include <unicode/uclean.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "url/url.h"
#include "url/url_pattern.h"

namespace {

// Counting allocations needs a process-wide counter: the benchmark's only global state.
std::atomic<std::size_t> g_allocations{0};

void* counted_malloc(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}

void* U_CALLCONV icu_alloc(const void*, size_t size) { return counted_malloc(size); }
void* U_CALLCONV icu_realloc(const void*, void* memory, size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::realloc(memory, size);
}
void U_CALLCONV icu_free(const void*, void* memory) { std::free(memory); }

dulvo::url::UrlPattern make_pattern(std::string_view text) {
  auto pattern = dulvo::url::UrlPattern::create(text, std::nullopt);
  if (!pattern) std::abort();
  return std::move(pattern.value());
}

dulvo::url::Url make_url(std::string_view text) {
  auto url = dulvo::url::parse(text);
  if (!url) std::abort();
  return std::move(url.value());
}

void run(benchmark::State& state, std::string_view pattern_text, std::string_view url_text, bool expected) {
  const dulvo::url::UrlPattern pattern = make_pattern(pattern_text);
  const dulvo::url::Url url = make_url(url_text);
  if (pattern.test(url) != expected) {
    state.SkipWithError("unexpected test result");
    return;
  }
  const std::size_t before = g_allocations.load();
  for (auto _ : state) {
    bool admitted = pattern.test(url);
    benchmark::DoNotOptimize(admitted);
  }
  const std::size_t allocations = g_allocations.load() - before;
  state.counters["allocs_per_test"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
}

constexpr std::string_view kDashboard = "https://studio.dulvopelke.art/*";

void capability_test(benchmark::State& state, std::string_view url, bool expected) {
  run(state, kDashboard, url, expected);
}

BENCHMARK_CAPTURE(capability_test, home, "https://studio.dulvopelke.art/", true);
BENCHMARK_CAPTURE(capability_test, deep_page,
                  "https://studio.dulvopelke.art/projects/7/edit?tab=layers#canvas", true);
BENCHMARK_CAPTURE(capability_test, long_path, "https://studio.dulvopelke.art/" + std::string(400, 'p'), true);
BENCHMARK_CAPTURE(capability_test, refused_http, "http://studio.dulvopelke.art/", false);
BENCHMARK_CAPTURE(capability_test, refused_subdomain, "https://app.studio.dulvopelke.art/", false);
BENCHMARK_CAPTURE(capability_test, refused_port, "https://studio.dulvopelke.art:8443/", false);

// For comparison: a pathname that needs the regular expression.
void regexp_pathname_test(benchmark::State& state) {
  run(state, "https://studio.dulvopelke.art/:section(projects|assets)/*",
      "https://studio.dulvopelke.art/projects/7/edit?tab=layers#canvas", true);
}
BENCHMARK(regexp_pathname_test);

// For comparison: the string form, which parses the URL each time.
void capability_test_string(benchmark::State& state) {
  const dulvo::url::UrlPattern pattern = make_pattern(kDashboard);
  const std::string url = "https://studio.dulvopelke.art/projects/7/edit?tab=layers#canvas";
  for (auto _ : state) {
    bool admitted = pattern.test(url);
    benchmark::DoNotOptimize(admitted);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(capability_test_string);

}  // namespace

// The replaced operators pair malloc with free on purpose; GCC cannot see that they are a pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  void* memory = counted_malloc(size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

int main(int argc, char** argv) {
  UErrorCode status = U_ZERO_ERROR;
  u_setMemoryFunctions(nullptr, icu_alloc, icu_realloc, icu_free, &status);
  if (U_FAILURE(status)) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
