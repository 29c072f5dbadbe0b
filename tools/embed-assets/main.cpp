// Build step: turns the built front end into a C++ table of Brotli streams, with the SHA-256
// hashes of its scripts for the content security policy.
//
//   qb_embed_assets --dist <folder> --out <file.cpp> --function <qualified::name>
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Asset {
  std::string path;  // "/assets/x.js"
  std::string plain;
  std::string compressed;
};

[[noreturn]] void fail(const std::string& why) {
  std::cerr << "embed-assets: " << why << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) fail("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One Brotli stream of the whole file: quality 11, 22-bit window.
std::string compress(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  if (out.empty()) out.resize(16);
  size_t size = out.size();
  if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, plain.size(), reinterpret_cast<const uint8_t*>(plain.data()),
                             &size, reinterpret_cast<uint8_t*>(out.data())))
    fail("brotli compression failed");
  out.resize(size);
  return out;
}

bool decompresses_to(const std::string& compressed, const std::string& plain) {
  std::string out(plain.size(), '\0');
  size_t size = out.size();
  if (BrotliDecoderDecompress(compressed.size(), reinterpret_cast<const uint8_t*>(compressed.data()), &size,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS)
    return false;
  return size == plain.size() && out == plain;
}

std::string csp_hash(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64] = {};
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Hashes of the inline <script> (without src) and <style> elements of a page.
std::vector<std::string> inline_hashes(const std::string& html) {
  std::vector<std::string> out;
  const std::string l = lower(html);
  for (const std::string tag : {"script", "style"}) {
    size_t pos = 0;
    while ((pos = l.find("<" + tag, pos)) != std::string::npos) {
      size_t after = pos + 1 + tag.size();
      if (after < l.size() && l[after] != '>' && !std::isspace(static_cast<unsigned char>(l[after]))) {
        pos = after;
        continue;
      }
      size_t open_end = l.find('>', pos);
      if (open_end == std::string::npos) break;
      const std::string attrs = l.substr(after, open_end - after);
      size_t close = l.find("</" + tag, open_end);
      if (close == std::string::npos) break;
      bool external =
          tag == "script" && (attrs.find(" src=") != std::string::npos || attrs.find("\tsrc=") != std::string::npos ||
                              attrs.find("\nsrc=") != std::string::npos);
      std::string_view content(html.data() + open_end + 1, close - open_end - 1);
      if (!external && !content.empty()) out.push_back(csp_hash(content));
      pos = close;
    }
  }
  return out;
}

// Bytes as a string literal: printable ASCII as is, everything else as three-digit octal.
void write_literal(std::ostream& o, const std::string& bytes) {
  o << '"';
  size_t col = 0;
  for (unsigned char c : bytes) {
    if (col >= 100) {
      o << "\"\n    \"";
      col = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      o << static_cast<char>(c);
      col += 1;
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      o << buf;
      col += 4;
    }
  }
  o << '"';
}

std::string quoted(const std::string& s) {
  std::ostringstream o;
  write_literal(o, s);
  return o.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::string dist, out, function;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--dist")
      dist = argv[i + 1];
    else if (a == "--out")
      out = argv[i + 1];
    else if (a == "--function")
      function = argv[i + 1];
    else
      fail("unknown argument " + a);
  }
  if (dist.empty() || out.empty() || function.empty())
    fail("usage: qb_embed_assets --dist <folder> --out <file.cpp> --function <qualified::name>");
  if (!fs::is_directory(dist) || !fs::exists(fs::path(dist) / "index.html"))
    fail("the built front end is missing (" + dist + "/index.html not found); run `make ui` first");

  std::vector<Asset> assets;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    Asset a;
    a.path = "/" + fs::relative(e.path(), dist).generic_string();
    a.plain = read_file(e.path());
    a.compressed = compress(a.plain);
    if (!decompresses_to(a.compressed, a.plain)) fail("stream of " + a.path + " does not decompress to its file");
    assets.push_back(std::move(a));
  }
  std::sort(assets.begin(), assets.end(), [](const Asset& x, const Asset& y) { return x.path < y.path; });

  std::vector<std::string> script_hashes;
  std::map<std::string, std::vector<std::string>> pages;
  for (const auto& a : assets) {
    if (a.path.ends_with(".js")) script_hashes.push_back(csp_hash(a.plain));
    if (a.path.ends_with(".html")) pages[a.path] = inline_hashes(a.plain);
  }

  const auto sep = function.rfind("::");
  const std::string ns = sep == std::string::npos ? "" : function.substr(0, sep);
  const std::string name = sep == std::string::npos ? function : function.substr(sep + 2);

  std::ostringstream o;
  o << "// Generated by qb_embed_assets from the built front end. Do not edit.\n"
    << "#include \"shell/core/assets.hpp\"\n\n"
    << "namespace {\n"
    << "using quillbox::shell::assets::AssetEntry;\n"
    << "using quillbox::shell::assets::PageHashes;\n\n";
  for (size_t i = 0; i < assets.size(); ++i) {
    o << "// " << assets[i].path << ": " << assets[i].plain.size() << " bytes, " << assets[i].compressed.size()
      << " compressed\n";
    o << "constexpr char asset_" << i << "[] =\n    ";
    write_literal(o, assets[i].compressed);
    o << ";\n";
  }
  o << "\nconstexpr AssetEntry kEntries[] = {\n";
  for (size_t i = 0; i < assets.size(); ++i) {
    o << "    {" << quoted(assets[i].path) << ", {asset_" << i << ", " << assets[i].compressed.size() << "}, "
      << assets[i].plain.size() << "},\n";
  }
  o << "};\n\n";
  o << "constexpr std::string_view kScriptHashes[] = {\n";
  for (const auto& h : script_hashes) o << "    " << quoted(h) << ",\n";
  if (script_hashes.empty()) o << "    {},\n";
  o << "};\n\n";
  size_t p = 0;
  for (const auto& [path, hashes] : pages) {
    o << "constexpr std::string_view page_" << p++ << "[] = {";
    for (const auto& h : hashes) o << quoted(h) << ", ";
    if (hashes.empty()) o << "{}";
    o << "};\n";
  }
  o << "\nconstexpr PageHashes kPages[] = {\n";
  p = 0;
  for (const auto& [path, hashes] : pages) {
    o << "    {" << quoted(path) << ", std::span<const std::string_view>(page_" << p++ << ", " << hashes.size()
      << ")},\n";
  }
  o << "};\n"
    << "}  // namespace\n\n";
  if (!ns.empty()) o << "namespace " << ns << " {\n";
  o << "const quillbox::shell::assets::AssetTable& " << name << "() {\n"
    << "  static constexpr quillbox::shell::assets::AssetTable table{\n"
    << "      kEntries, std::span<const std::string_view>(kScriptHashes, " << script_hashes.size() << "), kPages};\n"
    << "  return table;\n"
    << "}\n";
  if (!ns.empty()) o << "}  // namespace " << ns << "\n";

  const std::string text = o.str();
  // Same table as before: leave the file and its time stamp alone, so nothing is rebuilt.
  if (std::error_code ec; fs::exists(out, ec) && read_file(out) == text) return 0;
  std::error_code ec;
  fs::create_directories(fs::path(out).parent_path(), ec);
  const std::string tmp = out + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) fail("cannot write " + tmp);
    f << text;
    if (!f) fail("cannot write " + tmp);
  }
  fs::rename(tmp, out, ec);
  if (ec) fail("cannot write " + out + ": " + ec.message());
  return 0;
}
