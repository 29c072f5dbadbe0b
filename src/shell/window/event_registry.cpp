/*
 * Keeps the handler numbers listening to each event, with one mutex guarding both the table and
 * the generation counter.
 */
#include "shell/window/event_registry.hpp"

namespace quillbox::shell {

std::uint64_t EventRegistry::listen(const std::string& event, std::uint64_t handler) {
  std::lock_guard l(m_);
  listeners_[event].insert(handler);
  return handler;
}

bool EventRegistry::unlisten(const std::string& event, std::uint64_t handler) {
  std::lock_guard l(m_);
  auto it = listeners_.find(event);
  if (it == listeners_.end() || it->second.erase(handler) == 0) return false;
  // Dropping emptied entries keeps the table from growing with events nobody listens to.
  if (it->second.empty()) listeners_.erase(it);
  return true;
}

// Returns a copy, so the caller can work through it without holding the lock.
std::vector<std::uint64_t> EventRegistry::handlers(const std::string& event) const {
  std::lock_guard l(m_);
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

void EventRegistry::reset() {
  std::lock_guard l(m_);
  listeners_.clear();
  // Raised under the same lock as the clearing, so a changed generation tells a caller that
  // earlier registrations are gone.
  ++generation_;
}

std::uint64_t EventRegistry::generation() const {
  std::lock_guard l(m_);
  return generation_;
}

}  // namespace quillbox::shell
