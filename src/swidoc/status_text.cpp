/*
 * Turns an HTTP status number into text by a linear search through a fixed table of reason
 * phrases.
 */
#include "swidoc/status_text.hpp"

#include <string_view>
#include <utility>

namespace quillbox::swidoc {
namespace {

// Each code appears once and the search does not rely on their order, so a new entry may go
// anywhere.
constexpr std::pair<int, std::string_view> reasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {204, "No Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {413, "Payload Too Large"},
    {415, "Unsupported Media Type"},
    {422, "Unprocessable Entity"},
    {429, "Too Many Requests"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
};

}  // namespace

std::string status_text(int status) {
  std::string out = std::to_string(status);
  for (const auto& [code, reason] : reasons) {
    if (code != status) continue;
    // The space is added only once a reason is found: 404 gives "404 Not Found", while 418, which
    // has no entry, gives "418" without a trailing blank.
    out += ' ';
    out += reason;
    break;
  }
  return out;
}

}  // namespace quillbox::swidoc
