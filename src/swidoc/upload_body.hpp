#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "swidoc/request.hpp"

namespace quillbox::swidoc {

// The UploadRequest body, byte for byte what upload_request_json writes, produced while it is
// sent: the file is read and encoded a block at a time, so neither the file nor its base64
// text is ever held whole.
class UploadBody {
 public:
  // Opens the file; a file that cannot be opened or is no regular file fails.
  static std::expected<UploadBody, std::error_code> open(const std::filesystem::path& path);

  UploadBody(UploadBody&& other) noexcept;
  UploadBody& operator=(UploadBody&&) = delete;
  UploadBody(const UploadBody&) = delete;
  UploadBody& operator=(const UploadBody&) = delete;
  ~UploadBody();

  void set_metadata(const Metadata& m);
  std::uint64_t length() const;
  // Up to size bytes of the body from offset on; 0 past the end; nullopt when the file can no
  // longer be read as it was opened (read_error() then says why).
  std::optional<std::size_t> read(std::uint64_t offset, char* buf, std::size_t size);
  std::optional<std::error_code> read_error() const { return read_error_; }

 private:
  UploadBody(int fd, std::uint64_t file_size);
  std::optional<std::size_t> read_base64(std::uint64_t pos, char* buf, std::size_t size);

  int fd_ = -1;
  std::uint64_t file_size_ = 0;
  std::string suffix_;
  std::vector<unsigned char> raw_;
  std::vector<unsigned char> encoded_;
  std::optional<std::error_code> read_error_;
};

}  // namespace quillbox::swidoc
