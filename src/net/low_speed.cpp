/*
 * Holds the process-wide limit in atomics. A client without its own limit reads it as each request
 * starts, so a change reaches later requests only.
 */
#include "net/low_speed.hpp"

#include <atomic>

namespace quillbox::net {
namespace {

std::atomic<std::int64_t> g_window_ms{kLowSpeed.window.count()};
std::atomic<std::uint64_t> g_min_bytes{kLowSpeed.min_bytes};

}  // namespace

LowSpeed low_speed() { return LowSpeed{std::chrono::milliseconds(g_window_ms.load()), g_min_bytes.load()}; }

void set_low_speed(LowSpeed limit) {
  g_window_ms.store(limit.window.count());
  g_min_bytes.store(limit.min_bytes);
}

}  // namespace quillbox::net
