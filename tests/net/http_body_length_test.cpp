// A body is complete only when it is as long as its response announced.
#include <gtest/gtest.h>

#include "net/http_client.hpp"
#include "net/loopback_server.hpp"

using namespace quillbox::net;
using quillbox::testing::RawServer;

namespace {

// Both callbacks return true, so the sink never stops a transfer and a failure must come from the
// client.
struct RecordingSink : BodySink {
  int header_calls = 0;
  std::string body;
  bool on_headers(const Response&) override {
    ++header_calls;
    return true;
  }
  bool on_data(std::string_view chunk) override {
    body.append(chunk);
    return true;
  }
};

// Builds one chunk and the closing empty one, with the size in hex: 3000 bytes give "bb8". The
// chunking itself is well formed, which leaves the length header as the only contradiction.
std::string chunked(const std::string& body) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", body.size());
  return size + body + "\r\n0\r\n\r\n";
}

TEST(HttpBodyLength, ABodyShorterLongerOrWithAnUnreadableLengthFailsWhileAMatchingOnePasses) {
  const std::string body(3000, 'p');
  struct Case {
    const char* what;
    std::string head;  // after the status line
    std::string sent;
    bool ok;
    bool reaches_sink;  // headers handed on before the failure showed
  };
  // An unusable length is refused from the headers alone, before the sink hears of them. A wrong
  // but readable length shows only once the body is read, after the headers were handed on.
  // Without length or chunking, the close ends the body and nothing contradicts it.
  const Case cases[] = {
      {"shorter than announced", "Content-Length: 5000\r\n", body, false, true},
      {"beyond 63 bits", "Content-Length: 100000000000000000000\r\n", body, false, false},
      {"not a number", "Content-Length: 3000x\r\n", body, false, false},
      {"two different lengths", "Content-Length: 3000\r\nContent-Length: 4000\r\n", body, false, false},
      {"chunks longer than the length beside them", "Content-Length: 10\r\nTransfer-Encoding: chunked\r\n",
       chunked(body), false, true},
      {"as announced", "Content-Length: 3000\r\n", body, true, true},
      {"a repeated equal length", "Content-Length: 3000, 3000\r\n", body, true, true},
      {"delimited by the close only", "", body, true, true},
  };
  for (const Case& c : cases) {
    RawServer raw([&](int fd) {
      RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\n" + c.head + "\r\n" + c.sent);
    });
    for (bool streamed : {false, true}) {
      Request req;
      req.url = raw.base_url() + "/doc.pdf";
      req.compressed = false;
      RecordingSink sink;
      auto r = streamed ? Client().stream(req, sink) : Client().send(req);
      ASSERT_EQ(r.has_value(), c.ok) << c.what << (streamed ? " streamed" : " buffered");
      // Bad length headers count as body errors too, not as a kind of their own.
      if (!c.ok) {
        EXPECT_EQ(r.error().kind, ErrorKind::Body) << c.what << ": " << r.error().text();
      } else if (!streamed) {
        EXPECT_EQ(r->body, body) << c.what;
      }
      // A streamed call can fail after on_headers has run, so a sink may hold part of a body when
      // the error comes.
      if (streamed) {
        EXPECT_EQ(sink.header_calls, c.reaches_sink ? 1 : 0) << c.what;
      }
    }
  }
}

}  // namespace
