/*
 * Turns a download configuration and a document into the description, tags, search attributes and
 * file path that describe it in the archive. The description and the attributes share the label
 * and date helpers and leave out a missing receiver or amount, while the tags carry only the year
 * of the date. Nothing here keeps state, so the calls can come in any order.
 */
#include "swidoc/metadata.hpp"

#include <fmt/format.h>

#include "domain/translations.hpp"

namespace quillbox::swidoc {
namespace {

// A key without a translation becomes its own label, so the text shows "search.date" rather than
// an empty name.
std::string label(const domain::DownloadConfig& config, std::string_view key) {
  auto text = domain::try_translate(domain::locale_code(config.language), key);
  return text ? std::string(*text) : std::string(key);
}

// Day first and zero-padded: 5 January 2024 gives "05.01.2024".
std::string day_month_year(const domain::Date& d) {
  return fmt::format("{:02}.{:02}.{:04}", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                     static_cast<int>(d.year()));
}

std::string year_of(const domain::Date& d) { return fmt::format("{:04}", static_cast<int>(d.year())); }

}  // namespace

std::string swidoc_desc(const domain::DownloadConfig& config, const domain::Document& document) {
  std::string out =
      fmt::format("{} - {} ({})", config.tenant_name, document.number, document.localized_kind(config.language));
  out += fmt::format("\n{}: {}", label(config, "search.date"), day_month_year(document.date));
  if (document.receiver) out += fmt::format("\n{}: {}", label(config, "search.receiver"), *document.receiver);
  if (auto amount = document.localized_amount())
    out += fmt::format("\n{}: {}", label(config, "search.amount"), *amount);
  return out;
}

std::vector<std::string> swidoc_tags(const domain::DownloadConfig& config, const domain::Document& document) {
  return {"AbaNinja", config.tenant_name, year_of(document.date), document.localized_kind(config.language)};
}

std::vector<SearchAttribute> swidoc_attrs(const domain::DownloadConfig& config, const domain::Document& document) {
  std::vector<SearchAttribute> out{
      {label(config, "search.tenant"), config.tenant_name},
      {label(config, "search.date"), day_month_year(document.date)},
      {label(config, "search.number"), document.number},
  };
  // Optional entries follow the three fixed ones, which therefore keep their positions whether or
  // not a receiver or amount exists.
  if (document.receiver) out.push_back({label(config, "search.receiver"), *document.receiver});
  if (auto amount = document.localized_amount()) out.push_back({label(config, "search.amount"), *amount});
  return out;
}

std::string swidoc_file_path(const domain::DownloadConfig& config, const domain::Document& document) {
  return "AbaNinja/" + document.directory_name(config);
}

}  // namespace quillbox::swidoc
