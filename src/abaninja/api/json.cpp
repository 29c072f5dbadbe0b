/*
 * Reads API replies into typed records and writes the body of the PATCH request. parse_response
 * parses the text, then the read() overloads, chosen by the type of their target, walk down from
 * "data". They return nothing: a fault goes into one error text shared through Ctx, and
 * parse_response alone turns that text into a failure. A record filled by read() is therefore
 * meaningful only once the text was found empty.
 */
#include "abaninja/api/json.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "oauth/json_reader.hpp"

namespace quillbox::abaninja::api::json {
namespace {

using nlohmann::json;
using oauth::json_reader::ObjectReader;
using oauth::json_reader::RepeatedKeys;

// Where a fault is kept and which keys of the reply were repeated.
struct Ctx {
  // Empty means no fault so far. The code below writes it only while it is empty, so the first
  // fault is the one reported.
  std::string& err;
  const RepeatedKeys& repeated;
};

// Reads a bare string, as in the list of module names; which JSON values count as text is decided
// by read_text.
void read(const json& v, const std::string& path, Ctx& cx, std::string& out) {
  if (auto t = oauth::json_reader::read_text(v)) {
    out = std::move(*t);
    return;
  }
  if (cx.err.empty())
    cx.err = fmt::format("invalid type: {}, expected a string at {}", oauth::json_reader::type_name(v), path);
}

void read(const json& v, const std::string& path, Ctx& cx, AbaTenant& out) {
  ObjectReader r(v, path, cx.err, &cx.repeated);
  out.uuid = r.text("uuid");
  out.name = r.text("name");
  out.initials = r.optional_text("initials");
  out.initials_color = r.optional_text("initials_color");
  out.logo_url = r.optional_text("logo_url");
  out.locale = r.optional_text("locale");
}

// Date and amount stay text here. Their formats are checked later, during conversion, so an odd
// amount does not fail the whole reply.
void read(const json& v, const std::string& path, Ctx& cx, AbaInvoice& out) {
  ObjectReader r(v, path, cx.err, &cx.repeated);
  out.invoice_id = r.u64("invoice_id");
  out.invoice_uuid = r.text("invoice_uuid");
  out.invoice_number = r.text("invoice_number");
  out.invoice_date = r.text("invoice_date");
  out.receiver = r.optional_text("receiver");
  out.amount = r.optional_text("amount");
  out.currency_code = r.optional_text("currency_code");
}

void read(const json& v, const std::string& path, Ctx& cx, AbaSupplierCreditNote& out) {
  ObjectReader r(v, path, cx.err, &cx.repeated);
  out.uuid = r.text("uuid");
  out.invoice_number = r.text("invoice_number");
  out.invoice_date = r.text("invoice_date");
  out.receiver = r.optional_text("receiver");
  out.amount = r.optional_text("amount");
  out.currency_code = r.optional_text("currency_code");
}

void read(const json& v, const std::string& path, Ctx& cx, AbaAccountingYear& out) {
  ObjectReader r(v, path, cx.err, &cx.repeated);
  out.id = r.u64("id");
  out.financial_year_start = r.text("financial_year_start");
  out.financial_year_end = r.text("financial_year_end");
}

void read(const json& v, const std::string& path, Ctx& cx, AbaJournalEntry& out) {
  ObjectReader r(v, path, cx.err, &cx.repeated);
  out.booking_number = r.u32("booking_number");
  out.receiver_name = r.optional_text("receiver_name");
  out.document_id = r.u64("document_id");
  out.amount = r.optional_text("amount");
  out.currency_code = r.optional_text("currency_code");
  out.valuta_date = r.text("valuta_date");
  out.reference = r.optional_text("reference");
}

void read(const json& v, const std::string& path, Ctx& cx, AbaReceipt& out) {
  ObjectReader r(v, path, cx.err, &cx.repeated);
  out.pdf_url = r.text("pdf_url");
}

void read(const json& v, const std::string& path, Ctx& cx, AbaInvoicePdf& out) {
  ObjectReader r(v, path, cx.err, &cx.repeated);
  // This key and "documentUrl" are in camel case, unlike the snake case of the other replies.
  out.download_url = r.text("downloadUrl");
}

void read(const json& v, const std::string& path, Ctx& cx, AbaDocument& out) {
  ObjectReader r(v, path, cx.err, &cx.repeated);
  out.document_url = r.text("documentUrl");
}

// Declared ahead because the AbaDocuments overload calls it before its definition below.
template <class T>
void read(const json& v, const std::string& path, Ctx& cx, std::vector<T>& out);

void read(const json& v, const std::string& path, Ctx& cx, AbaDocuments& out) {
  ObjectReader r(v, path, cx.err, &cx.repeated);
  // The extended path makes a fault name its place in full, such as "data.documents[2]".
  if (const json* list = r.list("documents")) read(*list, path + ".documents", cx, out.documents);
}

void read(const json& v, const std::string& path, Ctx& cx, AbaJournalDocument& out) {
  ObjectReader r(v, path, cx.err, &cx.repeated);
  out.url = r.text("url");
}

template <class T>
void read(const json& v, const std::string& path, Ctx& cx, std::vector<T>& out) {
  if (!v.is_array()) {
    if (cx.err.empty())
      cx.err = fmt::format("invalid type: {}, expected a sequence at {}", oauth::json_reader::type_name(v), path);
    return;
  }
  out.reserve(v.size());
  // Stops after the first faulty element. That element is still appended, which does no harm since
  // parse_response throws the result away on a fault.
  for (std::size_t i = 0; i < v.size() && cx.err.empty(); ++i) {
    T item{};
    read(v[i], fmt::format("{}[{}]", path, i), cx, item);
    out.push_back(std::move(item));
  }
}

}  // namespace

// Keys are written in the order they are set, action first. A failure comes back as plain text,
// and reporting it is left to the caller.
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
  // Holds references to err and to the parsed document's repeated keys, so both must outlive the
  // reads below.
  Ctx cx{err, doc->repeated};
  AbaResponse<T> out{};
  ObjectReader envelope(doc->value, "", err, &doc->repeated);
  if (const json* data = envelope.value("data")) read(*data, "data", cx, out.data);
  // After a fault in the data the meta block is not looked at. A reply without one is still valid
  // and leaves out.meta unset.
  if (err.empty()) {
    if (const json* meta = envelope.optional_value("meta")) {
      ObjectReader m(*meta, "meta", err, &doc->repeated);
      AbaMeta am;
      am.max_page = m.u32("max_page");
      am.total_entries = m.u32("total_entries");
      // Copied only when both counters were read, so meta is either complete or absent.
      if (err.empty()) out.meta = am;
    }
  }
  // Data may be partly filled at this point; on a fault it is dropped and only the text is
  // returned.
  if (!err.empty()) return std::unexpected(std::move(err));
  return out;
}

// The template's body is visible in this source alone, so each reply type used elsewhere needs its
// own line here; without one the program does not link.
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
