/*
 * Decodes minisign public keys and signatures, each delivered as the base64 of the whole file, and
 * checks a package against them with libsodium. prepare_package_check decodes both files and
 * requires matching key ids. finish_check_bytes or finish_check_digest then verify the Ed25519
 * signature over the bytes or their BLAKE2b-512 digest, then the global signature over the
 * signature and its trusted comment, then the version the comment names. sodium_init runs in
 * prepare_package_check, which verify_package calls before the finish step. verify_package runs
 * both stages on a package held in memory.
 */
#include "update/logic/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "update/logic/version_order.h"

namespace dulvo::update {
namespace {

constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Every 4 base64 characters decode to at most 3 bytes, plus 3 bytes of slack. For example, 56
  // characters allow 45 bytes, and the vector is then cut to the decoded length.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  // No ignored characters and no trailing rest: the whole text must be standard, padded base64.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// A strict UTF-8 check. Lead bytes C0, C1 and F5 to FF are rejected outright, which covers
// two-byte overlongs. For example, E2 82 AC builds 0x2, then 0x82, then 0x20AC, and passes.
bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xc2 && c <= 0xdf) {
      n = 1;
      cp = c & 0x1fu;
    } else if (c >= 0xe0 && c <= 0xef) {
      n = 2;
      cp = c & 0x0fu;
    } else if (c >= 0xf0 && c <= 0xf4) {
      n = 3;
      cp = c & 0x07u;
    } else {
      return false;
    }
    // The sequence needs n continuation bytes after the lead byte, so fewer than n+1 remaining
    // bytes means the text ends mid-character.
    if (s.size() - i <= n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0u) != 0x80u) return false;
      cp = (cp << 6) | (cc & 0x3fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10ffff ||
        (cp >= 0xd800 && cp <= 0xdfff)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

// The decoded file as lines; a line may end in "\r\n" as well as "\n".
Result<std::vector<std::string>> text_lines(std::string_view text, const char* what) {
  auto bytes = base64_decode(text);
  if (!bytes) return make_error(std::string(what) + " is not valid base64");
  const std::string_view decoded(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!is_utf8(decoded)) return make_error(std::string(what) + " is not UTF-8 text");
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < decoded.size()) {
    std::size_t end = decoded.find('\n', start);
    if (end == std::string_view::npos) end = decoded.size();
    std::string_view line = decoded.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

// Requires the decoded line to be exactly N bytes, so the fixed offsets its callers copy from are
// always in range.
template <std::size_t N>
Result<std::array<std::uint8_t, N>> fixed_base64(std::string_view line, const char* what) {
  auto bytes = base64_decode(line);
  if (!bytes) return make_error(std::string(what) + " is not valid base64");
  if (bytes->size() != N) return make_error(std::string(what) + " has the wrong length");
  std::array<std::uint8_t, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace

Result<MinisignPublicKey> decode_public_key(std::string_view text) {
  auto lines = text_lines(text, "the public key");
  if (!lines) return Error{lines.error()};
  if (lines->size() < 2) return make_error("the public key has too few lines");
  auto raw = fixed_base64<42>((*lines)[1], "the public key line");
  if (!raw) return Error{raw.error()};
  // A key line tagged either "Ed" or "ED" is accepted.
  if ((*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D')) {
    return make_error("the public key's algorithm is not Ed25519");
  }
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

Result<MinisignSignature> decode_signature(std::string_view text) {
  auto lines = text_lines(text, "the signature");
  if (!lines) return Error{lines.error()};
  if (lines->size() < 4) return make_error("the signature has too few lines");
  // The 74-byte signature line is 2 algorithm bytes, an 8-byte key id and a 64-byte signature. The
  // algorithm tag decides whether the package or its digest is verified.
  auto raw = fixed_base64<74>((*lines)[1], "the signature line");
  if (!raw) return Error{raw.error()};
  MinisignSignature sig;
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    sig.prehashed = false;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    sig.prehashed = true;
  } else {
    return make_error("the signature's algorithm is unknown");
  }
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
  const std::string& comment = (*lines)[2];
  // compare on a line shorter than the prefix compares only what is there and fails, so short
  // lines are rejected.
  if (comment.compare(0, TRUSTED_PREFIX.size(), TRUSTED_PREFIX) != 0) {
    return make_error("the signature has no trusted comment");
  }
  sig.trusted_comment = comment.substr(TRUSTED_PREFIX.size());
  auto global = fixed_base64<64>((*lines)[3], "the global signature");
  if (!global) return Error{global.error()};
  sig.global_signature = *global;
  return sig;
}

// Splits on tabs and takes the first field starting with "version:". For example,
// "file:x\tversion:v2.0.0" against "2.0.0" parses both sides to 2.0.0 and passes. If either side
// does not parse, the raw texts must match exactly.
Status check_signed_version(std::string_view trusted_comment, std::string_view offered_version) {
  constexpr std::string_view FIELD = "version:";
  std::optional<std::string_view> signed_version;
  std::size_t start = 0;
  while (start <= trusted_comment.size()) {
    std::size_t end = trusted_comment.find('\t', start);
    if (end == std::string_view::npos) end = trusted_comment.size();
    const std::string_view field = trusted_comment.substr(start, end - start);
    if (field.substr(0, FIELD.size()) == FIELD) {
      signed_version = field.substr(FIELD.size());
      break;
    }
    start = end + 1;
  }
  if (!signed_version) return Ok{};
  auto a = parse_version_text(*signed_version);
  auto b = parse_version_text(offered_version);
  const bool same = (a && b) ? *a == *b : *signed_version == offered_version;
  if (!same) return make_error("the package was signed for another version");
  return Ok{};
}

Result<PackageCheck> prepare_package_check(std::string_view public_key_text, std::string_view signature_text) {
  // sodium_init returns 1 when libsodium is already initialised, so repeated calls pass; only a
  // negative result is a failure.
  if (sodium_init() < 0) return make_error("libsodium cannot be initialised");
  auto key = decode_public_key(public_key_text);
  if (!key) return Error{key.error()};
  auto sig = decode_signature(signature_text);
  if (!sig) return Error{sig.error()};
  // A key-id mismatch is rejected before any signature work is done.
  if (key->key_id != sig->key_id) return make_error("the signature is by another key");
  return PackageCheck{*key, std::move(*sig)};
}

namespace {

// The version is read only after both signatures verify, so the trusted comment it comes from has
// been authenticated.
Status finish_check(const PackageCheck& check, std::string_view offered_version,
                    std::span<const std::uint8_t> signed_message) {
  const MinisignSignature& sig = check.signature;
  if (crypto_sign_verify_detached(sig.signature.data(), signed_message.data(), signed_message.size(),
                                  check.key.key.data()) != 0) {
    return make_error("the signature does not verify");
  }
  // The global signature's message is the 64 signature bytes followed by the trusted comment
  // without its prefix.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                  check.key.key.data()) != 0) {
    return make_error("the global signature does not verify");
  }
  return check_signed_version(sig.trusted_comment, offered_version);
}

}  // namespace

Status finish_check_digest(const PackageCheck& check, std::string_view offered_version,
                           std::span<const std::uint8_t, 64> digest) {
  // A digest is accepted only for an "ED" signature; an "Ed" signature needs the package bytes
  // instead.
  if (!check.signature.prehashed) return make_error("the signature covers the bytes, not their digest");
  return finish_check(check, offered_version, digest);
}

Status finish_check_bytes(const PackageCheck& check, std::string_view offered_version,
                          std::span<const std::uint8_t> package) {
  if (check.signature.prehashed) {
    // crypto_generichash_BYTES_MAX is 64, giving an unkeyed BLAKE2b-512 digest the same size
    // finish_check_digest takes.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), package.data(), package.size(), nullptr, 0);
    return finish_check(check, offered_version, digest);
  }
  return finish_check(check, offered_version, package);
}

Status verify_package(std::string_view public_key_text, std::string_view signature_text,
                      std::string_view offered_version, std::span<const std::uint8_t> package) {
  auto check = prepare_package_check(public_key_text, signature_text);
  if (!check) return Error{check.error()};
  return finish_check_bytes(*check, offered_version, package);
}

}  // namespace dulvo::update
