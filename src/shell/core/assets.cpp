/*
 * Answers page requests from a table of compressed files. serve() normalises the request path,
 * tries a fixed list of keys through get(), and attaches a type and, for HTML, a policy built from
 * the table's script hashes. get() finds an entry by binary search and decompresses it anew on
 * each call, as nothing is cached. The table is only read, and results are copies that do not
 * depend on it.
 */
#include "shell/core/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "net/url.hpp"
#include "shell/core/settings.hpp"

namespace quillbox::shell::assets {
namespace {

// Origins of the command channel: our custom scheme and its plain-HTTP fallback, both on the
// loopback name.
constexpr std::string_view kChannelOrigins[] = {"quillbox://localhost", "http://quillbox.localhost"};

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

// All input is handed over at once, so a request for more input means a truncated stream and ends
// in nullopt like corruption does.
std::optional<std::string> decompress(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> dec(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!dec) return std::nullopt;
  std::string out;
  out.resize(std::max<std::size_t>(compressed.size(), 64));
  std::size_t avail_in = compressed.size();
  const auto* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  std::size_t produced = 0;
  while (true) {
    std::size_t avail_out = out.size() - produced;
    // Recomputed on each round, because the resize below may move the buffer; produced is the
    // offset that survives it.
    auto* next_out = reinterpret_cast<uint8_t*>(out.data()) + produced;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    produced = out.size() - avail_out;
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      if (avail_in != 0) return std::nullopt;  // bytes after the stream's end
      out.resize(produced);
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // Doubling keeps the number of rounds small: 10 compressed bytes start with a 64-byte
      // buffer, then 128, then 256. The final resize cuts the unused tail.
      out.resize(out.size() * 2);
      continue;
    }
    return std::nullopt;  // corrupt, or the stream ends early
  }
}

// Relies on the entries being sorted by byte order; in an unsorted table stored paths could be
// missed. lower_bound gives the first path not less than the wanted one, so equality must still be
// checked.
const AssetEntry* find(const AssetTable& table, std::string_view path) {
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  if (it == table.entries.end() || it->path != path) return nullptr;
  return &*it;
}

// Invalid UTF-8 sequences become U+FFFD.
std::string utf8_lossy(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    }
    // Counts the lead byte and the continuation bytes that really follow. A stray continuation
    // byte, or a lead of 0xC0, 0xC1 or above 0xF4, leaves len and good at 0.
    std::size_t good = 0;
    if (len != 0) {
      good = 1;
      while (good < len && i + good < s.size() && (static_cast<unsigned char>(s[i + good]) & 0xC0) == 0x80) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + good]) & 0x3F);
        ++good;
      }
    }
    // The length alone is not enough: overlong forms, surrogates and values above U+10FFFF are
    // refused too. E0 80 80 has three well-formed bytes but cp 0, so it fails.
    const bool ok = len != 0 && good == len && !(len == 3 && cp < 0x800) && !(len == 4 && cp < 0x10000) &&
                    cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append(kReplacement);
      // Skips only the bytes that were examined, and at least one so the loop advances. E2 82 41
      // gives one U+FFFD for the first two bytes, and 'A' is then read normally.
      i += std::max<std::size_t>(good, 1);
    }
  }
  return out;
}

std::string decode_percent(std::string_view s) { return utf8_lossy(net::percent_decode(s)); }

bool is_html(std::string_view path) { return path.ends_with(".html") || path.ends_with(".htm"); }

}  // namespace

std::optional<std::string> get(const AssetTable& table, std::string_view asset_path) {
  const AssetEntry* e = find(table, asset_path);
  if (e == nullptr) return std::nullopt;
  return decompress(e->compressed);
}

// A path without a page record still gets the global hashes, so an empty result means that neither
// list has any.
std::vector<std::string> script_hashes(const AssetTable& table, std::string_view asset_path) {
  std::vector<std::string> out(table.script_hashes.begin(), table.script_hashes.end());
  for (const PageHashes& p : table.pages) {
    if (p.path != asset_path) continue;
    out.insert(out.end(), p.hashes.begin(), p.hashes.end());
  }
  return out;
}

std::vector<std::string> list(const AssetTable& table) {
  std::vector<std::string> out;
  for (const AssetEntry& e : table.entries) out.emplace_back(e.path);
  return out;
}

// Sources are appended with a leading space to directives that already hold 'self', so empty lists
// still leave valid directives. Image origins come from the settings at each call.
std::string content_security_policy(const AssetTable& table, std::string_view asset_path) {
  std::string connect = "connect-src 'self'";
  for (std::string_view o : kChannelOrigins) (connect += ' ') += o;
  std::string img = "img-src 'self'";
  for (const std::string& o : settings().img_origins) (img += ' ') += o;
  std::string script = "script-src 'self'";
  for (const std::string& h : script_hashes(table, asset_path)) (script += ' ') += h;
  return "default-src 'self'; " + connect + "; font-src 'self'; style-src 'self' 'unsafe-inline'; " + img + "; " +
         script;
}

std::string content_type_for(std::string_view path) {
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html"}, {".htm", "text/html"},         {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},   {".json", "application/json"}, {".svg", "image/svg+xml"},  {".png", "image/png"},
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},       {".ico", "image/x-icon"},   {".woff2", "font/woff2"},
      {".woff", "font/woff"}, {".txt", "text/plain"},        {".webp", "image/webp"},    {".wasm", "application/wasm"},
  };
  // The comparison is case-sensitive, so ".PNG" falls through to the generic binary type.
  for (const Kind& k : kinds)
    if (path.ends_with(k.ext)) return std::string(k.type);
  return "application/octet-stream";
}

std::optional<ServedAsset> serve(const AssetTable& table, std::string_view request_path) {
  // The scheme hands us the path; a query or fragment never names an asset.
  request_path = request_path.substr(0, request_path.find_first_of("?#"));
  // Removes one slash at most: "/about/" becomes "/about", and "/" becomes empty and leads to
  // index.html.
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  // Decoding comes after the cut at '?' and '#', so an encoded %3F stays part of the name.
  std::string path = decode_percent(request_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // For "/about" the keys tried are /about, /about.html, /about/index.html and /index.html. The
  // last one lets unknown paths receive the front page, so nullopt needs that page to be
  // unavailable as well.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  for (const std::string& candidate : candidates) {
    const std::string key = "/" + candidate;
    auto body = get(table, key);
    if (!body) continue;
    ServedAsset a;
    // Type and policy follow the key that matched, not the request: "/about" answered by
    // /about.html is HTML and gets that page's hashes.
    a.content_type = content_type_for(key);
    a.body = std::move(*body);
    if (is_html(key)) a.content_security_policy = content_security_policy(table, key);
    return a;
  }
  return std::nullopt;
}

}  // namespace quillbox::shell::assets
