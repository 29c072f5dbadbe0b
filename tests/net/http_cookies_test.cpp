// A cookie store keeps every cookie a reply set, however many, through every later request
// (also on reused connections and handles, and set by a redirect hop).
#include <gtest/gtest.h>

#include <set>

#include "net/http_client.hpp"
#include "net/loopback_server.hpp"

using namespace quillbox::net;
using quillbox::testing::LoopbackServer;

namespace {

// Cuts the header at each ';', drops leading spaces and keeps the text before '=', so "SESSION=s1;
// c1=v1" gives {"SESSION", "c1"}. Being a set, the result ignores order and hides a name sent
// twice. An empty header gives an empty set.
std::set<std::string> cookie_names(const std::string& header) {
  std::set<std::string> out;
  std::size_t start = 0;
  while (start < header.size()) {
    auto end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(start, end - start);
    while (!pair.empty() && pair.front() == ' ') pair.erase(0, 1);
    out.insert(pair.substr(0, pair.find('=')));
    // When no ';' was left, end is the header's size, so this steps past it and ends the loop.
    start = end + 1;
  }
  return out;
}

class HttpCookies : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sets n cookies: the session cookie first, then others (some with their own attributes).
    auto set = [](const httplib::Request& req, httplib::Response& res) {
      // The session cookie counts towards n, which is why the loop below starts at 1: n=80 gives
      // SESSION and c1 to c79.
      const int n = std::stoi(req.get_param_value("n"));
      // The header container is a multimap, so each emplace adds one more Set-Cookie line instead
      // of replacing the last.
      res.headers.emplace("Set-Cookie", "SESSION=s1; Path=/; HttpOnly");
      for (int i = 1; i < n; ++i)
        res.headers.emplace("Set-Cookie", "c" + std::to_string(i) + "=v" + std::to_string(i) +
                                              (i % 3 == 0 ? "; Path=/; Max-Age=600" : "; Path=/"));
    };
    // The handler holds its own copy of set, because it runs after SetUp has returned and the
    // local lambda is gone.
    server.http.Get("/set", [set](const httplib::Request& req, httplib::Response& res) {
      set(req, res);
      res.set_content("set", "text/plain");
    });
    server.http.Get("/set-and-redirect", [set](const httplib::Request& req, httplib::Response& res) {
      set(req, res);
      res.status = 302;
      res.set_header("Location", "/echo");
    });
    server.http.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    server.http.Get("/elsewhere/only", [](const httplib::Request&, httplib::Response& res) {
      res.headers.emplace("Set-Cookie", "scoped=1; Path=/elsewhere");
      res.set_content("ok", "text/plain");
    });
    server.start();
  }

  // Mirrors the names the set lambda hands out, so the two must change together.
  static std::set<std::string> expected(int n) {
    std::set<std::string> out{"SESSION"};
    for (int i = 1; i < n; ++i) out.insert("c" + std::to_string(i));
    return out;
  }

  LoopbackServer server;
};

TEST_F(HttpCookies, EveryCookieOfAReplyIsSentWithEveryLaterRequestWhateverTheirCount) {
  for (int n : {49, 50, 51, 100}) {
    ClientOptions o;
    o.cookie_store = true;
    Client client(o);
    ASSERT_TRUE(client.get(server.base_url() + "/set?n=" + std::to_string(n)));
    // Several requests: the later ones run on reused handles and connections.
    for (int round = 0; round < 3; ++round) {
      auto echo = client.get(server.base_url() + "/echo");
      ASSERT_TRUE(echo) << n;
      EXPECT_EQ(cookie_names(echo->body), expected(n)) << n << " cookies, request " << round;
    }
    // The set comparison above cannot show a cookie stored twice; this count can.
    EXPECT_EQ(client.cookie_lines().size(), static_cast<std::size_t>(n)) << n;

    // A second client starts without cookies, so what /echo reports here can only come from the
    // redirecting reply.
    Client hops(o);
    auto via_redirect = hops.get(server.base_url() + "/set-and-redirect?n=" + std::to_string(n));
    ASSERT_TRUE(via_redirect) << n;
    EXPECT_EQ(cookie_names(via_redirect->body), expected(n)) << n << " cookies set by a redirect hop";
  }
}

TEST_F(HttpCookies, ACookieKeepsItsPathAndHttpOnlyMark) {
  ClientOptions o;
  o.cookie_store = true;
  Client client(o);
  ASSERT_TRUE(client.get(server.base_url() + "/set?n=80"));
  ASSERT_TRUE(client.get(server.base_url() + "/elsewhere/only"));
  auto echo = client.get(server.base_url() + "/echo");
  ASSERT_TRUE(echo);
  // The cookie was stored for /elsewhere, and /echo lies outside that path.
  EXPECT_FALSE(cookie_names(echo->body).contains("scoped"));
  std::size_t http_only = 0;
  // Each comparison adds 0 or 1. SESSION is the one cookie set with HttpOnly, hence the single
  // marked line expected below.
  for (const auto& line : client.cookie_lines()) http_only += line.starts_with("#HttpOnly_");
  EXPECT_EQ(http_only, 1u);
}

}  // namespace
