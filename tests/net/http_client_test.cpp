/*
 * Drives the HTTP client against real servers on loopback and checks answers, redirects, cookies,
 * streaming and the kind of each failure. LoopbackServer answers through httplib routes, which are
 * registered before it is started; RawServer hands a test the bare socket so that it can break off
 * or stay silent. The client returns either a response or an HttpError, and a 404 counts as a
 * response until error_for_status turns it into an error. Streamed bodies go to a BodySink, which
 * sees the final headers first and may stop the transfer. Several tests also check that error
 * texts do not reveal the address.
 */
#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "net/loopback_server.hpp"

using namespace quillbox::net;
using quillbox::testing::LoopbackServer;
using quillbox::testing::RawServer;

namespace {

// A port on which nothing listens: bind, read the port, close.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind lets the kernel choose a free one, which getsockname reads
  // back below.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // getsockname takes the buffer size in this variable and writes the actual length back.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// Cookies have to be asked for; a default client neither keeps nor sends them.
ClientOptions with_cookies() {
  ClientOptions o;
  o.cookie_store = true;
  return o;
}

// Makes a 3xx answer itself the result, where a default client would go on to its target.
ClientOptions no_redirects() {
  ClientOptions o;
  o.follow_redirects = false;
  return o;
}

// Checks the texts of the error and of its copy without the URL. The url field of the error itself
// may hold the full address, since callers can use it; it is the readable texts that must not.
void expect_no_address(const HttpError& e, const std::string& url) {
  const HttpError clean = e.without_url();
  EXPECT_FALSE(clean.url.has_value());
  for (const std::string& text : {e.message, e.text(), clean.text()}) {
    // The whole address is looked for first, then its host, query and path one by one, so that a
    // text quoting just a part of it fails too.
    EXPECT_EQ(text.find(url), std::string::npos) << text;
    EXPECT_EQ(text.find("127.0.0.1"), std::string::npos) << text;
    EXPECT_EQ(text.find("token=s3cret"), std::string::npos) << text;
    EXPECT_EQ(text.find("/private"), std::string::npos) << text;
  }
}

// Keeps what a streamed transfer delivers and counts the header calls, so that a test can tell one
// signal for the final answer from one per redirect hop.
struct RecordingSink : BodySink {
  int header_calls = 0;
  Response head;
  std::string body;
  bool stop_at_headers = false;
  bool on_headers(const Response& r) override {
    ++header_calls;
    head = r;
    // Returning false asks the client to end the transfer, which it then reports as a Body error.
    return !stop_at_headers;
  }
  bool on_data(std::string_view chunk) override {
    EXPECT_EQ(header_calls, 1) << "data arrived before the final headers";
    body.append(chunk);
    return true;
  }
};

class HttpClientTest : public ::testing::Test {
 protected:
  // Runs before each test, so each has a server of its own. The handlers mostly echo what the
  // client sent, which lets a test read the outgoing request from the body it gets back.
  void SetUp() override {
    server.http.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("hello " + req.get_header_value("User-Agent") + " " + req.get_header_value("X-Mode"),
                      "text/plain");
      res.set_header("X-Answer", "42");
    });
    // Start of a chain of two hops with different codes: 302 to /hop, 301 to /final, then 200.
    server.http.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/hop");
      res.set_content("moved", "text/plain");
    });
    server.http.Get("/hop", [](const httplib::Request&, httplib::Response& res) {
      res.status = 301;
      res.set_header("Location", "/final");
    });
    server.http.Get("/final", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Final", "yes");
      // Long enough that lost bytes, or the text of a hop mixed into the final body, show up in
      // the size.
      res.set_content(std::string(100000, 'x'), "application/pdf");
    });
    // Points at itself, so the client's redirect limit is what ends it.
    server.http.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/loop");
    });
    server.http.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "file:///etc/passwd");
    });
    server.http.Get("/set", [](const httplib::Request& req, httplib::Response& res) {
      // The value comes from the query, so one route can both set and replace the cookie:
      // /set?v=one sends session=one.
      res.set_header("Set-Cookie", "session=" + req.get_param_value("v") + "; Path=/; HttpOnly");
      res.set_content("set", "text/plain");
    });
    server.http.Get("/set-other", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "other=1; Path=/");
      res.set_content("set", "text/plain");
    });
    server.http.Get("/clear", [](const httplib::Request&, httplib::Response& res) {
      // An expiry date in the past tells the client to delete the cookie. Name and path match
      // those of /set, because a cookie is identified by them together with its host.
      res.set_header("Set-Cookie", "session=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
      res.set_content("cleared", "text/plain");
    });
    server.http.Get("/set-and-redirect", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Set-Cookie", "hopcookie=abc; Path=/");
      res.set_header("Location", "/echo-cookie");
    });
    server.http.Get("/echo-cookie", [](const httplib::Request& req, httplib::Response& res) {
      // Without a Cookie header the value is empty and so is the body, which is how tests see that
      // nothing was sent.
      res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    server.http.Get("/status/404", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("nope", "text/plain");
    });
    server.http.Post("/form", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
    });
    // The pause makes requests from several threads overlap, and the echoed n shows whether each
    // caller got its own answer.
    server.http.Get("/slow", [](const httplib::Request& req, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      res.set_content(req.get_param_value("n"), "text/plain");
    });
    // Comes after the routes, so that no request can meet a half-filled table.
    server.start();
  }

  LoopbackServer server;
};

