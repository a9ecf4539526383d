// Fuzzes the URL parser and the URL API setters with arbitrary bytes. For every input that parses,
// alone or against a fixed base, the serialization must parse again to itself; every setter must
// leave a URL whose serialization does the same. The host parser and the form-urlencoded format
// get the input too.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "url/url.h"

namespace {

using dulvo::url::Url;

bool is_ascii(std::string_view s) {
  for (char ch : s) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

// The serializer's output is ASCII and parses back to the same serialization.
void check_round_trip(const Url& url) {
  const std::string href = url.href();
  if (!is_ascii(href)) __builtin_trap();
  auto again = dulvo::url::parse(href);
  if (!again || again->href() != href) __builtin_trap();
  // The getters come from the same record: the origin must serialize stably as well.
  if (again->origin().serialize() != url.origin().serialize()) __builtin_trap();
}

void apply_setters(const Url& start, std::string_view input) {
  using Setter = void (Url::*)(std::string_view);
  static constexpr Setter kSetters[] = {&Url::set_protocol, &Url::set_username, &Url::set_password,
                                        &Url::set_host,     &Url::set_hostname, &Url::set_port,
                                        &Url::set_pathname, &Url::set_search,   &Url::set_hash};
  for (Setter setter : kSetters) {
    Url url = start;
    (url.*setter)(input);
    check_round_trip(url);
  }
  Url url = start;
  if (url.set_href(input)) check_round_trip(url);
  url = start;
  dulvo::url::append_query_param(url, input, input);
  check_round_trip(url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // URLs of every shape the setters treat differently: special with credentials and port, a
  // file URL with a drive letter, non-special with and without a host, and an opaque path.
  static const Url kStarts[] = {
      dulvo::url::parse("https://user:pass@example.org:8080/a/b/c?q=1#f").value(),
      dulvo::url::parse("file:///C:/dir/file?x").value(),
      dulvo::url::parse("sc://host/p/q?x#y").value(),
      dulvo::url::parse("sc:/p/q").value(),
      dulvo::url::parse("mailto:someone@example.org?subject=hi").value(),
  };

  auto alone = dulvo::url::parse(input);
  if (alone) {
    check_round_trip(*alone);
    apply_setters(*alone, "x");
  }
  for (const Url& start : kStarts) {
    auto relative = dulvo::url::parse(input, &start);
    if (relative) check_round_trip(*relative);
    apply_setters(start, input);
  }

  // Hosts: a host that parses serializes to a host that parses to itself.
  for (bool opaque : {false, true}) {
    auto host = dulvo::url::parse_host(input, opaque);
    if (host) {
      auto again = dulvo::url::parse_host(*host, opaque);
      if (!again || *again != *host) __builtin_trap();
    }
  }
  (void)dulvo::url::domain_to_ascii(input, true);

  // form-urlencoded: what the serializer writes, the parser reads back unchanged.
  const auto pairs = dulvo::url::form_urlencoded_parse(input);
  const std::string serialized = dulvo::url::form_urlencoded_serialize(pairs);
  if (dulvo::url::form_urlencoded_parse(serialized) != pairs) __builtin_trap();
  (void)dulvo::url::percent_decode_utf8_lossy(input);
  return 0;
}
