/*
 * Checks reading, writing and joining of URLs together with the form and percent codecs. Most URL
 * tests are tables: each text is parsed or joined, compared with the expected spelling through
 * str(), and in the later ones parsed once more. expect_reads_back holds the central rule, that a
 * written URL parses to the same parts and writes the same text again. join and browser_join are
 * tested apart because they treat fragments, backslashes and escapes differently.
 */
#include "net/url.hpp"

#include <gtest/gtest.h>

using namespace quillbox::net;

TEST(Url, ParsesTheOAuthCallbackWithItsFragment) {
  auto u = Url::parse("https://App.Example.ch/oauthcb#code=abc%2Fd&state=xyz");
  ASSERT_TRUE(u) << u.error().message;
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "app.example.ch");
  // A port that is not written stays an empty optional; the scheme's default is not filled in.
  EXPECT_FALSE(u->port);
  EXPECT_EQ(u->path, "/oauthcb");
  EXPECT_FALSE(u->query);
  EXPECT_EQ(u->fragment, "code=abc%2Fd&state=xyz");
  // The fragment keeps its escapes as written, and form_decode resolves them: "abc%2Fd" becomes
  // "abc/d".
  auto pairs = form_decode(*u->fragment);
  ASSERT_TRUE(pairs);
  EXPECT_EQ(*pairs, (FormPairs{{"code", "abc/d"}, {"state", "xyz"}}));
}

TEST(Url, KeepsPortsAndDropsDefaultOnes) {
  auto u = Url::parse("http://127.0.0.1:8080/a?b=c");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->port, 8080);
  EXPECT_EQ(u->origin(), "http://127.0.0.1:8080");
  EXPECT_EQ(u->str(), "http://127.0.0.1:8080/a?b=c");
  auto d = Url::parse("https://host:443");
  ASSERT_TRUE(d);
  // 443 is the default for https, so it reads as no port at all and is not written back.
  EXPECT_FALSE(d->port);
  EXPECT_EQ(d->path, "/");
  EXPECT_EQ(d->str(), "https://host/");
}

TEST(Url, RejectsWhatIsNoAbsoluteAddress) {
  // The last two fail on the port: 99999 is above 65535, and 8a is not a number.
  for (const char* bad : {"", "/relative", "no scheme", "http://", "http://host:99999/", "http://host:8a/"}) {
    EXPECT_FALSE(Url::parse(bad)) << bad;
  }
  EXPECT_FALSE(debug_text(Url::parse("http://").error()).empty());
}

TEST(Url, JoinsReferencesLikeABrowser) {
  auto base = Url::parse("https://login.example.ch/realms/x/login?session=1");
  ASSERT_TRUE(base);
  // A relative path replaces what follows the base's last '/', so "../up" climbs from /realms/x/
  // to /realms/. "?q=9" keeps the path and replaces the query, while "#frag" keeps both.
  struct Case {
    const char* ref;
    const char* want;
  } cases[] = {
      {"authenticate?execution=2", "https://login.example.ch/realms/x/authenticate?execution=2"},
      {"/abs/path", "https://login.example.ch/abs/path"},
      {"../up", "https://login.example.ch/realms/up"},
      {"?q=9", "https://login.example.ch/realms/x/login?q=9"},
      {"#frag", "https://login.example.ch/realms/x/login?session=1#frag"},
      {"//other.example.ch/p", "https://other.example.ch/p"},
      {"http://elsewhere:81/z/./y/../w", "http://elsewhere:81/z/w"},
  };
  for (const auto& c : cases) {
    auto j = base->join(c.ref);
    ASSERT_TRUE(j) << c.ref;
    EXPECT_EQ(j->str(), c.want) << c.ref;
  }
}

TEST(Form, EncodesAndDecodesPairs) {
  FormPairs pairs{{"username", "a b@c.ch"}, {"password", "p&=%+ü"}};
  std::string enc = form_encode(pairs);
  // A space becomes '+', so a real '+' must be escaped as %2B. The ü is escaped byte by byte from
  // its UTF-8 form, C3 BC.
  EXPECT_EQ(enc, "username=a+b%40c.ch&password=p%26%3D%25%2B%C3%BC");
  auto dec = form_decode(enc);
  ASSERT_TRUE(dec);
  EXPECT_EQ(*dec, pairs);
  EXPECT_EQ(form_encode_component("A-z_0.~"), "A-z_0.~");
}

TEST(Form, DecodingRejectsBadEscapesButPercentDecodeKeepsThem) {
  EXPECT_FALSE(form_decode("a=%zz"));
  EXPECT_FALSE(form_decode("a=%4"));
  // The empty piece between the two '&' is skipped, and a name without '=' gets an empty value.
  auto empty = form_decode("a&&b=");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (FormPairs{{"a", ""}, {"b", ""}}));
  EXPECT_EQ(percent_decode("/a%20b/%zz/%4"), "/a b/%zz/%4");
  // percent_decode leaves '+' alone; turning it into a space belongs to form decoding only.
  EXPECT_EQ(percent_decode("%C3%A9+"), "\xC3\xA9+");
}

