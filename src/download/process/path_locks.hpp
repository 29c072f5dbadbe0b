#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quillbox::download {

// One lock per target path of a download: two documents that map to the same file are
// written (and uploaded) one after the other, never interleaved.
class PathLocks {
 public:
  std::unique_lock<std::mutex> lock(const std::string& path) {
    std::shared_ptr<std::mutex> m;
    {
      std::lock_guard l(m_);
      auto& slot = locks_[path];
      if (!slot) slot = std::make_shared<std::mutex>();
      m = slot;
    }
    // The map keeps the mutex alive for the download's life.
    return std::unique_lock(*m);
  }

 private:
  std::mutex m_;
  std::map<std::string, std::shared_ptr<std::mutex>> locks_;
};

}  // namespace quillbox::download
