#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillbox::shell::plugins {

// Why a replacement could not begin.
struct InstallRefusal {
  bool not_writable = false;  // the program's folder may not be written by this user
  std::string text;           // plain text for the log and the page
};

// The replacement of the program file `target`, begun before the update is downloaded: the
// temporary file beside the program is created at once, so a folder the user cannot write to
// (a system-wide install) is found by a real write, also for root on a read-only mount, and
// nothing has been downloaded or changed yet. commit() writes the bytes to that file, gives
// it the old file's mode bits, flushes it and renames it over the program; a failure at any
// step, or a replacement dropped without commit, removes the temporary file and leaves the
// old program as it was.
class ProgramReplacement {
 public:
  static std::expected<ProgramReplacement, InstallRefusal> begin(const std::filesystem::path& target);

  ProgramReplacement(ProgramReplacement&& other) noexcept;
  ProgramReplacement& operator=(ProgramReplacement&&) = delete;
  ProgramReplacement(const ProgramReplacement&) = delete;
  ProgramReplacement& operator=(const ProgramReplacement&) = delete;
  ~ProgramReplacement();

  // Once only; the error is a plain text.
  std::expected<void, std::string> commit(std::string_view bytes);

 private:
  ProgramReplacement(std::filesystem::path target, std::string temp, int fd, unsigned mode);
  void discard();

  std::filesystem::path target_;
  std::string temp_;
  int fd_ = -1;
  unsigned mode_ = 0755;
};

// begin() and commit() in one step.
std::expected<void, std::string> install_executable(const std::filesystem::path& target, std::string_view bytes);

}  // namespace quillbox::shell::plugins