namespace {

// Compares part by part, because two URLs can divide the same text differently, for example into
// host and path. EXPECT lets one run report every part that differs.
void expect_same(const Url& a, const Url& b, const std::string& what) {
  EXPECT_EQ(a.scheme, b.scheme) << what;
  EXPECT_EQ(a.has_authority, b.has_authority) << what;
  EXPECT_EQ(a.userinfo, b.userinfo) << what;
  EXPECT_EQ(a.host, b.host) << what;
  EXPECT_EQ(a.port, b.port) << what;
  EXPECT_EQ(a.path, b.path) << what;
  EXPECT_EQ(a.query, b.query) << what;
  EXPECT_EQ(a.fragment, b.fragment) << what;
}

// A written URL reads back as the same URL.
void expect_reads_back(const Url& u, const std::string& what) {
  auto again = Url::parse(u.str());
  ASSERT_TRUE(again) << what << " wrote " << u.str() << ": " << again.error().message;
  expect_same(*again, u, what + " -> " + u.str());
  // Writing must also be stable: a second round may not change the text any further.
  EXPECT_EQ(again->str(), u.str()) << what;
}

}  // namespace

TEST(Url, WhatIsReadIsWrittenSoThatItReadsBackTheSame) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: refused
    const char* written;
  } cases[] = {
      {"http://a:1:/", nullptr, ""},
      {"http://a:b:1/x", nullptr, ""},
      {"http://a::/", nullptr, ""},
      {"http://[::1]:8080/x", "[::1]", "http://[::1]:8080/x"},
      {"x:////a/b", "", "x:////a/b"},
      {"x://a/b", "a", "x://a/b"},
      {"x://", "", "x://"},
      {"x:/.//a", "", "x:/.//a"},
      {"mailto:someone@example.ch", "", "mailto:someone@example.ch"},
      {"http://u@v@Host:81/p?q#f#g", "host", "http://u@v@host:81/p?q#f#g"},
      {"http://A.B:80", "a.b", "http://a.b/"},
      {"http://a:/p", "a", "http://a/p"},
      {"quillbox://localhost/oauthcb#code=1", "localhost", "quillbox://localhost/oauthcb#code=1"},
      {"https://h/a/./b/../c/", "h", "https://h/a/c/"},
      {"  https://h/p\n", "h", "https://h/p"},
  };
  for (const auto& c : cases) {
    auto u = Url::parse(c.text);
    if (c.host == nullptr) {
      EXPECT_FALSE(u) << c.text << " read as host " << (u ? u->host : "");
      continue;
    }
    ASSERT_TRUE(u) << c.text << ": " << u.error().message;
    EXPECT_EQ(u->host, c.host) << c.text;
    EXPECT_EQ(u->str(), c.written) << c.text;
    expect_reads_back(*u, c.text);
  }
}

TEST(Url, JoinedURLsReadBackTheSame) {
  // "..//a" on "x:/b/c" climbs to the root and leaves the path "//a", which is written with "/."
  // in front so that a does not become a host. Surplus ".." steps stop at the root, so
  // "../../../../c" on /a/b gives /c.
  struct Case {
    const char* base;
    const char* ref;
    const char* written;
  } cases[] = {
      {"x:/b/c", "..//a", "x:/.//a"},
      {"x:////a/b", "c", "x:////a/c"},
      {"x:////a/b", "?q", "x:////a/b?q"},
      {"https://h/realms/x/login", "authenticate?e=1", "https://h/realms/x/authenticate?e=1"},
      {"https://h/a/b", "../../../../c", "https://h/c"},
  };
  for (const auto& c : cases) {
    auto base = Url::parse(c.base);
    ASSERT_TRUE(base) << c.base;
    auto j = base->join(c.ref);
    ASSERT_TRUE(j) << c.base << " + " << c.ref << ": " << j.error().message;
    EXPECT_EQ(j->str(), c.written) << c.base << " + " << c.ref;
    expect_reads_back(*j, std::string(c.base) + " + " + c.ref);
  }
}

