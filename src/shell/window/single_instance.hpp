#pragma once
// One running program per user: a lock file held with flock plus a Unix socket beside it.
// A second start hands its arguments to the socket and ends.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/file_lock.hpp"

namespace quillbox::shell {

// $XDG_RUNTIME_DIR, else /tmp/quillbox-<uid> (created 0700; refused when someone else owns
// it or others may write to it, since the socket there must be ours).
std::expected<std::filesystem::path, std::string> instance_dir();
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

class InstanceClaim {
 public:
  enum class Role { Primary, Secondary };

  // Takes the lock <dir>/<name>.lock. Got it: Primary, listening on <dir>/<name>.sock.
  // Held elsewhere: sends args to the running instance and answers Secondary.
  static std::expected<InstanceClaim, std::string> claim(const std::filesystem::path& dir, const std::string& name,
                                                         const std::vector<std::string>& args);

  InstanceClaim(InstanceClaim&& o) noexcept;
  InstanceClaim& operator=(InstanceClaim&& o) noexcept;
  ~InstanceClaim();

  Role role() const { return role_; }
  // The listening socket (non-blocking) for the main loop to watch; -1 when Secondary.
  int listen_fd() const { return sock_fd_; }
  // Accepts one waiting start and reads what it sent (NUL-separated arguments, at most 64 KiB,
  // 2 s). Blocking for up to that time: call it off the main thread with the fd it answers.
  int accept_pending() const;
  static std::vector<std::string> read_args(int fd);

  // Closes the socket and the lock; a later claim becomes Primary.
  void release();

 private:
  InstanceClaim() = default;
  Role role_ = Role::Secondary;
  std::optional<FileLock> lock_;
  int sock_fd_ = -1;
  std::filesystem::path sock_path_;
};

}  // namespace quillbox::shell
