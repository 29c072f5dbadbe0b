/*
 * Turns accounting API records into application documents and reads the dates and decimal amounts
 * they carry as text. Dates go through a small pattern matcher that consumes the text from the
 * left and fails silently; the strict ISO reader is the last attempt and the one that reports.
 * Each conversion needs a readable date, while an unreadable amount does not fail it.
 */
#include "abaninja/api/convert.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "domain/naming.hpp"
#include "log/codes.hpp"
#include "oauth/random.hpp"

namespace quillbox::abaninja::api::convert {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads digits, at least min_digits and at most max_digits, as a number.
std::optional<long> take_number(std::string_view& s, std::size_t min_digits, std::size_t max_digits) {
  // Counting stops at max_digits, so a day field facing "123" takes 12 and leaves "3", which then
  // fails against the next literal or the end of the text.
  std::size_t n = 0;
  while (n < s.size() && n < max_digits && is_digit(s[n])) ++n;
  if (n == 0 || n < min_digits) return std::nullopt;
  long value = 0;
  std::from_chars(s.data(), s.data() + n, value);
  s.remove_prefix(n);
  return value;
}

}  // namespace

std::optional<domain::Date> match_date(std::string_view text, std::string_view pattern) {
  std::optional<long> year, month, day;
  // s is the text still unread: for "05.03.2024" and "%d.%m.%Y" it is ".03.2024" after the day,
  // "03.2024" after the dot and empty at the end.
  std::string_view s = text;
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
      // v is empty for an unreadable number and also for a field letter other than Y, m and d, so
      // a pattern with an unknown field never matches.
      if (!v) return std::nullopt;
      continue;
    }
    if (s.empty() || s.front() != pattern[i]) return std::nullopt;
    s.remove_prefix(1);
  }
  if (!s.empty() || !year || !month || !day) return std::nullopt;
  const domain::Date d{std::chrono::year(static_cast<int>(*year)), std::chrono::month(static_cast<unsigned>(*month)),
                       std::chrono::day(static_cast<unsigned>(*day))};
  // The digit counts still allow month 13 or 31 February; ok() checks the day against the
  // calendar.
  if (!d.ok()) return std::nullopt;
  return d;
}

std::expected<domain::Date, log::Error> try_parse_iso_date(std::string_view text) {
  if (auto d = match_date(text, "%Y-%m-%d")) return *d;
  return std::unexpected(log::report_error(log::codes::abaninja_parse_date_failed,
                                           fmt::format("Could not parse string into date {}", text)));
}

std::expected<domain::Date, log::Error> parse_entry_date(std::string_view text) {
  // The separator decides the order of day and month: "03/04/2024" is 4 March, "03.04.2024" is 3
  // April. "2024-04-03" fails the dashed pattern, whose day takes "20" and then finds no dash, and
  // goes on to the ISO reader.
  for (std::string_view pattern : {"%d.%m.%Y", "%d-%m-%Y", "%m/%d/%Y"})
    if (auto d = match_date(text, pattern)) return *d;
  return try_parse_iso_date(text);
}

std::optional<double> parse_amount(std::string_view text) {
  std::string_view s = text;
  // from_chars takes no leading "+"; a decimal number may carry one.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    // With the plus removed, from_chars would read "+-5" as -5, so a second sign is refused here.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  // The whole text must be used up: "1,234.50" stops at the comma and gives nothing rather than 1.
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return std::nullopt;
  if (ec != std::errc()) return std::nullopt;
  // from_chars also takes "nan", "inf" and "infinity"; those are no amounts.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::expected<domain::Document, log::Error> from_invoice(json::AbaInvoice entry, domain::DocumentKind kind,
                                                         const RemoteIdRule& remote_id) {
  auto date = parse_entry_date(entry.invoice_date);
  if (!date) return std::unexpected(std::move(date.error()));
  domain::Document d;
  d.date = *date;
  d.uuid = oauth::random_uuid_v4();
  d.kind = kind;
  // The rule and the file name read the record while its texts are still in place; the moves below
  // take them away.
  d.remote_id = remote_id(entry);
  d.file_name = domain::generate_file_name(d.date, entry.invoice_number, entry.receiver);
  d.number = std::move(entry.invoice_number);
  d.receiver = std::move(entry.receiver);
  if (entry.amount) d.amount = parse_amount(*entry.amount);
  d.currency = std::move(entry.currency_code);
  return d;
}

std::expected<domain::Document, log::Error> from_supplier_credit_note(json::AbaSupplierCreditNote entry) {
  auto date = parse_entry_date(entry.invoice_date);
  if (!date) return std::unexpected(std::move(date.error()));
  domain::Document d;
  d.date = *date;
  d.uuid = oauth::random_uuid_v4();
  d.kind = domain::DocumentKind::SupplierCreditNote;
  d.remote_id = std::move(entry.uuid);
  d.file_name = domain::generate_file_name(d.date, entry.invoice_number, entry.receiver);
  d.number = std::move(entry.invoice_number);
  d.receiver = std::move(entry.receiver);
  if (entry.amount) d.amount = parse_amount(*entry.amount);
  d.currency = std::move(entry.currency_code);
  return d;
}

// Merges the booking lines of one document into one journal document. An empty list has no date
// and returns at that check, before lines.back() is reached.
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
      // The first name present wins, even an empty one; the reference below must also hold text.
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
  // Negative amounts lower the sum and unreadable ones add nothing: "100", "-30" and "x" give 70.
  for (const auto& line : lines)
    if (line.amount)
      if (auto a = parse_amount(*line.amount)) sum += *a;

  // 6. Amount and currency only for a positive sum in one currency named on every line.
  const auto& last = lines.back();
  domain::Document d;
  // A sum that overflowed is no amount either.
  if (sum > 0 && std::isfinite(sum) && last.currency_code) {
    // Optionals are compared, so a line without a currency differs from the last one and the
    // document gets neither amount nor currency.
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
  // Bookings 12, 7 and 12 give "7_12_12" for the file name and "7 12 12" as the number.
  d.file_name = domain::generate_file_name(d.date, fmt::format("{}", fmt::join(numbers, "_")), suffix);
  d.number = fmt::format("{}", fmt::join(numbers, " "));
  d.receiver = std::move(receiver);
  d.kind = domain::DocumentKind::Journal;
  return d;
}

}  // namespace quillbox::abaninja::api::convert
