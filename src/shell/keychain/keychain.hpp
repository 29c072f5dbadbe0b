#pragma once
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace quillbox::shell {

// A failure of the Secret Service (no bus, locked or missing collection, refused call).
struct KeychainError {
  std::string message;
};

std::string debug_text(const KeychainError& e);

// One generic password in the user's keychain (Secret Service), found by its service and
// account attributes; stored in the default collection. Calls block on D-Bus; hold no lock
// of your own across them.
class KeychainEntry {
 public:
  // Fails only on an empty service or account: such an entry could never be found again.
  static std::expected<KeychainEntry, KeychainError> create(std::string service, std::string account);

  std::expected<void, KeychainError> set_password(const std::string& password) const;
  // No entry stored: an empty optional.
  std::expected<std::optional<std::string>, KeychainError> get_password() const;
  // Answers false when there was nothing to delete.
  std::expected<bool, KeychainError> delete_password() const;

  const std::string& service() const;
  const std::string& account() const;

 private:
  struct Spec;
  explicit KeychainEntry(std::shared_ptr<const Spec> spec) : spec_(std::move(spec)) {}
  std::shared_ptr<const Spec> spec_;
};

}  // namespace quillbox::shell
