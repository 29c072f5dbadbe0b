#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillbox::swidoc {

struct ResponseError {
  std::string error_code;
  std::string error_message;
};

struct UploadResponse {
  bool success = false;
  std::string document_id;
};

// The envelope of every archive reply; keys other than "result" and "error" are ignored,
// and null counts as absent.
template <class T>
struct Response {
  std::optional<T> result;
  std::optional<ResponseError> error;
};

// The probe's reply: any result other than null makes it unreadable.
using ProbeResponse = Response<std::monostate>;

// The error is the reader's message.
std::expected<ProbeResponse, std::string> read_probe_response(std::string_view body);
std::expected<Response<UploadResponse>, std::string> read_upload_response(std::string_view body);

std::string debug_text(const ResponseError& e);
std::string debug_text(const Response<UploadResponse>& r);

}  // namespace quillbox::swidoc
