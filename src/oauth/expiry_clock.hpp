#pragma once
#include <chrono>
#include <functional>

namespace quillbox::oauth {

// The clock a token's expiry is judged on. The identity provider's clock runs on while the
// machine sleeps, so ours must too: CLOCK_MONOTONIC stops in suspend and would hand out a
// token hours past its end as valid. Tests pass their own.
using ExpiryClock = std::function<std::chrono::nanoseconds()>;

// CLOCK_BOOTTIME: monotonic, counts suspended time, never jumps with the wall clock.
std::chrono::nanoseconds boot_time();

}  // namespace quillbox::oauth
