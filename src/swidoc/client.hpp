#pragma once
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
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

// Where the client talks to and under which keychain service it keeps the token.
struct SwidocOptions {
  std::string base_url;  // no trailing slash
  std::string service;   // keychain service (the application identifier)
};

// Copied freely; all copies share one HTTP client and one token. Replies are read with the
// HTTP client's cap on their size and the JSON depth limit.
class SwidocClient {
 public:
  // From the settings (archive address, application identifier). Throws
  // std::runtime_error("Invalid keyring spec") when the keychain entry cannot be built.
  static SwidocClient init();
  static SwidocClient init(SwidocOptions options);

  // A copy sharing client and token whose requests end when the token is stopped.
  SwidocClient with_stop(std::stop_token stop) const;

  // Probes the service with the token; stores it (keychain, then memory) when accepted.
  std::expected<void, log::Error> sign_in(const std::string& token) const;
  // Reads a stored token into memory; false, without a report, when there is none.
  bool restore() const;
  // Deletes the stored token and forgets the one in memory.
  void sign_out() const;
  // Uploads the written file of the document (its path from the naming rules).
  std::expected<UploadResult, log::Error> upload_document(const domain::DownloadConfig& config,
                                                          const domain::Document& document) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::stop_token stop_;
};

}  // namespace quillbox::swidoc
