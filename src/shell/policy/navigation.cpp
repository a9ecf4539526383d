#include <algorithm>
#include <array>
#include <string_view>

#include "shell/policy/policy.h"

namespace dulvo::policy {

bool is_same_origin(const url::Url& a, const url::Url& b) {
  // An opaque origin equals nothing, not even a byte-for-byte copy of itself.
  return a.origin().same_origin(b.origin());
}

bool is_external_scheme(const url::Url& url) {
  return std::find(EXTERNAL_SCHEMES.begin(), EXTERNAL_SCHEMES.end(), url.scheme) != EXTERNAL_SCHEMES.end();
}

bool is_google_signin_redirect(const url::Url& url) {
  for (const auto& [key, value] : url::query_params(url)) {
    if (key == REDIRECT_URI_KEY && std::string_view(value).ends_with(GOOGLE_CALLBACK_SUFFIX)) return true;
  }
  return false;
}

namespace {

bool is_google_accounts_host(const url::Url& url) {
  const std::optional<std::string> host = url::host_text(url);
  return url.scheme == "https" && host && std::string_view(*host).starts_with(GOOGLE_ACCOUNTS_HOST_PREFIX);
}

}  // namespace

NavigationDecision decide_navigation(const url::Url& home_url, const url::Url& url,
                                     const AppLocalOrigin& app_local) {
  using enum NavigationAction;
  if (url.scheme == app_local.scheme) return {allow, {}};
  // The empty-name guard keeps hostless file: URLs (host "") from passing as app-local.
  const std::optional<std::string> host = url::host_text(url);
  if (!app_local.host.empty() && host && *host == app_local.host) return {allow, {}};
  if (is_same_origin(home_url, url)) return {allow, {}};
  if (url.scheme == "data" || url.scheme == "blob" || url.scheme == "about") return {allow, {}};
  if (is_google_accounts_host(url)) {
    if (is_google_signin_redirect(url)) return {start_signin, {}};
    return {allow, {}};
  }
  if (is_external_scheme(url)) return {open_external, url.href()};
  return {cancel, {}};
}

NewWindowDecision decide_new_window(const url::Url& home_url, const url::Url& url) {
  using enum NewWindowAction;
  if (is_same_origin(home_url, url)) {
    // The dashboard's "/v1/" pages always open in window `main`, never in a second window.
    if (url::path_text(url).starts_with("/v1/")) return {load_in_main, url.href()};
    return {allow, {}};
  }
  if (url.scheme == "blob") return {allow, {}};
  if (is_external_scheme(url)) return {open_external, url.href()};
  return {deny, {}};
}

bool is_popup_navigation_allowed(const url::Url& url) {
  constexpr std::array<std::string_view, 5> WEB_SCHEMES{"http", "https", "about", "data", "blob"};
  return std::find(WEB_SCHEMES.begin(), WEB_SCHEMES.end(), url.scheme) != WEB_SCHEMES.end();
}

}  // namespace dulvo::policy
