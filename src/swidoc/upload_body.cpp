/*
 * Serves a JSON upload body at any offset from three stretches: a constant prefix, the base64 text
 * of an open file, and a suffix holding the metadata. The file size taken in open fixes where the
 * stretches meet; read walks them and leaves the middle one to read_base64. Setting metadata
 * changes the suffix and so the total, which means it has to happen before the length is
 * announced. Reads share the object's scratch buffers, so two must not run at once.
 */
#include "swidoc/upload_body.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace quillbox::swidoc {
namespace {

constexpr std::string_view kPrefix = R"({"fileContent":")";
// File bytes encoded per read: a multiple of 3, so every block but the last encodes without padding.
constexpr std::size_t kBlockBytes = 3 * 16 * 1024;

std::uint64_t base64_length(std::uint64_t n) { return 4 * ((n + 2) / 3); }

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::expected<UploadBody, std::error_code> UploadBody::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved before close, which may overwrite errno.
    auto e = last_error();
    ::close(fd);
    return std::unexpected(e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(
        std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument));
  }
  return UploadBody(fd, static_cast<std::uint64_t>(st.st_size));
}

UploadBody::UploadBody(int fd, std::uint64_t file_size)
    : fd_(fd), file_size_(file_size), raw_(kBlockBytes), encoded_(kBlockBytes / 3 * 4 + 1) {
  // Gives the body a complete suffix from the start, so length and read work even before the
  // caller sets metadata.
  set_metadata(Metadata{});
}

// The source's descriptor becomes -1, so only one of the two destructors closes the file.
UploadBody::UploadBody(UploadBody&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      file_size_(other.file_size_),
      suffix_(std::move(other.suffix_)),
      raw_(std::move(other.raw_)),
      encoded_(std::move(other.encoded_)),
      read_error_(other.read_error_) {}

UploadBody::~UploadBody() {
  if (fd_ >= 0) ::close(fd_);
}

void UploadBody::set_metadata(const Metadata& m) { suffix_ = R"(","metadata":)" + metadata_json(m) + '}'; }

std::uint64_t UploadBody::length() const { return kPrefix.size() + base64_length(file_size_) + suffix_.size(); }

std::optional<std::size_t> UploadBody::read(std::uint64_t offset, char* buf, std::size_t size) {
  const std::uint64_t b64_end = kPrefix.size() + base64_length(file_size_);
  std::size_t out = 0;
  // One call can cross stretches, and the base64 part may take several turns, since read_base64
  // returns at most one block.
  while (out < size && offset < length()) {
    std::size_t n = 0;
    if (offset < kPrefix.size()) {
      n = std::min<std::size_t>(size - out, kPrefix.size() - offset);
      std::memcpy(buf + out, kPrefix.data() + offset, n);
    } else if (offset < b64_end) {
      auto got = read_base64(offset - kPrefix.size(), buf + out, size - out);
      if (!got) return std::nullopt;
      n = *got;
    } else {
      std::uint64_t at = offset - b64_end;
      n = std::min<std::size_t>(size - out, suffix_.size() - at);
      std::memcpy(buf + out, suffix_.data() + at, n);
    }
    out += n;
    offset += n;
  }
  return out;
}

// Encodes the block of the file that holds base64 position pos and copies what fits.
std::optional<std::size_t> UploadBody::read_base64(std::uint64_t pos, char* buf, std::size_t size) {
  // Four characters stand for three bytes: position 10 lies in quartet 2, two characters in, so
  // the file is read from byte 6.
  const std::uint64_t quartet = pos / 4;
  const std::size_t within = static_cast<std::size_t>(pos % 4);
  const std::uint64_t start = quartet * 3;
  // Rounds up to whole quartets, counting the characters skipped in front: within 2 and size 5
  // need (2 + 5 + 3) / 4 = 2.
  const std::size_t want_quartets = (within + size + 3) / 4;
  // Start and length are multiples of 3 except at the end of the file, so padding can appear only
  // there.
  const std::size_t bytes =
      static_cast<std::size_t>(std::min<std::uint64_t>({kBlockBytes, want_quartets * 3, file_size_ - start}));
  std::size_t have = 0;
  while (have < bytes) {
    ssize_t r = ::pread(fd_, raw_.data() + have, bytes - have, static_cast<off_t>(start + have));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // A file that shrank since it was opened cannot fill the announced length.
      read_error_ = r < 0 ? last_error() : std::make_error_code(std::errc::io_error);
      return std::nullopt;
    }
    have += static_cast<std::size_t>(r);
  }
  int written = EVP_EncodeBlock(encoded_.data(), raw_.data(), static_cast<int>(bytes));
  std::size_t n = std::min(size, static_cast<std::size_t>(written) - within);
  std::memcpy(buf, encoded_.data() + within, n);
  return n;
}

}  // namespace quillbox::swidoc
