/*
 * Reads the deep-link schemes from the settings JSON, recognizes a command line that carries one
 * URL in such a scheme, and turns received URLs into the event's JSON array. The caller takes the
 * schemes first, filters a command line with them, then builds the payload from the links found;
 * none of the three keeps state.
 */
#include "desktop/logic/deep_link.h"

#include <algorithm>

namespace dulvo::desktop {

std::vector<std::string> configured_schemes(const nlohmann::json& settings) {
  std::vector<std::string> schemes;
  if (!settings.is_object()) return schemes;
  auto desktop = settings.find("desktop");
  if (desktop == settings.end() || !desktop->is_object()) return schemes;
  auto list = desktop->find("schemes");
  if (list == desktop->end() || !list->is_array()) return schemes;
  for (const auto& scheme : *list) {
    if (scheme.is_string()) schemes.push_back(scheme.get<std::string>());
  }
  return schemes;
}

std::optional<url::Url> deep_link_from_args(std::span<const std::string> args,
                                            std::span<const std::string> schemes) {
  // Exactly two entries: args[0] is the program path and args[1] the candidate link, so a command
  // line with no argument or with two arguments yields nothing.
  if (args.size() != 2) return std::nullopt;
  auto parsed = url::parse(args[1]);
  if (!parsed) return std::nullopt;
  if (std::find(schemes.begin(), schemes.end(), parsed->scheme) == schemes.end()) return std::nullopt;
  return std::move(parsed.value());
}

std::string deep_link_payload(std::span<const url::Url> urls) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& link : urls) array.push_back(link.href());
  // Serializations are ASCII; replace keeps dump() from throwing whatever it is handed.
  return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace dulvo::desktop
