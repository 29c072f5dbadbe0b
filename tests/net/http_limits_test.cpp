// Transfers that must end whatever the peer does: silent servers, stalled bodies and uploads,
// cancellation, and replies that decode to more than allowed.
#include <gtest/gtest.h>
#include <poll.h>
#include <zlib.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "net/http_client.hpp"
#include "net/loopback_server.hpp"

using namespace quillbox::net;
using quillbox::testing::LoopbackServer;
using quillbox::testing::RawServer;
using namespace std::chrono_literals;

namespace {

// Only guards against a hang: the transfers below end far sooner on any machine.
constexpr auto kHangBound = 10s;
// expect_stalled looks for this value as "400 ms" in the error message, so the two must change
// together.
constexpr auto kShortStall = 400ms;

// Shortens only the window and keeps the default byte minimum, so a stall shows in well under a
// second.
ClientOptions short_stall() {
  ClientOptions o;
  o.low_speed = LowSpeed{kShortStall, kLowSpeed.min_bytes};
  return o;
}

// Holds a connection open without answering until the test is over (or the client leaves).
void stay_silent(int fd, const std::atomic<bool>& done) {
  while (!done) {
    // Waiting at most 20 ms at a time lets the loop notice done even when the client sends
    // nothing.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) {
      char buf[4096];
      // Whatever arrives is thrown away. Zero or less means that the client has closed or the
      // connection failed, and returning then frees the server thread for the next connection.
      if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
    }
  }
}

// Holds a connection open, reading nothing more, until the test is over.
void stop_reading(const std::atomic<bool>& done) {
  while (!done) std::this_thread::sleep_for(20ms);
}

// Runs f once and returns its result with the elapsed time. The steady clock keeps the measure
// unaffected by changes to the system time.
template <class F>
auto timed(F&& f) {
  auto start = std::chrono::steady_clock::now();
  auto r = f();
  return std::pair{std::move(r), std::chrono::steady_clock::now() - start};
}

// The ASSERT returns from this helper alone, so a caller carries on with its own checks after a
// failure here.
void expect_stalled(const std::expected<Response, HttpError>& r) {
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().cause, Cause::Stalled);
  EXPECT_EQ(r.error().kind, ErrorKind::Body);
  EXPECT_NE(r.error().message.find("stalled"), std::string::npos) << r.error().message;
  EXPECT_NE(r.error().message.find("400 ms"), std::string::npos) << r.error().message;
}

// Counts the bytes handed over without keeping them, so a test can compare amounts even for large
// bodies.
struct CountingSink : BodySink {
  std::size_t bytes = 0;
  bool on_headers(const Response&) override { return true; }
  bool on_data(std::string_view chunk) override {
    bytes += chunk.size();
    return true;
  }
};

TEST(HttpStall, AServerThatAcceptsAndNeverAnswersFailsAsStalled) {
  // Declared before the server, because the server's thread reads it until ~RawServer has joined
  // that thread.
  std::atomic<bool> done{false};
  RawServer raw([&](int fd) { stay_silent(fd, done); });
  Client client(short_stall());
  auto [r, took] = timed([&] { return client.get(raw.base_url() + "/list"); });
  // Must come before raw is destroyed: its destructor joins the thread, which may still be inside
  // stay_silent.
  done = true;
  expect_stalled(r);
  EXPECT_LT(took, kHangBound);
}

TEST(HttpStall, ABodyThatStopsMidwayFailsAsStalledBufferedAndStreamed) {
  std::atomic<bool> done{false};
  RawServer raw([&](int fd) {
    // Announces 100000 bytes while only 1000 follow, so the client has a valid reply whose body
    // never completes.
    RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nContent-Type: application/pdf\r\n\r\n");
    RawServer::send_all(fd, std::string(1000, 'p'));
    stay_silent(fd, done);
  });
  Client client(short_stall());
  auto [r, took] = timed([&] { return client.get(raw.base_url() + "/doc.pdf"); });
  expect_stalled(r);
  EXPECT_LT(took, kHangBound);

  CountingSink sink;
  Request req;
  req.url = raw.base_url() + "/doc.pdf";
  req.compressed = false;
  // RawServer serves one connection at a time, so this request is answered only once the client
  // has dropped the stalled one and stay_silent has returned. That is why done stays false until
  // both transfers are over.
  auto s = client.stream(req, sink);
  done = true;
  expect_stalled(s);
  // The part that came before the stall still reached the sink.
  EXPECT_EQ(sink.bytes, 1000u);
}

