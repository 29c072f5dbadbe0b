/*
 * Storing and clearing act on the keychain first and the in-memory copy second, while reads use
 * memory alone.
 */
#include "swidoc/credentials.hpp"

#include <stdexcept>

#include "log/error.hpp"

namespace quillbox::swidoc {

std::shared_ptr<SwidocCredentials> SwidocCredentials::make_default(std::string service) {
  auto entry = shell::KeychainEntry::create(std::move(service), "swidoc");
  if (!entry) throw std::runtime_error("Invalid keyring spec");
  return std::make_shared<SwidocCredentials>(std::move(*entry));
}

void SwidocCredentials::store_token(const std::string& token) {
  // A failed write still falls through, so the token serves this run even if the next cannot
  // restore it.
  if (auto written = entry_.set_password(token); !written) log::capture_error("shared/keyring-failed", written.error());
  *token_.lock() = token;
}

bool SwidocCredentials::restore() {
  auto read = entry_.get_password();
  // A failed read and an absent password both leave the token in memory as it was.
  if (!read || !read->has_value()) return false;
  *token_.lock() = std::move(**read);
  return true;
}

void SwidocCredentials::clear() {
  (void)entry_.delete_password();
  token_.lock()->reset();
}

std::optional<std::string> SwidocCredentials::token() { return *token_.lock(); }

}  // namespace quillbox::swidoc
