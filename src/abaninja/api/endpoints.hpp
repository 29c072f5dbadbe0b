#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "domain/records.hpp"

// Addresses of the accounting API, built on the API base address of the settings. Values
// are written as they are; numbers in plain decimal, dates as "%Y-%m-%d".
namespace quillbox::abaninja::api::endpoints {

std::string accounts();
std::string companies(std::string_view account_uuid);
std::string modules(std::string_view tenant_id);
std::string report_page(std::string_view tenant_id, std::string_view report_kind, const domain::Date& from,
                        const domain::Date& to, std::uint32_t per_page, std::uint32_t page);
std::string supplier_credit_note_page(std::string_view tenant_id, std::uint32_t page, std::uint32_t per_page,
                                      const domain::Date& from, const domain::Date& to);
std::string accounting_years(std::string_view tenant_id);
std::string journal_page(std::string_view tenant_id, std::uint64_t year_id, std::uint32_t page, std::uint32_t per_page,
                         const domain::Date& from, const domain::Date& to);
std::string receipt(std::string_view tenant_id, std::string_view remote_id);
std::string invoice_pdf(std::string_view tenant_id, std::string_view remote_id);
std::string credit_note(std::string_view tenant_id, std::string_view remote_id);
std::string supplier_credit_note(std::string_view tenant_id, std::string_view remote_id);
std::string journal_document(std::string_view tenant_id, std::string_view remote_id);

}  // namespace quillbox::abaninja::api::endpoints
