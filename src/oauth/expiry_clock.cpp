/*
 * Reads the boot clock and sums its seconds and nanoseconds into one count.
 */
#include "oauth/expiry_clock.hpp"

#include <time.h>

namespace quillbox::oauth {

std::chrono::nanoseconds boot_time() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace quillbox::oauth
