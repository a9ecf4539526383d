#include "desktop/opener.h"

#include <gio/gio.h>

#include <string>

namespace dulvo::desktop {

Status open_url(std::string_view url) {
  if (g_utf8_validate(url.data(), static_cast<gssize>(url.size()), nullptr) == FALSE) {
    return make_error("URL is not UTF-8 without NUL characters");
  }
  const std::string text(url);
  // Without a scheme GIO would look the text up as a local file; we only open URLs.
  if (g_uri_peek_scheme(text.c_str()) == nullptr) return make_error("not an absolute URL: " + text);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error) == FALSE) {
    std::string message = error != nullptr ? error->message : "no handler for " + text;
    g_clear_error(&error);
    return make_error(std::move(message));
  }
  return Ok{};
}

}  // namespace dulvo::desktop