TEST(HttpStall, AnUploadThePeerStopsReadingFailsAsStalled) {
  std::atomic<bool> done{false};
  // RawServer itself reads until the end of the headers, which may take in some of the body; after
  // that nothing is read and the socket buffers fill up.
  RawServer raw([&](int) { stop_reading(done); });
  Client client(short_stall());
  Request req;
  req.method = "POST";
  req.url = raw.base_url() + "/api/v1/documents";
  // Far more than loopback socket buffers hold, produced as it is sent.
  req.body_length = 1ULL << 30;
  // The source holds req by reference and reads body_length from it, so req must outlive the send.
  // Making the bytes on demand avoids holding 1 GiB in memory.
  req.body_source = [&](std::uint64_t offset, char* buf, std::size_t size) -> std::optional<std::size_t> {
    // Near the end the piece shrinks to what is left: with 10 bytes to go and a larger buffer, n
    // is 10.
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, req.body_length - offset));
    std::fill_n(buf, n, 'a');
    return n;
  };
  auto [r, took] = timed([&] { return client.send(req); });
  done = true;
  expect_stalled(r);
  EXPECT_LT(took, kHangBound);
}

TEST(HttpStall, TheProcessWideStallLimitAppliesToClientsWithoutTheirOwn) {
  // Checks that no earlier test has left a changed limit behind, since the setting belongs to the
  // whole process.
  EXPECT_EQ(low_speed().window, kLowSpeed.window);
  EXPECT_EQ(low_speed().min_bytes, kLowSpeed.min_bytes);
  std::atomic<bool> done{false};
  RawServer raw([&](int fd) { stay_silent(fd, done); });
  set_low_speed({kShortStall, kLowSpeed.min_bytes});
  auto r = Client().get(raw.base_url() + "/x");
  // Restored right after the transfer and ahead of the checks, so that later tests in this process
  // see the default again.
  set_low_speed(kLowSpeed);
  done = true;
  expect_stalled(r);
}

