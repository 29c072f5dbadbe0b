/*
 * Keeps the program to one running copy per folder and passes the arguments of later starts to it.
 * A claim first tries the file lock: the winner listens on a Unix socket, while a loser connects
 * there, writes its arguments and becomes Secondary. The winner's accept_pending yields a
 * connection and read_args turns its bytes back into strings. The lock alone decides who is
 * Primary; the socket only carries data.
 */
#include "shell/window/single_instance.hpp"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace quillbox::shell {
namespace {

std::string sys_error(const std::string& what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

// sun_path holds 108 bytes on Linux and the copy includes the closing NUL, so 107 bytes is the
// longest path accepted. Cutting a longer one would name a different socket.
std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() >= sizeof(addr.sun_path)) return std::unexpected(fmt::format("socket path too long: {}", p));
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // One send may take only part of the data, hence the offset. MSG_NOSIGNAL turns a vanished
    // receiver into an EPIPE error instead of a SIGPIPE that could end this process.
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// The running instance may still be starting (lock taken, socket not yet listening).
void hand_over(const std::filesystem::path& sock_path, const std::vector<std::string>& args) {
  auto addr = socket_address(sock_path);
  if (!addr) return;
  std::string data;
  for (const auto& a : args) {
    data += a;
    data.push_back('\0');
  }
  // Forty tries with 50 ms pauses give the other program about two seconds to start listening.
  for (int attempt = 0; attempt < 40; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) {
      send_all(fd, data);
      ::close(fd);
      return;
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(sys_error("cannot create " + dir.string()));
  struct stat st {};
  // lstat does not follow a symbolic link, so a link is refused as not being a folder even when
  // its target is one.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(sys_error("cannot inspect " + dir.string()));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{} is not a folder", dir.string()));
  if (st.st_uid != ::getuid()) return std::unexpected(fmt::format("{} belongs to another user", dir.string()));
  if ((st.st_mode & 077) != 0) return std::unexpected(fmt::format("{} is open to other users", dir.string()));
  return {};
}

std::expected<std::filesystem::path, std::string> instance_dir() {
  const char* rt = std::getenv("XDG_RUNTIME_DIR");
  if (rt != nullptr && rt[0] == '/') return std::filesystem::path(rt);
  std::filesystem::path dir = fmt::format("/tmp/quillbox-{}", ::getuid());
  if (auto ok = ensure_private_dir(dir); !ok) return std::unexpected(ok.error());
  return dir;
}

std::expected<InstanceClaim, std::string> InstanceClaim::claim(const std::filesystem::path& dir,
                                                               const std::string& name,
                                                               const std::vector<std::string>& args) {
  InstanceClaim c;
  auto lock_path = dir / (name + ".lock");
  c.sock_path_ = dir / (name + ".sock");
  auto lock = FileLock::take(lock_path);
  if (!lock) {
    const auto& failure = lock.error();
    if (failure.step == FileLock::Step::Open)
      return std::unexpected(
          fmt::format("cannot open the instance lock {}: {}", lock_path.string(), std::strerror(failure.error)));
    // EWOULDBLOCK means that someone else holds the lock; another error proves no running
    // instance, so it is reported instead of handing over.
    if (failure.error != EWOULDBLOCK)
      return std::unexpected(fmt::format("cannot lock {}: {}", lock_path.string(), std::strerror(failure.error)));
    hand_over(c.sock_path_, args);
    c.role_ = Role::Secondary;
    return c;
  }
  c.lock_ = std::move(*lock);
  c.role_ = Role::Primary;
  auto addr = socket_address(c.sock_path_);
  if (!addr) return std::unexpected(addr.error());
  ::unlink(c.sock_path_.c_str());  // left by a program that ended without cleaning up; we hold the lock
  c.sock_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (c.sock_fd_ < 0) return std::unexpected(sys_error("cannot create the instance socket"));
  if (::bind(c.sock_fd_, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0 || ::listen(c.sock_fd_, 8) != 0)
    return std::unexpected(sys_error("cannot listen on " + c.sock_path_.string()));
  return c;
}

// The source keeps no lock and a descriptor of -1, so its destructor neither closes the socket nor
// unlinks the file the new owner is using.
InstanceClaim::InstanceClaim(InstanceClaim&& o) noexcept
    : role_(o.role_), lock_(std::exchange(o.lock_, std::nullopt)), sock_fd_(std::exchange(o.sock_fd_, -1)),
      sock_path_(std::move(o.sock_path_)) {}

InstanceClaim& InstanceClaim::operator=(InstanceClaim&& o) noexcept {
  if (this != &o) {
    release();
    role_ = o.role_;
    lock_ = std::exchange(o.lock_, std::nullopt);
    sock_fd_ = std::exchange(o.sock_fd_, -1);
    sock_path_ = std::move(o.sock_path_);
  }
  return *this;
}

InstanceClaim::~InstanceClaim() { release(); }

int InstanceClaim::accept_pending() const {
  if (sock_fd_ < 0) return -1;
  return ::accept4(sock_fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

std::vector<std::string> InstanceClaim::read_args(int fd) {
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  std::string data;
  char buf[4096];
  while (data.size() < 64 * 1024) {
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the sender's normal close. A two-second stall makes recv fail and ends the loop too,
    // keeping what has arrived.
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::vector<std::string> args;
  std::size_t start = 0;
  // For a, NUL, b, c, NUL the terminators at 1 and 4 give "a" and "bc". Bytes after the last NUL
  // are dropped, so a half-received argument is not passed on.
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\0') {
      args.emplace_back(data, start, i - start);
      start = i + 1;
    }
  }
  return args;
}

// Only a claim with an open socket unlinks the path, so a Secondary leaves the Primary's socket
// alone. The unlink must precede dropping the lock: afterwards a new Primary may already have
// bound the same path. A second call finds nothing left to do.
void InstanceClaim::release() {
  if (sock_fd_ >= 0) {
    ::close(sock_fd_);
    sock_fd_ = -1;
    ::unlink(sock_path_.c_str());
  }
  lock_.reset();  // drops the flock; the file stays so the lock is never raced by a re-create
}

}  // namespace quillbox::shell
