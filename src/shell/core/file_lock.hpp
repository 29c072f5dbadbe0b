#pragma once
// An exclusive flock held on a file for the holder's life.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillbox::shell {

class FileLock {
 public:
  enum class Step { Open, Lock };
  struct Failure {
    Step step;
    int error;         // the errno of that step; EWOULDBLOCK at Lock: another open of the file holds it
    std::string note;  // when held elsewhere: the short note its holder wrote into the file
  };

  // Opens `path` (made 0600 when missing, never through a link) and locks it without waiting.
  // The file stays after: removing it would let a second holder lock a new file while the
  // first still holds the old one.
  static std::expected<FileLock, Failure> take(const std::filesystem::path& path);

  // Replaces the file's text (a process id, for the message of a program that is refused).
  bool write_note(std::string_view text) const;

  FileLock(FileLock&& o) noexcept;
  FileLock& operator=(FileLock&& o) noexcept;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  // Opened close-on-exec: a restart's new program, and the web processes, never inherit it.
  int fd_ = -1;
};

}  // namespace quillbox::shell
