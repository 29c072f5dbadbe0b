/*
 * Turns a file lock on "<database>.lock" into a DatabaseLock that owns it, or into a LockRefused
 * that tells a busy database from a lock file that cannot be opened or locked.
 */
#include "sqlite/database_lock.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace quillbox::sqlite {

std::filesystem::path DatabaseLock::lock_file(const std::filesystem::path& database) {
  return database.string() + ".lock";
}

std::expected<DatabaseLock, LockRefused> DatabaseLock::take(const std::filesystem::path& database) {
  const auto path = lock_file(database);
  auto lock = shell::FileLock::take(path);
  if (!lock) {
    const auto& failure = lock.error();
    if (failure.step == shell::FileLock::Step::Open)
      return std::unexpected(
          LockRefused{false, {}, fmt::format("cannot open {}: {}", path.string(), std::strerror(failure.error))});
    // EWOULDBLOCK alone means that somebody holds the lock; any other errno is a failed call, so
    // held_elsewhere stays false.
    if (failure.error != EWOULDBLOCK)
      return std::unexpected(
          LockRefused{false, {}, fmt::format("cannot lock {}: {}", path.string(), std::strerror(failure.error))});
    // take ends its own note with a newline, so "4711\n" is trimmed to "4711"; an empty note gives
    // an empty holder.
    std::string holder = failure.note;
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
    return std::unexpected(LockRefused{true, holder, fmt::format("{} is locked by another process", path.string())});
  }
  // Only for another program's message: the lock holds without it.
  (void)lock->write_note(fmt::format("{}\n", ::getpid()));
  return DatabaseLock(std::move(*lock));
}

}  // namespace quillbox::sqlite
