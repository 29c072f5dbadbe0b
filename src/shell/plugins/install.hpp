#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillbox::shell::plugins {

// Replaces the program file `target` with `bytes`: written to a temporary file beside it,
// given the old file's mode bits, flushed, then renamed over it, so a failure at any step
// leaves the old program as it was. The error is a plain text.
std::expected<void, std::string> install_executable(const std::filesystem::path& target, std::string_view bytes);

}  // namespace quillbox::shell::plugins
