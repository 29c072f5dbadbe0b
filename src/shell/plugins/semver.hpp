#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox::shell::plugins {

// A semantic version; build metadata is ignored for ordering.
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers

  static std::optional<SemVer> parse(std::string_view text);
};

// <0, 0, >0 by semantic-version precedence.
int compare(const SemVer& a, const SemVer& b);

}  // namespace quillbox::shell::plugins
