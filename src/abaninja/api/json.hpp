#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/error.hpp"

// The JSON records exchanged with the accounting API. Replies are read strictly (see
// oauth/json_reader.hpp): listed keys only, a repeated key is an error.
namespace quillbox::abaninja::api::json {

struct AbaMeta {
  std::uint32_t max_page = 0;
  std::uint32_t total_entries = 0;
};

template <class T>
struct AbaResponse {
  T data;
  std::optional<AbaMeta> meta;
};

struct AbaTenant {
  std::string uuid;
  std::string name;
  std::optional<std::string> initials;
  std::optional<std::string> initials_color;
  std::optional<std::string> logo_url;
  std::optional<std::string> locale;
};

struct AbaInvoice {
  std::uint64_t invoice_id = 0;
  std::string invoice_uuid;
  std::string invoice_number;
  std::string invoice_date;
  std::optional<std::string> receiver;
  std::optional<std::string> amount;
  std::optional<std::string> currency_code;
};

struct AbaSupplierCreditNote {
  std::string uuid;
  std::string invoice_number;
  std::string invoice_date;
  std::optional<std::string> receiver;
  std::optional<std::string> amount;
  std::optional<std::string> currency_code;
};

struct AbaAccountingYear {
  std::uint64_t id = 0;
  std::string financial_year_start;
  std::string financial_year_end;
};

struct AbaJournalEntry {
  std::uint32_t booking_number = 0;
  std::optional<std::string> receiver_name;
  std::uint64_t document_id = 0;
  std::optional<std::string> amount;
  std::optional<std::string> currency_code;
  std::string valuta_date;
  std::optional<std::string> reference;
};

struct AbaReceipt {
  std::string pdf_url;
};

struct AbaInvoicePdf {
  std::string download_url;  // "downloadUrl"
};

struct AbaDocument {
  std::string document_url;  // "documentUrl"
};

struct AbaDocuments {
  std::vector<AbaDocument> documents;
};

struct AbaJournalDocument {
  std::string url;
};

// The one body the application sends.
struct AbaPatch {
  std::string action = "downloadPdf";
  std::string invoice_date;
};

// Compact JSON, keys in order: {"action":"downloadPdf","invoice_date":"2024-03-05"}.
std::expected<std::string, std::string> write_patch(const AbaPatch& patch);

// Reads a whole reply body into its envelope; the message names the fault, never a value.
template <class T>
std::expected<AbaResponse<T>, std::string> parse_response(std::string_view body);

// parse_response, its failure reported under the caller's code.
template <class T>
std::expected<AbaResponse<T>, log::Error> read_response(std::string_view body, std::string_view code) {
  return log::capture(parse_response<T>(body), code);
}

// Instantiated in json.cpp for these data types.
extern template std::expected<AbaResponse<std::vector<AbaTenant>>, std::string> parse_response(std::string_view);
extern template std::expected<AbaResponse<std::vector<std::string>>, std::string> parse_response(std::string_view);
extern template std::expected<AbaResponse<std::vector<AbaInvoice>>, std::string> parse_response(std::string_view);
extern template std::expected<AbaResponse<std::vector<AbaSupplierCreditNote>>, std::string> parse_response(
    std::string_view);
extern template std::expected<AbaResponse<std::vector<AbaAccountingYear>>, std::string> parse_response(
    std::string_view);
extern template std::expected<AbaResponse<std::vector<AbaJournalEntry>>, std::string> parse_response(std::string_view);
extern template std::expected<AbaResponse<AbaReceipt>, std::string> parse_response(std::string_view);
extern template std::expected<AbaResponse<AbaInvoicePdf>, std::string> parse_response(std::string_view);
extern template std::expected<AbaResponse<AbaDocuments>, std::string> parse_response(std::string_view);
extern template std::expected<AbaResponse<AbaJournalDocument>, std::string> parse_response(std::string_view);

}  // namespace quillbox::abaninja::api::json
