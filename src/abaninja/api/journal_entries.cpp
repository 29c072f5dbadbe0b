// The booking lines of one journal document into that document.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "abaninja/api/convert.hpp"
#include "domain/naming.hpp"
#include "log/codes.hpp"
#include "oauth/random.hpp"

namespace quillbox::abaninja::api::convert {

std::expected<domain::Document, log::Error> from_journal_entries(std::vector<json::AbaJournalEntry> lines) {
  // 1. The earliest readable value date; each unreadable one is reported by the reader.
  std::optional<domain::Date> date;
  for (const auto& line : lines) {
    auto d = try_parse_iso_date(line.valuta_date);
    if (d && (!date || *d < *date)) date = *d;
  }
  // Every line was reported already: no further report.
  if (!date) return std::unexpected(log::Error{std::string(log::codes::abaninja_parse_date_failed)});

  // 2. Booking numbers, ascending, duplicates kept.
  std::vector<std::uint32_t> numbers;
  numbers.reserve(lines.size());
  for (const auto& line : lines) numbers.push_back(line.booking_number);
  std::sort(numbers.begin(), numbers.end());

  // 3. Receiver and 4. file-name suffix.
  std::optional<std::string> receiver;
  for (const auto& line : lines)
    if (line.receiver_name) {
      receiver = line.receiver_name;
      break;
    }
  std::optional<std::string> suffix;
  for (const auto& line : lines)
    if (line.reference && !line.reference->empty()) {
      suffix = line.reference;
      break;
    }

  // 5. Sum of the readable amounts.
  double sum = 0;
  for (const auto& line : lines)
    if (line.amount)
      if (auto a = parse_amount(*line.amount)) sum += *a;

  // 6. Amount and currency only for a positive sum in one currency named on every line.
  const auto& last = lines.back();
  domain::Document d;
  // A sum that overflowed is no amount either.
  if (positive_to_the_cent(sum) && std::isfinite(sum) && last.currency_code) {
    const bool same = std::all_of(lines.begin(), lines.end(),
                                  [&](const auto& line) { return line.currency_code == last.currency_code; });
    if (same) {
      d.amount = sum;
      d.currency = last.currency_code;
    }
  }

  d.remote_id = std::to_string(last.document_id);
  d.uuid = oauth::random_uuid_v4();
  d.date = *date;
  d.file_name = domain::generate_file_name(d.date, fmt::format("{}", fmt::join(numbers, "_")), suffix);
  d.number = fmt::format("{}", fmt::join(numbers, " "));
  d.receiver = std::move(receiver);
  d.kind = domain::DocumentKind::Journal;
  return d;
}

}  // namespace quillbox::abaninja::api::convert
