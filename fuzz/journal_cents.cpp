// The journal's conversion of one document's booking lines against a sum in integer cents.
// Each line takes 5 bytes: 4 for an amount in cents (signed, written as the service writes
// it, "-12.05"), 1 for whether the line has an amount and which currency it names.
// Property: the document has an amount exactly when the cents add up to more than zero and
// every line names the same currency, and it then shows those cents.
#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "abaninja/api/convert.hpp"
#include "common.hpp"

using namespace quillbox;
namespace aj = quillbox::abaninja::api::json;

namespace {

constexpr std::size_t kLineBytes = 5;
// Up to 10 million CHF a line: a sum of such amounts stays exact to the cent in a double.
constexpr std::int64_t kMaxCents = 1'000'000'000;
const char* const kCurrencies[] = {"CHF", "CHF", "CHF", "EUR", nullptr};

std::string written(std::int64_t cents) {
  const std::int64_t magnitude = std::llabs(cents);
  return fmt::format("{}{}.{:02}", cents < 0 ? "-" : "", magnitude / 100, magnitude % 100);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<aj::AbaJournalEntry> lines;
  std::int64_t total = 0;
  bool one_currency = true;
  for (std::size_t at = 0; at + kLineBytes <= size && lines.size() < 64; at += kLineBytes) {
    std::int32_t raw = 0;
    for (int i = 0; i < 4; ++i) raw = static_cast<std::int32_t>(static_cast<std::uint32_t>(raw) << 8 | data[at + i]);
    const std::int64_t cents = raw % kMaxCents;
    const std::uint8_t shape = data[at + 4];
    aj::AbaJournalEntry line;
    line.booking_number = static_cast<std::uint32_t>(lines.size() + 1);
    line.document_id = 1;
    line.valuta_date = "2024-03-01";
    const bool has_amount = (shape & 0x80) == 0;
    if (has_amount) {
      line.amount = written(cents);
      total += cents;
    }
    if (const char* currency = kCurrencies[(shape & 0x7f) % std::size(kCurrencies)]) line.currency_code = currency;
    lines.push_back(std::move(line));
  }
  if (lines.empty()) return 0;
  for (const auto& line : lines)
    one_currency = one_currency && line.currency_code && line.currency_code == lines.back().currency_code;

  auto d = abaninja::api::convert::from_journal_entries(lines);
  if (!d) fuzz::property_broken("a journal document with readable dates failed");
  const bool expected = total > 0 && one_currency;
  if (d->amount.has_value() != expected || d->currency.has_value() != expected)
    fuzz::property_broken(
        expected ? "a journal with a positive sum has no amount" : "a journal without a positive sum has an amount",
        fmt::format("cents {}, amount {}", total, d->amount ? fmt::format("{}", *d->amount) : "none"));
  if (expected) {
    const std::string shown = written(total) + " " + *lines.back().currency_code;
    if (d->localized_amount() != shown)
      fuzz::property_broken("a journal's amount is not its sum in cents",
                            shown + " shown as " + d->localized_amount().value_or("none"));
  }
  return 0;
}