// Serves `total` bytes in pieces of `piece` bytes, one every `every`.
void serve_paced(LoopbackServer& server, std::size_t total, std::size_t piece, std::chrono::milliseconds every) {
  // Copies its parameters, because the handler runs after serve_paced has returned.
  server.http.Get("/paced", [=](const httplib::Request&, httplib::Response& res) {
    // The library calls the provider again with a growing offset until total bytes are written. A
    // failed write returns false and ends the reply, for instance when the client has gone.
    res.set_content_provider(total, "application/pdf", [=](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(every);
      // The last piece may be shorter: offset 1000 of 1024 with a piece of 100 leaves 24.
      std::string chunk(std::min(piece, total - offset), 'p');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  server.start();
}

// The low-speed limit scaled down: 4 KiB over 400 ms (10 kB/s). A drip stays under it, a
// steady slow transfer far above it for much longer than one window.
TEST(HttpLowSpeed, ADripFailsWithinTheWindowWhileASteadySlowTransferCompletes) {
  struct Case {
    const char* what;
    std::size_t total, piece;
    std::chrono::milliseconds every;
    bool completes;
  };
  // In one 400 ms window the drip brings about 4 bytes against the 4096 required, and would need
  // 100 seconds for its 1000. The steady transfer brings about 8 pieces or 64 KiB per window, and
  // its 30 pieces take 1.5 s, almost four windows.
  const Case cases[] = {
      {"a byte every 100 ms", 1000, 1, 100ms, false},  // data keeps coming, never silent
      {"8 KiB every 50 ms for 1.5 s", 240 * 1024, 8 * 1024, 50ms, true},
  };
  for (const Case& c : cases) {
    LoopbackServer server;
    serve_paced(server, c.total, c.piece, c.every);
    ClientOptions o;
    o.low_speed = LowSpeed{kShortStall, 4096};
    CountingSink sink;
    Request req;
    req.url = server.base_url() + "/paced";
    req.compressed = false;
    auto [r, took] = timed([&] { return Client(o).stream(req, sink); });
    EXPECT_EQ(r.has_value(), c.completes) << c.what;
    if (c.completes) {
      EXPECT_EQ(sink.bytes, c.total) << c.what;
    } else if (!r) {
      EXPECT_EQ(r.error().cause, Cause::Stalled) << c.what;
      EXPECT_EQ(r.error().kind, ErrorKind::Body) << c.what;
      // Both numbers come from the limit set on this client, not from the defaults.
      EXPECT_NE(r.error().message.find("fewer than 4096 bytes in 400 ms"), std::string::npos) << r.error().message;
      // A window and the progress callback's second, with room for a loaded machine.
      EXPECT_LT(took, 3 * (kShortStall + 1s)) << c.what;
    }
  }
}

TEST(HttpDeadline, ASmallRequestThatKeepsDrippingEndsAtItsDeadlineAndCancelStaysPrompt) {
  LoopbackServer server;
  // At this pace the 1024 pieces need about 20 seconds, so neither transfer below can finish
  // before its deadline or its cancel.
  serve_paced(server, 1 << 20, 1024, 20ms);  // 50 kB/s: above the low-speed limit
  Request req;
  req.url = server.base_url() + "/paced";
  req.timeout = 700ms;
  auto [r, took] = timed([&] { return Client().send(req); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().cause, Cause::Deadline);
  EXPECT_EQ(r.error().kind, ErrorKind::Body);
  EXPECT_NE(r.error().message.find("within 700 ms"), std::string::npos) << r.error().message;
  EXPECT_LT(took, 3 * 700ms);

  std::stop_source stop;
  Request no_deadline;
  no_deadline.url = req.url;
  no_deadline.stop = stop.get_token();
  // Declared after stop and joined on leaving the scope, so the source it refers to is still alive
  // when it fires.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  auto [c, cancel_took] = timed([&] { return Client().send(no_deadline); });
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().cause, Cause::Cancelled);
  // The 300 ms are the canceller's own wait; the 2 s are what the client may take to react.
  EXPECT_LT(cancel_took, 300ms + 2s);
}

TEST(HttpCancel, CancelEndsAStalledTransferPromptlyForRequestsAndClientCopies) {
  std::atomic<bool> done{false};
  RawServer raw([&](int fd) {
    RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
    RawServer::send_all(fd, std::string(10, 'p'));
    stay_silent(fd, done);
  });
  Client client;  // the default stall limit: only the cancel can end these in time
  // The first round puts the token on the request, the second on a copy of the client made by
  // with_stop; the request then carries none.
  for (bool through_copy : {false, true}) {
    std::stop_source stop;
    Request req;
    req.url = raw.base_url() + "/doc.pdf";
    Client c = client;
    if (through_copy)
      c = client.with_stop(stop.get_token());
    else
      req.stop = stop.get_token();
    std::jthread canceller([&] {
      std::this_thread::sleep_for(300ms);
      stop.request_stop();
    });
    CountingSink sink;
    auto [r, took] = timed([&] { return c.stream(req, sink); });
    ASSERT_FALSE(r) << through_copy;
    EXPECT_EQ(r.error().cause, Cause::Cancelled) << through_copy;
    // A cancel during the transfer is a Body error, while a request stopped before it starts, as
    // in the next test, is a Request error.
    EXPECT_EQ(r.error().kind, ErrorKind::Body) << through_copy;
    EXPECT_LT(took, kHangBound) << through_copy;
  }
  done = true;
}

TEST(HttpCancel, ARequestWithItsStopAlreadyRequestedNeverConnects) {
  std::atomic<int> accepted{0};
  RawServer raw([&](int) { ++accepted; });
  std::stop_source stop;
  stop.request_stop();
  Request req;
  req.url = raw.base_url() + "/x";
  req.stop = stop.get_token();
  auto r = Client().send(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().cause, Cause::Cancelled);
  EXPECT_EQ(r.error().kind, ErrorKind::Request);
  // The same refusal when the token sits on the client copy and get builds the request.
  auto c = Client().with_stop(stop.get_token()).get(raw.base_url() + "/x");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().cause, Cause::Cancelled);
  // A request's own token wins over the copy's.
  std::stop_source fresh;
  Request own;
  own.url = raw.base_url() + "/x";
  own.stop = fresh.get_token();
  auto o = Client().with_stop(stop.get_token()).send(own);
  ASSERT_FALSE(o);  // the raw server closes without answering
  EXPECT_NE(o.error().cause, Cause::Cancelled);
  // Only the request with its own fresh token got through. The server counts before it closes the
  // socket, so the number is final once the client has seen the failure, and a silent retry would
  // make it 2.
  EXPECT_EQ(accepted, 1);
}

// Compresses data repeated repeat times as one gzip stream. The input is fed again on each round,
// so the full plain text never exists in memory.
std::string gzip(const std::string& data, std::size_t repeat) {
  z_stream z{};
  // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer in place of its
  // own.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out;
  char buf[1 << 16];
  // One round more than repeat: the last has no input and only finishes the stream. With a repeat
  // of 2, rounds 0 and 1 feed data and round 2 passes Z_FINISH.
  for (std::size_t i = 0; i <= repeat; ++i) {
    bool last = i == repeat;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = last ? 0 : static_cast<uInt>(data.size());
    // A completely filled buffer means that deflate may have more to give, so it is called again.
    // next_in and avail_in are set outside this loop, as deflate advances them itself and a reset
    // would feed the same bytes twice.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      // Takes only what deflate wrote; the rest of buf is left over from earlier calls.
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

// On Linux, writing 5 to this file sets the peak back to the current resident size.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }
// Peak resident memory since the last reset, in bytes.
std::size_t peak_rss() {
  // The VmHWM line gives the peak in kB. stoull skips the blanks after the colon and stops at the
  // unit, so "VmHWM: 2048 kB" becomes 2097152. Without such a line the result is 0.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// The compressed body is built once for the suite, before the first fixture exists, and the server
// sends it for any path. The tests therefore differ only in how the client asks.
class HttpCompressedBomb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // 512 rounds of 1 MiB of zeros; the check below makes sure that they shrink to under 2 MiB.
    bomb = new std::string(gzip(std::string(1 << 20, '\0'), kBombMiB));
    ASSERT_LT(bomb->size(), 2u << 20);
  }
  static void TearDownTestSuite() { delete bomb; }

  static constexpr std::size_t kBombMiB = 512;
  static inline std::string* bomb = nullptr;

  RawServer raw{[](int fd) {
    RawServer::send_all(fd,
                        "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Type: application/json\r\n"
                        "Content-Length: " +
                            std::to_string(bomb->size()) + "\r\n\r\n");
    RawServer::send_all(fd, *bomb);
  }};
};

TEST_F(HttpCompressedBomb, AGzipBombFailsAsTooLargeWithoutGrowingTheProgram) {
  // Building the body has already raised the peak. Without the reset that earlier peak could hide
  // what the transfer adds.
  reset_peak_rss();
  std::size_t before = peak_rss();
  auto r = Client().get(raw.base_url() + "/list");
  std::size_t growth = peak_rss() - before;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().cause, Cause::TooLarge);
  EXPECT_EQ(r.error().kind, ErrorKind::Body);
  EXPECT_NE(r.error().message.find("too large"), std::string::npos) << r.error().message;
  // The cap is 64 MiB; the bomb decodes to 512 MiB. ThreadSanitizer's shadow memory makes
  // resident size say nothing about the program's own.
#ifndef __SANITIZE_THREAD__
  EXPECT_LT(growth, std::size_t{200} << 20) << "peak grew by " << (growth >> 20) << " MiB";
#else
  (void)growth;
#endif
}

TEST_F(HttpCompressedBomb, CompressedStreamsAreCappedAndUncompressedOnesPassAsSent) {
  CountingSink decoded;
  Request req;
  req.url = raw.base_url() + "/list";
  req.max_body = 1 << 20;
  auto s = Client().stream(req, decoded);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().cause, Cause::TooLarge);
  // The sink may receive data before the cap is hit, but never more than the cap allows.
  EXPECT_LE(decoded.bytes, std::size_t{1} << 20);

  CountingSink raw_bytes;
  Request as_sent;
  as_sent.url = raw.base_url() + "/file.pdf";
  as_sent.compressed = false;
  auto f = Client().stream(as_sent, raw_bytes);
  ASSERT_TRUE(f) << f.error().text();
  // With compressed off the body arrives undecoded although the reply is marked gzip, so the count
  // equals the compressed size.
  EXPECT_EQ(raw_bytes.bytes, bomb->size());
}

TEST(HttpReplyCap, ABufferedReplyMayReachTheCapButNotPassIt) {
  LoopbackServer server;
  server.http.Get("/n", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.get_param_value("size")), 'x'), "application/octet-stream");
  });
  server.start();
  ClientOptions o;
  o.max_body = 1000;
  Client client(o);
  struct Case {
    std::size_t size;
    std::optional<std::size_t> request_cap;
    bool ok;
  };
  // The cap is inclusive: 1000 passes and 1001 fails. A cap on the request replaces the client's
  // in both directions, so 5000 bytes pass with 5000 and 500 fail with 100.
  for (const Case& c : {Case{1000, {}, true}, Case{1001, {}, false}, Case{5000, 5000, true}, Case{5001, 5000, false},
                        Case{500, 100, false}}) {
    Request req;
    req.url = server.base_url() + "/n?size=" + std::to_string(c.size);
    req.max_body = c.request_cap;
    auto r = client.send(req);
    EXPECT_EQ(r.has_value(), c.ok) << c.size;
    if (r) {
      EXPECT_EQ(r->body.size(), c.size);
    } else {
      EXPECT_EQ(r.error().cause, Cause::TooLarge) << c.size;
    }
  }
}

