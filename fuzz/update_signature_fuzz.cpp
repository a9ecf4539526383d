// The minisign decoders and the whole check over any signature or key text: the input is split
// at its first NUL into a signature text and a trusted-comment version, and also read as a key.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/logic/minisign.h"

namespace {
// A fixed public key (base64 of a minisign public-key file), so that decoded signatures reach
// the cryptographic steps.
constexpr std::string_view KEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQ0UzQkM0NDNFRDgwRTAwRgpSV1FQNElEdFE4UTd6aXVOUVNr"
    "MHA3RnNkS1l6ZUZ4UVhhWVlMYXlLNTFJczNZTkovMlRQY3NteQo=";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dulvo::update;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nul = input.find('\0');
  const std::string_view text = input.substr(0, nul);
  const std::string_view version =
      nul == std::string_view::npos ? std::string_view("0.2.0") : input.substr(nul + 1);
  (void)decode_public_key(text);
  if (auto sig = decode_signature(text)) (void)check_signed_version(sig->trusted_comment, version);
  const std::uint8_t package[] = {1, 2, 3};
  (void)verify_package(KEY, text, version, package);
  return 0;
}
