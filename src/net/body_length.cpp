#include "net/body_length.hpp"

#include <charconv>
#include <string_view>

#include "net/header_text.hpp"

namespace quillbox::net {
namespace {

// RFC 9110: 1*DIGIT; a list of equal values ("42, 42") counts as one.
std::optional<std::uint64_t> read_value(std::string_view text) {
  std::optional<std::uint64_t> value;
  while (true) {
    auto comma = text.find(',');
    std::string_view item = trim(text.substr(0, comma));
    if (item.empty()) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
    if (ec != std::errc() || end != item.data() + item.size() || item.front() == '+' || item.front() == '-')
      return std::nullopt;
    if (value && *value != n) return std::nullopt;
    value = n;
    if (comma == std::string_view::npos) return value;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

std::expected<std::optional<std::uint64_t>, std::string> announced_length(const Headers& headers, int status,
                                                                          bool head_request) {
  bool no_body = head_request || (status >= 100 && status < 200) || status == 204 || status == 304;
  std::optional<std::uint64_t> length;
  for (const auto& [name, value] : headers) {
    if (!iequals(name, "content-length")) continue;
    auto n = read_value(value);
    if (!n || (length && *length != *n)) return std::unexpected(std::string("the Content-Length is not a number"));
    length = n;
  }
  // A chunked body beside a length is held to it too: RFC 9112 asks such a message to be
  // handled as an error, and it is the one way a longer body shows (libcurl stops reading a
  // plain body at its length).
  if (no_body) return std::nullopt;
  return length;
}

std::optional<std::string> length_mismatch(std::uint64_t announced, std::uint64_t received) {
  if (announced == received) return std::nullopt;
  return "the body has " + std::to_string(received) + " bytes where " + std::to_string(announced) + " were announced";
}

}  // namespace quillbox::net
