/*
 * Turns a listed document into the address its PDF can be downloaded from. The document's kind
 * decides the endpoint, the request method and the reply field that holds the address, while its
 * remote_id names the document in the request. Receipts, supplier credit notes and journal
 * documents are read with get; invoices and credit notes go through patch.
 */
#include <fmt/format.h>

#include "abaninja/api/endpoints.hpp"
#include "abaninja/api/handler.hpp"
#include "log/codes.hpp"

namespace quillbox::abaninja::api {
namespace {

// Zero-padded date text: 5 March 2024 becomes "2024-03-05".
std::string day(const domain::Date& d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

}  // namespace

// Each case reports a failure under its own kind's code. The explicit moves are needed because the
// returned string is a member of the reply, which a plain return would copy.
std::expected<std::string, log::Error> ApiHandler::get_download_url(std::string_view tenant_id,
                                                                    const domain::Document& document) const {
  const std::string& id = document.remote_id;
  switch (document.kind) {
    case domain::DocumentKind::Receipt: {
      auto reply = get<json::AbaReceipt>(endpoints::receipt(tenant_id, id), log::codes::abaninja_receipt_url_failed);
      if (!reply) return std::unexpected(std::move(reply.error()));
      return std::move(reply->data.pdf_url);
    }
    case domain::DocumentKind::Invoice: {
      // An invoice needs no body, unlike a credit note, which uses the same method.
      auto reply = patch(endpoints::invoice_pdf(tenant_id, id), std::nullopt, log::codes::abaninja_invoice_url_failed);
      if (!reply) return std::unexpected(std::move(reply.error()));
      return std::move(reply->data.download_url);
    }
    case domain::DocumentKind::CreditNote: {
      json::AbaPatch body;
      // The action keeps its default from AbaPatch, so the document's date is the only value to
      // fill in.
      body.invoice_date = day(document.date);
      auto text = log::capture(json::write_patch(body), log::codes::abaninja_credit_note_url_failed);
      if (!text) return std::unexpected(std::move(text.error()));
      auto reply = patch(endpoints::credit_note(tenant_id, id), *text, log::codes::abaninja_credit_note_url_failed);
      if (!reply) return std::unexpected(std::move(reply.error()));
      return std::move(reply->data.download_url);
    }
    case domain::DocumentKind::SupplierCreditNote: {
      auto reply = get<json::AbaDocuments>(endpoints::supplier_credit_note(tenant_id, id),
                                           log::codes::abaninja_supplier_credit_note_url_failed);
      if (!reply) return std::unexpected(std::move(reply.error()));
      // Must come before back(), which is undefined on an empty vector.
      if (reply->data.documents.empty())
        return std::unexpected(log::report_error(log::codes::abaninja_supplier_credit_note_url_failed,
                                                 "no docment found for supplier credit note " + id));
      // With several documents attached, the last one in the reply's order is taken.
      return std::move(reply->data.documents.back().document_url);
    }
    case domain::DocumentKind::Journal: {
      auto reply = get<json::AbaJournalDocument>(endpoints::journal_document(tenant_id, id),
                                                 log::codes::abaninja_journal_url_failed);
      if (!reply) return std::unexpected(std::move(reply.error()));
      return std::move(reply->data.url);
    }
  }
  // Reached only when kind holds a value that none of the cases lists.
  return std::unexpected(log::report_error(log::codes::abaninja_receipt_url_failed, "unknown document kind"));
}

}  // namespace quillbox::abaninja::api
