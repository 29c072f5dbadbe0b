#pragma once
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "abaninja/api/json.hpp"
#include "domain/records.hpp"
#include "log/error.hpp"

// Service records into the application's documents.
namespace quillbox::abaninja::api::convert {

// Strict "%Y-%m-%d" (the whole text); a failure is reported as "abaninja/parse-date-failed".
std::expected<domain::Date, log::Error> try_parse_iso_date(std::string_view text);

// Silent match of one date pattern made of %Y, %m, %d and literal characters.
std::optional<domain::Date> match_date(std::string_view text, std::string_view pattern);

// An entry date: "%d.%m.%Y", "%d-%m-%Y", "%m/%d/%Y", then try_parse_iso_date.
std::expected<domain::Date, log::Error> parse_entry_date(std::string_view text);

// A decimal number (dot separator, no grouping) as a 64-bit float; none when unreadable or
// not finite.
std::optional<double> parse_amount(std::string_view text);
// Whether a sum of amounts is at least one cent once rounded to cents: a binary sum carries
// errors far below a cent (0.1 + 0.2 - 0.3 is 5.55e-17), which must not make it positive.
bool positive_to_the_cent(double sum);

using RemoteIdRule = std::function<std::string(const json::AbaInvoice&)>;

std::expected<domain::Document, log::Error> from_invoice(json::AbaInvoice entry, domain::DocumentKind kind,
                                                         const RemoteIdRule& remote_id);
std::expected<domain::Document, log::Error> from_supplier_credit_note(json::AbaSupplierCreditNote entry);
// The lines of one document id (at least one), in arrival order.
std::expected<domain::Document, log::Error> from_journal_entries(std::vector<json::AbaJournalEntry> lines);

}  // namespace quillbox::abaninja::api::convert
