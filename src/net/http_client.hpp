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

namespace quillbox::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// What a decoded reply may grow to: nothing we read is near that; a compressed bomb must not
// grow the program.
inline constexpr std::size_t kMaxReplyBytes = 64 * 1024 * 1024;
// No byte either way for this long ends a transfer: a silent peer must not hold a worker forever.
inline constexpr std::chrono::seconds kStallLimit{60};

// The stall limit of clients that set none of their own (kStallLimit unless changed; tests shorten it).
std::chrono::milliseconds stall_limit();
void set_stall_limit(std::chrono::milliseconds limit);

// Where a request failed. Request: nothing received yet (connect, resolve, TLS, send,
// nothing answered). Status: an error status turned into an error by error_for_status.
// Body: the transfer broke after the headers, it stalled (before or after the headers: the
// peer took the request and went silent), or the reply was larger than allowed.
// Builder: the request could not be made (bad address, header, or a body source that failed).
enum class ErrorKind { Builder, Request, Redirect, Status, Body, Decode };

// Why, for the failures a caller treats on their own. Stalled and TooLarge are of kind Body;
// Cancelled is of kind Request when nothing had arrived yet, else Body.
enum class Cause { Other, Stalled, Cancelled, TooLarge };

struct HttpError {
  ErrorKind kind = ErrorKind::Request;
  Cause cause = Cause::Other;
  std::string message;             // never holds the address
  std::optional<std::string> url;  // the request's address, if known; removed by without_url()
  std::optional<int> status;       // for Status errors

  HttpError without_url() const;
  // Diagnostic text: kind, status and message; never the address.
  std::string text() const;
};

struct Response {
  int status = 0;
  Headers headers;   // of the final response, names as received
  std::string body;  // empty for streamed requests
  std::string url;   // final address after redirects

  // Case-insensitive look-up of the first header with that name.
  std::optional<std::string> header(std::string_view name) const;
  bool success() const { return status >= 200 && status <= 299; }
};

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
  std::optional<std::chrono::milliseconds> timeout;  // overrides the client's
  // A requested stop ends the transfer within about a second (Cause::Cancelled); a request
  // whose stop is already requested fails before connecting.
  std::stop_token stop;
  // false: no compression asked for and nothing decoded (for files stored as sent).
  bool compressed = true;
  // Overrides the client's cap on the decoded reply (buffered replies; streams that ask for
  // compression or set this).
  std::optional<std::size_t> max_body;
};

struct ClientOptions {
  std::string user_agent;
  Headers default_headers;
  bool cookie_store = false;     // keep cookies across requests of this client and its copies
  bool follow_redirects = true;  // false: a 3xx is answered as it is
  long max_redirects = 10;
  std::optional<std::chrono::milliseconds> timeout;      // whole request; none by default
  std::optional<std::chrono::milliseconds> stall_limit;  // none: the process-wide stall_limit()
  std::size_t max_body = kMaxReplyBytes;                 // cap on a buffered or decoded reply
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
// with kind Redirect). Error texts never hold the address.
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
