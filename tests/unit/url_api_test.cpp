// The URL library's operations beyond the web-platform data: joining, origins, hosts, paths,
// query pairs, the setters the URL Pattern code relies on, and input that is not well-formed.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "url/url.h"

namespace {

using dulvo::url::Url;
using Pairs = std::vector<std::pair<std::string, std::string>>;

Url must_parse(std::string_view text) {
  auto url = dulvo::url::parse(text);
  EXPECT_TRUE(url.ok()) << text;
  return url.ok() ? std::move(url).value() : Url{};
}

TEST(UrlJoin, ReadsReferencesAgainstTheBase) {
  struct Case {
    const char* base;
    const char* reference;
    std::optional<std::string> href;  // none: the join fails
  };
  const Case cases[] = {
      {"https://dash.example/app/page?x=1#f", "/desktop/signin", "https://dash.example/desktop/signin"},
      {"https://dash.example/app/page?x=1#f", "/api/auth/desktop/exchange",
       "https://dash.example/api/auth/desktop/exchange"},
      {"https://dash.example/app/page?x=1#f", "other", "https://dash.example/app/other"},
      {"https://dash.example/app/page?x=1#f", "../../../up", "https://dash.example/up"},
      {"https://dash.example/app/page?x=1#f", "?q=2", "https://dash.example/app/page?q=2"},
      {"https://dash.example/app/page?x=1#f", "#g", "https://dash.example/app/page?x=1#g"},
      {"https://dash.example/app/page?x=1#f", "", "https://dash.example/app/page?x=1"},
      {"https://dash.example/app/page?x=1#f", "//other.example/p", "https://other.example/p"},
      {"https://dash.example/app/page?x=1#f", "\\\\other.example\\p", "https://other.example/p"},
      {"https://dash.example/app/page?x=1#f", "https:rel", "https://dash.example/app/rel"},
      {"https://dash.example/app/page?x=1#f", "http:rel", "http://rel/"},
      {"https://dash.example/app/page?x=1#f", "mailto:someone@example.org", "mailto:someone@example.org"},
      {"https://dash.example/app/page?x=1#f", " \t/a\nb\r ", "https://dash.example/ab"},
      {"https://dash.example/", "https://dash.example:443/x", "https://dash.example/x"},
      {"https://dash.example/", "https://[::1", std::nullopt},
      {"https://dash.example/", "https://exa mple/", std::nullopt},
      {"https://dash.example/", "https://dash.example:99999/", std::nullopt},
      {"mailto:someone@example.org", "relative", std::nullopt},
      {"mailto:someone@example.org", "#frag", "mailto:someone@example.org#frag"},
      {"file:///C:/dir/file", "..", "file:///C:/"},
      {"file:///C:/dir/file", "/D:/x", "file:///D:/x"},
      {"sc://host/a/b", "../c", "sc://host/c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
    const Url base = must_parse(c.base);
    auto joined = dulvo::url::join_url(base, c.reference);
    if (!c.href) {
      EXPECT_FALSE(joined.ok()) << joined->href();
      continue;
    }
    ASSERT_TRUE(joined.ok()) << joined.error();
    EXPECT_EQ(joined->href(), *c.href);
  }
}

TEST(UrlOrigin, TupleAndOpaqueOrigins) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
    const char* serialized_a;
  };
  const Case cases[] = {
      {"https://a.example/x", "https://a.example:443/y?z", true, "https://a.example"},
      {"https://A.EXAMPLE./", "https://a.example./", true, "https://a.example."},
      {"https://a.example:8443/", "https://a.example/", false, "https://a.example:8443"},
      {"http://a.example/", "https://a.example/", false, "http://a.example"},
      {"ws://a.example:80/", "http://a.example/", false, "ws://a.example"},
      {"https://user:pw@a.example/", "https://a.example/", true, "https://a.example"},
      {"https://b\xC3\xBC"
       "cher.example/",
       "https://xn--bcher-kva.example/", true, "https://xn--bcher-kva.example"},
      {"http://0x7f.1/", "http://127.0.0.1:80/", true, "http://127.0.0.1"},
      {"http://[0:0::1]:8080/", "http://[::1]:8080/", true, "http://[::1]:8080"},
      {"blob:https://a.example/0b5a-uuid", "https://a.example/", true, "https://a.example"},
      {"blob:http://a.example:81/x", "http://a.example:81/", true, "http://a.example:81"},
      {"blob:ftp://a.example/x", "ftp://a.example/", false, "null"},
      {"blob:blob:https://a.example/x", "https://a.example/", false, "null"},
      {"blob:not a url", "blob:not a url", false, "null"},
      {"data:text/plain,hi", "data:text/plain,hi", false, "null"},
      {"file:///etc/hosts", "file:///etc/hosts", false, "null"},
      {"dulvostudio://auth?code=1", "dulvostudio://auth?code=1", false, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const dulvo::url::Origin a = must_parse(c.a).origin();
    const dulvo::url::Origin b = must_parse(c.b).origin();
    EXPECT_EQ(a.same_origin(b), c.same);
    EXPECT_EQ(b.same_origin(a), c.same);
    EXPECT_EQ(a.serialize(), c.serialized_a);
  }
}

TEST(UrlOrigin, OpaqueOriginIsNotSameAsItself) {
  const dulvo::url::Origin opaque = must_parse("data:,x").origin();
  EXPECT_TRUE(opaque.opaque);
  EXPECT_FALSE(opaque.same_origin(opaque));
  // A default-constructed origin is opaque too: it never matches a tuple with empty fields.
  dulvo::url::Origin tuple;
  tuple.opaque = false;
  EXPECT_FALSE(dulvo::url::Origin{}.same_origin(tuple));
}

TEST(UrlHost, HostText) {
  struct Case {
    const char* url;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"https://Example.COM/x", "example.com"},
      {"https://example.com:8080/", "example.com"},
      {"https://[::FFFF:1.2.3.4]/", "[::ffff:102:304]"},
      {"http://0300.0250.0.1/", "192.168.0.1"},
      {"http://%30x7f.1/", "127.0.0.1"},
      {"https://%F0%9F%92%A9.example/", "xn--ls8h.example"},
      {"file:///tmp/x", ""},
      {"file://localhost/tmp/x", ""},
      {"file://Server/share", "server"},
      {"dulvostudio://Auth?code=1", "Auth"},  // opaque hosts keep their letter case
      {"sc://%C3%BC/", "%C3%BC"},
      {"sc://\xC3\xBC/", "%C3%BC"},
      {"sc:///path", ""},
      {"sc:/path", std::nullopt},
      {"mailto:someone@example.org", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(dulvo::url::host_text(must_parse(c.url)), c.host);
  }
}

TEST(UrlHost, HostParserAndDomainToAscii) {
  struct HostCase {
    const char* input;
    bool opaque;
    std::optional<std::string> host;
  };
  const HostCase hosts[] = {
      {"EXAMPLE.com", false, "example.com"},
      {"EXAMPLE.com", true, "EXAMPLE.com"},
      {"0x7F.1", false, "127.0.0.1"},
      {"0x7F.1", true, "0x7F.1"},
      {"4294967295", false, "255.255.255.255"},
      {"4294967296", false, std::nullopt},
      {"1.2.3.4.5", false, std::nullopt},
      {"09", false, std::nullopt},
      {"example.09", false, std::nullopt},
      {"[::1]", true, "[::1]"},
      {"[1:0:0:2::3:0]", false, "[1::2:0:0:3:0]"},
      {"[::1", false, std::nullopt},
      {"a b", true, std::nullopt},
      {"exa%23mple", false, std::nullopt},  // decodes to a forbidden "#"
      {"exa%23mple", true, "exa%23mple"},
      {"", true, ""},
      {"", false, std::nullopt},
  };
  for (const HostCase& c : hosts) {
    SCOPED_TRACE(std::string(c.input) + (c.opaque ? " (opaque)" : ""));
    auto host = dulvo::url::parse_host(c.input, c.opaque);
    if (!c.host) {
      EXPECT_FALSE(host.ok()) << *host;
    } else {
      ASSERT_TRUE(host.ok()) << host.error();
      EXPECT_EQ(*host, *c.host);
    }
  }

  struct DomainCase {
    const char* domain;
    bool be_strict;
    std::optional<std::string> ascii;
  };
  const DomainCase domains[] = {
      {"Example.COM", false, "example.com"},
      {"Example.COM", true, "example.com"},
      {"fa\xC3\x9F.de", false, "xn--fa-hia.de"},
      {"a_b.example", false, "a_b.example"},
      {"a_b.example", true, std::nullopt},  // STD3 rules
      {"-x.example", false, "-x.example"},
      {"-x.example", true, std::nullopt},  // CheckHyphens
      {"xn--a", false, "xn--a"},           // ASCII is kept whatever ToASCII says
      {"xn--a", true, std::nullopt},
      {"a..b", false, "a..b"},
      {"a..b", true, std::nullopt},  // VerifyDnsLength
      {"a%b", false, std::nullopt},
      {"\xE2\x80\x8D.example", false, std::nullopt},  // CheckJoiners
      {"\xD9\x8A"
       "a",
       false, std::nullopt},                  // CheckBidi
      {"\xC2\xAD", false, std::nullopt},      // maps to nothing: empty
      {"\xFF.example", false, std::nullopt},  // not UTF-8
      {"", false, std::nullopt},
  };
  for (const DomainCase& c : domains) {
    SCOPED_TRACE(std::string(c.domain) + (c.be_strict ? " (strict)" : ""));
    auto ascii = dulvo::url::domain_to_ascii(c.domain, c.be_strict);
    if (!c.ascii) {
      EXPECT_FALSE(ascii.ok()) << *ascii;
    } else {
      ASSERT_TRUE(ascii.ok()) << ascii.error();
      EXPECT_EQ(*ascii, *c.ascii);
    }
  }
}

TEST(UrlPath, PathTextAndSegments) {
  struct Case {
    const char* url;
    const char* path_text;
    std::vector<std::string> segments;
  };
  const Case cases[] = {
      {"https://x", "/", {""}},
      {"https://x/a/b/../c/./d", "/a/c/d", {"a", "c", "d"}},
      {"https://x/a/b/", "/a/b/", {"a", "b", ""}},
      {"https://x/a%2fb/%2e%2E/c", "/c", {"c"}},
      {"https://x/a/..", "/", {""}},
      {"https://x/\xC3\xA4 b?q", "/%C3%A4%20b", {"%C3%A4%20b"}},
      {"https://x\\a\\b", "/a/b", {"a", "b"}},
      {"sc://x/\\a\\b", "/\\a\\b", {"\\a\\b"}},
      {"file:///C|/demo", "/C:/demo", {"C:", "demo"}},
      {"web+demo:/.//not-a-host/", "//not-a-host/", {"", "not-a-host", ""}},
      {"mailto:someone@example.org", "someone@example.org", {"someone@example.org"}},
      {"data:text/plain,a b", "text/plain,a b", {"text/plain,a b"}},
      {"sc:", "", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Url url = must_parse(c.url);
    EXPECT_EQ(dulvo::url::path_text(url), c.path_text);
    EXPECT_EQ(dulvo::url::path_text(url), url.pathname());
    EXPECT_EQ(dulvo::url::path_segments(url), c.segments);
  }
  // The "/." written before a path that starts with an empty segment keeps it from reading back
  // as a host.
  EXPECT_EQ(must_parse("web+demo:/.//not-a-host/").href(), "web+demo:/.//not-a-host/");
  EXPECT_EQ(must_parse("web+demo:/path/..//not-a-host/").href(), "web+demo:/.//not-a-host/");
}

TEST(UrlQuery, QueryParams) {
  struct Case {
    const char* url;
    Pairs pairs;
  };
  const Case cases[] = {
      {"https://x/", {}},
      {"https://x/?", {}},
      {"https://x/?a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"https://x/?a=b=c", {{"a", "b=c"}}},
      {"https://x/?a+b=c+d", {{"a b", "c d"}}},
      {"https://x/?%41%2B=%7e%20", {{"A+", "~ "}}},
      {"https://x/?&&a&=v&", {{"a", ""}, {"", "v"}}},
      {"https://x/?k=1&k=2", {{"k", "1"}, {"k", "2"}}},
      {"https://x/?bad=%zz%4", {{"bad", "%zz%4"}}},
      {"https://x/?x=%FF%C3", {{"x", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"https://x/?x=%E2%82", {{"x", "\xEF\xBF\xBD"}}},  // one U+FFFD for a truncated sequence
      {"https://x/?\xE2\x82\xAC=1", {{"\xE2\x82\xAC", "1"}}},
      {"https://x/?a=1#b=2", {{"a", "1"}}},
      {"https://accounts.google.com/o?redirect_uri=https%3A%2F%2Fd.example%2Fapi%2Fauth%2Fcallback%2Fgoogle",
       {{"redirect_uri", "https://d.example/api/auth/callback/google"}}},
      {"dulvostudio://auth?code=a+b%2Bc&state=", {{"code", "a b+c"}, {"state", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(dulvo::url::query_params(must_parse(c.url)), c.pairs);
  }
}

TEST(UrlQuery, AppendQueryParam) {
  struct Case {
    const char* url;
    const char* name;
    const char* value;
    const char* href;
  };
  const Case cases[] = {
      {"https://d.example/desktop/signin", "challenge", "AbC-_09xyz",
       "https://d.example/desktop/signin?challenge=AbC-_09xyz"},
      {"https://d.example/p?", "b", "2", "https://d.example/p?b=2"},
      {"https://d.example/p?a=1", "b", "2", "https://d.example/p?a=1&b=2"},
      {"https://d.example/p#frag", "k", "v", "https://d.example/p?k=v#frag"},
      {"https://d.example/p", "a b", "x y", "https://d.example/p?a+b=x+y"},
      {"https://d.example/p", "", "", "https://d.example/p?="},
      // Letters, digits and "*-._" stay; every other byte is escaped.
      {"https://d.example/p", "k", "*-._~!'()+&=/?#%\xC3\xA9",
       "https://d.example/p?k=*-._%7E%21%27%28%29%2B%26%3D%2F%3F%23%25%C3%A9"},
      {"mailto:someone@example.org", "subject", "hi there", "mailto:someone@example.org?subject=hi+there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " + " + c.name + "=" + c.value);
    Url url = must_parse(c.url);
    const Pairs before = dulvo::url::query_params(url);
    dulvo::url::append_query_param(url, c.name, c.value);
    EXPECT_EQ(url.href(), c.href);
    // The pair reads back, after the pairs that were there, and the URL re-parses unchanged.
    Pairs expected = before;
    expected.emplace_back(c.name, c.value);
    EXPECT_EQ(dulvo::url::query_params(url), expected);
    EXPECT_EQ(must_parse(url.href()).href(), url.href());
  }
}

TEST(UrlEncoding, PercentDecoding) {
  struct Case {
    const char* input;
    std::string bytes;  // percent_decode
    std::string text;   // percent_decode_utf8_lossy
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"%41%42c", "ABc", "ABc"},
      {"%e2%82%ac", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"a+b", "a+b", "a+b"},  // "+" is only a space in form-urlencoded pairs
      {"%zz%4%", "%zz%4%", "%zz%4%"},
      {"%00x", std::string("\0x", 2), std::string("\0x", 2)},
      {"%FF", "\xFF", fffd},
      {"%C0%AF", "\xC0\xAF", fffd + fffd},                              // overlong "/"
      {"%ED%A0%80", "\xED\xA0\x80", fffd + fffd + fffd},                // a surrogate
      {"%F4%90%80%80", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"%F0%9F%92", "\xF0\x9F\x92", fffd},                              // truncated: one U+FFFD
      {"%F0%9F%92%A9", "\xF0\x9F\x92\xA9", "\xF0\x9F\x92\xA9"},
      {"%EF%BB%BFx", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // a BOM is kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(dulvo::url::percent_decode(c.input), c.bytes);
    EXPECT_EQ(dulvo::url::percent_decode_utf8_lossy(c.input), c.text);
  }
}

TEST(UrlEncoding, FormUrlencodedRoundTrip) {
  const Pairs pairs = {{"a b", "c&d=e"}, {"", ""}, {"\xE2\x82\xAC", "100%"}, {"+", "~"}};
  const std::string serialized = dulvo::url::form_urlencoded_serialize(pairs);
  EXPECT_EQ(serialized, "a+b=c%26d%3De&=&%E2%82%AC=100%25&%2B=%7E");
  EXPECT_EQ(dulvo::url::form_urlencoded_parse(serialized), pairs);
}

// The setters other modules use, as the URL API defines them (the data files have no setter cases).
TEST(UrlSetters, FollowTheUrlApi) {
  struct Case {
    const char* url;
    void (Url::*setter)(std::string_view);
    const char* input;
    const char* href;
  };
  const Case cases[] = {
      {"https://x:80/", &Url::set_protocol, "http", "http://x/"},  // the port becomes the default
      {"https://x/", &Url::set_protocol, "WSS:junk", "wss://x/"},
      {"https://x/", &Url::set_protocol, "mailto", "https://x/"},  // special to non-special: refused
      {"sc://x/", &Url::set_protocol, "https", "sc://x/"},
      {"https://u@x/", &Url::set_protocol, "file", "https://u@x/"},
      {"https://x/", &Url::set_username, "a@b:c", "https://a%40b%3Ac@x/"},
      {"file:///p", &Url::set_username, "u", "file:///p"},
      {"https://x/", &Url::set_password, "p w", "https://:p%20w@x/"},
      {"https://x:1/p", &Url::set_host, "example.com:8080stuff", "https://example.com:8080/p"},
      {"https://x:1/p", &Url::set_host, "example.com", "https://example.com:1/p"},
      {"https://x/p", &Url::set_host, "", "https://x/p"},
      {"https://x/p", &Url::set_host, "a b", "https://x/p"},
      {"sc://x/p", &Url::set_host, "", "sc:///p"},
      {"file://h/p", &Url::set_host, "localhost", "file:///p"},
      {"mailto:a@b", &Url::set_host, "x", "mailto:a@b"},
      {"https://x/p", &Url::set_hostname, "y:1", "https://x/p"},
      {"https://x/p", &Url::set_hostname, "Y.example", "https://y.example/p"},
      {"https://x/", &Url::set_port, "8080abc", "https://x:8080/"},
      {"https://x:1/", &Url::set_port, "abc", "https://x:1/"},
      {"https://x:1/", &Url::set_port, "", "https://x/"},
      {"https://x:1/", &Url::set_port, "65536", "https://x:1/"},
      {"https://x:1/", &Url::set_port, "443", "https://x/"},
      {"https://x/a", &Url::set_pathname, "b c/../d", "https://x/d"},
      {"sc:/a", &Url::set_pathname, "//b", "sc:/.//b"},
      {"mailto:a@b", &Url::set_pathname, "x", "mailto:a@b"},
      {"https://x/", &Url::set_search, "?a b#c", "https://x/?a%20b%23c"},
      {"https://x/?q#h", &Url::set_search, "", "https://x/#h"},
      {"https://x/", &Url::set_search, "'", "https://x/?%27"},
      {"sc://x/", &Url::set_search, "'", "sc://x/?'"},
      {"https://x/", &Url::set_hash, "#a b", "https://x/#a%20b"},
      {"https://x/#h", &Url::set_hash, "", "https://x/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " <- \"" + c.input + "\"");
    Url url = must_parse(c.url);
    (url.*c.setter)(c.input);
    EXPECT_EQ(url.href(), c.href);
  }
}

TEST(UrlSetters, HrefSetterRefusesWithoutChange) {
  Url url = must_parse("https://x/p");
  EXPECT_FALSE(url.set_href("no scheme"));
  EXPECT_EQ(url.href(), "https://x/p");
  EXPECT_TRUE(url.set_href("HTTP://Y/q"));
  EXPECT_EQ(url.href(), "http://y/q");
}

// Bytes a browser would never hand over: the parser must fail or give a URL whose serialization
// parses to itself. Invalid UTF-8 reads as U+FFFD, as a browser decoding the bytes would.
TEST(UrlGarbage, MalformedInputFailsOrParsesCleanly) {
  struct Case {
    std::string input;
    std::optional<std::string> href;
  };
  const std::string fffd = "%EF%BF%BD";
  const Case cases[] = {
      {std::string("https://exa\0mple.com/", 21), std::nullopt},
      {std::string("https://example.com/a\0b?\0#\0x", 28), "https://example.com/a%00b?%00#%00x"},
      {std::string("\0https://x/", 11), "https://x/"},  // leading C0 controls are trimmed
      {"https://example.com/\xED\xA0\x80", "https://example.com/" + fffd + fffd + fffd},
      {"https://example.com/\xC0\xAF", "https://example.com/" + fffd + fffd},
      {"https://example.com/\xF8\x88\x80\x80\x80", "https://example.com/" + fffd + fffd + fffd + fffd + fffd},
      {"https://example.com/?\xFF#\xFE", "https://example.com/?" + fffd + "#" + fffd},
      // Decoded before tabs are dropped: the tab splits the sequence into two errors.
      {"https://example.com/\xE2\x80\t\xA0", "https://example.com/" + fffd + fffd},
      {"https://\xFF.example/", std::nullopt},
      {"https://ex%FFample.com/", std::nullopt},
      {"https://\xED\xA0\x80.example/", std::nullopt},
      {"sc://\xFF/", "sc://" + fffd + "/"},
      {"\xFFhttps://x/", std::nullopt},
      {"https://x:\xEF\xBC\x91/", std::nullopt},  // a full-width digit is no port
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    auto url = dulvo::url::parse(c.input);
    if (!c.href) {
      EXPECT_FALSE(url.ok()) << url->href();
      continue;
    }
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->href(), *c.href);
    EXPECT_EQ(must_parse(url->href()).href(), *c.href);
  }
}

TEST(UrlGarbage, EveryByteAfterEachDelimiter) {
  for (const char* prefix :
       {"https://x/", "https://x/?", "https://x/#", "https://", "sc://", "sc:", "https://x:"}) {
    for (int b = 0; b < 256; ++b) {
      const std::string input = std::string(prefix) + static_cast<char>(b) + "z";
      SCOPED_TRACE(testing::PrintToString(input));
      auto url = dulvo::url::parse(input);
      if (url.ok()) {
        EXPECT_EQ(must_parse(url->href()).href(), url->href());
      }
    }
  }
}

TEST(UrlGarbage, VeryLongInput) {
  const size_t n = 1 << 20;
  struct Case {
    std::string input;
    bool parses;
  };
  const Case cases[] = {
      {"https://example.com/" + std::string(n, 'a'), true},
      {"https://example.com/" + std::string(n / 8, '/'), true},  // one segment each: kept smaller
      {"https://example.com/" +
           [&] {
             std::string s;
             for (size_t i = 0; i < n / 3; ++i) s += "../";
             return s;
           }(),
       true},
      {"https://example.com/?" + std::string(n, '\xE2'), true},
      {"https://" + std::string(n, 'a') + "/", true},
      {"https://" + std::string(n, '@') + "x/", true},
      {"https://" + std::string(n, '@') + "/", false},
      {"https://x:" + std::string(n, '0') + "8080/", true},
      {"https://x:" + std::string(n, '9') + "/", false},
      {"https://[" + std::string(n, ':') + "]/", false},
      {"http://" + std::string(n, '1') + "/", false},
      {"sc:" + std::string(n, ' ') + "?", true},
      {std::string(n, 'a') + ":", true},
      {std::string(n, ' '), false},
      {std::string(n, '\t') + "https://x/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 40) + "...");
    auto url = dulvo::url::parse(c.input);
    ASSERT_EQ(url.ok(), c.parses) << (url.ok() ? url->href().substr(0, 80) : url.error());
    if (url.ok()) {
      EXPECT_EQ(must_parse(url->href()).href(), url->href());
    }
  }
}

}  // namespace
