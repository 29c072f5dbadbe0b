#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillbox::domain {

using Date = std::chrono::year_month_day;

enum class DocumentKind : std::uint8_t { Receipt = 1, Invoice = 2, CreditNote = 3, SupplierCreditNote = 4, Journal = 5 };

enum class Language : std::uint8_t { German = 1, French = 2, Italian = 3, English = 4 };
std::optional<Language> language_from_iso(std::string_view code);  // Language::from_iso
std::string_view locale_code(Language l);                          // "de", "fr", "it", "en"

enum class SwidocMode : std::uint8_t { Off = 0, _5 = 5, _10 = 10, _20 = 20, Unlimited = 255 };

struct Document {
  std::string uuid;
  DocumentKind kind = DocumentKind::Receipt;
  Date date;
  std::string file_name;
  std::string remote_id;
  std::string number;
  std::optional<std::string> receiver;
  std::optional<float> amount;
  std::optional<std::string> currency;

  std::string directory_name() const;    // naming rules
  std::string localized_kind(Language) const;
  std::optional<std::string> localized_amount() const;
};

struct DownloadConfig {
  Language language = Language::English;
  std::string tenant_id;
  std::string tenant_name;
  Date range_from;
  Date range_to;
  std::string destination;
  SwidocMode swidoc = SwidocMode::Off;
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
nlohmann::json to_json(const Tenant& t);  // keys in order, nulls for absent

// "%Y-%m-%d", strict.
std::expected<Date, std::string> parse_date(std::string_view text);
std::string format_date(const Date& d);

}  // namespace quillbox::domain
