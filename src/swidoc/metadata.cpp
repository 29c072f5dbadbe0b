#include "swidoc/metadata.hpp"

#include <fmt/format.h>

#include "domain/naming.hpp"

#if __has_include("domain/translations.hpp")
#include "domain/translations.hpp"
#else
#include <optional>
#include <string_view>
namespace quillbox::domain {
std::optional<std::string> try_translate(std::string_view locale, std::string_view key);
}
#endif

namespace quillbox::swidoc {
namespace {

std::string label(const domain::DownloadConfig& config, std::string_view key) {
  auto text = domain::try_translate(domain::locale_code(config.language), key);
  return text ? std::string(*text) : std::string(key);
}

std::string day_month_year(const domain::Date& d) {
  return fmt::format("{:02}.{:02}.{:04}", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                     static_cast<int>(d.year()));
}

std::string year_of(const domain::Date& d) { return fmt::format("{:04}", static_cast<int>(d.year())); }

}  // namespace

std::string swidoc_desc(const domain::DownloadConfig& config, const domain::Document& document) {
  std::string out = fmt::format("{} - {} ({})", config.tenant_name, document.number,
                                document.localized_kind(config.language));
  out += fmt::format("\n{}: {}", label(config, "search.date"), day_month_year(document.date));
  if (document.receiver) out += fmt::format("\n{}: {}", label(config, "search.receiver"), *document.receiver);
  if (auto amount = document.localized_amount()) out += fmt::format("\n{}: {}", label(config, "search.amount"), *amount);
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
  if (document.receiver) out.push_back({label(config, "search.receiver"), *document.receiver});
  if (auto amount = document.localized_amount()) out.push_back({label(config, "search.amount"), *amount});
  return out;
}

std::string swidoc_file_path(const domain::DownloadConfig& config, const domain::Document& document) {
  // local_path is destination "/" directory "/" file name; the archive wants the middle.
  std::string path = domain::local_path(config, document).string();
  std::size_t head = config.destination.size() + 1;
  std::size_t tail = document.file_name.size() + 1;
  std::string dir = path.size() >= head + tail ? path.substr(head, path.size() - head - tail) : std::string();
  return "AbaNinja/" + dir;
}

}  // namespace quillbox::swidoc