TEST(Url, ControlCharactersAndNulAreRefusedWhenReadingOrJoining) {
  auto base = Url::parse("https://idp.example/login");
  ASSERT_TRUE(base);
  // The strings with a NUL carry explicit lengths, as a plain literal would end there. A newline
  // at the very end is trimmed in the table further up; the one inside the path here is refused.
  for (std::string bad : {std::string("https://a\0@idp.example/x", 24), std::string("https://idp.example/\0", 21),
                          std::string("https://idp.example/a\tb"), std::string("https://idp.example/a\nb"),
                          std::string("https://idp.example/a\x01"), std::string("https://idp.example/a\x7f"),
                          std::string("\0https://idp.example/", 21)}) {
    EXPECT_FALSE(Url::parse(bad)) << bad;
    // All but the last are absolute and would replace the base, yet join must refuse them just as
    // parse does.
    EXPECT_FALSE(base->join(bad)) << bad;
  }
  EXPECT_FALSE(base->join(std::string("/x\0y", 4)));
  EXPECT_FALSE(base->join("/x\ry"));
}

TEST(Url, AnEightHundredKilobyteReferenceIsJoined) {
  auto base = Url::parse("https://h/d/e");
  ASSERT_TRUE(base);
  std::string climbing;
  // 160,000 times 5 bytes. Each "a/../" cancels itself, so only the final z is left beside /d/.
  for (int i = 0; i < 160'000; ++i) climbing += "a/../";
  climbing += "z";
  auto j = base->join(climbing);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->str(), "https://h/d/z");

  std::string deep;
  // Goes 100,000 levels down and back up before "y/./", so the depth in between must not matter to
  // the result. The trailing "./" leaves a closing slash.
  for (int i = 0; i < 100'000; ++i) deep += "s/";
  for (int i = 0; i < 100'000; ++i) deep += "../";
  deep += "y/./";
  auto k = base->join(deep);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->str(), "https://h/d/y/");
}

TEST(Url, BrowserJoinWritesAReferenceAsABrowserRequestsIt) {
  // Expected values as the URL standard gives them for a form on this page.
  const auto page = *Url::parse("https://idp.example/realms/common/protocol/auth?client_id=x");
  // Path and query escape different sets: braces, '^' and the backtick are escaped in the path but
  // kept in the query, and '|' is kept in both. Escapes already present stay as they are, even the
  // broken "%zz". A backslash counts as '/' in the path but not in the query. "https:x" has the
  // page's scheme and is relative to it, while "http:elsewhere.example/x" has another and names a
  // host.
  const std::pair<const char*, const char*> cases[] = {
      {"/login actions/authenticate", "https://idp.example/login%20actions/authenticate"},
      {"authenticate?code=a b", "https://idp.example/realms/common/protocol/authenticate?code=a%20b"},
      {R"(/a"b<c>?q="x"<y>'z')", "https://idp.example/a%22b%3Cc%3E?q=%22x%22%3Cy%3E%27z%27"},
      {"/\xc3\xa4?ort=Z\xc3\xbcrich", "https://idp.example/%C3%A4?ort=Z%C3%BCrich"},
      {"/a%20b%zz?c=%3D%", "https://idp.example/a%20b%zz?c=%3D%"},
      {"/a`{b}^|?q=`{}^|", "https://idp.example/a%60%7Bb%7D%5E|?q=`{}^|"},
      {"/a#frag ment", "https://idp.example/a"},
      {"#only", "https://idp.example/realms/common/protocol/auth?client_id=x"},
      {"", "https://idp.example/realms/common/protocol/auth?client_id=x"},
      {"?x=1", "https://idp.example/realms/common/protocol/auth?x=1"},
      {"/a/./b/../c/%2e/%2E%2e/d", "https://idp.example/a/d"},
      {"\\a\\b?c\\d", "https://idp.example/a/b?c\\d"},
      {"\\\\elsewhere.example\\x", "https://elsewhere.example/x"},
      {"////elsewhere.example/x", "https://elsewhere.example/x"},
      {"https:x", "https://idp.example/realms/common/protocol/x"},
      {"https:/x", "https://idp.example/x"},
      {"https:///elsewhere.example/x", "https://elsewhere.example/x"},
      {"http:elsewhere.example/x", "http://elsewhere.example/x"},
      {"https://us er@idp.example/x", "https://us%20er@idp.example/x"},
      {"  /trimmed  ", "https://idp.example/trimmed"},
  };
  for (const auto& [reference, expected] : cases) {
    auto u = page.browser_join(reference);
    ASSERT_TRUE(u) << reference << ": " << u.error().message;
    EXPECT_EQ(u->str(), expected) << reference;
    // The fragment is dropped even when the reference is nothing but a fragment, since it is not
    // part of what is requested.
    EXPECT_FALSE(u->fragment) << reference;
    auto again = Url::parse(u->str());
    ASSERT_TRUE(again) << u->str();
    EXPECT_EQ(again->str(), u->str());
  }
  // Blanks around a reference are trimmed, but a tab or newline inside it is refused, as are a
  // space in the host and a missing host.
  for (const char* bad : {"/a\tb", "/a\nb", "http://a b/", "https://"}) EXPECT_FALSE(page.browser_join(bad)) << bad;
}
