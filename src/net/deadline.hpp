#pragma once
#include <chrono>

namespace quillbox::net {

// Whole-request deadline of the small requests (token, login pages, API lists and locations,
// the archive probe): the largest of them, a list page of 1000 entries, is about 1 MB, ten
// seconds on a 100 kB/s link; a minute leaves room for a slow service and still ends a drip
// that keeps above the low-speed limit. Files (PDFs, uploads) have no deadline: their size
// is not known in advance, the low-speed limit bounds them.
inline constexpr std::chrono::milliseconds kSmallRequestDeadline = std::chrono::seconds(60);

// kSmallRequestDeadline unless changed (tests shorten it). Callers set it as Request::timeout.
std::chrono::milliseconds small_request_deadline();
void set_small_request_deadline(std::chrono::milliseconds deadline);

}  // namespace quillbox::net
