/*
 * Keeps the deadline as an atomic count of milliseconds, so one thread may change it while others
 * read it.
 */
#include "net/deadline.hpp"

#include <atomic>
#include <cstdint>

namespace quillbox::net {
namespace {

std::atomic<std::int64_t> g_deadline_ms{kSmallRequestDeadline.count()};

}  // namespace

std::chrono::milliseconds small_request_deadline() { return std::chrono::milliseconds(g_deadline_ms.load()); }

void set_small_request_deadline(std::chrono::milliseconds deadline) { g_deadline_ms.store(deadline.count()); }

}  // namespace quillbox::net
