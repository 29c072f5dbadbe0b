/*
 * Words an HttpError for diagnostics and looks up response headers. text() never reads the url
 * field, so it stays free of the address as long as message does.
 */
#include "net/http_types.hpp"

#include "net/header_text.hpp"

namespace quillbox::net {

HttpError HttpError::without_url() const {
  HttpError e = *this;
  e.url.reset();
  return e;
}

std::string HttpError::text() const {
  std::string kind_text;
  switch (kind) {
    case ErrorKind::Builder:
      kind_text = "builder error";
      break;
    case ErrorKind::Request:
      kind_text = "error sending request";
      break;
    case ErrorKind::Redirect:
      kind_text = "error following redirect";
      break;
    case ErrorKind::Status:
      kind_text = "HTTP status";
      break;
    case ErrorKind::Body:
      kind_text = "error reading response body";
      break;
    case ErrorKind::Decode:
      kind_text = "error decoding response body";
      break;
  }
  // message is skipped here, as error_for_status fills it with the same number: 404 reads "HTTP
  // status 404". A Status error without a status falls through to the lines below.
  if (kind == ErrorKind::Status && status) return kind_text + " " + std::to_string(*status);
  if (message.empty()) return kind_text;
  return kind_text + ": " + message;
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

}  // namespace quillbox::net
