#pragma once
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox::domain {

using Date = std::chrono::year_month_day;

enum class DocumentKind : std::uint8_t {
  Receipt = 1,
  Invoice = 2,
  CreditNote = 3,
  SupplierCreditNote = 4,
  Journal = 5
};

enum class Language : std::uint8_t { German = 1, French = 2, Italian = 3, English = 4 };
std::optional<Language> language_from_iso(std::string_view code);  // Language::from_iso

// "de", "fr", "it", "en"
constexpr std::string_view locale_code(Language l) {
  switch (l) {
    case Language::German:
      return "de";
    case Language::French:
      return "fr";
    case Language::Italian:
      return "it";
    case Language::English:
      return "en";
  }
  return "en";
}

enum class SwidocMode : std::uint8_t { Off = 0, _5 = 5, _10 = 10, _20 = 20, Unlimited = 255 };

// The enumerations from their numbers; none for a number that is not one of the values.
std::optional<DocumentKind> document_kind_from(std::int64_t v);
std::optional<Language> language_from(std::int64_t v);
std::optional<SwidocMode> swidoc_mode_from(std::int64_t v);

struct DownloadConfig;

struct Document {
  std::string uuid;
  DocumentKind kind = DocumentKind::Receipt;
  std::chrono::year_month_day date;
  std::string file_name;
  std::string remote_id;
  std::string number;
  std::optional<std::string> receiver;
  std::optional<double> amount;  // 64-bit: a 32-bit float is a cent off from about 131,072
  std::optional<std::string> currency;

  // A `documents` row, as a JSON object of column name -> value (INTEGER/REAL -> number,
  // TEXT -> string, NULL -> null). Other columns are ignored.
  static std::expected<Document, std::string> from_row(const nlohmann::json& row);

  // Naming rules (naming.cpp): "<tenant>/<year>/<group>", no leading or trailing slash.
  std::string directory_name(const DownloadConfig& config) const;
  // The kind's label in that language.
  std::string localized_kind(Language language) const;
  // "1234.50 CHF"; none unless both amount and currency are there.
  std::optional<std::string> localized_amount() const;
};

struct DownloadConfig {
  Language language = Language::English;
  std::string tenant_id;
  std::string tenant_name;
  std::chrono::year_month_day range_from;
  std::chrono::year_month_day range_to;
  std::string destination;
  SwidocMode swidoc = SwidocMode::Off;

  // A `downloads` row (same shape as Document::from_row).
  static std::expected<DownloadConfig, std::string> from_row(const nlohmann::json& row);
};

struct Tenant {
  std::string uuid;
  std::string name;
  std::optional<std::string> initials;
  std::optional<std::string> initials_color;
  std::optional<std::string> logo;
  std::optional<Language> language;
};

// JSON readers (command arguments): objects by key, arrays by position; the error is the
// reader's message ("missing field `destination`", ...).
std::expected<DownloadConfig, std::string> read_download_config(const nlohmann::json& v);
std::expected<Document, std::string> read_document(const nlohmann::json& v);
// The row readers under the names the download engine uses.
inline std::expected<DownloadConfig, std::string> read_download_config_row(const nlohmann::json& row) {
  return DownloadConfig::from_row(row);
}
inline std::expected<Document, std::string> read_document_row(const nlohmann::json& row) {
  return Document::from_row(row);
}

// Keys in order "uuid", "name", "initials", "initials_color", "logo", "language"; null for absent.
nlohmann::ordered_json to_json(const Tenant& t);
// nlohmann's hooks, so json(tenant) and json(std::vector<Tenant>) work too.
void to_json(nlohmann::json& j, const Tenant& t);
void to_json(nlohmann::ordered_json& j, const Tenant& t);

// "%Y-%m-%d", strict.
std::expected<Date, std::string> parse_date(std::string_view text);
inline std::string format_date(const Date& d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

}  // namespace quillbox::domain
