#pragma once
#include <exception>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "log/codes.hpp"

namespace quillbox::net {
struct HttpError;
struct Response;
}

namespace quillbox::log {

// The failure value of every command: a stable code "area/reason", nothing else.
struct Error {
  std::string code;
  friend bool operator==(const Error&, const Error&) = default;
};

// {"code": ...}
nlohmann::json to_json(const Error& e);
// nlohmann's ADL hook, so json(error) works too.
void to_json(nlohmann::json& j, const Error& e);

// The one way an Error is made: logs "reason: message" at Error under "quillbox::<area>",
// queues the "$exception" telemetry event, and answers the code unchanged.
Error report_error(std::string_view code, std::string_view message);

// Diagnostic texts of failure values (found by ADL for module error types too).
std::string debug_text(std::string_view s);
std::string debug_text(const std::error_code& e);
std::string debug_text(const std::exception& e);
std::string debug_text(const net::HttpError& e);  // without the request's address
// An answer with an unexpected status: "HTTP status 404", never its address, headers or cookies.
std::string debug_text(const net::Response& r);

// report_error of the code and the diagnostic text of the value.
template <class V>
Error capture_error(std::string_view code, const V& value) {
  return report_error(code, debug_text(value));
}

// HTTP client errors: the address is removed, and a request-kind error (nothing received
// yet) becomes "shared/network-issues" whatever code was given.
Error capture_http(std::string_view code, const net::HttpError& e);

// ErrorCapture: a success passes through; a failure becomes the reported Error.
template <class T, class E>
std::expected<T, Error> capture(std::expected<T, E>&& r, std::string_view code) {
  if (r) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*r);
    }
  }
  if constexpr (std::is_same_v<std::decay_t<E>, net::HttpError>) {
    return std::unexpected(capture_http(code, r.error()));
  } else if constexpr (std::is_same_v<std::decay_t<E>, Error>) {
    // Already reported where it was made.
    return std::unexpected(std::move(r.error()));
  } else {
    return std::unexpected(capture_error(code, r.error()));
  }
}

template <class T, class E>
std::expected<T, Error> capture(const std::expected<T, E>& r, std::string_view code) {
  return capture(std::expected<T, E>(r), code);
}

}  // namespace quillbox::log
