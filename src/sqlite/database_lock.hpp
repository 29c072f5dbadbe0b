#pragma once
// One program at a time on a database file, whatever runtime folder or login session it was
// started from: an flock held on "<file>.lock" beside it for the holder's life.
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "shell/core/file_lock.hpp"

namespace quillbox::sqlite {

struct LockRefused {
  bool held_elsewhere = false;  // else the lock file could not be opened or locked
  std::string holder;           // the other process's id as it wrote it; empty when unknown
  std::string message;
};

class DatabaseLock {
 public:
  // Taken, with our process id written into the lock file; or why not.
  static std::expected<DatabaseLock, LockRefused> take(const std::filesystem::path& database);

  static std::filesystem::path lock_file(const std::filesystem::path& database);

 private:
  explicit DatabaseLock(shell::FileLock lock) : lock_(std::move(lock)) {}
  shell::FileLock lock_;
};

}  // namespace quillbox::sqlite
