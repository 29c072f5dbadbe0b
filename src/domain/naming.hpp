#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "domain/records.hpp"

namespace quillbox::domain {

// Longest name of one folder level or file that the file systems we write to take, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;
// Stands in for a name that is empty after sanitising, so no folder level is ever skipped.
inline constexpr std::string_view kEmptyNamePlaceholder = "_";

// One folder or file name that the file system takes: the placeholder when empty, cut to
// kMaxNameBytes at a UTF-8 boundary (keeping `suffix`, such as ".pdf", when the name ends
// with it). A name that is already valid comes back unchanged.
std::string fit_name(std::string name, std::string_view suffix = {});

// Replaces the characters that file managers and archives choke on ("*,./:<>?\| and control
// characters) by "_", one per character; everything else is kept as it is.
std::string sanitize_name_chars(std::string_view s);

// "<date>_<number>.pdf", or "<date>_<number>_<receiver>.pdf" when a receiver is given;
// shortened by fit_name.
std::string generate_file_name(const Date& date, std::string_view number, const std::optional<std::string>& receiver);

// The group folder of a kind: "Suppliers", "Customers" or "Journal".
std::string_view group_folder(DocumentKind kind);
// The translation key of a kind: "receipts", "invoices", ...
std::string_view kind_translation_key(DocumentKind kind);

// "<destination>/<directory_name>/<file_name>"; the destination is used unchanged. A stored
// file name that is not one plain name is made one, so the path stays below the destination.
std::string local_path(const DownloadConfig& config, const Document& document);

}  // namespace quillbox::domain
