/*
 * Swaps a program file for new content through a temporary file in the same folder. begin()
 * settles the real target and its mode and opens the temporary file; commit() fills that file and
 * renames it over the target. Between the two calls the object owns the descriptor and the
 * temporary name, and discard() is the clean-up that commit()'s failures and the destructor share.
 */
#include "shell/plugins/install.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace quillbox::shell::plugins {
namespace {

std::string why(const char* step) {
  return fmt::format("installing the update failed ({}: {})", step, std::strerror(errno));
}

}  // namespace

ProgramReplacement::ProgramReplacement(std::filesystem::path target, std::string temp, int fd, unsigned mode)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(fd), mode_(mode) {}

// Empties the source's name and descriptor, so destroying the moved-from object neither closes nor
// unlinks what the new owner still needs.
ProgramReplacement::ProgramReplacement(ProgramReplacement&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::exchange(other.temp_, std::string())),
      fd_(std::exchange(other.fd_, -1)),
      mode_(other.mode_) {}

ProgramReplacement::~ProgramReplacement() { discard(); }

void ProgramReplacement::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

std::expected<ProgramReplacement, InstallRefusal> ProgramReplacement::begin(const std::filesystem::path& target_in) {
  std::error_code ec;
  // Replace the file a symbolic link points to, not the link.
  std::filesystem::path target = std::filesystem::weakly_canonical(target_in, ec);
  if (ec) target = target_in;

  mode_t mode = 0755;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode))
      return std::unexpected(InstallRefusal{false, "installing the update failed: the program is not a regular file"});
    // Drops the file-type bits and keeps the permission, set-id and sticky bits: 0100755 becomes
    // 0755.
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return std::unexpected(InstallRefusal{false, why("stat")});
  }

  // A target /opt/q/quill gives /opt/q/.quill.update-XXXXXX, whose X's mkstemp fills in place.
  // Sharing the folder lets the later rename replace the program in one step instead of copying
  // across file systems.
  std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    const int err = errno;
    if (err == EACCES || err == EPERM || err == EROFS)
      // No path in the text: it goes to telemetry, which stays anonymous.
      return std::unexpected(
          InstallRefusal{true, fmt::format("the update cannot be installed: the program's folder is not writable ({})",
                                           std::strerror(err))});
    errno = err;
    return std::unexpected(InstallRefusal{false, why("create")});
  }
  return ProgramReplacement(std::move(target), std::move(tmpl), fd, mode);
}

std::expected<void, std::string> ProgramReplacement::commit(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(std::string("installing the update failed: nothing to install into"));
  auto fail = [&](const char* step) {
    // The text must be built before discard(), whose system calls may overwrite errno.
    std::string text = why(step);
    discard();
    return std::unexpected(text);
  };
  // write may take fewer bytes than asked, so the offset advances by what it reports.
  for (std::size_t off = 0; off < bytes.size();) {
    ssize_t n = ::write(fd_, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    off += static_cast<std::size_t>(n);
  }
  // mkstemp creates the file with mode 0600; without this step the renamed program could not be
  // executed.
  if (::fchmod(fd_, static_cast<mode_t>(mode_)) != 0) return fail("chmod");
  if (::fsync(fd_) != 0) return fail("sync");
  // Gives up the descriptor first, so a failing close does not make discard() close the same
  // number again.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return fail("close");
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail("rename");
  temp_.clear();  // it is the program now
  return {};
}

std::expected<void, std::string> install_executable(const std::filesystem::path& target, std::string_view bytes) {
  auto replacement = ProgramReplacement::begin(target);
  if (!replacement) return std::unexpected(std::move(replacement.error().text));
  return replacement->commit(bytes);
}

}  // namespace quillbox::shell::plugins
