// The pattern syntax: tokens, parts, generated expressions and pattern strings, the rewrite of
// ECMAScript expressions for ICU, the components' shortcuts, and the canonicalization callbacks.
#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>
#include <vector>

#include "url/url_pattern_internal.h"

namespace {

using namespace dulvo::url::pattern_internal;

dulvo::Result<std::string> identity(std::string_view input) { return std::string(input); }

// ---- Tokenizer ----------------------------------------------------------------------------------

std::string describe(const std::vector<Token>& tokens) {
  static const char* const kNames[] = {"open", "close", "regexp", "name", "char",
                                       "esc",  "mod",   "star",   "end",  "invalid"};
  std::string out;
  for (const Token& token : tokens) {
    if (!out.empty()) out += " ";
    out += kNames[static_cast<int>(token.type)];
    if (!token.value.empty()) out += "'" + token.value + "'";
    out += "@" + std::to_string(token.index);
  }
  return out;
}

struct TokenCase {
  std::string input;
  std::string strict;   // tokens, or "error"
  std::string lenient;  // tokens
};

TEST(UrlPatternTokenizer, StrictAndLenient) {
  const TokenCase cases[] = {
      {"/:foo(bar)?*", "char'/'@0 name'foo'@1 regexp'bar'@5 mod'?'@10 star'*'@11 end@12",
       "char'/'@0 name'foo'@1 regexp'bar'@5 mod'?'@10 star'*'@11 end@12"},
      {"{a\\}}+", "open'{'@0 char'a'@1 esc'}'@2 close'}'@4 mod'+'@5 end@6",
       "open'{'@0 char'a'@1 esc'}'@2 close'}'@4 mod'+'@5 end@6"},
      // Name code points are the identifier ones, non-ASCII too; the index counts bytes.
      {":café/x", "name'café'@0 char'/'@6 char'x'@7 end@8", "name'café'@0 char'/'@6 char'x'@7 end@8"},
      {":1", "error", "invalid':'@0 char'1'@1 end@2"},
      {"a\\", "error", "char'a'@0 invalid'\\'@1 end@2"},
      // A regexp group: ASCII only, no leading "?", inner groups must be "(?", balanced, non-empty.
      {"(?x)", "error", "invalid'('@0 mod'?'@1 char'x'@2 char')'@3 end@4"},
      {"(a(b))", "error", "invalid'('@0 char'a'@1 regexp'b'@2 char')'@5 end@6"},
      {"(a(?:b))", "regexp'a(?:b)'@0 end@8", "regexp'a(?:b)'@0 end@8"},
      {"(a\\)b)", "regexp'a\\)b'@0 end@6", "regexp'a\\)b'@0 end@6"},
      {"(é)", "error", "invalid'('@0 char'é'@1 char')'@3 end@4"},
      {"()", "error", "invalid'('@0 char')'@1 end@2"},
      {"(ab", "error", "invalid'('@0 char'a'@1 char'b'@2 end@3"},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.input);
    const auto strict = tokenize(c.input, TokenizePolicy::Strict);
    EXPECT_EQ(strict ? describe(*strict) : "error", c.strict);
    const auto lenient = tokenize(c.input, TokenizePolicy::Lenient);
    ASSERT_TRUE(lenient.ok());
    EXPECT_EQ(describe(*lenient), c.lenient);
  }
}

// ---- Parser and generators ----------------------------------------------------------------------

std::string describe(const std::vector<Part>& parts) {
  static const char* const kTypes[] = {"fixed", "regexp", "segment", "full"};
  static const char* const kModifiers[] = {"", "?", "*", "+"};
  std::string out;
  for (const Part& part : parts) {
    if (!out.empty()) out += " | ";
    out += kTypes[static_cast<int>(part.type)];
    if (!part.value.empty()) out += " v=" + part.value;
    if (!part.name.empty()) out += " n=" + part.name;
    if (!part.prefix.empty()) out += " p=" + part.prefix;
    if (!part.suffix.empty()) out += " s=" + part.suffix;
    out += kModifiers[static_cast<int>(part.modifier)];
  }
  return out;
}

struct ParseCase {
  std::string input;
  std::string parts;    // or "error"
  std::string regexp;   // generated ECMAScript expression
  std::string pattern;  // generated pattern string
};

