/*
 * Compares and trims header text without allocating; trim returns a view into its argument, which
 * must outlive the result.
 */
#pragma once
#include <algorithm>
#include <cctype>
#include <string_view>

namespace quillbox::net {

// Header names compare without case (RFC 9110).
inline bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char above 0x7f can be.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Line ends are cut at the back only: "a: b\r\n" becomes "a: b".
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace quillbox::net
