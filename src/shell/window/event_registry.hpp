#pragma once
// Which page handlers listen to which event. A new page starts with none: the handler ids of
// the previous page mean nothing to it.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quillbox::shell {

class EventRegistry {
 public:
  // Answers the event id the page uses to unlisten (the handler id itself).
  std::uint64_t listen(const std::string& event, std::uint64_t handler);
  // False when that handler was not listening to event.
  bool unlisten(const std::string& event, std::uint64_t handler);
  std::vector<std::uint64_t> handlers(const std::string& event) const;
  // Forget every listener (a page was (re)loaded); bumps the generation.
  void reset();
  std::uint64_t generation() const;

 private:
  mutable std::mutex m_;
  std::map<std::string, std::set<std::uint64_t>> listeners_;
  std::uint64_t generation_ = 0;
};

}  // namespace quillbox::shell
