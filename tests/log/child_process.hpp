#pragma once
// Telemetry is process-wide and set up once per launch, so its tests run it in fresh copies of
// this test binary: the parent starts a child with a scenario name and environment, reads the
// marker lines the child prints ("@@..."), and ends it by closing the child's standard input.
#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace quillbox::testing {

class ChildProcess {
 public:
  ChildProcess(const std::string& scenario, const std::map<std::string, std::string>& env);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits for a marker line "@@<name>..." and answers the rest of that line; none on time-out.
  std::optional<std::string> wait_marker(const std::string& name,
                                         std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Closes the child's input and waits for it to exit; answers its exit status (-1: killed).
  int finish(std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  int pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::string buffer_;
};

// In the child: the scenario asked for, or none when this is not a child.
std::optional<std::string> child_scenario();
// In the child: print a marker line for the parent.
void child_marker(const std::string& name, const std::string& value = "");
// In the child: wait until the parent closes standard input, then end at once.
[[noreturn]] void child_wait_and_exit();

}  // namespace quillbox::testing
