/*
 * Gives the plugins argument readers, a base64 decoder and the glob matching behind their scopes.
 * The readers return errors as ready rejection texts that callers can pass on. `scope_allows` runs
 * a value through the allow and deny entries, and `glob_at` does the matching by recursion over
 * the rest of pattern and text.
 */
#include "shell/plugins/util.hpp"

#include <fmt/format.h>

#include <array>

namespace quillbox::shell::plugins {

// Null counts as missing; an empty string is a valid value and is returned as such.
std::expected<std::string, std::string> string_arg(const json& args, std::string_view name) {
  if (!args.is_object()) return std::unexpected(std::string("invalid args: expected an object"));
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return std::unexpected(fmt::format("invalid args: missing key `{}`", name));
  if (!it->is_string()) return std::unexpected(fmt::format("invalid args: `{}` must be a string", name));
  return it->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_string_arg(const json& args, std::string_view name) {
  if (!args.is_object()) return std::unexpected(std::string("invalid args: expected an object"));
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected(fmt::format("invalid args: `{}` must be a string", name));
  return std::optional<std::string>(it->get<std::string>());
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Maps each byte to its six-bit value, with -1 for bytes outside the alphabet. It is built at
  // compile time.
  static constexpr auto table = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return t;
  }();
  // An empty text passes and decodes to an empty string, which differs from the nullopt of a
  // malformed one.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      unsigned char c = static_cast<unsigned char>(text[i + j]);
      if (c == '=') {
        // padding only at the very end, at most two
        if (i + 4 != text.size() || j < 2) return std::nullopt;
        v[j] = 0;
        ++pad;
      } else {
        // Once padding has begun, an ordinary character is an error, so AB=C is refused.
        if (pad > 0 || table[c] < 0) return std::nullopt;
        v[j] = table[c];
      }
    }
    // Four six-bit values make 24 bits, which are three bytes. For TWE= the values 19, 22, 4 and 0
    // give 0x4D6100; with one pad the last byte is dropped and Ma remains.
    std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

namespace {

bool glob_at(std::string_view p, std::string_view t, bool sep) {
  while (!p.empty()) {
    if (p.starts_with("**")) {
      // "**/" may also match no folder at all
      std::string_view rest = p.substr(2);
      bool slash = rest.starts_with('/');
      // Tries every length that the stars could swallow, including none and all of the text.
      for (std::size_t k = 0; k <= t.size(); ++k) {
        if (glob_at(rest, t.substr(k), sep)) return true;
        if (slash && (k == 0 || t[k - 1] == '/') && glob_at(rest.substr(1), t.substr(k), sep)) return true;
      }
      return false;
    }
    char c = p.front();
    if (c == '*') {
      // The rest of the pattern is tried before the slash is tested, so the star may end right in
      // front of a slash but not pass it. With `sep` set, `*.txt` fails on a/b.txt.
      for (std::size_t k = 0; k <= t.size(); ++k) {
        if (glob_at(p.substr(1), t.substr(k), sep)) return true;
        if (k < t.size() && sep && t[k] == '/') return false;
      }
      return false;
    }
    if (t.empty()) return false;
    if (c == '?') {
      if (sep && t.front() == '/') return false;
    } else if (c != t.front()) {
      return false;
    }
    p.remove_prefix(1);
    t.remove_prefix(1);
  }
  // The pattern must cover the whole text, so leftover text is a mismatch.
  return t.empty();
}

bool any_matches(const std::vector<json>& entries, std::string_view field, std::string_view value, bool sep) {
  for (const auto& e : entries) {
    // An entry that is not an object, or has no string under `field`, matches nothing.
    if (!e.is_object()) continue;
    auto it = e.find(field);
    if (it != e.end() && it->is_string() && glob_match(it->get_ref<const std::string&>(), value, sep)) return true;
  }
  return false;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text, bool literal_separator) {
  return glob_at(pattern, text, literal_separator);
}

// An empty allow list permits nothing, and a matching deny entry wins over any allow entry.
bool scope_allows(const std::vector<json>& allow, const std::vector<json>& deny, std::string_view field,
                  std::string_view value, bool literal_separator) {
  return any_matches(allow, field, value, literal_separator) && !any_matches(deny, field, value, literal_separator);
}

}  // namespace quillbox::shell::plugins
