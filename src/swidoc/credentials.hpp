#pragma once
#include <memory>
#include <optional>
#include <string>

#include "shell/core/fair_mutex.hpp"
#include "shell/keychain/keychain.hpp"

namespace quillbox::swidoc {

// The archive token: kept in the keychain between runs and in memory for the uploads.
// Keychain calls never run while the token mutex is held.
class SwidocCredentials {
 public:
  // Throws std::runtime_error("Invalid keyring spec") when the entry cannot be built;
  // start-up treats that as fatal.
  static std::shared_ptr<SwidocCredentials> make_default(std::string service);

  explicit SwidocCredentials(shell::KeychainEntry entry) : entry_(std::move(entry)) {}

  // Keychain first (a failure is reported as "shared/keyring-failed" and ignored), then memory.
  void store_token(const std::string& token);
  // Reads the keychain into memory; false (silently) when nothing is stored or the read fails.
  bool restore();
  // Deletes the keychain entry (failures ignored) and empties the token.
  void clear();
  // A copy of the current token.
  std::optional<std::string> token();

 private:
  shell::KeychainEntry entry_;
  shell::Guarded<std::optional<std::string>> token_;
};

}  // namespace quillbox::swidoc