TEST_F(HttpClientTest, SendsUserAgentAndDefaultHeadersWithRequestHeadersWinning) {
  ClientOptions o;
  o.user_agent = "Quillbox-Test/1";
  o.default_headers = {{"X-Mode", "default"}};
  Client client(o);
  auto r = client.get(server.base_url() + "/hello");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello Quillbox-Test/1 default");
  // The server sent this as X-Answer; header lookup ignores case.
  EXPECT_EQ(r->header("x-answer"), "42");
  EXPECT_EQ(r->header("Content-Type"), "text/plain");

  // The name differs from the default X-Mode in case alone and still has to replace it.
  auto r2 = client.get(server.base_url() + "/hello", {{"x-mode", "mine"}});
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->body, "hello Quillbox-Test/1 mine");
}

TEST_F(HttpClientTest, FollowsRedirectsToTheFinalResponse) {
  Client client;
  auto r = client.get(server.base_url() + "/redirect");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
  // The response carries the address it came from, not the one asked for.
  EXPECT_EQ(r->url, server.base_url() + "/final");
  EXPECT_EQ(r->header("X-Final"), "yes");
  EXPECT_FALSE(r->header("Location").has_value()) << "headers of a redirect hop leaked into the final response";
  EXPECT_EQ(r->body.size(), 100000u);
}

TEST_F(HttpClientTest, WithoutRedirectPolicyAThreeHundredIsTheAnswer) {
  Client client(no_redirects());
  auto r = client.get(server.base_url() + "/redirect");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->header("Location"), "/hop");
  EXPECT_EQ(r->body, "moved");
}

TEST_F(HttpClientTest, EndlessRedirectsFailAsRedirectError) {
  ClientOptions o;
  o.max_redirects = 5;
  Client client(o);
  auto r = client.get(server.base_url() + "/loop");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Redirect);
}

TEST_F(HttpClientTest, FileAddressesAreRefusedDirectlyAndAsRedirectTarget) {
  Client client;
  auto direct = client.get("file:///etc/passwd");
  ASSERT_FALSE(direct);
  // A direct file address fails while the request is being built; the same address as a redirect
  // target fails later, after the first answer, and so has another kind.
  EXPECT_EQ(direct.error().kind, ErrorKind::Builder);

  auto hop = client.get(server.base_url() + "/to-file");
  ASSERT_FALSE(hop);
  EXPECT_EQ(hop.error().kind, ErrorKind::Redirect);
  EXPECT_EQ(hop.error().message.find("passwd"), std::string::npos);
}

TEST_F(HttpClientTest, CookiesAreKeptAcrossRequestsAndSharedByCopies) {
  Client client(with_cookies());
  ASSERT_TRUE(client.get(server.base_url() + "/set?v=one"));
  auto echo = client.get(server.base_url() + "/echo-cookie");
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->body, "session=one");

  // A copy uses the same cookie jar, so what it sets or clears is seen by the original.
  Client copy = client;
  ASSERT_TRUE(copy.get(server.base_url() + "/set?v=two"));
  auto seen_by_original = client.get(server.base_url() + "/echo-cookie");
  ASSERT_TRUE(seen_by_original);
  EXPECT_EQ(seen_by_original->body, "session=two");
  // The second session cookie replaced the first one instead of joining it.
  EXPECT_EQ(client.cookie_lines().size(), 1u);

  ASSERT_TRUE(copy.get(server.base_url() + "/clear"));
  auto after_clear = client.get(server.base_url() + "/echo-cookie");
  ASSERT_TRUE(after_clear);
  EXPECT_EQ(after_clear->body, "");
  EXPECT_TRUE(client.cookie_lines().empty());
}

