#pragma once
#include <cstddef>
#include <string_view>

namespace quillbox::net {

// Deeper than any message or reply we read; the JSON library's conversions and writers
// recurse per level, so a much deeper text would overflow a thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Whether no array or object in the text nests deeper than max_depth. Brackets inside
// strings do not count. Linear, no allocation: run it before parsing outside input.
bool within_json_depth(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace quillbox::net
