// The service's amount texts.
#include <charconv>
#include <cmath>

#include "abaninja/api/convert.hpp"

namespace quillbox::abaninja::api::convert {

std::optional<double> parse_amount(std::string_view text) {
  std::string_view s = text;
  // from_chars takes no leading "+"; a decimal number may carry one.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return std::nullopt;
  if (ec != std::errc()) return std::nullopt;
  // from_chars also takes "nan", "inf" and "infinity"; those are no amounts.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

bool positive_to_the_cent(double sum) { return std::round(sum * 100) >= 1; }

}  // namespace quillbox::abaninja::api::convert
