#include <libpsl.h>

#include <algorithm>
#include <array>
#include <string>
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

// The newest list on the system (the one the network stack reads), else the library's own copy.
// Loaded once and never changed afterwards.
const psl_ctx_t* public_suffix_list() {
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest != nullptr ? latest : psl_builtin();
  }();
  return list;
}

// Only rules the ICANN section writes down: without NO_STAR_RULE any unlisted top-level name
// ("accounts.google.evil") would count as a suffix.
bool is_icann_public_suffix(const psl_ctx_t* list, const std::string& domain) {
  return psl_is_public_suffix2(list, domain.c_str(), PSL_TYPE_ICANN | PSL_TYPE_NO_STAR_RULE) != 0;
}

bool is_https_google_accounts(const url::Url& url) {
  if (url.scheme != "https") return false;
  const std::optional<std::string> host = url::host_text(url);
  return host && is_google_accounts_host(*host);
}

}  // namespace

bool is_google_accounts_host(std::string_view host) {
  if (!host.starts_with(GOOGLE_ACCOUNTS_HOST_PREFIX)) return false;
  const std::string suffix(host.substr(GOOGLE_ACCOUNTS_HOST_PREFIX.size()));
  if (suffix.empty() || suffix.front() == '.') return false;
  const psl_ctx_t* list = public_suffix_list();
  if (list == nullptr) return false;  // no list: nothing passes for Google's
  // "google." + suffix must be registrable: the suffix is public, "google.<suffix>" is not.
  return is_icann_public_suffix(list, suffix) && !is_icann_public_suffix(list, "google." + suffix);
}

NavigationDecision decide_navigation(const url::Url& home_url, const url::Url& url,
                                     const AppLocalOrigin& app_local) {
  using enum NavigationAction;
  if (url.scheme == app_local.scheme) return {allow, {}};
  // The empty-name guard keeps hostless file: URLs (host "") from passing as app-local.
  const std::optional<std::string> host = url::host_text(url);
  if (!app_local.host.empty() && host && *host == app_local.host) return {allow, {}};
  if (is_same_origin(home_url, url)) return {allow, {}};
  if (url.scheme == "data" || url.scheme == "blob" || url.scheme == "about") return {allow, {}};
  if (is_https_google_accounts(url)) {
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
