#include "signin/signin.h"

#include <sodium.h>

namespace dulvo::signin {

Status fill_random(std::span<unsigned char> buffer) {
  // Safe to repeat and thread-safe; it opens the random device the first time.
  if (sodium_init() < 0) return make_error("the random source is not available");
  randombytes_buf(buffer.data(), buffer.size());
  return Ok{};
}

std::string base64url_encode(std::span<const unsigned char> bytes) {
  constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The encoded length counts the terminating NUL that sodium writes.
  std::string text(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
  text.pop_back();
  return text;
}

std::array<unsigned char, SHA256_BYTES> sha256_digest(std::string_view text) {
  std::array<unsigned char, SHA256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return digest;
}

std::string verifier_from_bytes(std::span<const unsigned char, VERIFIER_BYTES> random_bytes) {
  return base64url_encode(random_bytes);
}

Result<std::string> new_verifier() {
  std::array<unsigned char, VERIFIER_BYTES> bytes{};
  if (Status filled = fill_random(bytes); !filled) return make_error(filled.error());
  std::string verifier = verifier_from_bytes(bytes);
  sodium_memzero(bytes.data(), bytes.size());
  return verifier;
}

std::string challenge_for(std::string_view verifier) { return base64url_encode(sha256_digest(verifier)); }

Result<url::Url> signin_start_url(const url::Url& home_url, std::string_view challenge) {
  Result<url::Url> start = url::join_url(home_url, SIGNIN_PATH);
  if (!start) return start;
  url::append_query_param(*start, CHALLENGE_KEY, challenge);
  return start;
}

}  // namespace dulvo::signin
