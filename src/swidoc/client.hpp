#pragma once
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "domain/records.hpp"
#include "log/error.hpp"

namespace quillbox::swidoc {

// What an upload answered when it did not fail.
struct UploadResult {
  std::optional<std::string> document_id;  // the archive's id when the file was stored
  bool already_uploaded = false;           // the archive already holds the file
};

class SwidocCredentials;

// Copied freely; all copies share one HTTP client and one token.
class SwidocClient {
 public:
  static SwidocClient init();
  std::expected<void, log::Error> sign_in(const std::string& token) const;
  bool restore() const;
  void sign_out() const;
  // Uploads the written file of the document (its path from the naming rules).
  std::expected<UploadResult, log::Error> upload_document(const domain::DownloadConfig& config,
                                                          const domain::Document& document) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace quillbox::swidoc
