#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox::shell::assets {

// The front end as the build step compiles it in: each file one Brotli stream, keyed by its
// path below the build folder with a leading "/" ("/index.html", "/assets/index-x.js").
struct AssetEntry {
  std::string_view path;
  std::string_view compressed;
  std::size_t plain_size;
};

// Hashes of one page's own inline scripts and styles.
struct PageHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

struct AssetTable {
  std::span<const AssetEntry> entries;              // sorted by path
  std::span<const std::string_view> script_hashes;  // "'sha256-<base64>'", one per script file
  std::span<const PageHashes> pages;
};

// The table of the program (generated into the library qb_assets).
const AssetTable& embedded_table();

// One answer of the asset scheme. HTML carries the content security policy.
struct ServedAsset {
  std::string content_type;
  std::string body;  // decompressed bytes
  std::optional<std::string> content_security_policy;
};

// Decompressed bytes of an asset path ("/index.html"); nullopt when the path is not stored
// (exact case) or its stream does not decompress.
std::optional<std::string> get(const AssetTable& table, std::string_view asset_path);

// The global script hashes followed by the page's own ones.
std::vector<std::string> script_hashes(const AssetTable& table, std::string_view asset_path);

// All stored paths, in table order.
std::vector<std::string> list(const AssetTable& table);

// The policy header of an HTML asset: the configured directives plus "script-src 'self'" and
// the page's script hashes. The command channel origins are "quillbox://localhost" and
// "http://quillbox.localhost".
std::string content_security_policy(const AssetTable& table, std::string_view asset_path);

// "text/html", "text/javascript", ... by the file's extension.
std::string content_type_for(std::string_view asset_path);

// Looks a request path (as it arrives, percent-encoded, maybe with a trailing slash) up in
// the embedded front end, with the fallbacks; nullopt when nothing matches (404).
std::optional<ServedAsset> serve(const AssetTable& table, std::string_view request_path);
std::optional<ServedAsset> serve(std::string_view request_path);  // the program's table

}  // namespace quillbox::shell::assets
