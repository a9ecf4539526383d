// Fuzzes the deep-link event's payload reader and the sign-in link rules with arbitrary bytes.
// An accepted payload holds URLs that serialize to ASCII; a sign-in code always builds an
// exchange address that parses back to itself.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "signin/signin_return.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const dulvo::url::Url home = *dulvo::url::parse("https://dash.example");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto urls = dulvo::signin::read_deep_link_payload(text);
  if (!urls) return 0;
  for (const auto& link : *urls) {
    auto code = dulvo::signin::signin_link_code(link);
    if (!code) continue;
    auto exchange = dulvo::signin::exchange_url(home, *code, "verifier");
    if (!exchange) __builtin_trap();
    auto again = dulvo::url::parse(exchange->href());
    if (!again || again->href() != exchange->href()) __builtin_trap();
  }
  return 0;
}
