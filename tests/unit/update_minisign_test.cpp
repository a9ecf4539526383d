/*
 * Checks minisign signature verification against keys and signatures made by the minisign program
 * named by DULVO_MINISIGN. The fixture makes keys a and b and a package file once per suite, in a
 * temporary directory that is removed afterwards. sign returns a signature file's text, and verify
 * base64-encodes that text for verify_package, because keys and signatures are passed as base64 of
 * whole files. The tests edit single lines or bytes and expect each change to fail.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "update/logic/minisign.h"

namespace dulvo::update {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}

// The encoded length counts the NUL that sodium_bin2base64 writes, so that last character is cut
// off.
std::string b64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::string unb64(const std::string& text) {
  // Decoded bytes never outnumber the text, so this size is enough. With no ignore set, any blank
  // makes decoding fail, and the fixture is reported as bad.
  std::string out(text.size(), '\0');
  std::size_t n = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &n, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    ADD_FAILURE() << "bad base64 in a fixture: " << text;
  }
  out.resize(n);
  return out;
}

// Each embedded quote becomes '\'' so that every path reaches std::system as one shell word.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// getline drops each "\n" but keeps a "\r", and join_lines adds "\n" after every line, which
// restores a newline-terminated file.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Key pairs and signatures made by the minisign program, in a directory of the test's own.
class Minisign : public ::testing::Test {
 protected:
  // sodium_init returns 1 when already initialised, so only a negative result fails. mkdtemp fills
  // in the X's in pattern. A failed ASSERT here returns only from this function.
  static void SetUpTestSuite() {
    ASSERT_GE(sodium_init(), 0);
    char pattern[] = "/tmp/dulvo-minisign-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    generate("a");
    generate("b");
    write_file(dir_ / "package", std::string("\x7f"
                                             "ELF package bytes \x00\x01\x02",
                                             23) +
                                     std::string(5000, 'p'));
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // -W leaves the secret key without a password, so no prompt blocks the run; only the exit status
  // is checked.
  static void generate(const std::string& name) {
    const std::string cmd = std::string(DULVO_MINISIGN) + " -G -f -W -p " +
                            quoted((dir_ / (name + ".pub")).string()) + " -s " +
                            quoted((dir_ / (name + ".key")).string()) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  // The base64 of a public-key file, as the program is configured with it.
  static std::string pubkey(const std::string& name) { return b64(read_file(dir_ / (name + ".pub"))); }
  // The signature file's text (not yet base64) for the package by key `name`.
  static std::string sign(const std::string& name, const std::string& trusted, bool legacy,
                          const std::string& file = "package") {
    const fs::path sig = dir_ / (file + ".minisig");
    const std::string cmd = std::string(DULVO_MINISIGN) + " -S" + (legacy ? " -l" : "") + " -s " +
                            quoted((dir_ / (name + ".key")).string()) + " -m " +
                            quoted((dir_ / file).string()) + " -x " + quoted(sig.string()) + " -t " +
                            quoted(trusted) + " >/dev/null 2>&1";
    // EXPECT is used, not ASSERT, because ASSERT needs a void function.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return read_file(sig);
  }
  static std::string package() { return read_file(dir_ / "package"); }
  static std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }
  static Status verify(const std::string& key, const std::string& sig_text, const std::string& version,
                       const std::string& data) {
    return verify_package(key, b64(sig_text), version, bytes(data));
  }

  static inline fs::path dir_;
};

TEST_F(Minisign, LegacyAndPrehashedSignaturesVerify) {
  for (bool legacy : {true, false}) {
    const std::string sig = sign("a", "timestamp:1\tfile:package", legacy);
    auto decoded = decode_signature(b64(sig));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->prehashed, !legacy);
    EXPECT_EQ(decoded->trusted_comment, "timestamp:1\tfile:package");
    auto status = verify(pubkey("a"), sig, "0.2.0", package());
    EXPECT_TRUE(status.ok()) << (legacy ? "legacy: " : "prehashed: ") << status.error();
  }
}

// Flips one bit of byte `at` of the base64 line `line` of a signature file.
std::string flip_in_line(const std::string& sig, std::size_t line, std::size_t at) {
  auto lines = lines_of(sig);
  std::string raw = unb64(lines[line]);
  raw[at] = static_cast<char>(raw[at] ^ 0x01);
  lines[line] = b64(raw);
  return join_lines(lines);
}

TEST_F(Minisign, OneFlippedByteFails) {
  for (bool legacy : {true, false}) {
    const std::string sig = sign("a", "timestamp:1", legacy);
    const std::string key = pubkey("a");
    std::string tampered = package();
    // Flipping one bit keeps the length, so only the content check can catch the change.
    tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x20);
    EXPECT_FALSE(verify(key, sig, "0.2.0", tampered).ok()) << "package";
    EXPECT_FALSE(verify(key, sig, "0.2.0", package() + "x").ok()) << "package with one byte more";
    EXPECT_FALSE(verify(key, flip_in_line(sig, 1, 10), "0.2.0", package()).ok()) << "signature";
    // Byte 73 is the last of the 74 decoded bytes, since 73 bytes are rejected as too short and 75
    // as too long.
    EXPECT_FALSE(verify(key, flip_in_line(sig, 1, 73), "0.2.0", package()).ok()) << "signature end";
    EXPECT_FALSE(verify(key, flip_in_line(sig, 3, 0), "0.2.0", package()).ok()) << "global signature";
    auto lines = lines_of(sig);
    lines[2] = "trusted comment: timestamp:2";
    // The trusted comment is covered by the global signature.
    EXPECT_FALSE(verify(key, join_lines(lines), "0.2.0", package()).ok()) << "trusted comment";
    // The algorithm is not covered by the signature, but the wrong one hashes differently.
    auto swapped = lines_of(sig);
    // Byte 1 is lower case for legacy and upper case for prehashed; swapping it makes the package
    // be hashed the other way.
    std::string raw = unb64(swapped[1]);
    raw[1] = legacy ? 'D' : 'd';
    swapped[1] = b64(raw);
    EXPECT_FALSE(verify(key, join_lines(swapped), "0.2.0", package()).ok()) << "algorithm";
  }
}

// A wrong key fails, and so do key a's bytes under key b's id. The distinct error texts show that
// the id check and the signature check are separate steps.
TEST_F(Minisign, ASignatureByAnotherKeyFails) {
  const std::string sig = sign("b", "timestamp:1", false);
  EXPECT_TRUE(verify(pubkey("b"), sig, "0.2.0", package()).ok());
  auto other = verify(pubkey("a"), sig, "0.2.0", package());
  EXPECT_FALSE(other.ok());
  // Key b's signature against key a's key bytes under b's key id: same id, another key.
  auto lines = lines_of(read_file(dir_ / "a.pub"));
  std::string raw = unb64(lines[1]);
  const std::string b_raw = unb64(lines_of(read_file(dir_ / "b.pub"))[1]);
  // Bytes 2 to 9, after the two algorithm letters, hold the key id.
  raw.replace(2, 8, b_raw.substr(2, 8));
  lines[1] = b64(raw);
  auto same_id = verify(b64(join_lines(lines)), sig, "0.2.0", package());
  EXPECT_FALSE(same_id.ok());
  EXPECT_NE(other.error(), same_id.error()) << "the two cases fail at different steps";
}

// A version field in the trusted comment must equal the offer, while a comment without one passes
// for any offer, even 9.9.9.
TEST_F(Minisign, SignedVersionMustMatchTheOffer) {
  for (bool legacy : {true, false}) {
    const std::string sig = sign("a", "timestamp:1700000000\tversion:0.2.0", legacy);
    EXPECT_TRUE(verify(pubkey("a"), sig, "0.2.0", package()).ok());
    EXPECT_FALSE(verify(pubkey("a"), sig, "0.2.1", package()).ok());
    const std::string unversioned = sign("a", "timestamp:1700000000", legacy);
    EXPECT_TRUE(verify(pubkey("a"), unversioned, "9.9.9", package()).ok());
  }
}

// Fields are split on tabs and must start exactly with "version:", so a field after a space, or
// one spelled "Version:", is ignored and the check passes. Leading lower-case v's are dropped
// before comparing, and build and pre-release parts must match too. Non-version text such as
// "latest" matches only itself, an empty or blank-led value fails, and a matching first field
// passes despite a later one.
TEST(MinisignSignedVersion, Table) {
  struct Case {
    const char* comment;
    const char* offered;
    bool ok;
  } cases[] = {
      {"timestamp:1\tversion:0.2.0", "0.2.0", true},
      {"version:0.2.0", "0.2.0", true},
      {"version:v0.2.0", "0.2.0", true},
      {"version:vv0.2.0", "v0.2.0", true},
      {"version:0.2.0+1", "0.2.0", false},
      {"version:0.2.0-rc.1", "0.2.0", false},
      {"version:0.2.1", "0.2.0", false},
      {"version:", "0.2.0", false},
      {"version:latest", "latest", true},
      {"version:latest", "0.2.0", false},
      {"version:V0.2.0", "0.2.0", false},
      {"version:0.2.0\tversion:0.3.0", "0.2.0", true},
      {"version: 0.2.0", "0.2.0", false},
      {"timestamp:1 version:0.3.0", "0.2.0", true},
      {"file:x\tVersion:0.3.0", "0.2.0", true},
      {"", "0.2.0", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_signed_version(c.comment, c.offered).ok(), c.ok) << c.comment << " / " << c.offered;
  }
}

// Rejected inputs include bad, unpadded or blank-led base64, non-UTF-8 text, three lines, and a
// signature line other than 74 bytes or with an unknown algorithm. Also rejected are "trusted
// comment:" without its space and a global signature under 64 bytes.
TEST_F(Minisign, MalformedSignaturesAndKeysFail) {
  const std::string sig = sign("a", "timestamp:1", false);
  const auto lines = lines_of(sig);
  const std::string key = pubkey("a");
  const auto with_line = [&](std::size_t i, const std::string& text) {
    auto copy = lines;
    copy[i] = text;
    return b64(join_lines(copy));
  };
  // The unpadded case cuts the base64 before its first '=', or to 3 characters when there is none.
  struct Case {
    const char* name;
    std::string signature_text;  // base64 of the file
  } cases[] = {
      {"not base64", "@@@@"},
      {"base64 without padding",
       b64(sig).substr(0, b64(sig).find('=') == std::string::npos ? 3 : b64(sig).find('='))},
      {"base64 with a blank", " " + b64(sig)},
      {"not UTF-8", b64("untrusted comment: \xff\xfe\n" + join_lines({lines[1], lines[2], lines[3]}))},
      {"three lines", b64(join_lines({lines[0], lines[1], lines[2]}))},
      {"empty", ""},
      {"signature line not base64", with_line(1, "not*base64")},
      {"signature line too short", with_line(1, b64(unb64(lines[1]).substr(0, 73)))},
      {"signature line too long", with_line(1, b64(unb64(lines[1]) + "x"))},
      {"unknown algorithm", with_line(1, b64("Xd" + unb64(lines[1]).substr(2)))},
      {"trusted comment without prefix", with_line(2, "trusted comment:timestamp:1")},
      {"global signature too short", with_line(3, b64(unb64(lines[3]).substr(0, 63)))},
      {"global signature not base64", with_line(3, "?")},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(verify_package(key, c.signature_text, "0.2.0", bytes(package())).ok()) << c.name;
  }
  EXPECT_TRUE(verify_package(key, b64(sig), "0.2.0", bytes(package())).ok());
  // A file with Windows line ends still reads.
  std::string crlf;
  for (const auto& l : lines) crlf += l + "\r\n";
  EXPECT_TRUE(verify_package(key, b64(crlf), "0.2.0", bytes(package())).ok());

  // The decoded key line must be 42 bytes; its first algorithm letter must be upper case, and the
  // second may be either case.
  const auto key_lines = lines_of(read_file(dir_ / "a.pub"));
  const std::string key_raw = unb64(key_lines[1]);
  struct KeyCase {
    const char* name;
    std::string text;
    bool ok;
  } key_cases[] = {
      {"as written", key, true},
      {"second letter upper case", b64(join_lines({key_lines[0], b64("ED" + key_raw.substr(2))})), true},
      {"first letter lower case", b64(join_lines({key_lines[0], b64("ed" + key_raw.substr(2))})), false},
      {"one line", b64(key_lines[0] + "\n"), false},
      {"key line too short", b64(join_lines({key_lines[0], b64(key_raw.substr(0, 41))})), false},
      {"key line too long", b64(join_lines({key_lines[0], b64(key_raw + "k")})), false},
      {"not base64", "!" + key, false},
  };
  for (const auto& c : key_cases) {
    EXPECT_EQ(decode_public_key(c.text).ok(), c.ok) << c.name;
    // A key that fails to decode must also fail a full verification.
    if (!c.ok) {
      EXPECT_FALSE(verify_package(c.text, b64(sig), "0.2.0", bytes(package())).ok()) << c.name;
    }
  }
}

}  // namespace
}  // namespace dulvo::update
