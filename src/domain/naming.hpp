#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "domain/records.hpp"

namespace quillbox::domain {

// Replaces the characters that file managers and archives choke on ("*,./:<>?\| and control
// characters) by "_", one per character; everything else is kept as it is.
std::string sanitize_name_chars(std::string_view s);

// "<date>_<number>.pdf", or "<date>_<number>_<receiver>.pdf" when a receiver is given.
std::string generate_file_name(const Date& date, std::string_view number, const std::optional<std::string>& receiver);

// The group folder of a kind: "Suppliers", "Customers" or "Journal".
std::string_view group_folder(DocumentKind kind);
// The translation key of a kind: "receipts", "invoices", ...
std::string_view kind_translation_key(DocumentKind kind);

// "<destination>/<directory_name>/<file_name>"; the destination is used unchanged.
std::string local_path(const DownloadConfig& config, const Document& document);

}  // namespace quillbox::domain
