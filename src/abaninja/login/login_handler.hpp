#pragma once
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "log/error.hpp"
#include "net/http_client.hpp"
#include "oauth/client.hpp"
#include "shell/core/fair_mutex.hpp"

namespace quillbox::abaninja::login {

inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/142.0.0.0 Safari/537.36";

// One sign-in in progress, with a browser-like client of its own (fresh cookie store,
// "Origin: null", no redirects followed) that the OAuth client shares.
class LoginHandler {
 public:
  LoginHandler();
  static std::unique_ptr<LoginHandler> init() { return std::make_unique<LoginHandler>(); }
  LoginHandler(const LoginHandler&) = delete;
  LoginHandler& operator=(const LoginHandler&) = delete;

  // true: a one-time code is needed next; false: signed in.
  std::expected<bool, log::Error> sign_in(const std::string& username, const std::string& password);
  std::expected<bool, log::Error> handle_credentials_submit(const net::Response& response);
  std::expected<void, log::Error> append_otp(const std::string& otp);
  std::expected<void, log::Error> handle_otp_submit(const net::Response& response);
  std::expected<void, log::Error> consume_redirect(const net::Response& response);

  const std::shared_ptr<oauth::OAuthClient>& oauth() const { return oauth_; }

 private:
  std::expected<net::Response, log::Error> post_form(const std::string& action, const net::FormPairs& pairs);

  net::Client client_;
  std::shared_ptr<oauth::OAuthClient> oauth_;
  shell::Guarded<std::optional<std::string>> pending_action_;
};

// The identity provider's authorisation endpoint.
std::string authorization_endpoint();

}  // namespace quillbox::abaninja::login
