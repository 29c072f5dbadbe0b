/*
 * Reads a compiled gettext catalog into a map from message to translation. load() hands the file's
 * bytes to parse(), which checks the header and both string tables before it copies any text, and
 * find() only looks in the finished map. gtk_catalog_path() supplies a path that load() can take,
 * even when it is empty.
 */
#include "shell/plugins/mo_catalog.hpp"

#include <glib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace quillbox::shell::plugins {
namespace {

constexpr std::uint32_t kMagic = 0x950412de;
constexpr std::uint32_t kMagicSwapped = 0xde120495;

// Copies the bytes because the position may not be aligned for a 32-bit read. The caller must have
// checked that at + 4 lies within the bytes.
std::uint32_t read32(std::string_view bytes, std::size_t at, bool swapped) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return swapped ? __builtin_bswap32(v) : v;
}

}  // namespace

MoCatalog MoCatalog::parse(std::string_view bytes) {
  MoCatalog catalog;
  if (bytes.size() < 20) return catalog;
  std::uint32_t magic = read32(bytes, 0, false);
  if (magic != kMagic && magic != kMagicSwapped) return catalog;
  bool swapped = magic == kMagicSwapped;
  // The fields are 32 bits wide but are held in 64, so neither count * 8 nor offset + length can
  // wrap round and slip past the range checks.
  std::uint64_t count = read32(bytes, 8, swapped);
  std::uint64_t originals = read32(bytes, 12, swapped);
  std::uint64_t translations = read32(bytes, 16, swapped);
  if (originals + count * 8 > bytes.size() || translations + count * 8 > bytes.size()) return catalog;
  // Each table entry is (length, offset); a string that runs past the end spoils the catalog.
  auto text = [&](std::uint64_t table, std::uint64_t i) -> std::optional<std::string_view> {
    std::uint64_t length = read32(bytes, table + i * 8, swapped);
    std::uint64_t offset = read32(bytes, table + i * 8 + 4, swapped);
    if (offset + length > bytes.size()) return std::nullopt;
    return bytes.substr(offset, length);
  };
  for (std::uint64_t i = 0; i < count; ++i) {
    auto original = text(originals, i);
    auto translation = text(translations, i);
    if (!original || !translation) return MoCatalog{};
    // Plural forms are NUL-separated; the first one is the singular text.
    std::string_view singular = translation->substr(0, translation->find('\0'));
    // A plural entry "file\0files" is stored under "file". Entries with an empty key, such as the
    // catalog's header, or without a translation are left out, and of duplicate keys the first
    // stays.
    std::string_view key = original->substr(0, original->find('\0'));
    if (!key.empty() && !singular.empty()) catalog.texts_.emplace(key, singular);
  }
  return catalog;
}

MoCatalog MoCatalog::load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parse(bytes);
}

std::optional<std::string> MoCatalog::find(std::string_view msgid) const {
  auto it = texts_.find(std::string(msgid));
  if (it == texts_.end()) return std::nullopt;
  return it->second;
}

// Returns the first match in the system's order of folders, for example
// /usr/share/locale/de/LC_MESSAGES/gtk30.mo, or an empty path when there is none.
std::filesystem::path gtk_catalog_path(std::string_view language) {
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir) {
    std::filesystem::path p =
        std::filesystem::path(*dir) / "locale" / std::string(language) / "LC_MESSAGES" / "gtk30.mo";
    std::error_code ec;
    if (std::filesystem::is_regular_file(p, ec)) return p;
  }
  return {};
}

}  // namespace quillbox::shell::plugins
