// The streamed upload body must be the very bytes the whole-file request would have been.
#include "swidoc/upload_body.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "support/temp_dir.hpp"

namespace quillbox::testing {
namespace {

using swidoc::Metadata;
using swidoc::UploadBody;

Metadata example_meta() {
  Metadata m;
  m.file_name = "2024-03-01_R-1001_Sample Corp.pdf";
  m.file_path = "AbaNinja/Demo Ltd/2024/Customers";
  m.description = "Demo Ltd - R-1001 (Invoices)\nAmount: 123.40 CHF";
  m.tags = {"AbaNinja", "Demo Ltd"};
  // Milliseconds in ten years of 366 days: 10 * 366 * 86,400,000.
  m.archive_duration = 316224000000ULL;
  m.search_attributes = {{"Account", "Demo Ltd"}};
  return m;
}

std::string random_bytes(std::size_t n) {
  // Seeding with the length gives the same bytes for the same size on each run, so a failure can
  // be repeated.
  std::mt19937 rng(static_cast<unsigned>(n));
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Reads the whole body in pieces of the given size, starting over once halfway (as a resend does).
std::string read_all(UploadBody& body, std::size_t piece) {
  std::string out;
  std::string buf(piece, '\0');
  bool restarted = false;
  for (;;) {
    // The offset is the number of bytes collected so far, so clearing out makes the next read
    // start again at 0.
    auto n = body.read(out.size(), buf.data(), piece);
    if (!n) ADD_FAILURE() << "read failed";
    if (!n || *n == 0) break;
    out.append(buf.data(), *n);
    if (!restarted && out.size() > body.length() / 2) {
      restarted = true;
      out.clear();
    }
  }
  return out;
}

TEST(UploadBody, StreamedBodyIsByteForByteTheWholeFileRequest) {
  TempDir dir;
  const auto meta = example_meta();
  // 49152 bytes, a multiple of 3, so a full block encodes to base64 without padding. The sizes
  // below fall on both sides of that edge, and 1, 2 and 3 bytes give two, one and no padding
  // characters.
  const std::size_t block = 3 * 16 * 1024;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}, block - 1,
                           block, block + 1, 3 * block + 2, std::size_t{1} << 20}) {
    const std::string bytes = random_bytes(size);
    const auto path = dir.path() / ("f" + std::to_string(size));
    std::ofstream(path, std::ios::binary) << bytes;
    const std::string expected = swidoc::upload_request_json(swidoc::base64_encode(bytes), meta);
    // The largest piece, 2 MiB, holds the whole body of even the 1 MiB file, about 1.4 million
    // characters, in one read.
    for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{4096}, std::size_t{1} << 21}) {
      if (piece < 64 && size > block) continue;  // byte-sized reads of large files add nothing but time
      auto body = UploadBody::open(path);
      ASSERT_TRUE(body) << body.error().message();
      body->set_metadata(meta);
      EXPECT_EQ(body->length(), expected.size()) << size;
      EXPECT_EQ(read_all(*body, piece), expected) << "size " << size << " piece " << piece;
    }
  }
}

TEST(UploadBody, AFolderOrMissingFileCannotBeOpenedAndAShrunkFileFailsTheRead) {
  TempDir dir;
  EXPECT_FALSE(UploadBody::open(dir.path()));
  EXPECT_FALSE(UploadBody::open(dir.path() / "missing.pdf"));

  const auto path = dir.path() / "doc.pdf";
  // The temporary stream closes at the end of the statement, so all bytes are in the file before
  // it is opened for upload.
  std::ofstream(path, std::ios::binary) << random_bytes(300000);
  auto body = UploadBody::open(path);
  ASSERT_TRUE(body);
  std::filesystem::resize_file(path, 1000);
  std::string buf(1 << 16, '\0');
  std::optional<std::size_t> n;
  // Stops on a failed read (no value) or at the end of the body (zero bytes). The check below
  // tells them apart: a file cut from 300000 to 1000 bytes must not look like a normal end.
  for (std::uint64_t off = 0; (n = body->read(off, buf.data(), buf.size())) && *n > 0; off += *n) {
  }
  EXPECT_FALSE(n.has_value());
  EXPECT_TRUE(body->read_error().has_value());
}

}  // namespace
}  // namespace quillbox::testing
