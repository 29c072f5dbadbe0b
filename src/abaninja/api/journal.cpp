/*
 * Gathers the journal documents of a date range. Bookings are listed per accounting year, so the
 * range is cut to each year it touches and read page by page; lines sharing a document id are then
 * merged into one document. An error at any step ends the whole call, so the caller gets a full
 * list or none.
 */
#include <algorithm>
#include <map>
#include <utility>

#include "abaninja/api/convert.hpp"
#include "abaninja/api/endpoints.hpp"
#include "abaninja/api/handler.hpp"
#include "abaninja/api/paged.hpp"
#include "log/codes.hpp"

namespace quillbox::abaninja::api {

std::expected<std::vector<json::AbaAccountingYear>, log::Error> ApiHandler::get_accounting_years(
    std::string_view tenant_id) const {
  auto reply = get<std::vector<json::AbaAccountingYear>>(endpoints::accounting_years(tenant_id),
                                                         log::codes::abaninja_get_journal_failed);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return std::move(reply->data);
}

std::expected<std::vector<domain::Document>, log::Error> ApiHandler::get_journal_documents(
    std::string_view tenant_id, const domain::Date& from, const domain::Date& to) const {
  auto years = get_accounting_years(tenant_id);
  if (!years) return std::unexpected(std::move(years.error()));
  std::vector<domain::Document> documents;
  for (const auto& year : *years) {
    auto first = convert::try_parse_iso_date(year.financial_year_start);
    if (!first) return std::unexpected(std::move(first.error()));
    auto last = convert::try_parse_iso_date(year.financial_year_end);
    if (!last) return std::unexpected(std::move(last.error()));
    // Both ends are inclusive, so a year that shares a single day with the range is still read.
    if (*first > to || *last < from) continue;
    // For a range from 2023-11-01 to 2024-02-15 and the calendar year 2024, this asks for
    // 2024-01-01 to 2024-02-15.
    const domain::Date clipped_from = std::max(from, *first);
    const domain::Date clipped_to = std::min(to, *last);
    auto docs = get_documents_from_accounting_year(tenant_id, year.id, clipped_from, clipped_to);
    if (!docs) return std::unexpected(std::move(docs.error()));
    for (auto& d : *docs) documents.push_back(std::move(d));
  }
  return documents;
}

std::expected<std::vector<domain::Document>, log::Error> ApiHandler::get_documents_from_accounting_year(
    std::string_view tenant_id, std::uint64_t year_id, const domain::Date& from, const domain::Date& to) const {
  // The lines of one document may be spread over several pages, so conversion waits until all
  // pages are read. The map also puts the documents in ascending id order.
  std::map<std::uint64_t, std::vector<json::AbaJournalEntry>> groups;
  auto read = paged_read<json::AbaJournalEntry>(
      *this, log::codes::abaninja_get_journal_failed,
      [&](std::uint32_t page) { return endpoints::journal_page(tenant_id, year_id, page, kPageSize, from, to); },
      [&](json::AbaJournalEntry line) -> std::expected<void, log::Error> {
        // Lines without a document carry nothing to download.
        if (line.document_id != 0) groups[line.document_id].push_back(std::move(line));
        return {};
      });
  if (!read) return std::unexpected(std::move(read.error()));
  std::vector<domain::Document> documents;
  documents.reserve(groups.size());
  // A group exists only once a line was added to it, which meets the converter's need for at least
  // one line.
  for (auto& [id, lines] : groups) {
    auto d = convert::from_journal_entries(std::move(lines));
    if (!d) return std::unexpected(std::move(d.error()));
    documents.push_back(std::move(*d));
  }
  return documents;
}

}  // namespace quillbox::abaninja::api
