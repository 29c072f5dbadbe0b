#pragma once
// One program at a time on a database file, whatever runtime folder or login session it was
// started from: an flock held on "<file>.lock" beside it for the holder's life.
#include <expected>
#include <filesystem>
#include <string>

namespace quillbox::sqlite {

class DatabaseLock {
 public:
  // Taken, with our process id written into the lock file. Held by another process: an error
  // text naming the process as it wrote its id there.
  static std::expected<DatabaseLock, std::string> take(const std::filesystem::path& database);

  DatabaseLock(DatabaseLock&& o) noexcept;
  DatabaseLock& operator=(DatabaseLock&& o) noexcept;
  DatabaseLock(const DatabaseLock&) = delete;
  ~DatabaseLock();

  static std::filesystem::path lock_file(const std::filesystem::path& database);

 private:
  explicit DatabaseLock(int fd) : fd_(fd) {}
  // Opened close-on-exec: a restart's new program, and the web processes, never inherit it.
  int fd_ = -1;
};

}  // namespace quillbox::sqlite
