/*
 * Starts this test binary again as a child with pipes on its standard input and output, and holds
 * both ends of the conversation. The child prints marker lines and then blocks on its input; the
 * parent reads the markers into a buffer and closes the input to let the child end. The parent
 * must keep reading while it waits, since a full pipe would stall the child.
 */
#include "log/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace quillbox::testing {

ChildProcess::ChildProcess(const std::string& scenario, const std::map<std::string, std::string>& env) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    auto name = v.substr(0, v.find('='));
    // Inherited variables that the caller overrides are left out, so no name appears twice in the
    // child's environment.
    if (env.count(name) == 0 && name != "QB_TELEMETRY_SCENARIO") vars.push_back(v);
  }
  for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
  vars.push_back("QB_TELEMETRY_SCENARIO=" + scenario);
  std::vector<char*> envp;
  // These pointers lead into the strings of vars, which must not change again before the spawn.
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  std::string filter = "--gtest_filter=TelemetryChild.Run";
  std::string exe = "/proc/self/exe";
  std::vector<char*> argv{exe.data(), filter.data(), nullptr};

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  // If the child kept the write end of its own input, it would never see end of file there and
  // would not exit.
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent gives up its copies of the child's ends; holding out[1] would keep read from
  // reporting that the child has gone.
  close(in[0]);
  close(out[1]);
  // posix_spawn returns the error number itself and does not report through errno.
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
  pid_ = pid;
  in_fd_ = in[1];
  out_fd_ = out[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) finish(std::chrono::seconds(5));
  if (out_fd_ >= 0) close(out_fd_);
}

// The buffer is searched before the time is checked, so a marker already read is found even with a
// limit of zero. The name is matched as a prefix: for "port", the line "@@port4711" answers
// "4711".
std::optional<std::string> ChildProcess::wait_marker(const std::string& name, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string prefix = "@@" + name;
  for (;;) {
    for (std::size_t start = 0, end; (end = buffer_.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = buffer_.substr(start, end - start);
      if (line.rfind(prefix, 0) == 0) {
        // This also drops the lines before the marker, so markers must be awaited in the order
        // they are printed.
        buffer_.erase(0, end + 1);
        return line.substr(prefix.size());
      }
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const auto n = read(out_fd_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;  // the child has gone
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

// A second call answers -1, as does a child that was ended by a signal.
int ChildProcess::finish(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  if (in_fd_ >= 0) {
    close(in_fd_);
    in_fd_ = -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    // Keep draining its output so that it never blocks on a full pipe.
    pollfd p{out_fd_, POLLIN, 0};
    if (poll(&p, 1, 10) > 0) {
      char chunk[4096];
      if (auto n = read(out_fd_, chunk, sizeof chunk); n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    if (waitpid(pid_, &status, WNOHANG) == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      // The blocking wait after the kill reaps the child, so no zombie stays behind.
      waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<std::string> child_scenario() {
  const char* s = std::getenv("QB_TELEMETRY_SCENARIO");
  if (s == nullptr || *s == '\0') return std::nullopt;
  return std::string(s);
}

void child_marker(const std::string& name, const std::string& value) {
  std::fflush(stdout);
  std::string line = "@@" + name + value + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Standard output is fully buffered on a pipe; without the flush the parent would not see the
  // marker until much later.
  std::fflush(stdout);
}

void child_wait_and_exit() {
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  std::fflush(stdout);
  // _Exit runs no destructors or exit handlers, and it need not flush streams, hence the flush
  // before it.
  std::_Exit(0);
}

}  // namespace quillbox::testing
