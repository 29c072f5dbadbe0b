#pragma once
// A gettext message catalog (.mo file) read on its own, so texts can be had in a language other
// than the process's: the page chooses its language at run time, gettext follows the locale.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quillbox::shell::plugins {

class MoCatalog {
 public:
  // Empty when the file is missing or not a well-formed catalog.
  static MoCatalog load(const std::filesystem::path& file);
  // The catalog from its bytes; empty when they are not a well-formed catalog.
  static MoCatalog parse(std::string_view bytes);

  // The translation of msgid (with a context: "context\x04msgid"); none when the catalog has
  // none or an empty one.
  std::optional<std::string> find(std::string_view msgid) const;
  bool empty() const { return texts_.empty(); }

 private:
  std::unordered_map<std::string, std::string> texts_;
};

// GTK's own catalog for a language ("de", "fr"), looked up in the system's data folders.
std::filesystem::path gtk_catalog_path(std::string_view language);

}  // namespace quillbox::shell::plugins
