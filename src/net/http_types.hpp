#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillbox::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Where a request failed. Request: nothing received yet (connect, resolve, TLS, send,
// nothing answered). Status: an error status turned into an error by error_for_status.
// Body: the transfer broke after the headers, it was too slow (before or after the headers:
// the peer took the request and went silent or dripped), the reply was larger than allowed,
// or its length differs from the announced one.
// Builder: the request could not be made (bad address, header, a body source that failed, or
// an address the request may not use).
enum class ErrorKind { Builder, Request, Redirect, Status, Body, Decode };

// Why, for the failures a caller treats on their own. Stalled (too few bytes over the
// low-speed window) and TooLarge are of kind Body; Cancelled is of kind Request when nothing
// had arrived yet, else Body; Deadline as Cancelled; Downgrade (https would continue over
// plain http) is of kind Redirect, or Builder for an address given as http.
enum class Cause { Other, Stalled, Cancelled, TooLarge, Deadline, Downgrade, Length };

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

}  // namespace quillbox::net
