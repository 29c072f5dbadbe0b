/*
 * Keeps events in order across two lines, a bounded queue and an overflow behind it, both guarded
 * by one mutex.
 */
#include "log/posthog/event_queue.hpp"

namespace quillbox::log::posthog {

EventQueue::EventQueue(std::size_t capacity) : capacity_(capacity) {}

void EventQueue::push(Event event) {
  {
    std::lock_guard l(m_);
    if (closed_) return;
    // With capacity 2 and A, B queued, C and D wait; taking A moves C in. A new event may not pass
    // those already waiting.
    if (queue_.size() < capacity_ && waiting_.empty()) {
      queue_.push_back(std::move(event));
    } else {
      waiting_.push_back(std::move(event));
    }
  }
  cv_.notify_one();
}

std::optional<Event> EventQueue::pop() {
  std::unique_lock l(m_);
  cv_.wait(l, [&] { return closed_ || !queue_.empty(); });
  // Checked before the queue, which close has emptied.
  if (closed_) return std::nullopt;
  Event e = std::move(queue_.front());
  queue_.pop_front();
  if (!waiting_.empty()) {
    queue_.push_back(std::move(waiting_.front()));
    waiting_.pop_front();
  }
  return e;
}

void EventQueue::close() {
  {
    std::lock_guard l(m_);
    closed_ = true;
    queue_.clear();
    waiting_.clear();
  }
  cv_.notify_all();
}

std::size_t EventQueue::queued() const {
  std::lock_guard l(m_);
  return queue_.size();
}

std::size_t EventQueue::waiting() const {
  std::lock_guard l(m_);
  return waiting_.size();
}

}  // namespace quillbox::log::posthog