TEST(UrlPatternParser, PathnamePartsExpressionsAndPatternStrings) {
  const ParseCase cases[] = {
      {"/foo/bar", "fixed v=/foo/bar", "^\\/foo\\/bar$", "/foo/bar"},
      // "/" before a group is its prefix: optional along with it.
      {"/:id?", "segment n=id p=/?", "^(?:\\/([^\\/]+?))?$", "/:id?"},
      {"/*", "full n=0 p=/", "^(?:\\/(.*))$", "/*"},
      {"/:a+", "segment n=a p=/+", "^(?:\\/((?:[^\\/]+?)(?:\\/(?:[^\\/]+?))*))$", "/:a+"},
      {"/:a*", "segment n=a p=/*", "^(?:\\/((?:[^\\/]+?)(?:\\/(?:[^\\/]+?))*))?$", "/:a*"},
      {"(\\d+)", "regexp v=\\d+ n=0", "^(\\d+)$", "(\\d+)"},
      // A regexp equal to the wildcard ones becomes that wildcard.
      {"/([^\\/]+?)", "segment n=0 p=/", "^(?:\\/([^\\/]+?))$", "/([^\\/]+?)"},
      {"/(.*)", "full n=0 p=/", "^(?:\\/(.*))$", "/*"},
      // Any other char before a group is fixed text, not a prefix.
      {"-:a", "fixed v=- | segment n=a", "^-([^\\/]+?)$", "-:a"},
      {"{a:b(c)d}?", "regexp v=c n=b p=a s=d?", "^(?:a(c)d)?$", "{a:b(c)d}?"},
      {"{foo}", "fixed v=foo", "^foo$", "foo"},
      {"{foo}?", "fixed v=foo?", "^(?:foo)?$", "{foo}?"},
      {"{}", "", "^$", ""},
      // A name followed by a name character needs braces to stay one name.
      {"{:a}b", "segment n=a | fixed v=b", "^([^\\/]+?)b$", "{:a}b"},
      {":a\\:b", "segment n=a | fixed v=:b", "^([^\\/]+?):b$", ":a\\:b"},
      {"/:a/:a", "error", "", ""},
      {"/{foo", "error", "", ""},
      {"/foo}", "error", "", ""},
      {"*?", "full n=0?", "^(.*)?$", "*?"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.input);
    const auto parts = parse_pattern_string(c.input, pathname_options(), identity);
    if (c.parts == "error") {
      EXPECT_FALSE(parts.ok());
      continue;
    }
    ASSERT_TRUE(parts.ok()) << parts.error();
    EXPECT_EQ(describe(*parts), c.parts);
    EXPECT_EQ(generate_regular_expression_and_name_list(*parts, pathname_options()).regular_expression,
              c.regexp);
    EXPECT_EQ(generate_pattern_string(*parts, pathname_options()), c.pattern);
  }
}

TEST(UrlPatternParser, OptionsDecideSegmentsAndPrefixes) {
  // Hostname: "." delimits segments and is no prefix; default: nothing delimits.
  const auto host = parse_pattern_string(":sub.example.com", hostname_options(), identity);
  ASSERT_TRUE(host.ok());
  EXPECT_EQ(generate_regular_expression_and_name_list(*host, hostname_options()).regular_expression,
            "^([^\\.]+?)\\.example\\.com$");
  const auto plain = parse_pattern_string("/:a", default_options(), identity);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(describe(*plain), "fixed v=/ | segment n=a");
  EXPECT_EQ(generate_regular_expression_and_name_list(*plain, default_options()).regular_expression,
            "^\\/([^]+?)$");
}

TEST(UrlPatternParser, EncodingCallbackErrorsStopParsing) {
  const auto refuse_x = [](std::string_view input) -> dulvo::Result<std::string> {
    if (input.find('x') != std::string_view::npos) return dulvo::make_error("x");
    return std::string(input);
  };
  // Fixed text, prefixes and suffixes go through the callback; names and regexps do not.
  EXPECT_TRUE(parse_pattern_string("/a/:xb(x)", pathname_options(), refuse_x).ok());
  EXPECT_FALSE(parse_pattern_string("/x/:b", pathname_options(), refuse_x).ok());
  EXPECT_FALSE(parse_pattern_string("{x:b}", pathname_options(), refuse_x).ok());
  EXPECT_FALSE(parse_pattern_string("{:b.x}", pathname_options(), refuse_x).ok());
  EXPECT_FALSE(parse_pattern_string("{x}?", pathname_options(), refuse_x).ok());
}

