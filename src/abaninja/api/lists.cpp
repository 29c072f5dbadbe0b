/*
 * Gathers a tenant's documents for a date range from several lists of the accounting API into one
 * vector. The two list readers hand paged_read one callback that builds a page's address and
 * another that converts and keeps an entry. The three-argument get_documents runs the readers one
 * after another and appends their results, so the order of the requests is also the order of the
 * returned documents. The first failure ends the whole run, and what was gathered until then is
 * dropped.
 */
#include <utility>

#include "abaninja/api/convert.hpp"
#include "abaninja/api/endpoints.hpp"
#include "abaninja/api/handler.hpp"
#include "abaninja/api/paged.hpp"
#include "log/codes.hpp"

namespace quillbox::abaninja::api {

// Reads one report list. The kind is stamped on each converted document, and remote_id picks which
// of the entry's identifiers becomes its remote id; get_download_url later builds its request from
// both.
std::expected<std::vector<domain::Document>, log::Error> ApiHandler::get_docs(
    std::string_view tenant_id, std::string_view report_kind, domain::DocumentKind kind, const domain::Date& from,
    const domain::Date& to, std::string_view code, const RemoteIdRule& remote_id) const {
  std::vector<domain::Document> documents;
  auto read = paged_read<json::AbaInvoice>(
      *this, code,
      [&](std::uint32_t page) { return endpoints::report_page(tenant_id, report_kind, from, to, kPageSize, page); },
      [&](json::AbaInvoice entry) -> std::expected<void, log::Error> {
        // A single entry that can't be converted makes paged_read stop with that error, so a list
        // is returned whole or not at all.
        auto d = convert::from_invoice(std::move(entry), kind, remote_id);
        if (!d) return std::unexpected(std::move(d.error()));
        documents.push_back(std::move(*d));
        return {};
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return documents;
}

// Needs neither a kind nor an id rule from the caller, because these entries have their own record
// type and converter.
std::expected<std::vector<domain::Document>, log::Error> ApiHandler::get_supplier_credit_notes(
    std::string_view tenant_id, const domain::Date& from, const domain::Date& to) const {
  std::vector<domain::Document> documents;
  auto read = paged_read<json::AbaSupplierCreditNote>(
      *this, log::codes::abaninja_get_supplier_credit_notes_failed,
      [&](std::uint32_t page) { return endpoints::supplier_credit_note_page(tenant_id, page, kPageSize, from, to); },
      [&](json::AbaSupplierCreditNote entry) -> std::expected<void, log::Error> {
        auto d = convert::from_supplier_credit_note(std::move(entry));
        if (!d) return std::unexpected(std::move(d.error()));
        documents.push_back(std::move(*d));
        return {};
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return documents;
}

std::expected<std::vector<domain::Document>, log::Error> ApiHandler::get_documents(std::string_view tenant_id,
                                                                                   const domain::Date& from,
                                                                                   const domain::Date& to) const {
  // Two ways to name a document in later requests: an entry with invoice_id 4711 gets "4711" under
  // by_id, while by_uuid takes its invoice_uuid unchanged.
  const RemoteIdRule by_id = [](const json::AbaInvoice& e) { return std::to_string(e.invoice_id); };
  const RemoteIdRule by_uuid = [](const json::AbaInvoice& e) { return e.invoice_uuid; };

  std::vector<domain::Document> all;
  // Moves the documents over one by one. The false branch drops the error, so each call below
  // comes after a check that has already returned on failure.
  auto append = [&](std::expected<std::vector<domain::Document>, log::Error> part) -> bool {
    if (!part) return false;
    for (auto& d : *part) all.push_back(std::move(d));
    return true;
  };

  // Supplier credit notes are requested only for tenants with advanced accounting. A failure to
  // find that out ends the read and is not taken as a no.
  auto advanced = has_advanced_accounting(tenant_id);
  if (!advanced) return std::unexpected(std::move(advanced.error()));
  if (*advanced) {
    auto notes = get_supplier_credit_notes(tenant_id, from, to);
    if (!notes) return std::unexpected(std::move(notes.error()));
    append(std::move(notes));
  }
  struct Report {
    std::string_view kind_text;
    domain::DocumentKind kind;
    std::string_view code;
    const RemoteIdRule* rule;
  };
  // The table stores pointers to by_id and by_uuid, which stay valid because both rules live until
  // the function returns. Invoices are the one report identified by uuid.
  const Report reports[] = {
      {"receipts", domain::DocumentKind::Receipt, log::codes::abaninja_get_receipts_failed, &by_id},
      {"invoices", domain::DocumentKind::Invoice, log::codes::abaninja_get_invoices_failed, &by_uuid},
      {"credit_notes", domain::DocumentKind::CreditNote, log::codes::abaninja_get_credit_notes_failed, &by_id},
  };
  for (const auto& r : reports) {
    auto docs = get_docs(tenant_id, r.kind_text, r.kind, from, to, r.code, *r.rule);
    if (!docs) return std::unexpected(std::move(docs.error()));
    append(std::move(docs));
  }
  // Journal documents come last and are read for every tenant, whatever the advanced accounting
  // answer was.
  auto journal = get_journal_documents(tenant_id, from, to);
  if (!journal) return std::unexpected(std::move(journal.error()));
  append(std::move(journal));
  return all;
}

std::expected<std::vector<domain::Document>, log::Error> ApiHandler::get_documents(
    const domain::DownloadConfig& config) const {
  return get_documents(config.tenant_id, config.range_from, config.range_to);
}

}  // namespace quillbox::abaninja::api
