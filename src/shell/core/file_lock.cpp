/*
 * Holds an flock through a move-only owner of the descriptor, where -1 marks an owner that was
 * moved from; a holder leaves a note with write_note, which a refused take reads back.
 */
#include "shell/core/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quillbox::shell {

std::expected<FileLock, FileLock::Failure> FileLock::take(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(Failure{Step::Open, errno, {}});
  // Owns fd from here on, so the failure returns below close it too.
  FileLock lock(fd);
  int rc;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc == 0) return lock;
  Failure failure{Step::Lock, errno, {}};
  if (failure.error == EWOULDBLOCK) {
    char buf[32] = {};
    ssize_t n = ::pread(fd, buf, sizeof(buf) - 1, 0);
    if (n > 0) failure.note.assign(buf, static_cast<std::size_t>(n));
  }
  return std::unexpected(std::move(failure));
}

bool FileLock::write_note(std::string_view text) const {
  // Truncated first: "77" written over "12345" would otherwise read "77345".
  return ::ftruncate(fd_, 0) == 0 && ::pwrite(fd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

FileLock::FileLock(FileLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace quillbox::shell
