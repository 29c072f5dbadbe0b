#pragma once
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace quillbox::download {

// A file created exclusively beside its target, named ".quillbox-<pid>-<n>.part".
struct TempFile {
  std::filesystem::path path;
  int fd = -1;
};

// Creates the temporary file for `target` with permission bits 0666 (before the umask); a
// name that is taken (a file left by an earlier process with our pid) is skipped.
std::expected<TempFile, std::error_code> create_temp_beside(const std::filesystem::path& target);

// Whether a file name has the form of our temporary files.
bool is_temp_name(std::string_view name);

// Removes the temporary files of ours left in `dir` (not below it) by a process that ended
// mid-write; nothing else is touched, and a folder that cannot be read is left alone.
void remove_stale_temps(const std::filesystem::path& dir);

}  // namespace quillbox::download
