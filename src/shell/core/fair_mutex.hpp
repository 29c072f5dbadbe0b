#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quillbox::shell {

// A blocking mutex that serves waiters in arrival order (ticket lock), so a command
// that queued first on a state gets it first. One holder at a time; not recursive.
class FairMutex {
 public:
  void lock();
  void unlock();
  bool try_lock();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

// A value that is only reached while its fair mutex is held.
template <class T>
class Guarded {
 public:
  template <class... A>
  explicit Guarded(A&&... a) : value_(std::forward<A>(a)...) {}

  class Lock {
   public:
    explicit Lock(Guarded& g) : g_(&g), l_(g.m_) {}
    T& operator*() { return g_->value_; }
    T* operator->() { return &g_->value_; }

   private:
    Guarded* g_;
    std::unique_lock<FairMutex> l_;
  };

  Lock lock() { return Lock(*this); }

 private:
  FairMutex m_;
  T value_;
};

}  // namespace quillbox::shell
