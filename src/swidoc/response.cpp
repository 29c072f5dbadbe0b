/*
 * Reads archive replies from JSON into typed envelopes and renders them as text. Each public
 * reader gives read_envelope a callback for its own result type, which runs only when "result" is
 * present and not null. The field helpers report a bad shape by throwing ReadError; read_envelope
 * turns that and the JSON library's exceptions into the error string of the returned value.
 */
#include "swidoc/response.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "net/json_depth.hpp"

namespace quillbox::swidoc {
namespace {

using json = nlohmann::json;

// Not derived from std::exception, so a handler for that type would miss it; the helpers must run
// inside read_envelope's try block.
struct ReadError {
  std::string message;
};

// The pointer refers into o and is valid only while o lives unchanged.
const json* member(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return nullptr;
  return &*it;
}

// Unlike in member, null is an error here: the key is found, but its type is not a string.
std::string required_text(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) throw ReadError{fmt::format("missing field `{}`", key)};
  if (!it->is_string())
    throw ReadError{fmt::format("invalid type for `{}`: {}, expected a string", key, it->type_name())};
  return it->get<std::string>();
}

bool required_bool(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) throw ReadError{fmt::format("missing field `{}`", key)};
  if (!it->is_boolean())
    throw ReadError{fmt::format("invalid type for `{}`: {}, expected a boolean", key, it->type_name())};
  return it->get<bool>();
}

void require_object(const json& v, const char* what) {
  if (!v.is_object()) throw ReadError{fmt::format("invalid type: {}, expected {}", v.type_name(), what)};
}

std::optional<ResponseError> read_error(const json& envelope) {
  const json* e = member(envelope, "error");
  if (e == nullptr) return std::nullopt;
  require_object(*e, "struct ResponseError");
  // Braces evaluate left to right, so when both fields are bad the message names errorCode.
  return ResponseError{required_text(*e, "errorCode"), required_text(*e, "errorMessage")};
}

template <class T, class ReadResult>
std::expected<Response<T>, std::string> read_envelope(std::string_view body, ReadResult read_result) {
  // Depth is judged on the raw text, before any JSON value is built.
  if (!net::within_json_depth(body))
    return std::unexpected(fmt::format("the reply nests deeper than {} levels", net::kMaxJsonDepth));
  try {
    json v = json::parse(body);
    require_object(v, "struct Response");
    Response<T> r;
    if (const json* res = member(v, "result")) r.result = read_result(*res);
    r.error = read_error(v);
    return r;
  } catch (const ReadError& e) {
    return std::unexpected(e.message);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

std::expected<ProbeResponse, std::string> read_probe_response(std::string_view body) {
  // Called only for a result that is not null, so it has nothing to accept and throws each time.
  return read_envelope<std::monostate>(body, [](const json& v) -> std::monostate {
    throw ReadError{fmt::format("invalid type: {}, expected unit", v.type_name())};
  });
}

std::expected<Response<UploadResponse>, std::string> read_upload_response(std::string_view body) {
  return read_envelope<UploadResponse>(body, [](const json& v) {
    require_object(v, "struct UploadResponse");
    UploadResponse u;
    u.success = required_bool(v, "success");
    u.document_id = required_text(v, "documentId");
    return u;
  });
}

std::string debug_text(const ResponseError& e) {
  return fmt::format("ResponseError {{ error_code: \"{}\", error_message: \"{}\" }}", e.error_code, e.error_message);
}

// Tells only whether a result exists; the success flag and document id are not printed.
std::string debug_text(const Response<UploadResponse>& r) {
  return fmt::format("Response {{ result: {}, error: {} }}", r.result ? "Some(..)" : "None",
                     r.error ? debug_text(*r.error) : "None");
}

}  // namespace quillbox::swidoc
