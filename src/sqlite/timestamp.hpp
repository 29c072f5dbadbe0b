#pragma once
#include <chrono>
#include <string>

namespace quillbox::sqlite {

// RFC 3339 in UTC with the offset "+00:00" and the shortest fraction of 0, 3, 6 or 9 digits
// that holds the value ("2024-03-05T10:11:12.5" is written "...12.500+00:00").
std::string rfc3339_utc(std::chrono::system_clock::time_point t);
inline std::string rfc3339_now() { return rfc3339_utc(std::chrono::system_clock::now()); }

}  // namespace quillbox::sqlite
