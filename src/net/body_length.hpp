#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "net/http_types.hpp"

namespace quillbox::net {

// The length a final response announces for its body. None: the body is delimited otherwise
// (chunks, the connection's close, or a status that carries none), and cannot be checked.
// An error: a Content-Length that is no number we can hold (libcurl reads an overflowing one
// as "until close", so a short body would pass as complete).
std::expected<std::optional<std::uint64_t>, std::string> announced_length(const Headers& headers, int status,
                                                                          bool head_request);

// What is wrong when a body of `received` bytes ended where `announced` were promised.
std::optional<std::string> length_mismatch(std::uint64_t announced, std::uint64_t received);

}  // namespace quillbox::net
