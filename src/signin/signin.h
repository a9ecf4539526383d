// The start of the browser sign-in: a one-time verifier, its S256 challenge, and the dashboard page
// that the system browser opens with it. Pure apart from the operating system's random bytes.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "url/url.h"

namespace dulvo::signin {

inline constexpr std::size_t VERIFIER_BYTES = 32;
inline constexpr std::size_t SHA256_BYTES = 32;
inline constexpr std::string_view SIGNIN_PATH = "/desktop/signin";
inline constexpr std::string_view CHALLENGE_KEY = "challenge";

// Fills the buffer from the operating system's random source; fails when the source cannot be used.
Status fill_random(std::span<unsigned char> buffer);

// Base64 with the URL-safe alphabet and no padding (RFC 4648, section 5).
std::string base64url_encode(std::span<const unsigned char> bytes);

// SHA-256 (FIPS 180-4) of the text's bytes.
std::array<unsigned char, SHA256_BYTES> sha256_digest(std::string_view text);

// The verifier that these random bytes encode: 43 characters of the URL-safe alphabet.
std::string verifier_from_bytes(std::span<const unsigned char, VERIFIER_BYTES> random_bytes);

// A fresh verifier from the random source.
Result<std::string> new_verifier();

// The S256 challenge of a verifier: base64url of the SHA-256 of its ASCII text.
std::string challenge_for(std::string_view verifier);

// `SIGNIN_PATH` on the dashboard origin with the one query pair `challenge`.
Result<url::Url> signin_start_url(const url::Url& home_url, std::string_view challenge);

}  // namespace dulvo::signin
