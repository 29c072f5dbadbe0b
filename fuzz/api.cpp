// The accounting API's reply envelopes and the conversion of their records into documents.
// The first byte picks the reply type (as each endpoint expects one), the rest is the body.
// Property: a converted document carries a finite amount or none.
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "abaninja/api/convert.hpp"
#include "abaninja/api/json.hpp"
#include "common.hpp"

using namespace quillbox;
namespace api = quillbox::abaninja::api;
namespace aj = quillbox::abaninja::api::json;

namespace {

// A document without an amount passes; NaN or an infinity aborts. The localized text is built only
// to run the formatting on fuzzed values, and its result is dropped.
void check_document(const domain::Document& d) {
  if (d.amount && !std::isfinite(*d.amount)) fuzz::property_broken("a document's amount is not a finite number");
  (void)d.localized_amount();
}

// The returned pointer points into slot, so the caller owns the slot and must keep it alive while
// it reads the list. A refused body gives nullptr, and the callers then do nothing.
template <class T>
const T* data_of(std::string_view body, std::expected<aj::AbaResponse<T>, std::string>& slot) {
  slot = aj::parse_response<T>(body);
  return slot ? &slot->data : nullptr;
}

// Serves both kinds that share this record type. The rule tells the conversion which field becomes
// the remote id; entries it refuses are skipped.
void invoices(std::string_view body, domain::DocumentKind kind) {
  std::expected<aj::AbaResponse<std::vector<aj::AbaInvoice>>, std::string> r;
  if (auto* list = data_of(body, r)) {
    const api::convert::RemoteIdRule rule = [](const aj::AbaInvoice& e) { return e.invoice_uuid; };
    for (auto& e : *list)
      if (auto d = api::convert::from_invoice(e, kind, rule)) check_document(*d);
  }
}

void credit_notes(std::string_view body) {
  std::expected<aj::AbaResponse<std::vector<aj::AbaSupplierCreditNote>>, std::string> r;
  if (auto* list = data_of(body, r))
    for (auto& e : *list)
      if (auto d = api::convert::from_supplier_credit_note(e)) check_document(*d);
}

void journal(std::string_view body) {
  std::expected<aj::AbaResponse<std::vector<aj::AbaJournalEntry>>, std::string> r;
  if (auto* list = data_of(body, r)) {
    // Grouped by document as the journal read does.
    std::map<std::uint64_t, std::vector<aj::AbaJournalEntry>> groups;
    // Lines with document id 0 join no group. Ids 7, 0, 7, 9 give two groups: 7 with two lines and
    // 9 with one.
    for (auto& line : *list)
      if (line.document_id != 0) groups[line.document_id].push_back(line);
    // A group exists only once a line was pushed into it, so the conversion never gets an empty
    // list here.
    for (auto& [id, lines] : groups)
      if (auto d = api::convert::from_journal_entries(lines)) check_document(*d);
  }
}

// No document comes out of a year, so there is no amount to check; both date texts just go through
// the parser.
void years(std::string_view body) {
  std::expected<aj::AbaResponse<std::vector<aj::AbaAccountingYear>>, std::string> r;
  if (auto* list = data_of(body, r))
    for (auto& y : *list) {
      (void)api::convert::try_parse_iso_date(y.financial_year_start);
      (void)api::convert::try_parse_iso_date(y.financial_year_end);
    }
}

// For replies that are only parsed, with no conversion after it.
template <class T>
void plain(std::string_view body) {
  (void)aj::parse_response<T>(body);
}

// One per reply type; the first byte of an input picks one.
using Reader = void (*)(std::string_view);
// The position is the selector: with these 11 entries a first byte of 13 picks index 2, invoices.
// Inserting or reordering entries changes which reader a saved input reaches.
const Reader kReaders[] = {
    &plain<std::vector<aj::AbaTenant>>,
    &plain<std::vector<std::string>>,
    [](std::string_view body) { invoices(body, domain::DocumentKind::Invoice); },
    [](std::string_view body) { invoices(body, domain::DocumentKind::Receipt); },
    &credit_notes,
    &years,
    &journal,
    &plain<aj::AbaReceipt>,
    &plain<aj::AbaInvoicePdf>,
    &plain<aj::AbaDocuments>,
    &plain<aj::AbaJournalDocument>,
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty input has no selector byte. A single byte is enough and hands its reader an empty
  // body.
  if (size == 0) return 0;
  const std::string_view body = fuzz::as_text(data + 1, size - 1);
  kReaders[data[0] % std::size(kReaders)](body);
  return 0;
}
