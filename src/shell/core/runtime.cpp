/*
 * Runs work on threads so that an exception is reported to a process-wide sink instead of ending
 * the process. Both spawn and CancellableTask go through run_guarded for this. Cancelling requests
 * stop and then joins, so a task function has to watch its token, for example by passing it to
 * sleep_for, or the canceller keeps waiting.
 */
#include "shell/core/runtime.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>

namespace quillbox::shell {
namespace {

void stderr_sink(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "task %s failed: %s\n", what.c_str(), why.c_str());
}

std::atomic<TaskFailureSink> g_sink{&stderr_sink};

}  // namespace

// A null sink restores standard error, so g_sink never holds null and run_guarded can call it
// unchecked.
void set_task_failure_sink(TaskFailureSink sink) { g_sink.store(sink ? sink : &stderr_sink); }

bool run_guarded(const std::string& what, const std::function<void()>& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    g_sink.load()(what, e.what());
  } catch (...) {
    g_sink.load()(what, "unknown exception");
  }
  return false;
}

void spawn(std::string what, std::function<void()> fn) {
  std::thread([what = std::move(what), fn = std::move(fn)] { run_guarded(what, fn); }).detach();
}

CancellableTask::CancellableTask(std::string what, std::function<void(std::stop_token)> fn) {
  // The thread captures this token and not the object, so a running task stays valid when its
  // CancellableTask is moved.
  std::stop_token token = stop_.get_token();
  thread_ = std::jthread([what = std::move(what), fn = std::move(fn), token] {
    run_guarded(what, [&] { fn(token); });
  });
}

CancellableTask::~CancellableTask() {
  cancel();
  // Destroyed by its own thread: it cannot wait for itself, so let it finish on its own.
  if (thread_.joinable()) thread_.detach();
}

CancellableTask& CancellableTask::operator=(CancellableTask&& other) noexcept {
  if (this != &other) {
    // The thread only watches our own stop source; a defaulted move would join it unstopped.
    cancel();
    if (thread_.joinable()) thread_.detach();
    stop_ = std::move(other.stop_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void CancellableTask::cancel() {
  stop_.request_stop();
  // A thread cannot join itself, so a task that cancels itself only gets the stop request.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool sleep_for(std::chrono::milliseconds d, std::stop_token token) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock l(m);
  // The predicate is constantly false, so a spurious wake-up does not end the sleep; only the
  // timeout or a stop request does.
  cv.wait_for(l, token, d, [] { return false; });
  return !token.stop_requested();
}

}  // namespace quillbox::shell
