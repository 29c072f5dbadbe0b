/*
 * Builds the request addresses of the accounting API as strings: the base address from the
 * settings, then a fixed path and query into which ids, dates and page numbers are placed. Nothing
 * is percent-encoded on the way, so an id must already be fit for a path segment. The functions
 * send nothing and keep no state.
 */
#include "abaninja/api/endpoints.hpp"

#include <fmt/format.h>

#include "shell/core/settings.hpp"

namespace quillbox::abaninja::api::endpoints {
namespace {

// Read from the settings at each call. The paths appended to it begin with a slash, so the base is
// expected to end without one.
const std::string& base() { return shell::settings().api_url; }

// Pads with zeros, so 5 March 2024 gives "2024-03-05". The casts turn the chrono types into plain
// numbers, which the width fields need.
std::string day(const domain::Date& d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

}  // namespace

std::string accounts() { return base() + "/webapi/accounts"; }

std::string companies(std::string_view account_uuid) {
  return fmt::format("{}/webapi/accounts/{}/companies", base(), account_uuid);
}

std::string modules(std::string_view tenant_id) {
  return fmt::format("{}/webapi/accounts/{}/definitions/modules", base(), tenant_id);
}

// Here per_page comes before page, while the other two page builders take page first. Both are the
// same integer type, so swapped arguments would still compile.
std::string report_page(std::string_view tenant_id, std::string_view report_kind, const domain::Date& from,
                        const domain::Date& to, std::uint32_t per_page, std::uint32_t page) {
  return fmt::format(
      "{}/webapi/accounts/{}/pagination/reports/{}?date_range_from={}&date_range_to={}&status=all&direction=ASC"
      "&per_page={}&sort=invoice_date&page={}",
      base(), tenant_id, report_kind, day(from), day(to), per_page, page);
}

std::string supplier_credit_note_page(std::string_view tenant_id, std::uint32_t page, std::uint32_t per_page,
                                      const domain::Date& from, const domain::Date& to) {
  // %5B and %5D are square brackets already percent-encoded; fmt replaces only the braces and
  // leaves the percent signs alone.
  return fmt::format(
      "{}/webapi/accounts/{}/pagination/suppliers/supplier-credit-notes?sort=raw_invoice_date&direction=DESC"
      "&page={}&per_page={}&extend_search%5Braw_invoice_date_DATE_FROM%5D={}"
      "&extend_search%5Braw_invoice_date_DATE_TO%5D={}&active_search=extend",
      base(), tenant_id, page, per_page, day(from), day(to));
}

std::string accounting_years(std::string_view tenant_id) {
  return fmt::format("{}/webapi/accounts/{}/accounting_years", base(), tenant_id);
}

std::string journal_page(std::string_view tenant_id, std::uint64_t year_id, std::uint32_t page, std::uint32_t per_page,
                         const domain::Date& from, const domain::Date& to) {
  // A journal page belongs to one accounting year, so the path carries the year's id besides the
  // date range.
  return fmt::format(
      "{}/webapi/accounts/{}/pagination/accounting/journal/{}?page={}&per_page={}"
      "&extend_search%5Bvaluta_date_DATE_FROM%5D={}&extend_search%5Bvaluta_date_DATE_TO%5D={}"
      "&show_year=1&canceled_bookings=1&show_twisted=1",
      base(), tenant_id, year_id, page, per_page, day(from), day(to));
}

std::string receipt(std::string_view tenant_id, std::string_view remote_id) {
  return fmt::format("{}/webapi/accounts/{}/receipts/{}", base(), tenant_id, remote_id);
}

// The v2 document addresses start at /accounts, without the /webapi prefix of the others.
std::string invoice_pdf(std::string_view tenant_id, std::string_view remote_id) {
  return fmt::format("{}/accounts/{}/documents/v2/invoices/{}/actions/downloadPdf", base(), tenant_id, remote_id);
}

// Credit notes are looked up under the invoices path.
std::string credit_note(std::string_view tenant_id, std::string_view remote_id) {
  return fmt::format("{}/webapi/accounts/{}/invoices/{}", base(), tenant_id, remote_id);
}

std::string supplier_credit_note(std::string_view tenant_id, std::string_view remote_id) {
  return fmt::format("{}/accounts/{}/documents/v2/supplier-credit-notes/{}", base(), tenant_id, remote_id);
}

std::string journal_document(std::string_view tenant_id, std::string_view remote_id) {
  return fmt::format("{}/webapi/accounts/{}/pagination/accounting/document/{}", base(), tenant_id, remote_id);
}

}  // namespace quillbox::abaninja::api::endpoints
