/*
 * Checks that the packed front-end files come back byte for byte, that request paths resolve to
 * the right file or page, and that HTML answers carry a content security policy built from script
 * hashes. Expected values are computed from the files on disk: read_file supplies the bytes and
 * sha256_source turns them into policy sources, while brotli makes the streams that the failure
 * tests then damage. check_table_against_folder serves both the fixture table and, when QB_UI_DIST
 * is defined, the embedded one. A table and the folder it is compared with must therefore hold the
 * same files.
 */
#include "shell/core/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "shell/core/settings.hpp"

namespace quillbox::testing {
// The tests keep this reference for their whole run, so the table behind it has to outlive them.
const shell::assets::AssetTable& fixture_assets();
}

namespace fs = std::filesystem;
using namespace quillbox::shell::assets;
using quillbox::testing::fixture_assets;

namespace {

// Binary mode keeps line endings untouched, which the byte comparisons and hashes depend on. A
// file that cannot be opened gives an empty string, so a wrong path shows up only as a mismatch in
// the caller.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The single quotes are part of the policy syntax for a hash source. The 32 digest bytes become 44
// base64 characters (11 groups of 4, the last one padded), so the 64-byte buffer also has room for
// the terminating zero.
std::string sha256_source(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  unsigned char b64[64] = {};
  int n = EVP_EncodeBlock(b64, d, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::string brotli(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
  // Goes in as the capacity of the buffer and comes back as the length of the stream, which is why
  // the string is cut to it afterwards.
  std::size_t size = out.size();
  BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, plain.size(), reinterpret_cast<const uint8_t*>(plain.data()), &size,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// Folds "no answer" into a marker text, so that a failed lookup prints as a readable difference
// instead of dereferencing an empty optional.
std::string served_body_of(const AssetTable& t, std::string_view request) {
  auto a = serve(t, request);
  return a ? a->body : std::string("<not found>");
}

// Every stored stream decompresses to its file, and every script's hash is listed once.
void check_table_against_folder(const AssetTable& table, const fs::path& dist) {
  std::set<std::string> on_disk;
  std::set<std::string> script_hashes_on_disk;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    // Table paths begin with a slash and use forward slashes on every platform, hence
    // generic_string.
    std::string path = "/" + fs::relative(e.path(), dist).generic_string();
    on_disk.insert(path);
    if (path.ends_with(".js")) script_hashes_on_disk.insert(sha256_source(read_file(e.path())));
  }
  auto paths = list(table);
  // Equality of the sets catches both a file left out of the table and an entry whose file is
  // gone.
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()), on_disk);

  for (const AssetEntry& e : table.entries) {
    auto plain = get(table, e.path);
    // A failing ASSERT leaves only this helper; the calling test carries on with its next
    // statement.
    ASSERT_TRUE(plain) << e.path << " does not decompress";
    EXPECT_EQ(plain->size(), e.plain_size) << e.path;
    // The leading slash has to go: joining a folder with a path that starts with one would discard
    // the folder.
    EXPECT_EQ(*plain, read_file(dist / std::string(e.path.substr(1)))) << e.path;
    // Data that does not compress may grow a little, so up to 16 bytes of overhead are allowed.
    EXPECT_LE(e.compressed.size(), e.plain_size + 16) << e.path;
    // Window size in the stream header: 22 bits (first byte 0x2b or its single-bit form variants).
    ASSERT_FALSE(e.compressed.empty());
    const auto b0 = static_cast<unsigned char>(e.compressed[0]);
    // The low four bits hold the window code, 1011 for 22 bits. The upper four already belong to
    // what follows in the stream, so they are masked out.
    EXPECT_EQ(b0 & 0x0F, 0x0B) << e.path << ": stream not written with a 22-bit window";
  }

  std::vector<std::string> hashes(table.script_hashes.begin(), table.script_hashes.end());
  // Compared as a count as well as a set, because a hash listed twice would vanish in the set
  // comparison below.
  EXPECT_EQ(hashes.size(), script_hashes_on_disk.size()) << "one hash per script file";
  EXPECT_EQ(std::set<std::string>(hashes.begin(), hashes.end()), script_hashes_on_disk);
  for (const auto& h : hashes) {
    // 8 characters of prefix, 44 of base64 and the closing quote make 53.
    EXPECT_EQ(h.size(), std::string("'sha256-").size() + 44 + 1) << h;
  }
}

TEST(Assets, EveryStoredFileDecompressesToItsPlainBytesAndEveryScriptIsHashed) {
  check_table_against_folder(fixture_assets(), QB_FIXTURE_DIST);
}

TEST(Assets, RequestsFindTheirFileOrFallBackToTheSinglePage) {
  const AssetTable& t = fixture_assets();
  const std::string index = read_file(fs::path(QB_FIXTURE_DIST) / "index.html");
  const std::string about = read_file(fs::path(QB_FIXTURE_DIST) / "about.html");
  const std::string docs = read_file(fs::path(QB_FIXTURE_DIST) / "docs/index.html");
  const std::string css = read_file(fs::path(QB_FIXTURE_DIST) / "assets/style-Zz99Yy88.css");
  const std::string svg = read_file(fs::path(QB_FIXTURE_DIST) / "logo.svg");
  const std::string json = read_file(fs::path(QB_FIXTURE_DIST) / "assets/ü.json");
  // The rows cover exact files, pages named without .html or by their folder, and the fallback to
  // the index page. A query and a trailing slash are ignored, upper and lower case differ, and
  // percent escapes are decoded: %C3%BC is ü in UTF-8, while %FC alone is not valid UTF-8 and ends
  // at the index page.
  struct Case {
    const char* request;
    const std::string& want;
  } cases[] = {
      {"/", index},
      {"", index},
      {"/index.html", index},
      {"/history/", index},
      {"/history/42", index},
      {"/abaninja/otp", index},
      {"/about", about},
      {"/about/", about},
      {"/docs", docs},
      {"/docs/", docs},
      {"/assets/style-Zz99Yy88.css", css},
      {"/assets/style-Zz99Yy88.css?v=1", css},
      {"/ASSETS/style-Zz99Yy88.css", index},
      {"/assets/Style-Zz99Yy88.css", index},
      {"/assets/a%20b.svg", svg},
      {"/assets/%C3%BC.json", json},
      {"/assets/%FC.json", index},
      {"/../index.html", index},
      {"/logo.svg/", svg},
  };
  for (const auto& c : cases) EXPECT_EQ(served_body_of(t, c.request), c.want) << c.request;
}

// Apart from "/", each path must exist in the fixture: an unknown one would be answered with the
// index page and report text/html.
TEST(Assets, ContentTypesFollowTheFileKind) {
  const AssetTable& t = fixture_assets();
  struct Case {
    const char* request;
    const char* type;
  } cases[] = {
      {"/", "text/html"},
      {"/assets/main-Ab12Cd34.js", "text/javascript"},
      {"/assets/style-Zz99Yy88.css", "text/css"},
      {"/locales/en/translation.json", "application/json"},
      {"/logo.svg", "image/svg+xml"},
  };
  for (const auto& c : cases) {
    auto a = serve(t, c.request);
    ASSERT_TRUE(a) << c.request;
    EXPECT_EQ(a->content_type, c.type) << c.request;
  }
}

TEST(Assets, OnlyHtmlCarriesThePolicyWithOneHashPerScriptThenThePagesOwn) {
  const AssetTable& t = fixture_assets();
  for (const char* other :
       {"/assets/style-Zz99Yy88.css", "/assets/main-Ab12Cd34.js", "/logo.svg", "/locales/en/translation.json"}) {
    auto a = serve(t, other);
    ASSERT_TRUE(a) << other;
    EXPECT_FALSE(a->content_security_policy) << other;
  }

  // No file has this name, so the index page is served, and the policy examined below is the one
  // for that page.
  auto page = serve(t, "/history/");
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->content_security_policy);
  const std::string& csp = *page->content_security_policy;

