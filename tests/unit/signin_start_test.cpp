// The sign-in verifier, its S256 challenge and the address the system browser opens.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "signin/signin.h"
#include "url/url.h"

namespace dulvo::signin {
namespace {

std::vector<unsigned char> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

bool is_base64url_text(std::string_view text) {
  for (const char c : text) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

TEST(Base64url, EncodesWithTheUrlSafeAlphabetAndNoPadding) {
  const std::pair<std::vector<unsigned char>, std::string_view> cases[] = {
      // RFC 4648's test vectors, padding removed.
      {bytes_of(""), ""},
      {bytes_of("f"), "Zg"},
      {bytes_of("fo"), "Zm8"},
      {bytes_of("foo"), "Zm9v"},
      {bytes_of("foob"), "Zm9vYg"},
      {bytes_of("fooba"), "Zm9vYmE"},
      {bytes_of("foobar"), "Zm9vYmFy"},
      // The two letters where the alphabets differ: "-" for "+", "_" for "/".
      {{0xfb, 0xff}, "-_8"},
      {{0xfb, 0xff, 0xbf}, "-_-_"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64url_encode(bytes), text) << text;
}

TEST(Sha256Digest, MatchesTheStandardsExamples) {
  const auto hex = [](const std::array<unsigned char, SHA256_BYTES>& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char b : digest) {
      text += digits[b >> 4];
      text += digits[b & 0x0f];
    }
    return text;
  };
  EXPECT_EQ(hex(sha256_digest("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(sha256_digest("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256_digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// RFC 7636, Appendix B: the worked example of the S256 transform.
TEST(Verifier, FollowsTheRfc7636Example) {
  const std::array<unsigned char, VERIFIER_BYTES> octets{
      116, 24,  223, 180, 151, 153, 224, 37,  79, 250, 96, 125, 216, 173, 187, 186,
      22,  212, 37,  77,  105, 214, 191, 240, 91, 88,  5,  88,  83,  132, 141, 121};
  const std::string verifier = verifier_from_bytes(octets);
  EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");

  const std::array<unsigned char, SHA256_BYTES> digest{19, 211, 30,  150, 26,  26,  216, 236, 47,  22,  177,
                                                       12, 76,  152, 46,  8,   118, 168, 120, 173, 109, 241,
                                                       68, 86,  110, 225, 137, 74,  203, 112, 249, 195};
  EXPECT_EQ(sha256_digest(verifier), digest);
  EXPECT_EQ(challenge_for(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Verifier, IsAlways43UrlSafeCharacters) {
  std::array<unsigned char, VERIFIER_BYTES> zeros{};
  std::array<unsigned char, VERIFIER_BYTES> ones{};
  ones.fill(0xff);
  EXPECT_EQ(verifier_from_bytes(zeros), std::string(43, 'A'));
  EXPECT_EQ(verifier_from_bytes(ones), std::string(42, '_') + "8");

  std::set<std::string> seen;
  for (int draw = 0; draw < 32; ++draw) {
    Result<std::string> verifier = new_verifier();
    ASSERT_TRUE(verifier.ok()) << verifier.error();
    const std::string challenge = challenge_for(*verifier);
    for (const std::string& text : {*verifier, challenge}) {
      EXPECT_EQ(text.size(), 43u) << text;
      EXPECT_TRUE(is_base64url_text(text)) << text;
      EXPECT_EQ(text.find('='), std::string::npos) << text;
    }
    seen.insert(*verifier);
  }
  EXPECT_EQ(seen.size(), 32u) << "fresh random bytes for every verifier";
}

TEST(SigninStartUrl, PutsTheChallengeOnTheDashboardsSigninPage) {
  constexpr std::string_view challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://dash.dulvo.example",
       "https://dash.dulvo.example/desktop/signin?challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"},
      // Only the origin of the home URL counts: its path, query and fragment are dropped.
      {"https://dash.dulvo.example/projects/1?tab=x#top",
       "https://dash.dulvo.example/desktop/signin?challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"},
      {"https://dash.dulvo.example:8443/",
       "https://dash.dulvo.example:8443/desktop/"
       "signin?challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"},
  };
  for (const auto& [home_text, expected] : cases) {
    Result<url::Url> home = url::parse(home_text);
    ASSERT_TRUE(home.ok()) << home_text;
    Result<url::Url> start = signin_start_url(*home, challenge);
    ASSERT_TRUE(start.ok()) << start.error();
    EXPECT_EQ(start->href(), expected);
    EXPECT_EQ(url::path_text(*start), "/desktop/signin");
    EXPECT_EQ(url::query_params(*start),
              (std::vector<std::pair<std::string, std::string>>{{"challenge", std::string(challenge)}}));
  }
}

TEST(SigninStartUrl, FailsWhenTheHomeUrlCannotTakeAPath) {
  Result<url::Url> home = url::parse("mailto:team@dulvo.example");
  ASSERT_TRUE(home.ok());
  EXPECT_FALSE(signin_start_url(*home, "x").ok());
}

}  // namespace
}  // namespace dulvo::signin