TEST(HttpCompression, OnlyRequestsThatReadTheReplyAskForCompression) {
  LoopbackServer server;
  std::mutex m;
  std::vector<std::pair<bool, std::string>> seen;
  server.http.Get("/pdf", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard l(m);
    // Keeps presence apart from the value, since an absent header and an empty one both read as an
    // empty string.
    seen.emplace_back(req.has_header("Accept-Encoding"), req.get_header_value("Accept-Encoding"));
    res.set_content("%PDF", "application/pdf");
  });
  server.start();
  Client client;
  for (bool compressed : {true, false}) {
    Request req;
    req.url = server.base_url() + "/pdf";
    req.compressed = compressed;
    ASSERT_TRUE(client.send(req));
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].first);
  EXPECT_NE(seen[0].second.find("gzip"), std::string::npos);
  EXPECT_FALSE(seen[1].first) << seen[1].second;
}

TEST(HttpStreamedBody, AStreamedBodyArrivesExactlyAlsoWhenARedirectSendsItAgain) {
  LoopbackServer server;
  std::mutex m;
  std::vector<std::string> bodies;
  server.http.Post("/moved", [](const httplib::Request&, httplib::Response& res) {
    // 307 makes the client repeat the POST with its body, so body_source has to be able to start
    // again at offset 0.
    res.status = 307;
    res.set_header("Location", "/upload");
  });
  server.http.Post("/upload", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard l(m);
    // The length is recorded together with the body, which shows that the streamed upload
    // announced its size.
    bodies.push_back(req.get_header_value("Content-Length") + "|" + req.body);
    res.set_content("ok", "text/plain");
  });
  server.start();
  std::string body;
  for (int i = 0; i < 200000; ++i) body += static_cast<char>('a' + i % 26);
  Client client;
  for (const char* path : {"/upload", "/moved"}) {
    Request req;
    req.method = "POST";
    req.url = server.base_url() + path;
    req.headers = {{"Content-Type", "application/octet-stream"}};
    req.body_length = body.size();
    req.body_source = [&](std::uint64_t offset, char* buf, std::size_t size) -> std::optional<std::size_t> {
      // At most 777 bytes per call, whatever room there is, so the client has to cope with short
      // pieces. As 777 is no multiple of the 26-letter pattern, a lost or repeated piece would
      // shift the letters.
      std::size_t n = std::min<std::size_t>(std::min<std::size_t>(size, 777), body.size() - offset);
      std::copy_n(body.data() + offset, n, buf);
      return n;
    };
    auto r = client.send(req);
    ASSERT_TRUE(r) << path << ": " << r.error().text();
    EXPECT_EQ(r->body, "ok") << path << " status " << r->status;
  }
  // Only /upload records, so the two entries are the direct request and the redirected one.
  ASSERT_EQ(bodies.size(), 2u);
  for (const auto& b : bodies) EXPECT_EQ(b, std::to_string(body.size()) + "|" + body);
}

TEST(HttpStreamedBody, ABodySourceThatFailsEndsTheRequestAsABuilderError) {
  LoopbackServer server;
  server.http.Post("/upload",
                   [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  server.start();
  Request req;
  req.method = "POST";
  req.url = server.base_url() + "/upload";
  req.body_length = 100;
  // nullopt reports that the body cannot be produced, which counts as a fault in building the
  // request and not in the network.
  req.body_source = [](std::uint64_t, char*, std::size_t) -> std::optional<std::size_t> { return std::nullopt; };
  auto r = Client().send(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Builder);
}

TEST(HttpAddress, AnAddressWithNulOrControlCharactersIsRefusedBeforeConnecting) {
  std::atomic<int> accepted{0};
  RawServer raw([&](int) { ++accepted; });
  // The first string needs its explicit length, because its leading NUL would otherwise end it at
  // once. Each tail follows the port directly; in the first, the '@' would turn host and port into
  // user info.
  for (std::string tail :
       {std::string("\0@evil/x", 8), std::string("/a\tb"), std::string("/a\nb"), std::string("/a\x7f")}) {
    auto r = Client().get(raw.base_url() + tail);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Builder);
  }
  EXPECT_EQ(accepted, 0);
}

}  // namespace
