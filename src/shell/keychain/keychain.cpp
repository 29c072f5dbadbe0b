/*
 * Stores, reads and deletes passwords through libsecret's blocking calls and turns its errors into
 * KeychainError. An entry fixes its service and account when it is created, and the store, lookup
 * and delete calls pass both as attributes; the three must use the same names and values to reach
 * the same item. Small owner structs free what libsecret returns on every way out.
 */
#include "shell/keychain/keychain.hpp"

#include <libsecret/secret.h>

namespace quillbox::shell {
namespace {

// Generic passwords keyed by service and account; the schema name is not matched so that an
// entry written by another version of the program is still found by its attributes.
const SecretSchema* schema() {
  // Static, because callers get a pointer to it. The attribute with a null name ends the list.
  static const SecretSchema s = {"org.freedesktop.Secret.Generic",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

struct GErrorOwner {
  GError* e = nullptr;
  ~GErrorOwner() {
    if (e != nullptr) g_error_free(e);
  }
  // libsecret writes the error through this pointer, and it must still be null at the call, so
  // each call gets a fresh owner.
  GError** out() { return &e; }
  KeychainError error(const char* what) const {
    // Gives "store failed: " followed by the library's message; the fallback text covers a call
    // that failed without setting an error.
    return KeychainError{std::string(what) + ": " + (e != nullptr ? e->message : "unknown failure")};
  }
};

// Passwords come back in memory that libsecret wipes when it is freed.
struct PasswordOwner {
  gchar* p = nullptr;
  ~PasswordOwner() {
    if (p != nullptr) secret_password_free(p);
  }
};

}  // namespace

// Held as shared const data: copies of an entry share one Spec, and none of them can change it.
struct KeychainEntry::Spec {
  std::string service;
  std::string account;
  std::string label;
};

std::string debug_text(const KeychainError& e) { return "keychain: " + e.message; }

std::expected<KeychainEntry, KeychainError> KeychainEntry::create(std::string service, std::string account) {
  if (service.empty() || account.empty())
    return std::unexpected(KeychainError{"an entry needs a service and an account"});
  auto spec = std::make_shared<Spec>();
  // Built before the moves below, which leave both parameters unspecified: "app" and "anna" give
  // "app (anna)".
  spec->label = service + " (" + account + ")";
  spec->service = std::move(service);
  spec->account = std::move(account);
  return KeychainEntry(std::move(spec));
}

const std::string& KeychainEntry::service() const { return spec_->service; }
const std::string& KeychainEntry::account() const { return spec_->account; }

std::expected<void, KeychainError> KeychainEntry::set_password(const std::string& password) const {
  GErrorOwner err;
  // The name and value pairs must end with a null, or the variadic call would read past its
  // arguments. Storing again under the same attributes replaces the old password.
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, spec_->label.c_str(), password.c_str(),
                                           nullptr, err.out(), "service", spec_->service.c_str(), "account",
                                           spec_->account.c_str(), nullptr);
  if (!ok || err.e != nullptr) return std::unexpected(err.error("store failed"));
  return {};
}

std::expected<std::optional<std::string>, KeychainError> KeychainEntry::get_password() const {
  GErrorOwner err;
  PasswordOwner pw;
  pw.p = secret_password_lookup_sync(schema(), nullptr, err.out(), "service", spec_->service.c_str(), "account",
                                     spec_->account.c_str(), nullptr);
  // The error is checked first, because a null password without an error means that nothing is
  // stored.
  if (err.e != nullptr) return std::unexpected(err.error("lookup failed"));
  if (pw.p == nullptr) return std::optional<std::string>{};
  return std::optional<std::string>{std::string(pw.p)};
}

std::expected<bool, KeychainError> KeychainEntry::delete_password() const {
  GErrorOwner err;
  gboolean removed = secret_password_clear_sync(schema(), nullptr, err.out(), "service", spec_->service.c_str(),
                                                "account", spec_->account.c_str(), nullptr);
  // FALSE without an error means that no item matched, which is an answer and not a failure.
  if (err.e != nullptr) return std::unexpected(err.error("delete failed"));
  return removed != FALSE;
}

}  // namespace quillbox::shell
