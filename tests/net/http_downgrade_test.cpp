// A request begun over https never continues over plain http; http stays usable where the
// configured address is http (the stand-ins).
#include <gtest/gtest.h>

#include <atomic>

#include "net/http_client.hpp"
#include "net/loopback_server.hpp"
#include "net/tls_server.hpp"

using namespace quillbox::net;
using quillbox::testing::LoopbackServer;
using quillbox::testing::TlsServer;

namespace {

// Two servers that redirect to each other. The handlers ask for the other's base_url() when a
// request arrives, not when the route is set, because the ports are known only after both have
// started.
class HttpDowngrade : public ::testing::Test {
 protected:
  void SetUp() override {
    plain.http.Get("/pdf", [this](const httplib::Request& req, httplib::Response& res) {
      ++plain_requests;
      res.set_content("%PDF plain " + req.get_param_value("sig"), "application/pdf");
    });
    plain.http.Get("/to-tls", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", tls.base_url() + "/pdf");
    });
    plain.http.Get("/to-plain", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/pdf");
    });
    plain.start();
    tls.http().Get("/pdf", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("%PDF tls", "application/pdf");
    });
    tls.http().Get("/to-plain", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", plain.base_url() + "/pdf?sig=signed-secret");
    });
    tls.http().Get("/hop", [](const httplib::Request&, httplib::Response& res) {
      res.status = 301;
      // A Location without scheme or host is resolved against the current address, so this hop
      // stays on https.
      res.set_header("Location", "/pdf");
    });
    tls.start();
  }

  Client client() const {
    ClientOptions o;
    o.ca_pem = tls.ca_pem();
    return Client(o);
  }

  LoopbackServer plain;
  TlsServer tls;
  // Atomic because the server's threads count while the test's thread reads. Only the plain /pdf
  // route counts.
  std::atomic<int> plain_requests{0};
};

TEST_F(HttpDowngrade, HttpsNeverContinuesOverHttpWhetherRedirectedOrGivenSo) {
  struct Case {
    std::string url;
    bool https_only;
    ErrorKind kind;
  };
  const Case cases[] = {
      {tls.base_url() + "/to-plain", false, ErrorKind::Redirect},               // https redirected to http
      {plain.base_url() + "/pdf?sig=signed-secret", true, ErrorKind::Builder},  // http given where https holds
      {plain.base_url() + "/to-tls", true, ErrorKind::Builder},
  };
  for (const Case& c : cases) {
    Request req;
    req.url = c.url;
    req.https_only = c.https_only;
    // client() builds a new client each time, so no connection carries over from one case to the
    // next.
    auto r = client().send(req);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().kind, c.kind) << c.url;
    EXPECT_EQ(r.error().cause, Cause::Downgrade) << c.url;
    EXPECT_NE(r.error().text().find("downgrade"), std::string::npos) << r.error().text();
    // The query of a signed address must not show up in error text, whether the address was given
    // by the caller or came in a Location header.
    EXPECT_EQ(r.error().text().find("signed-secret"), std::string::npos) << r.error().text();
  }
  EXPECT_EQ(plain_requests, 0) << "the signed address went out in clear";
}

TEST_F(HttpDowngrade, HttpsHopsAndPlainHttpWhereConfiguredAreStillFollowed) {
  for (const std::string& url :
       {tls.base_url() + "/hop", plain.base_url() + "/to-tls", plain.base_url() + "/to-plain"}) {
    auto r = client().get(url);
    ASSERT_TRUE(r) << url << ": " << r.error().text();
    EXPECT_EQ(r->status, 200) << url;
    EXPECT_EQ(r->body.substr(0, 4), "%PDF") << url;
  }
  // Of the three addresses only /to-plain ends at the plain /pdf; /hop and /to-tls both end at the
  // one on the TLS server.
  EXPECT_EQ(plain_requests, 1);
}

TEST_F(HttpDowngrade, TheStandInCertificateIsTrustedOnlyByTheClientGivenIt) {
  // A default client has no ca_pem, so the self-signed certificate fails verification and the
  // transfer ends before any reply, as a Request error and not a Body one.
  auto r = Client().get(tls.base_url() + "/pdf");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Request);
}

}  // namespace
