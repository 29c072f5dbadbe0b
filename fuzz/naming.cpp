// File naming: where a document is written below the target folder, for documents converted
// from the accounting API's records and for the document and configuration the page sends to
// "download_path". Property: every path stays under the target folder, as
// <tenant>/<year>/<group>/<file>, each a valid name: not empty, not "." or "..", no NUL,
// at most 255 bytes.
#include "domain/naming.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "abaninja/api/convert.hpp"
#include "common.hpp"
#include "domain/records.hpp"
#include "download/commands.hpp"

using namespace quillbox;

namespace {

// What a file system takes as one name.
constexpr std::size_t kMaxNameBytes = 255;

void check_under(std::string_view destination, std::string_view path) {
  if (!path.starts_with(destination)) fuzz::property_broken("a document path is outside the target folder", path);
  std::string_view rest = path.substr(destination.size());
  if (!rest.starts_with('/')) fuzz::property_broken("a document path is outside the target folder", path);
  while (rest.starts_with('/')) rest.remove_prefix(1);  // a destination may end with "/"
  int components = 0;
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    ++components;
    if (name.empty() || name == "." || name == "..")
      fuzz::property_broken("a document path has an empty, \".\" or \"..\" component", path);
    if (name.size() > kMaxNameBytes)
      fuzz::property_broken("a document path has a component over 255 bytes", path.substr(0, 300));
    if (name.find('\0') != std::string_view::npos) fuzz::property_broken("a document path has a NUL");
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (components != 4) fuzz::property_broken("a document path is not <tenant>/<year>/<group>/<file>", path);
}

// A path that is refused is no path.
template <class E>
void check_answer(std::string_view destination, const std::expected<std::string, E>& path) {
  if (path) check_under(destination, *path);
}

std::string date_text(FuzzedDataProvider& in) {
  return domain::format_date(domain::Date{std::chrono::year(in.ConsumeIntegralInRange<int>(0, 9999)),
                                          std::chrono::month(in.ConsumeIntegralInRange<unsigned>(1, 12)),
                                          std::chrono::day(in.ConsumeIntegralInRange<unsigned>(1, 28))});
}

// Texts that came through a JSON reader, which refuses invalid UTF-8.
bool from_json(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

// A document of the accounting API, converted as the lists and the journal convert theirs.
void converted(FuzzedDataProvider& in) {
  namespace aj = abaninja::api::json;
  domain::DownloadConfig config;
  config.destination = "/home/user/Documents/Quillbox";
  config.tenant_name = in.ConsumeRandomLengthString();
  const auto kind = static_cast<domain::DocumentKind>(in.ConsumeIntegralInRange<int>(1, 5));
  const std::string date = date_text(in);
  const std::string number = in.ConsumeRandomLengthString();  // a journal's reference
  std::optional<std::string> receiver;
  if (in.ConsumeBool()) receiver = in.ConsumeRandomLengthString();
  if (!from_json(config.tenant_name) || !from_json(number) || (receiver && !from_json(*receiver))) return;

  std::expected<domain::Document, log::Error> d;
  if (kind == domain::DocumentKind::Journal) {
    std::vector<aj::AbaJournalEntry> lines(in.ConsumeIntegralInRange<std::size_t>(1, 3));
    for (auto& line : lines) {
      line.booking_number = in.ConsumeIntegral<std::uint32_t>();
      line.document_id = 501;
      line.valuta_date = date;
      line.reference = number;
      line.receiver_name = receiver;
    }
    d = abaninja::api::convert::from_journal_entries(std::move(lines));
  } else {
    aj::AbaInvoice entry;
    entry.invoice_date = date;
    entry.invoice_number = number;
    entry.receiver = receiver;
    d = abaninja::api::convert::from_invoice(std::move(entry), kind,
                                             [](const aj::AbaInvoice& e) { return e.invoice_uuid; });
  }
  if (d) check_under(config.destination, domain::local_path(config, *d));
}

// As the page asks for a document's path: both records read from the call's JSON.
void from_page(FuzzedDataProvider& in) {
  nlohmann::json config = {{"language", 4},
                           {"tenantId", "0b5a6c1e-5d3c-4f7e-9a51-3f1f3b2c9d10"},
                           {"tenantName", in.ConsumeRandomLengthString()},
                           {"rangeFrom", "2024-01-01"},
                           {"rangeTo", "2024-12-31"},
                           {"destination", in.ConsumeRandomLengthString()},
                           {"swidoc", 0}};
  nlohmann::json document = {{"uuid", "5f0c7a7e-3b1d-4c55-8f0e-0d7f1b2a3c4d"},
                             {"kind", in.ConsumeIntegralInRange<int>(1, 5)},
                             {"date", date_text(in)},
                             {"fileName", in.ConsumeRandomLengthString()},
                             {"remoteId", "1042"},
                             {"number", in.ConsumeRandomLengthString()},
                             {"receiver", nullptr}};
  // Texts the JSON reader of the call message would not have passed are not a page's.
  for (const char* key : {"tenantName", "destination"})
    if (!from_json(config[key].get<std::string>())) return;
  for (const char* key : {"fileName", "number"})
    if (!from_json(document[key].get<std::string>())) return;
  auto c = domain::read_download_config(config);
  auto d = domain::read_document(document);
  if (!c || !d) return;
  check_answer(c->destination, download::download_path(*d, *c));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool()) {
    converted(in);
  } else {
    from_page(in);
  }
  return 0;
}