// The jar must take up the cookie of the 302 before the request for its target is built.
TEST_F(HttpClientTest, CookieSetOnARedirectHopIsSentToTheNextHop) {
  Client client(with_cookies());
  auto r = client.get(server.base_url() + "/set-and-redirect");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, "hopcookie=abc");
}

TEST_F(HttpClientTest, ClientsWithoutCookieStoreNeitherKeepNorSendCookies) {
  Client client;
  ASSERT_TRUE(client.get(server.base_url() + "/set?v=one"));
  auto echo = client.get(server.base_url() + "/echo-cookie");
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->body, "");
  EXPECT_TRUE(client.cookie_lines().empty());
}

TEST_F(HttpClientTest, ConcurrentRequestsFromSeveralThreadsAllSucceedAndKeepCookies) {
  Client client(with_cookies());
  ASSERT_TRUE(client.get(server.base_url() + "/set?v=shared"));
  constexpr int kThreads = 8, kEach = 10;
  std::atomic<int> ok{0};
  std::mutex m;
  std::set<std::string> bodies;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Client mine = client;  // copies share pool and jar
      for (int i = 0; i < kEach; ++i) {
        // The number is unique because each thread stays below 100 rounds: thread 3 in round 7
        // asks for 307.
        std::string n = std::to_string(t * 100 + i);
        auto r = mine.get(server.base_url() + "/slow?n=" + n);
        auto c = mine.get(server.base_url() + "/echo-cookie");
        // Thread 0 adds a second cookie near the end, so others may see both.
        if (r && r->body == n && c && c->body.find("session=shared") != std::string::npos) ++ok;
        if (r) {
          // The set is shared by the threads, whereas ok is atomic and needs no lock.
          std::lock_guard l(m);
          bodies.insert(r->body);
        }
      }
      // Thread 0 sets this after its ten rounds, while others may still be running and updating
      // the shared jar.
      if (t == 0) (void)mine.get(server.base_url() + "/set-other");
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), kThreads * kEach);
  // 8 threads with 10 rounds give 80 different bodies; a smaller set would mean that an answer was
  // lost or went to the wrong caller.
  EXPECT_EQ(bodies.size(), static_cast<std::size_t>(kThreads * kEach));
  // A cookie set by one thread while others ran is not lost by their saves.
  EXPECT_EQ(client.cookie_lines().size(), 2u);
}

TEST_F(HttpClientTest, PostSendsBodyAndHeaders) {
  Client client;
  auto r = client.post(server.base_url() + "/form", "a=1&b=2", {{"Content-Type", "application/x-www-form-urlencoded"}});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, "application/x-www-form-urlencoded|a=1&b=2");
}

TEST_F(HttpClientTest, ErrorForStatusKeepsOnlyTheStatus) {
  Client client;
  const std::string url = server.base_url() + "/status/404?token=s3cret";
  auto r = client.get(url);
  // The transfer itself worked, so the result holds a response even though success() is false.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_FALSE(r->success());
  auto e = error_for_status(std::move(r));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, ErrorKind::Status);
  EXPECT_EQ(e.error().status, 404);
  EXPECT_NE(e.error().text().find("404"), std::string::npos);
  expect_no_address(e.error(), url);

  // A 200 passes through error_for_status as it is.
  auto fine = error_for_status(client.get(server.base_url() + "/hello"));
  EXPECT_TRUE(fine);
}

// Two redirects lie before the final answer, and the sink must hear of neither: one header call,
// with status 200 and no Location.
TEST_F(HttpClientTest, StreamingSignalsTheFinalHeadersOnceAfterRedirects) {
  Client client;
  RecordingSink sink;
  Request req;
  req.url = server.base_url() + "/redirect";
  auto r = client.stream(req, sink);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(sink.header_calls, 1);
  EXPECT_EQ(sink.head.status, 200);
  EXPECT_EQ(sink.head.header("X-Final"), "yes");
  EXPECT_FALSE(sink.head.header("Location").has_value());
  EXPECT_EQ(sink.body, std::string(100000, 'x'));
  // The bytes went to the sink, so the returned response has status and headers but no body.
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(r->status, 200);
}

