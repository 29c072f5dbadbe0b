#include "abaninja/api/json.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "oauth/json_reader.hpp"

namespace quillbox::abaninja::api::json {
namespace {

using nlohmann::json;
using oauth::json_reader::ObjectReader;

void read(const json& v, const std::string& path, std::string& err, std::string& out) {
  if (auto t = oauth::json_reader::read_text(v)) {
    out = std::move(*t);
    return;
  }
  if (err.empty())
    err = fmt::format("invalid type: {}, expected a string at {}", oauth::json_reader::type_name(v), path);
}

void read(const json& v, const std::string& path, std::string& err, AbaTenant& out) {
  ObjectReader r(v, path, err);
  out.uuid = r.text("uuid");
  out.name = r.text("name");
  out.initials = r.optional_text("initials");
  out.initials_color = r.optional_text("initials_color");
  out.logo_url = r.optional_text("logo_url");
  out.locale = r.optional_text("locale");
}

void read(const json& v, const std::string& path, std::string& err, AbaInvoice& out) {
  ObjectReader r(v, path, err);
  out.invoice_id = r.u64("invoice_id");
  out.invoice_uuid = r.text("invoice_uuid");
  out.invoice_number = r.text("invoice_number");
  out.invoice_date = r.text("invoice_date");
  out.receiver = r.optional_text("receiver");
  out.amount = r.optional_text("amount");
  out.currency_code = r.optional_text("currency_code");
}

void read(const json& v, const std::string& path, std::string& err, AbaSupplierCreditNote& out) {
  ObjectReader r(v, path, err);
  out.uuid = r.text("uuid");
  out.invoice_number = r.text("invoice_number");
  out.invoice_date = r.text("invoice_date");
  out.receiver = r.optional_text("receiver");
  out.amount = r.optional_text("amount");
  out.currency_code = r.optional_text("currency_code");
}

void read(const json& v, const std::string& path, std::string& err, AbaAccountingYear& out) {
  ObjectReader r(v, path, err);
  out.id = r.u64("id");
  out.financial_year_start = r.text("financial_year_start");
  out.financial_year_end = r.text("financial_year_end");
}

void read(const json& v, const std::string& path, std::string& err, AbaJournalEntry& out) {
  ObjectReader r(v, path, err);
  out.booking_number = r.u32("booking_number");
  out.receiver_name = r.optional_text("receiver_name");
  out.document_id = r.u64("document_id");
  out.amount = r.optional_text("amount");
  out.currency_code = r.optional_text("currency_code");
  out.valuta_date = r.text("valuta_date");
  out.reference = r.optional_text("reference");
}

void read(const json& v, const std::string& path, std::string& err, AbaReceipt& out) {
  ObjectReader r(v, path, err);
  out.pdf_url = r.text("pdf_url");
}

void read(const json& v, const std::string& path, std::string& err, AbaInvoicePdf& out) {
  ObjectReader r(v, path, err);
  out.download_url = r.text("downloadUrl");
}

void read(const json& v, const std::string& path, std::string& err, AbaDocument& out) {
  ObjectReader r(v, path, err);
  out.document_url = r.text("documentUrl");
}

template <class T>
void read(const json& v, const std::string& path, std::string& err, std::vector<T>& out);

void read(const json& v, const std::string& path, std::string& err, AbaDocuments& out) {
  ObjectReader r(v, path, err);
  if (const json* list = r.list("documents")) read(*list, path + ".documents", err, out.documents);
}

void read(const json& v, const std::string& path, std::string& err, AbaJournalDocument& out) {
  ObjectReader r(v, path, err);
  out.url = r.text("url");
}

template <class T>
void read(const json& v, const std::string& path, std::string& err, std::vector<T>& out) {
  if (!v.is_array()) {
    if (err.empty())
      err = fmt::format("invalid type: {}, expected a sequence at {}", oauth::json_reader::type_name(v), path);
    return;
  }
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size() && err.empty(); ++i) {
    T item{};
    read(v[i], fmt::format("{}[{}]", path, i), err, item);
    out.push_back(std::move(item));
  }
}

}  // namespace

std::expected<std::string, std::string> write_patch(const AbaPatch& patch) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["action"] = patch.action;
  j["invoice_date"] = patch.invoice_date;
  try {
    return j.dump();
  } catch (const nlohmann::json::exception& e) {  // invalid UTF-8 in a text
    return std::unexpected(std::string(e.what()));
  }
}

template <class T>
std::expected<AbaResponse<T>, std::string> parse_response(std::string_view body) {
  auto doc = oauth::json_reader::parse_strict(body);
  if (!doc) return std::unexpected(std::move(doc.error()));
  std::string err;
  AbaResponse<T> out{};
  ObjectReader envelope(*doc, "", err);
  if (envelope.ok()) {
    auto it = doc->find("data");
    if (it == doc->end()) {
      err = "missing field `data`";
    } else {
      read(*it, "data", err, out.data);
    }
  }
  if (err.empty()) {
    if (const json* meta = envelope.optional_value("meta")) {
      ObjectReader m(*meta, "meta", err);
      AbaMeta am;
      am.max_page = m.u32("max_page");
      am.total_entries = m.u32("total_entries");
      if (err.empty()) out.meta = am;
    }
  }
  if (!err.empty()) return std::unexpected(std::move(err));
  return out;
}

template std::expected<AbaResponse<std::vector<AbaTenant>>, std::string> parse_response(std::string_view);
template std::expected<AbaResponse<std::vector<std::string>>, std::string> parse_response(std::string_view);
template std::expected<AbaResponse<std::vector<AbaInvoice>>, std::string> parse_response(std::string_view);
template std::expected<AbaResponse<std::vector<AbaSupplierCreditNote>>, std::string> parse_response(std::string_view);
template std::expected<AbaResponse<std::vector<AbaAccountingYear>>, std::string> parse_response(std::string_view);
template std::expected<AbaResponse<std::vector<AbaJournalEntry>>, std::string> parse_response(std::string_view);
template std::expected<AbaResponse<AbaReceipt>, std::string> parse_response(std::string_view);
template std::expected<AbaResponse<AbaInvoicePdf>, std::string> parse_response(std::string_view);
template std::expected<AbaResponse<AbaDocuments>, std::string> parse_response(std::string_view);
template std::expected<AbaResponse<AbaJournalDocument>, std::string> parse_response(std::string_view);

}  // namespace quillbox::abaninja::api::json
