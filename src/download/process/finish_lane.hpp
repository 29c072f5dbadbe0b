#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace quillbox::download {

// A worker's second hand: the flush and rename of one finished transfer run here while the
// worker starts its next transfer, so putting a file on disk never holds a transfer slot.
// One job at a time: submit waits until the previous job has ended, so a worker is never more
// than one document ahead of its files (and holds at most one open temporary besides its own).
class FinishLane {
 public:
  FinishLane();
  ~FinishLane();  // finishes what was submitted, then ends the thread
  FinishLane(const FinishLane&) = delete;
  FinishLane& operator=(const FinishLane&) = delete;

  // Hands the job over once the lane is free; without a thread of its own it runs inline.
  void submit(std::move_only_function<void()> job);
  // Waits until every submitted job has ended.
  void drain();

 private:
  void loop();

  std::mutex m_;
  std::condition_variable cv_;
  std::optional<std::move_only_function<void()>> job_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace quillbox::download