// With no body there is no data call that could trigger the header signal, so the client has to
// give it in another way.
TEST_F(HttpClientTest, StreamingABodylessAnswerStillSignalsHeaders) {
  Client client(no_redirects());
  RecordingSink sink;
  Request req;
  req.url = server.base_url() + "/hop";
  auto r = client.stream(req, sink);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(sink.header_calls, 1);
  EXPECT_EQ(sink.head.status, 301);
}

TEST_F(HttpClientTest, ASinkThatStopsAbortsWithBodyError) {
  Client client;
  RecordingSink sink;
  sink.stop_at_headers = true;
  Request req;
  req.url = server.base_url() + "/final";
  auto r = client.stream(req, sink);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Body);
  EXPECT_EQ(sink.header_calls, 1);
  // Stopping at the headers must keep the first chunk from reaching the sink.
  EXPECT_TRUE(sink.body.empty());
}

TEST(HttpClientFailures, RefusedConnectionIsARequestErrorWithoutTheAddress) {
  Client client;
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/private/path?token=s3cret";
  auto r = client.get(url);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Request);
  // The full address stays available in its own field, while the texts checked next must not
  // contain it.
  EXPECT_EQ(r.error().url, url);
  expect_no_address(r.error(), url);
}

TEST(HttpClientFailures, ConnectionDroppedMidBodyIsABodyError) {
  // Announces 1000 bytes, sends 100 and returns, which ends the connection. The headers did
  // arrive, so the failure counts as Body and not as Request.
  RawServer raw([](int fd) {
    RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nContent-Type: application/pdf\r\n\r\n");
    RawServer::send_all(fd, std::string(100, 'p'));
  });
  Client client;
  const std::string url = raw.base_url() + "/private/doc.pdf?token=s3cret";
  auto r = client.get(url);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Body);
  expect_no_address(r.error(), url);

  RecordingSink sink;
  Request req;
  req.url = url;
  auto s = client.stream(req, sink);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, ErrorKind::Body);
  EXPECT_EQ(sink.header_calls, 1);
  // What came before the break has already been passed on, so a sink must expect a partial body
  // followed by an error.
  EXPECT_EQ(sink.body.size(), 100u);
}

TEST(HttpClientFailures, ServerClosingWithoutAnswerIsARequestError) {
  // The handler returns without sending a byte; with no answer begun, the failure belongs to the
  // request.
  RawServer raw([](int) {});
  Client client;
  auto r = client.get(raw.base_url() + "/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Request);
}

TEST(HttpClientFailures, TimeOutBeforeAnyAnswerIsARequestError) {
  // Silent for 600 ms against a limit of 150 ms, so the client gives up first.
  RawServer raw([](int) { std::this_thread::sleep_for(std::chrono::milliseconds(600)); });
  ClientOptions o;
  o.timeout = std::chrono::milliseconds(150);
  Client client(o);
  auto r = client.get(raw.base_url() + "/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Request);
}

TEST(HttpClientFailures, HeaderValuesWithLineBreaksAreRefusedBeforeSending) {
  Client client;
  // A line break inside a value would begin a header line of its own. Getting Builder and not
  // Request for this port shows that the value was refused before a connection was tried.
  auto r = client.get("http://127.0.0.1:1/", {{"X-Evil", "a\r\nInjected: 1"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Builder);
}

}  // namespace

// A PATCH without a body must still say its length, or the server keeps waiting for one.
TEST(HttpClientBodyless, PatchAndPutWithoutBodyAreAnsweredAtOnce) {
  LoopbackServer server;
  std::string seen_length;
  // The handler runs on a server thread, so seen_length is written and read under this lock.
  std::mutex m;
  auto record = [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard l(m);
    seen_length = req.get_header_value("Content-Length");
    res.set_content("ok", "text/plain");
  };
  server.http.Patch("/item", record);
  server.http.Put("/item", record);
  server.start();
  ClientOptions o;
  // Turns a server that waits for a body into a failed test after 5 seconds instead of a hang.
  o.timeout = std::chrono::milliseconds(5000);
  Client client(o);
  for (const std::string method : {"PATCH", "PUT"}) {
    Request r;
    r.method = method;
    r.url = server.base_url() + "/item";
    auto res = client.send(r);
    ASSERT_TRUE(res.has_value()) << method << ": " << res.error().text();
    EXPECT_EQ(res->status, 200) << method;
    std::lock_guard l(m);
    EXPECT_EQ(seen_length, "0") << method;
  }
}