  const fs::path dist = QB_FIXTURE_DIST;
  const std::string main_hash = sha256_source(read_file(dist / "assets/main-Ab12Cd34.js"));
  const std::string route_hash = sha256_source(read_file(dist / "assets/route-Qq77Ww66.js"));
  // Must equal the text between the script tags of the fixture's index page exactly, since a
  // single extra space gives another hash.
  const std::string inline_hash = sha256_source("window.__fixture = 1;");
  std::string img = "img-src 'self'";
  for (const auto& o : quillbox::shell::settings().img_origins) img += " " + o;

  std::vector<std::string> directives;
  std::istringstream in(csp);
  // Splits at the semicolons and strips leading blanks, so the comparison does not depend on the
  // spacing between directives.
  for (std::string d; std::getline(in, d, ';');) {
    while (!d.empty() && d.front() == ' ') d.erase(0, 1);
    directives.push_back(d);
  }
  std::set<std::string> got(directives.begin(), directives.end());
  std::set<std::string> want{
      "default-src 'self'",
      "connect-src 'self' quillbox://localhost http://quillbox.localhost",
      "font-src 'self'",
      "style-src 'self' 'unsafe-inline'",
      img,
      // The global hashes come in table order (by path), the page's own after them.
      "script-src 'self' " + main_hash + " " + route_hash + " " + inline_hash,
  };
  EXPECT_EQ(got, want) << csp;
  // The set comparison ignores order but also hides repeats; the count makes a directive that is
  // written twice fail.
  EXPECT_EQ(directives.size(), 6u);
  // The expected img-src was built from these same settings, so an empty list would match too. The
  // fixed count rules that out.
  EXPECT_EQ(quillbox::shell::settings().img_origins.size(), 3u);

