// Deep links as the window shell sees them: which schemes the configuration names, when a
// command line carries a deep link, and the payload of the event that reports one.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"

namespace dulvo::desktop {

// Raised with a JSON array of the URLs' serializations each time deep links arrive.
inline constexpr std::string_view DEEP_LINK_EVENT = "deep-link://new-url";

// The desktop schemes of the facility's settings ({"desktop": {"schemes": [...]}}), in order;
// anything of another shape names none.
std::vector<std::string> configured_schemes(const nlohmann::json& settings);

// The deep link a command line carries: exactly the program path and one argument that parses
// as an absolute URL whose (lower-cased) scheme is one of `schemes`. Nothing otherwise.
std::optional<url::Url> deep_link_from_args(std::span<const std::string> args,
                                            std::span<const std::string> schemes);

// The event's payload: a JSON array of the URLs' serializations.
std::string deep_link_payload(std::span<const url::Url> urls);

}  // namespace dulvo::desktop
