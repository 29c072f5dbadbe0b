#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "log/posthog/posthog.hpp"

namespace quillbox::log::posthog {

// The bounded queue between the callers and the one sender thread. A push never blocks the
// caller: when the queue is full the event waits in line outside it and moves in as soon as
// the consumer makes room, so none is lost while the consumer runs.
class EventQueue {
 public:
  explicit EventQueue(std::size_t capacity);

  void push(Event event);
  // The next event in queue order; waits for one. None once closed.
  std::optional<Event> pop();
  // The consumer has ended: what is queued or waiting is dropped, and so is every later push.
  void close();

  std::size_t queued() const;
  std::size_t waiting() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<Event> queue_;
  std::deque<Event> waiting_;
  bool closed_ = false;
};

}  // namespace quillbox::log::posthog