  // Another page has only the global hashes.
  auto about = serve(t, "/about.html");
  ASSERT_TRUE(about && about->content_security_policy);
  EXPECT_NE(about->content_security_policy->find("script-src 'self' " + main_hash + " " + route_hash),
            std::string::npos);
  EXPECT_EQ(about->content_security_policy->find(inline_hash), std::string::npos);
}

TEST(Assets, BrokenStreamsFallBackAndAMissingPageIsNotFound) {
  const std::string good_page = "<html>fallback</html>";
  const std::string good_page_stream = brotli(good_page);
  const std::string script_stream = brotli("console.log(1)");
  const std::string truncated = script_stream.substr(0, script_stream.size() / 2);
  // A complete stream followed by four extra bytes: the decoder reaches a proper end, yet the
  // entry must be rejected because of what is left over.
  const std::string trailing = brotli("console.log(2)") + "junk";
  // The declared size of 14 is right for the first two scripts, so it is the damaged stream that
  // makes them fail and not a wrong length.
  const AssetEntry with_index[] = {
      {"/a.js", truncated, 14},
      {"/b.js", trailing, 14},
      {"/c.js", "not brotli at all", 14},
      {"/index.html", good_page_stream, good_page.size()},
  };
  AssetTable t{with_index, {}, {}};
  EXPECT_EQ(served_body_of(t, "/a.js"), good_page);
  EXPECT_EQ(served_body_of(t, "/b.js"), good_page);
  EXPECT_EQ(served_body_of(t, "/c.js"), good_page);
  // get reports the failure itself; only serve covers it with the index page.
  EXPECT_FALSE(get(t, "/a.js"));

  // With the fallback page itself unreadable there is nothing left to answer with, but an intact
  // file must still be served.
  const AssetEntry broken_index[] = {
      {"/a.js", script_stream, 14},
      {"/index.html", truncated, 14},
  };
  AssetTable broken{broken_index, {}, {}};
  EXPECT_FALSE(serve(broken, "/"));
  EXPECT_FALSE(serve(broken, "/missing"));
  EXPECT_EQ(served_body_of(broken, "/a.js"), "console.log(1)");

  AssetTable empty{};
  EXPECT_FALSE(serve(empty, "/"));
}

#ifdef QB_UI_DIST
TEST(Assets, TheProgramsFrontEndIsEmbeddedWhole) {
  check_table_against_folder(embedded_table(), QB_UI_DIST);
  auto page = serve("/");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->content_security_policy);
  EXPECT_EQ(page->content_type, "text/html");
  // An ASSERT, because the next lines index the first page.
  ASSERT_EQ(embedded_table().pages.size(), 1u);
  EXPECT_EQ(embedded_table().pages[0].path, "/index.html");
  EXPECT_TRUE(embedded_table().pages[0].hashes.empty()) << "the page has no inline script or style";
}
#endif

}  // namespace
