/*
 * Hands the lock over in ticket order; unlock() wakes every waiter, since only the one whose
 * ticket equals serving_ may proceed.
 */
#include "shell/core/fair_mutex.hpp"

namespace quillbox::shell {

void FairMutex::lock() {
  std::unique_lock l(m_);
  const std::uint64_t ticket = next_ticket_++;
  cv_.wait(l, [&] { return serving_ == ticket; });
}

void FairMutex::unlock() {
  {
    std::lock_guard l(m_);
    ++serving_;
  }
  cv_.notify_all();
}

bool FairMutex::try_lock() {
  std::lock_guard l(m_);
  if (next_ticket_ != serving_) return false;
  ++next_ticket_;
  return true;
}

}  // namespace quillbox::shell
