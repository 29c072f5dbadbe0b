#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/deadline.hpp"
#include "net/http_types.hpp"
#include "net/low_speed.hpp"

namespace quillbox::net {

// What a decoded reply may grow to: nothing we read is near that; a compressed bomb must not
// grow the program.
inline constexpr std::size_t kMaxReplyBytes = 64 * 1024 * 1024;

// Fills buf with up to size bytes of the request body from offset on and answers how many; 0
// once the body is complete; nullopt when it cannot go on (the transfer fails with kind
// Builder). Asked by offset so the body can be sent again from the start (a connection that
// died before the answer is retried on a fresh one).
using BodySource = std::function<std::optional<std::size_t>(std::uint64_t offset, char* buf, std::size_t size)>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Instead of body: the body is read from the source while it is sent, announced with
  // body_length as its Content-Length.
  BodySource body_source;
  std::uint64_t body_length = 0;
  // Whole-request deadline, overrides the client's; the small requests set
  // small_request_deadline().
  std::optional<std::chrono::milliseconds> timeout;
  // A requested stop ends the transfer within about a second (Cause::Cancelled); a request
  // whose stop is already requested fails before connecting.
  std::stop_token stop;
  // false: no compression asked for and nothing decoded (for files stored as sent).
  bool compressed = true;
  // Overrides the client's cap on the decoded reply (buffered replies; streams that ask for
  // compression or set this).
  std::optional<std::size_t> max_body;
  // The request continues an exchange held over https (a PDF address the API named): an http
  // address is refused before connecting, and so is a redirect to one. A request whose own
  // address is https is held to this whatever the field says.
  bool https_only = false;
};

struct ClientOptions {
  std::string user_agent;
  Headers default_headers;
  bool cookie_store = false;     // keep cookies across requests of this client and its copies
  bool follow_redirects = true;  // false: a 3xx is answered as it is
  long max_redirects = 10;
  std::optional<std::chrono::milliseconds> timeout;  // whole request; none by default
  std::optional<LowSpeed> low_speed;                 // none: the process-wide low_speed()
  std::size_t max_body = kMaxReplyBytes;             // cap on a buffered or decoded reply
  // A certificate authority (PEM) trusted instead of the system's: for loopback stand-ins
  // behind TLS in tests.
  std::string ca_pem;
};

// Receives a streamed body. on_headers is called once, when the final response's headers
// are complete (interim and redirect blocks are skipped); answering false aborts the transfer.
// on_data answering false aborts too. An aborted transfer fails with kind Body.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual bool on_headers(const Response& head) = 0;
  virtual bool on_data(std::string_view chunk) = 0;
};

// An HTTP client over libcurl. Copies share one pool of idle connections and one cookie
// store; concurrent requests from several threads are safe (no handle is used by two at once).
// Only http and https addresses are allowed (others fail with kind Builder, a redirect to one
// with kind Redirect); a request begun over https never goes on over http. Every transfer is
// held to the low-speed limit; a body that differs from its announced length fails. Error
// texts never hold the address.
class Client {
 public:
  explicit Client(ClientOptions options = {});
  Client(const Client&) = default;
  Client& operator=(const Client&) = default;
  ~Client();

  // Any status is a response; use error_for_status to turn one outside 200-299 into an error.
  std::expected<Response, HttpError> send(const Request& request) const;
  std::expected<Response, HttpError> get(std::string url, Headers headers = {}) const;
  std::expected<Response, HttpError> post(std::string url, std::string body, Headers headers = {}) const;
  // The body goes to the sink; the answered Response has an empty body. A stream is capped only
  // when it asks for compression or sets max_body.
  std::expected<Response, HttpError> stream(const Request& request, BodySink& sink) const;

  // A copy sharing the pool and cookie store whose requests carry the token (unless a
  // request has a stop token of its own).
  Client with_stop(std::stop_token stop) const;

  // Cookies currently stored (for tests); empty without a cookie store.
  std::vector<std::string> cookie_lines() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::stop_token stop_;
};

// Status outside 200-299 -> HttpError{Status, status}.
std::expected<Response, HttpError> error_for_status(std::expected<Response, HttpError> r);

}  // namespace quillbox::net