// ---- ECMAScript expressions under ICU -----------------------------------------------------------

struct EcmaResult {
  bool valid = false;
  bool matched = false;
  std::string group1;  // "<undefined>" when group 1 did not take part
};

EcmaResult ecma_exec(const std::string& source, const std::string& input, bool ignore_case) {
  EcmaResult out;
  const auto translated = translate_ecmascript_regexp(source, ignore_case);
  if (!translated) return out;
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error{};
  std::unique_ptr<icu::RegexPattern> pattern(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(*translated),
                                 ignore_case ? UREGEX_CASE_INSENSITIVE : 0, parse_error, status));
  if (U_FAILURE(status)) return out;
  out.valid = true;
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(input);
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  out.matched = matcher->matches(status);
  if (out.matched && matcher->groupCount() >= 1) {
    if (matcher->start(1, status) < 0) {
      out.group1 = "<undefined>";
    } else {
      matcher->group(1, status).toUTF8String(out.group1);
    }
  }
  return out;
}

struct EcmaCase {
  std::string source;
  bool ignore_case;
  std::string input;
  bool matched;
  std::string group1 = "";
};

TEST(UrlPatternRegexp, EcmascriptMeaningUnderIcu) {
  const EcmaCase cases[] = {
      // "." refuses only LF, CR, U+2028, U+2029; ICU's also refuses VT, FF and NEL.
      {"^.$", false, "\v", true},
      {"^.$", false, "\xC2\x85", true},
      {"^.$", false, "\n", false},
      {"^(?s:.)$", false, "\n", true},
      // "$" is the end of input, not "before a final newline".
      {"^a$\\n", false, "a\n", false},
      // \d \w \s \b are ASCII (\s: ECMAScript's white space), not Unicode-wide.
      {"^\\d$", false, "\xD9\xA3", false},
      {"^\\w$", false, "\xC3\xA9", false},
      {"^\\s$", false, "\v", true},
      {"^\\s$", false, "\xEF\xBB\xBF", true},
      {"^a\\b.$", false, "a\xC3\xA9", true},
      // Case folding is simple folding: no "ß" = "ss", but the Kelvin sign folds to "k".
      {"^\xC3\x9F$", true, "ss", false},
      {"^ss$", true, "\xC3\x9F", false},
      {"^k$", true, "\xE2\x84\xAA", true},
      {"^(?i:a)b$", false, "Ab", true},
      {"^(?i:a)b$", false, "AB", false},
      // Named groups with names ICU would refuse, and references to them.
      {"^(?<foo_bar$>a)\\k<foo_bar$>$", false, "aa", true, "a"},
      // Escapes.
      {"^\\u{1F600}$", false, "\xF0\x9F\x98\x80", true},
      {"^\\uD83D\\uDE00$", false, "\xF0\x9F\x98\x80", true},
      {"^\\x41\\cJ\\0$", false, std::string("A\n") + '\0', true},
      // Sets of the "v" flag.
      {"^[[a-z]--[aeiou]]$", false, "b", true},
      {"^[[a-z]--[aeiou]]$", false, "a", false},
      {"^[\\d&&[0-4]]$", false, "3", true},
      {"^[\\d&&[0-4]]$", false, "7", false},
      {"^[^]$", false, "\n", true},
      {"^[]?$", false, "", true},
      {"^[\\q{a|b}c]$", false, "b", true},
      {"^[^\\d\\s]$", false, "x", true},
      {"^[\\-\\]]$", false, "]", true},
      {"^\\p{Lu}$", false, "A", true},
      {"^\\p{Lu}$", false, "a", false},
      {"^\\p{Script=Greek}$", false, "\xCE\xB1", true},
      {"^\\P{ASCII}$", false, "a", false},
      // A group of one "x*" under "?": an empty iteration does not count, so the group is unset.
      {"^a(.*)?$", false, "a", true, "<undefined>"},
      {"^a(.*)?$", false, "ab", true, "b"},
      {"^((?:.*)*)$", false, "ab", true, "ab"},
  };
  for (const EcmaCase& c : cases) {
    SCOPED_TRACE(c.source + " on \"" + c.input + "\"" + (c.ignore_case ? " /i" : ""));
    const EcmaResult result = ecma_exec(c.source, c.input, c.ignore_case);
    ASSERT_TRUE(result.valid) << translate_ecmascript_regexp(c.source, c.ignore_case).error();
    EXPECT_EQ(result.matched, c.matched);
    if (c.matched && !c.group1.empty()) {
      EXPECT_EQ(result.group1, c.group1);
    }
  }
}

