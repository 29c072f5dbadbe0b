/*
 * Builds the folder and file names under which documents are stored, and the texts that describe a
 * document to the user. Free text is first sanitised, then put together, then cut to the length
 * limit; local_path joins the finished levels below the destination. Suffixes must be added after
 * sanitising, because the dot is one of the replaced characters.
 */
#include "domain/naming.hpp"

#include <fmt/format.h>

#include <cmath>

#include "domain/translations.hpp"

namespace quillbox::domain {
namespace {

bool replaced_ascii(unsigned char c) {
  switch (c) {
    case '"':
    case '*':
    case ',':
    case '.':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      // The remaining ASCII control characters, including NUL, tab and line breaks.
      return c <= 0x1F || c == 0x7F;
  }
}

// The longest prefix of at most `limit` bytes that does not split a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return s;
  // s[n] is the first byte to be dropped. While it is a continuation byte the cut lies inside a
  // character, so n moves back to that character's start: "aé" (61 C3 A9) with limit 2 gives "a".
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace

std::string fit_name(std::string name, std::string_view suffix) {
  if (name.empty()) return std::string(kEmptyNamePlaceholder);
  if (name.size() <= kMaxNameBytes) return name;
  std::string_view stem = name;
  // A suffix is kept only if the name ends with it and it leaves room for a stem; otherwise the
  // name is cut plainly at the end.
  if (!suffix.empty() && suffix.size() < kMaxNameBytes && stem.ends_with(suffix))
    stem.remove_suffix(suffix.size());
  else
    suffix = {};
  // A 300-byte name ending in ".pdf" has a stem of 296 bytes, cut to at most 251, so the result is
  // at most 255 bytes with the suffix.
  std::string out(utf8_prefix(stem, kMaxNameBytes - suffix.size()));
  out += suffix;
  return out;
}

std::string sanitize_name_chars(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // "A/B.1" becomes "A_B_1".
      out.push_back(replaced_ascii(c) ? '_' : static_cast<char>(c));
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F &&
               static_cast<unsigned char>(s[i + 1]) >= 0x80) {
      // U+0080..U+009F, the C1 controls: one character, one "_".
      out.push_back('_');
      // Skips the second byte of the pair. C2 A0, the no-break space, lies above the range and is
      // copied unchanged.
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string generate_file_name(const Date& date, std::string_view number, const std::optional<std::string>& receiver) {
  // No receiver drops the third part altogether, while an empty one still adds its underscore.
  if (!receiver) return fit_name(fmt::format("{}_{}.pdf", format_date(date), sanitize_name_chars(number)), ".pdf");
  return fit_name(
      fmt::format("{}_{}_{}.pdf", format_date(date), sanitize_name_chars(number), sanitize_name_chars(*receiver)),
      ".pdf");
}

std::string_view group_folder(DocumentKind kind) {
  switch (kind) {
    case DocumentKind::Receipt:
    case DocumentKind::SupplierCreditNote:
      return "Suppliers";
    case DocumentKind::Invoice:
    case DocumentKind::CreditNote:
      return "Customers";
    case DocumentKind::Journal:
      return "Journal";
  }
  // Reached only by a value outside the enumerators.
  return "Journal";
}

std::string_view kind_translation_key(DocumentKind kind) {
  switch (kind) {
    case DocumentKind::Receipt:
      return "receipts";
    case DocumentKind::Invoice:
      return "invoices";
    case DocumentKind::CreditNote:
      return "credit-notes";
    case DocumentKind::SupplierCreditNote:
      return "supplier-credit-notes";
    case DocumentKind::Journal:
      return "journal";
  }
  return "journal";
}

std::string Document::directory_name(const DownloadConfig& config) const {
  // Sanitising replaces dots and slashes, so a tenant named ".." becomes "__" and stays one folder
  // level. The year is padded to four digits.
  return fmt::format("{}/{:04}/{}", fit_name(sanitize_name_chars(config.tenant_name)), static_cast<int>(date.year()),
                     group_folder(kind));
}

std::string local_path(const DownloadConfig& config, const Document& document) {
  // The stored name comes back from the history; one that could climb out of the folder
  // (or be cut by a NUL) is made a plain name. Names we generate pass unchanged.
  std::string file = document.file_name;
  for (char& c : file)
    if (c == '/' || c == '\0') c = '_';
  // Runs after the replacement above and catches the two names that hold no slash but still mean a
  // folder.
  if (file == "." || file == "..") file = kEmptyNamePlaceholder;
  return fmt::format("{}/{}/{}", config.destination, document.directory_name(config),
                     fit_name(std::move(file), ".pdf"));
}

std::string Document::localized_kind(Language language) const {
  const auto key = kind_translation_key(kind);
  // Without a translation, the key itself is shown.
  return try_translate(locale_code(language), key).value_or(std::string(key));
}

std::optional<std::string> Document::localized_amount() const {
  // An amount is shown only together with its currency: 12.5 and "CHF" give "12.50 CHF", either
  // one alone gives none.
  if (!amount || !currency || !std::isfinite(*amount)) return std::nullopt;
  return fmt::format("{:.2f} {}", *amount, *currency);
}

}  // namespace quillbox::domain
