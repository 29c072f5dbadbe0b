#pragma once
#include <chrono>
#include <cstdint>

namespace quillbox::net {

// Too few bytes over a window ends a transfer: silence alone is not enough, or a peer that
// drips a byte now and then holds a worker for ever.
struct LowSpeed {
  std::chrono::milliseconds window{};
  std::uint64_t min_bytes = 0;  // both ways together
};

// A server may think for up to a minute before its first byte (PDFs are rendered on demand);
// any real link moves far more than 1 KiB a minute (a 100 kB/s link moves 6 MB), while a drip
// of a byte every 30 s moves 2.
inline constexpr LowSpeed kLowSpeed{std::chrono::seconds(60), 1024};

// The low-speed limit of clients that set none of their own (kLowSpeed unless changed; tests
// shorten it).
LowSpeed low_speed();
void set_low_speed(LowSpeed limit);

}  // namespace quillbox::net
