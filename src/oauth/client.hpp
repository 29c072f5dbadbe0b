#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "log/error.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "oauth/config.hpp"
#include "shell/core/fair_mutex.hpp"

namespace quillbox::oauth {

// The one pending authorisation request.
struct OAuthSession {
  std::string state;
  std::string response_mode = "fragment";
  std::string response_type = "code";
  std::string nonce;
  std::string code_challenge;
  std::string code_verifier;
  std::string code_challenge_method = "S256";
};

// Held in memory only.
struct OAuthToken {
  std::string refresh_token;
  std::string access_token;
  std::chrono::steady_clock::time_point expires_at;
};

struct TokenResponse {
  std::string access_token;
  std::uint64_t expires_in = 0;
  std::string refresh_token;
};

struct RedirectQuery {
  std::string state;
  std::string code;
};

struct EndpointCodeRequest {
  std::string client_id;
  std::string redirect_uri;
  std::string code;
  std::string code_verifier;
  std::string grant_type = "authorization_code";
};

struct EndpointRefreshRequest {
  std::string client_id;
  std::string grant_type = "refresh_token";
  std::string refresh_token;
};

using EndpointRequest = std::variant<EndpointCodeRequest, EndpointRefreshRequest>;

// Key-value pairs in field order (form body or JSON object).
net::FormPairs endpoint_pairs(const EndpointRequest& request);
std::expected<TokenResponse, std::string> read_token_response(std::string_view body);
std::expected<RedirectQuery, std::string> read_redirect_query(std::string_view fragment);
// The query of the authorisation endpoint, pairs in order.
net::FormPairs authorization_query(const OAuthConfig& config, const OAuthSession& session);

// The OAuth 2 authorisation-code client with PKCE. Shared by reference count (sign-in,
// API handler, download workers); session and token each sit behind their own fair mutex,
// held only to read or replace the value, never across a request.
class OAuthClient {
 public:
  static std::shared_ptr<OAuthClient> init(net::Client client, const OAuthConfig& config);

  OAuthClient(net::Client client, const OAuthConfig& config);
  OAuthClient(const OAuthClient&) = delete;
  OAuthClient& operator=(const OAuthClient&) = delete;

  OAuthSession start_session();
  std::expected<std::string, log::Error> consume_redirect(std::string_view redirect);
  std::expected<std::string, log::Error> get_token();
  std::expected<std::string, log::Error> refresh_token(std::string refresh);
  std::expected<TokenResponse, log::Error> post_endpoint(const EndpointRequest& request);
  std::string apply_response(const TokenResponse& response);

  const OAuthConfig& config() const { return config_; }
  const net::Client& client() const { return client_; }

 private:
  const OAuthConfig& config_;
  net::Client client_;
  shell::Guarded<std::optional<OAuthSession>> session_;
  shell::Guarded<std::optional<OAuthToken>> token_;
};

}  // namespace quillbox::oauth
