// minisign public keys and signatures, and the check of a package against them: Ed25519 over the
// bytes ("Ed") or over their BLAKE2b-512 digest ("ED"), the global signature over the signature
// and its trusted comment, and the version the trusted comment may name.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace dulvo::update {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// `text` is the base64 of the whole public-key file (comment line, key line).
Result<MinisignPublicKey> decode_public_key(std::string_view text);
// `text` is the base64 of the whole signature file (four lines at least).
Result<MinisignSignature> decode_signature(std::string_view text);

// The signed version rule: the trusted comment's first tab-separated field starting with
// "version:" must name `offered_version`; without such a field any version passes.
Status check_signed_version(std::string_view trusted_comment, std::string_view offered_version);

// A key and signature decoded, with matching key ids: what a check of a package needs besides its
// bytes, so that a stored package can be streamed through it.
struct PackageCheck {
  MinisignPublicKey key;
  MinisignSignature signature;
};

// The first steps of the check, in order: key, signature, key ids.
Result<PackageCheck> prepare_package_check(std::string_view public_key_text, std::string_view signature_text);

// The remaining steps, in order: signature, global signature, signed version. A prehashed signature
// takes the BLAKE2b-512 digest of the package (`finish_check_digest`), the other the bytes.
Status finish_check_digest(const PackageCheck& check, std::string_view offered_version,
                           std::span<const std::uint8_t, 64> digest);
Status finish_check_bytes(const PackageCheck& check, std::string_view offered_version,
                          std::span<const std::uint8_t> package);

// The whole check, in order: key, signature, key ids, signature, global signature, signed version.
Status verify_package(std::string_view public_key_text, std::string_view signature_text,
                      std::string_view offered_version, std::span<const std::uint8_t> package);

}  // namespace dulvo::update
