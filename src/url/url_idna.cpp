// Domain to ASCII: UTS #46 through ICU, with the options browsers use, then the URL-specific checks.

#include <unicode/uidna.h>

#include <climits>

#include "url/url.h"
#include "url/url_internal.h"

namespace dulvo::url {
namespace detail {
namespace {

// One ICU UTS #46 object per option set, opened on first use and never changed afterwards; ICU
// documents a UIDNA object as safe to use from several threads at once.
class Uts46 {
 public:
  explicit Uts46(uint32_t options) {
    UErrorCode status = U_ZERO_ERROR;
    idna_ = uidna_openUTS46(options, &status);
    if (U_FAILURE(status)) idna_ = nullptr;
  }
  ~Uts46() {
    if (idna_ != nullptr) uidna_close(idna_);
  }
  Uts46(const Uts46&) = delete;
  Uts46& operator=(const Uts46&) = delete;

  const UIDNA* get() const { return idna_; }

 private:
  UIDNA* idna_ = nullptr;
};

constexpr uint32_t kBrowserOptions = UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE |
                                     UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ;

const UIDNA* relaxed_idna() {
  static const Uts46 idna(kBrowserOptions);
  return idna.get();
}

const UIDNA* strict_idna() {
  static const Uts46 idna(kBrowserOptions | UIDNA_USE_STD3_RULES);
  return idna.get();
}

// With CheckHyphens and VerifyDnsLength false, ICU still reports what those checks find (it has no
// switch for them); these are the bits that then do not count.
constexpr uint32_t kRelaxedIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                           UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                           UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

}  // namespace

Failure unicode_to_ascii(std::string_view domain, bool be_strict, std::string& out) {
  const UIDNA* idna = be_strict ? strict_idna() : relaxed_idna();
  if (idna == nullptr) return "domain-to-ASCII";
  // ICU takes int32_t lengths; a domain this long cannot be converted anyway.
  if (domain.size() > static_cast<size_t>(INT32_MAX / 4)) return "domain-to-ASCII";
  const auto length = static_cast<int32_t>(domain.size());

  char stack_buffer[256];
  char* dest = stack_buffer;
  int32_t capacity = sizeof stack_buffer;
  std::string heap_buffer;
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written =
        uidna_nameToASCII_UTF8(idna, domain.data(), length, dest, capacity, &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      heap_buffer.resize(static_cast<size_t>(written));
      dest = heap_buffer.data();
      capacity = written;
      continue;
    }
    if (U_FAILURE(status)) return "domain-to-ASCII";
    const uint32_t errors = be_strict ? info.errors : (info.errors & ~kRelaxedIgnoredErrors);
    if (errors != 0) return "domain-to-ASCII";
    out.assign(dest, static_cast<size_t>(written));
    return nullptr;
  }
  return "domain-to-ASCII";
}

Failure domain_parse(std::string_view domain, bool be_strict, std::string& out) {
  if (be_strict) return unicode_to_ascii(domain, true, out);

  // An ASCII domain is lowercased whatever ToASCII would say of it (web compatibility), so it
  // never needs ICU; the forbidden code points below still apply.
  if (is_ascii(domain)) {
    out.resize(domain.size());
    for (size_t i = 0; i < domain.size(); ++i) {
      if (kForbiddenDomainSet.contains(static_cast<unsigned char>(domain[i])))
        return "domain-invalid-code-point";
      out[i] = ascii_lower(domain[i]);
    }
  } else {
    // Invalid UTF-8 would be decoded to U+FFFD, which ToASCII rejects.
    if (!is_valid_utf8(domain)) return "domain-to-ASCII";
    if (Failure failure = unicode_to_ascii(domain, false, out)) return failure;
    for (char ch : out) {
      if (kForbiddenDomainSet.contains(static_cast<unsigned char>(ch))) return "domain-invalid-code-point";
    }
  }
  if (out.empty()) return "domain-to-ASCII";
  return nullptr;
}

}  // namespace detail

Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string out;
  if (detail::Failure failure = detail::domain_parse(domain, be_strict, out)) return make_error(failure);
  return out;
}

}  // namespace dulvo::url