TEST(UrlPatternRegexp, InvalidEcmascriptIsRefused) {
  // Each is a SyntaxError with the "v" flag; several ICU would take with another meaning.
  const std::string cases[] = {
      "\\a",
      "\\m",
      "\\H",
      "\\-",
      "a{2,1}",
      "\\c1",
      "\\x4",
      "\\u12",
      "\\u{110000}",
      "\\01",
      "\\2(a)",
      "(?<a>x)\\k<b>",
      "\\k",
      "(?<a>x)(?<a>y)",
      "(?R)",
      "(?<1a>x)",
      "]",
      "{",
      "}",
      "a**",
      "(",
      ")",
      "^*",
      "(?=a)*",
      "[(]",
      "[a-]",
      "[a&&&b]",
      "[a&&b--c]",
      "[a-z&&b]",
      "[z-a]",
      "[a--]",
      "[!!]",
      "\\p{lu}",
      "\\p{Greek}",
      "\\p{Script=Foo}",
      "\\p{L",
      "(?ii:a)",
      "(?-:a)",
      "(?x:a)",
      "[\\q{ab}]",
      "\\p{RGI_Emoji}",
  };
  for (const std::string& source : cases) {
    EXPECT_FALSE(translate_ecmascript_regexp(source, false).ok()) << source;
  }
}

TEST(UrlPatternRegexp, IcuLimitsAreErrorsNotCrashes) {
  // Valid ECMAScript that ICU cannot compile: unbounded lookbehind, huge counts.
  for (const std::string source : {"(?<=a+)b", "a{99999999999}"}) {
    SCOPED_TRACE(source);
    EXPECT_TRUE(translate_ecmascript_regexp(source, false).ok());
    EXPECT_FALSE(ecma_exec(source, "ab", false).valid);
  }
}

// ---- Component shortcuts ------------------------------------------------------------------------

struct ShapeCase {
  std::string pattern;
  bool ignore_case;
  MatchShape shape;
};

TEST(UrlPatternComponent, ShortcutsAgreeWithTheRegularExpression) {
  const ShapeCase patterns[] = {
      {"*", false, MatchShape::Wildcard},
      {"/*", false, MatchShape::PrefixWildcard},
      {"/foo/*", false, MatchShape::PrefixWildcard},
      {"/foo/*", true, MatchShape::PrefixWildcard},
      {"/:rest*", false, MatchShape::Regexp},
      {"/foo", false, MatchShape::Exact},
      {"/foo", true, MatchShape::Exact},
      // The Kelvin sign folds to "k": the shortcut must leave non-ASCII input to the expression.
      {"/kit", true, MatchShape::Exact},
      {"/kit/*", true, MatchShape::PrefixWildcard},
      {"", false, MatchShape::Exact},
      {"/*?", false, MatchShape::Regexp},
      {"*/", false, MatchShape::Regexp},
  };
  const std::string inputs[] = {
      "",
      "/",
      "/foo",
      "/FOO",
      "/foo/",
      "/foo/bar",
      "/Foo/Bar/baz",
      "foo",
      "/foo/a\nb",
      "/foo/a\rb",
      "/foo/\xE2\x80\xA8",
      "/foo/\xE2\x80\xA9x",
      "/fo\xE2\x84\xAA",
      "/\xE2\x84\xAA",
      "/foo/\xC3\xA9",
      "x/",
      "/KIT",
      "/\xE2\x84\xAAit",
      "/\xE2\x84\xAAit/x",
  };
  for (const ShapeCase& p : patterns) {
    Options options = pathname_options();
    options.ignore_case = p.ignore_case;
    const auto component = Component::compile(p.pattern, identity, options);
    ASSERT_TRUE(component.ok()) << p.pattern;
    EXPECT_EQ(component->shape(), p.shape) << p.pattern;
    for (const std::string& input : inputs) {
      SCOPED_TRACE("pattern " + p.pattern + (p.ignore_case ? " /i" : "") + " input \"" + input + "\"");
      dulvo::url::UrlPatternComponentResult fast;
      dulvo::url::UrlPatternComponentResult slow;
      const bool fast_match = component->match(input, &fast);
      ASSERT_EQ(fast_match, component->match_with_regexp(input, &slow));
      if (fast_match) {
        EXPECT_EQ(fast.input, slow.input);
        EXPECT_EQ(fast.groups, slow.groups);
      }
    }
  }
}

