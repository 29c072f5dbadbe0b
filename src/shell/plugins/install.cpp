#include "shell/plugins/install.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillbox::shell::plugins {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  int close() {
    int r = 0;
    if (fd_ >= 0) r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

std::string why(const char* step) {
  return fmt::format("installing the update failed ({}: {})", step, std::strerror(errno));
}

}  // namespace

std::expected<void, std::string> install_executable(const std::filesystem::path& target_in, std::string_view bytes) {
  std::error_code ec;
  // Replace the file a symbolic link points to, not the link.
  std::filesystem::path target = std::filesystem::weakly_canonical(target_in, ec);
  if (ec) target = target_in;

  mode_t mode = 0755;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode))
      return std::unexpected(std::string("installing the update failed: the program is not a regular file"));
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return std::unexpected(why("stat"));
  }

  std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  Fd fd(::mkstemp(tmpl.data()));
  if (fd.get() < 0) return std::unexpected(why("create"));
  const std::string tmp = tmpl;
  auto fail = [&](const char* step) {
    std::string text = why(step);
    fd.close();
    ::unlink(tmp.c_str());
    return std::unexpected(text);
  };

  for (std::size_t off = 0; off < bytes.size();) {
    ssize_t n = ::write(fd.get(), bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    off += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd.get(), mode) != 0) return fail("chmod");
  if (::fsync(fd.get()) != 0) return fail("sync");
  if (fd.close() != 0) return fail("close");
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail("rename");
  return {};
}

}  // namespace quillbox::shell::plugins
