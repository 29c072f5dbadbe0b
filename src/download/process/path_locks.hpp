#pragma once
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace quillbox::download {

// One lock per target path of a download: two documents that map to the same file are
// written (and uploaded) one after the other, never interleaved. A hold may be released on
// another thread than the one that took it: a file is finished outside the transfer slots.
class PathLocks {
 public:
  class Hold {
   public:
    Hold() = default;
    Hold(PathLocks* owner, std::string path) : owner_(owner), path_(std::move(path)) {}
    Hold(Hold&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), path_(std::move(o.path_)) {}
    Hold& operator=(Hold&& o) noexcept {
      if (this != &o) {
        release();
        owner_ = std::exchange(o.owner_, nullptr);
        path_ = std::move(o.path_);
      }
      return *this;
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { release(); }

    void release() {
      if (PathLocks* o = std::exchange(owner_, nullptr)) o->unlock(path_);
    }

   private:
    PathLocks* owner_ = nullptr;
    std::string path_;
  };

  // Waits until no other hold of this path exists.
  Hold lock(const std::string& path) {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return !busy_.contains(path); });
    busy_.insert(path);
    return Hold(this, path);
  }

 private:
  void unlock(const std::string& path) {
    {
      std::lock_guard l(m_);
      busy_.erase(path);
    }
    cv_.notify_all();
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::set<std::string> busy_;
};

}  // namespace quillbox::download
