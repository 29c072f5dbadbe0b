#include "download/process/finish_lane.hpp"

#include <system_error>

#include "shell/core/runtime.hpp"

namespace quillbox::download {

FinishLane::FinishLane() {
  try {
    thread_ = std::thread([this] { loop(); });
  } catch (const std::system_error&) {
    // No thread to be had: the worker finishes its files itself, as it did before.
  }
}

FinishLane::~FinishLane() {
  drain();
  {
    std::lock_guard l(m_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void FinishLane::submit(std::move_only_function<void()> job) {
  if (!thread_.joinable()) {
    shell::run_guarded("download finishing", [&] { job(); });
    return;
  }
  std::unique_lock l(m_);
  cv_.wait(l, [&] { return !job_ && !busy_; });
  job_ = std::move(job);
  cv_.notify_all();
}

void FinishLane::drain() {
  std::unique_lock l(m_);
  cv_.wait(l, [&] { return !job_ && !busy_; });
}

void FinishLane::loop() {
  std::unique_lock l(m_);
  for (;;) {
    cv_.wait(l, [&] { return job_ || stop_; });
    if (!job_) return;
    auto job = std::move(*job_);
    job_.reset();
    busy_ = true;
    l.unlock();
    shell::run_guarded("download finishing", [&] { job(); });
    job = nullptr;  // what the job held (its file, its path hold) goes before the lane is free
    l.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

}  // namespace quillbox::download
