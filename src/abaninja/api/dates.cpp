// The service's date texts.
#include <fmt/format.h>

#include <charconv>

#include "abaninja/api/convert.hpp"
#include "log/codes.hpp"

namespace quillbox::abaninja::api::convert {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads digits, at least min_digits and at most max_digits, as a number.
std::optional<long> take_number(std::string_view& s, std::size_t min_digits, std::size_t max_digits) {
  // Counting stops at max_digits even if more digits follow; the surplus then fails on the
  // pattern's next character. On failure s stays as it was.
  std::size_t n = 0;
  while (n < s.size() && n < max_digits && is_digit(s[n])) ++n;
  if (n == 0 || n < min_digits) return std::nullopt;
  long value = 0;
  // The callers ask for at most four digits, so the value fits a long and cannot overflow.
  std::from_chars(s.data(), s.data() + n, value);
  s.remove_prefix(n);
  return value;
}

}  // namespace

std::optional<domain::Date> match_date(std::string_view text, std::string_view pattern) {
  std::optional<long> year, month, day;
  std::string_view s = text;
  // s is the text still to read: "5.3.2024" against "%d.%m.%Y" gives day 5, month 3, year 2024 and
  // leaves s empty.
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      const char field = pattern[++i];
      std::optional<long> v;
      if (field == 'Y') {
        // A year has four digits: the history stores dates as "%Y-%m-%d" and reads them so.
        v = take_number(s, 4, 4);
        year = v;
      } else if (field == 'm') {
        v = take_number(s, 1, 2);
        month = v;
      } else if (field == 'd') {
        v = take_number(s, 1, 2);
        day = v;
      }
      // An unknown letter after % reads nothing, so it ends here too.
      if (!v) return std::nullopt;
      continue;
    }
    if (s.empty() || s.front() != pattern[i]) return std::nullopt;
    s.remove_prefix(1);
  }
  if (!s.empty() || !year || !month || !day) return std::nullopt;
  const domain::Date d{std::chrono::year(static_cast<int>(*year)), std::chrono::month(static_cast<unsigned>(*month)),
                       std::chrono::day(static_cast<unsigned>(*day))};
  // The digit counts let 31.02.2024 through; this calendar check refuses it.
  if (!d.ok()) return std::nullopt;
  return d;
}

std::expected<domain::Date, log::Error> try_parse_iso_date(std::string_view text) {
  if (auto d = match_date(text, "%Y-%m-%d")) return *d;
  return std::unexpected(log::report_error(log::codes::abaninja_parse_date_failed,
                                           fmt::format("Could not parse string into date {}", text)));
}

std::expected<domain::Date, log::Error> parse_entry_date(std::string_view text) {
  // Separators and the four-digit year keep the patterns apart: "2024-01-05" fails "%d-%m-%Y"
  // because "20" is followed by "2", not "-". With slashes the month comes first, so "03/04/2024"
  // is 4 March. A miss here is silent; only the ISO attempt below reports an error.
  for (std::string_view pattern : {"%d.%m.%Y", "%d-%m-%Y", "%m/%d/%Y"})
    if (auto d = match_date(text, pattern)) return *d;
  return try_parse_iso_date(text);
}

}  // namespace quillbox::abaninja::api::convert