// ---- Canonicalization ---------------------------------------------------------------------------

struct CanonCase {
  EncodingCallback callback;
  std::string input;
  std::string expected;  // "<error>" for a failure
};

TEST(UrlPatternCanonicalize, Callbacks) {
  const CanonCase cases[] = {
      {canonicalize_protocol, "HTTPS", "https"},
      {canonicalize_protocol, "a+b", "a+b"},
      {canonicalize_protocol, "1http", "<error>"},
      {canonicalize_username, "a@b:c", "a%40b%3Ac"},
      {canonicalize_password, "p w", "p%20w"},
      // The host state under the hostname override: it ends at "/?#\", refuses ":" outside
      // brackets, drops tab and newline, and runs the host parser.
      {canonicalize_hostname, "EXAMPLE.com/path", "example.com"},
      {canonicalize_hostname, "a\\b", "a"},
      {canonicalize_hostname, "ex\tample.com", "example.com"},
      {canonicalize_hostname, "a:80", "<error>"},
      {canonicalize_hostname, "[::1]", "[::1]"},
      {canonicalize_hostname, "[::1", "<error>"},
      {canonicalize_hostname, "/x", "<error>"},
      {canonicalize_hostname, "bad host", "<error>"},
      {canonicalize_hostname, "xn--caf-dma.com", "xn--caf-dma.com"},
      {canonicalize_hostname, "café.com", "xn--caf-dma.com"},
      {canonicalize_ipv6_hostname, "[::AB]", "[::ab]"},
      {canonicalize_ipv6_hostname, "[::g]", "<error>"},
      // The port state under an override: digits up to the first other code point.
      {canonicalize_port, "8080", "8080"},
      {canonicalize_port, "0080", "80"},
      {canonicalize_port, "443", "443"},
      {canonicalize_port, "8080abc", "8080"},
      {canonicalize_port, "abc", "<error>"},
      {canonicalize_port, "65535", "65535"},
      {canonicalize_port, "65536", "<error>"},
      {canonicalize_port, "99999999999999999999", "<error>"},
      {canonicalize_pathname, "/a b/%2e/c", "/a%20b/c"},
      {canonicalize_pathname, "/a/../c", "/c"},
      {canonicalize_pathname, "foo", "foo"},
      {canonicalize_pathname, ".", "."},
      {canonicalize_pathname, "a?b#c", "a%3Fb%23c"},
      // The opaque path state: C0 controls and non-ASCII encoded, a space before "?" or "#"
      // encoded, and it ends at "?" or "#".
      {canonicalize_opaque_pathname, "text/plain,é", "text/plain,%C3%A9"},
      {canonicalize_opaque_pathname, "a b", "a b"},
      {canonicalize_opaque_pathname, "a ?q", "a%20"},
      {canonicalize_opaque_pathname, "a#b", "a"},
      {canonicalize_opaque_pathname, "a\x01\tb", "a%01b"},
      {canonicalize_search, "a b'", "a%20b%27"},
      {canonicalize_search, "?x", "?x"},
      {canonicalize_hash, "#x`", "#x%60"},
      {canonicalize_hash, "", ""},
  };
  for (const CanonCase& c : cases) {
    SCOPED_TRACE(c.input);
    const auto result = c.callback(c.input);
    EXPECT_EQ(result ? *result : "<error>", c.expected);
  }
}

TEST(UrlPatternCanonicalize, PortWithProtocolDropsItsDefault) {
  EXPECT_EQ(*canonicalize_port_for_protocol("80", "http"), "");
  EXPECT_EQ(*canonicalize_port_for_protocol("443", "wss"), "");
  EXPECT_EQ(*canonicalize_port_for_protocol("443", "http"), "443");
  EXPECT_EQ(*canonicalize_port_for_protocol("80", ""), "80");
  EXPECT_EQ(*canonicalize_port_for_protocol("21", "ftp"), "");
}

}  // namespace
