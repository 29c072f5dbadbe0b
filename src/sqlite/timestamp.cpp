/*
 * Writes a time point as UTC text by splitting it into a calendar day, a time of day and a
 * fraction.
 */
#include "sqlite/timestamp.hpp"

#include <fmt/format.h>

namespace quillbox::sqlite {

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns = time_point_cast<nanoseconds>(t);
  // floor rounds down also before 1970, so the time of day is never negative: one nanosecond
  // before the epoch gives 1969-12-31 and 23:59:59.999999999.
  auto day = floor<days>(ns);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> hms{ns - day};
  auto frac = hms.subseconds().count();
  std::string fraction;
  if (frac != 0) {
    // Tries the coarsest unit first: 500,000,000 ns gives ".500", while 1,500,000 ns is no whole
    // number of milliseconds and gives ".001500".
    if (frac % 1'000'000 == 0)
      fraction = fmt::format(".{:03}", frac / 1'000'000);
    else if (frac % 1'000 == 0)
      fraction = fmt::format(".{:06}", frac / 1'000);
    else
      fraction = fmt::format(".{:09}", frac);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count(), fraction);
}

}  // namespace quillbox::sqlite
