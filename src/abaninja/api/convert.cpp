/*
 * Turns one invoice or supplier credit note record into a domain document. The entry date is read
 * first, and one that does not parse ends the conversion with its error before a uuid is drawn.
 * The entry is taken by value, so its strings can be moved into the document.
 */
#include "abaninja/api/convert.hpp"

#include "domain/naming.hpp"
#include "oauth/random.hpp"

namespace quillbox::abaninja::api::convert {

std::expected<domain::Document, log::Error> from_invoice(json::AbaInvoice entry, domain::DocumentKind kind,
                                                         const RemoteIdRule& remote_id) {
  auto date = parse_entry_date(entry.invoice_date);
  if (!date) return std::unexpected(std::move(date.error()));
  domain::Document d;
  d.date = *date;
  d.uuid = oauth::random_uuid_v4();
  d.kind = kind;
  // The rule and the file name read the entry's own fields, so both must run before the moves
  // below take the number and receiver away.
  d.remote_id = remote_id(entry);
  d.file_name = domain::generate_file_name(d.date, entry.invoice_number, entry.receiver);
  d.number = std::move(entry.invoice_number);
  d.receiver = std::move(entry.receiver);
  // An unreadable amount gives none; it does not fail the document.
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

}  // namespace quillbox::abaninja::api::convert
