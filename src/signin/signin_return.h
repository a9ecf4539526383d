// The end of the browser sign-in: which deep links it accepts, the code they carry, and the
// dashboard's exchange address that receives the code with the kept verifier. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "url/url.h"

namespace dulvo::signin {

inline constexpr std::string_view SIGNIN_LINK_SCHEME = "dulvostudio";
inline constexpr std::string_view SIGNIN_LINK_HOST = "auth";
inline constexpr std::string_view CODE_KEY = "code";
inline constexpr std::string_view VERIFIER_KEY = "verifier";
inline constexpr std::string_view EXCHANGE_PATH = "/api/auth/desktop/exchange";

// The deep-link event's payload: a JSON array of strings, each an absolute URL, with nothing but
// white space around it. Nothing when any part of that does not hold.
std::optional<std::vector<url::Url>> read_deep_link_payload(std::string_view payload);

// The code of a sign-in link (scheme "dulvostudio", host exactly "auth"): the decoded value of
// its first `code` pair, possibly empty. Nothing for any other URL.
std::optional<std::string> signin_link_code(const url::Url& link);

// The exchange address on the dashboard origin with `code` and then `verifier`.
Result<url::Url> exchange_url(const url::Url& home_url, std::string_view code, std::string_view verifier);

}  // namespace dulvo::signin
