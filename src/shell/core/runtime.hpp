#pragma once
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

namespace quillbox::shell {

// Runs fn on a new detached thread. Anything it throws is caught and logged under
// `what`; a failing task never takes the process down.
void spawn(std::string what, std::function<void()> fn);

// Runs fn on the calling thread, catching and logging everything it throws.
// Answers false when fn threw.
bool run_guarded(const std::string& what, const std::function<void()>& fn);

// The sink for failures caught at thread entries; the log module installs the real one.
// Until then failures go to standard error.
using TaskFailureSink = void (*)(const std::string& what, const std::string& why);
void set_task_failure_sink(TaskFailureSink sink);

// A background task that can be cancelled: request stop, then wait for it to end.
class CancellableTask {
 public:
  CancellableTask() = default;
  CancellableTask(std::string what, std::function<void(std::stop_token)> fn);
  CancellableTask(CancellableTask&&) noexcept = default;
  // Cancels and waits for the task held so far before taking the other one over.
  CancellableTask& operator=(CancellableTask&& other) noexcept;
  ~CancellableTask();  // cancels and joins

  // Ask the task to stop and wait until it has ended.
  void cancel();
  bool running() const { return thread_.joinable(); }
  std::stop_source stop_source() const { return stop_; }

 private:
  std::stop_source stop_;
  std::jthread thread_;
};

// A sleep of the calling thread; answers early (false) when the token is cancelled.
bool sleep_for(std::chrono::milliseconds d, std::stop_token token = {});

}  // namespace quillbox::shell
