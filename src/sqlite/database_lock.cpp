#include "sqlite/database_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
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
  // The file stays between runs: removing it would let a second program lock a new file
  // while the first still holds the old one.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return std::unexpected(LockRefused{false, {}, fmt::format("cannot open {}: {}", path.string(), std::strerror(errno))});
  DatabaseLock lock(fd);
  int rc;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    if (errno != EWOULDBLOCK)
      return std::unexpected(
          LockRefused{false, {}, fmt::format("cannot lock {}: {}", path.string(), std::strerror(errno))});
    char buf[32] = {};
    ssize_t n = ::pread(fd, buf, sizeof(buf) - 1, 0);
    std::string holder = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
    return std::unexpected(LockRefused{true, holder, fmt::format("{} is locked by another process", path.string())});
  }
  const std::string pid = fmt::format("{}\n", ::getpid());
  const bool noted =
      ::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
  (void)noted;  // only for another program's message: the lock holds without it
  return lock;
}

DatabaseLock::DatabaseLock(DatabaseLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

DatabaseLock& DatabaseLock::operator=(DatabaseLock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

DatabaseLock::~DatabaseLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace quillbox::sqlite
