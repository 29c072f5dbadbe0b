#include "net/url.hpp"

#include <gtest/gtest.h>

using namespace quillbox::net;

TEST(Url, ParsesTheOAuthCallbackWithItsFragment) {
  auto u = Url::parse("https://App.Example.ch/oauthcb#code=abc%2Fd&state=xyz");
  ASSERT_TRUE(u) << u.error().message;
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "app.example.ch");
  EXPECT_FALSE(u->port);
  EXPECT_EQ(u->path, "/oauthcb");
  EXPECT_FALSE(u->query);
  EXPECT_EQ(u->fragment, "code=abc%2Fd&state=xyz");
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
  EXPECT_FALSE(d->port);
  EXPECT_EQ(d->path, "/");
  EXPECT_EQ(d->str(), "https://host/");
}

TEST(Url, RejectsWhatIsNoAbsoluteAddress) {
  for (const char* bad : {"", "/relative", "no scheme", "http://", "http://host:99999/", "http://host:8a/"}) {
    EXPECT_FALSE(Url::parse(bad)) << bad;
  }
  EXPECT_FALSE(debug_text(Url::parse("http://").error()).empty());
}

TEST(Url, JoinsReferencesLikeABrowser) {
  auto base = Url::parse("https://login.example.ch/realms/x/login?session=1");
  ASSERT_TRUE(base);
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
  EXPECT_EQ(enc, "username=a+b%40c.ch&password=p%26%3D%25%2B%C3%BC");
  auto dec = form_decode(enc);
  ASSERT_TRUE(dec);
  EXPECT_EQ(*dec, pairs);
  EXPECT_EQ(form_encode_component("A-z_0.~"), "A-z_0.~");
}

TEST(Form, DecodingRejectsBadEscapesButPercentDecodeKeepsThem) {
  EXPECT_FALSE(form_decode("a=%zz"));
  EXPECT_FALSE(form_decode("a=%4"));
  auto empty = form_decode("a&&b=");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (FormPairs{{"a", ""}, {"b", ""}}));
  EXPECT_EQ(percent_decode("/a%20b/%zz/%4"), "/a b/%zz/%4");
  EXPECT_EQ(percent_decode("%C3%A9+"), "\xC3\xA9+");
}
