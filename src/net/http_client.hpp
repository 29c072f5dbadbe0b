#pragma once
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillbox::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Where a request failed. Request: nothing received yet (connect, resolve, TLS, send,
// nothing answered). Status: an error status turned into an error by error_for_status.
// Body: the transfer broke after the headers.
enum class ErrorKind { Builder, Request, Redirect, Status, Body, Decode };

struct HttpError {
  ErrorKind kind = ErrorKind::Request;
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

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  std::optional<std::chrono::milliseconds> timeout;  // overrides the client's
};

struct ClientOptions {
  std::string user_agent;
  Headers default_headers;
  bool cookie_store = false;     // keep cookies across requests of this client and its copies
  bool follow_redirects = true;  // false: a 3xx is answered as it is
  long max_redirects = 10;
  std::optional<std::chrono::milliseconds> timeout;  // whole request; none by default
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
  // The body goes to the sink; the answered Response has an empty body.
  std::expected<Response, HttpError> stream(const Request& request, BodySink& sink) const;

  // Cookies currently stored (for tests); empty without a cookie store.
  std::vector<std::string> cookie_lines() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Status outside 200-299 -> HttpError{Status, status}.
std::expected<Response, HttpError> error_for_status(std::expected<Response, HttpError> r);

}  // namespace quillbox::net
