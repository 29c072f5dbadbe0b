#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "log/error.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "oauth/config.hpp"
#include "oauth/expiry_clock.hpp"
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

// Held in memory only. The expiry is a reading of the client's ExpiryClock.
struct OAuthToken {
  std::string refresh_token;
  std::string access_token;
  std::chrono::nanoseconds expires_at{};
};

// An access token for one request, and whether it was refreshed to get it (a token the
// service refuses although it was just issued is not refreshed again).
struct AccessToken {
  std::string value;
  bool refreshed = false;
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
//
// A refresh the identity provider refuses as invalid (400 "invalid_grant", or 401) ends the
// session: the tokens are dropped for good and every later call answers the not-signed-in
// code without a request. Any other failure keeps the tokens, so the next call tries again.
class OAuthClient {
 public:
  static std::shared_ptr<OAuthClient> init(net::Client client, const OAuthConfig& config,
                                           ExpiryClock clock = boot_time);

  OAuthClient(net::Client client, const OAuthConfig& config, ExpiryClock clock = boot_time);
  OAuthClient(const OAuthClient&) = delete;
  OAuthClient& operator=(const OAuthClient&) = delete;

  OAuthSession start_session();
  std::expected<std::string, log::Error> consume_redirect(std::string_view redirect);
  std::expected<std::string, log::Error> get_token(std::stop_token stop = {});
  // get_token, telling whether the token was refreshed for this call.
  std::expected<AccessToken, log::Error> access_token(std::stop_token stop = {});
  // The service refused `refused` although it was held valid (the machine slept past its
  // end, say): a fresh token, refreshed unless another caller has done so meanwhile.
  std::expected<AccessToken, log::Error> renew_refused(const std::string& refused, std::stop_token stop = {});
  std::expected<std::string, log::Error> refresh_token(std::string refresh);
  std::expected<TokenResponse, log::Error> post_endpoint(const EndpointRequest& request);
  std::string apply_response(const TokenResponse& response);

  // Holds tokens: signed in and the session not ended.
  bool has_tokens();

  const OAuthConfig& config() const { return config_; }
  const net::Client& client() const { return client_; }

 private:
  struct TokenSlot {
    std::optional<OAuthToken> token;
    bool ended = false;            // a refresh was refused: no token ever again
    std::uint64_t generation = 0;  // counts every change, so a late answer knows it is stale
  };

  // The token endpoint's reply as it came (a failure to get one is reported), then its check.
  std::expected<net::Response, log::Error> send(const EndpointRequest& request, std::stop_token stop);
  std::expected<TokenResponse, log::Error> read_reply(const net::Response& reply) const;
  std::expected<AccessToken, log::Error> refresh_from(std::string refresh, std::uint64_t generation,
                                                      std::stop_token stop);
  log::Error not_signed_in(const TokenSlot& slot) const;
  std::chrono::nanoseconds expiry_after(std::uint64_t seconds) const;

  const OAuthConfig& config_;
  net::Client client_;
  ExpiryClock clock_;
  shell::Guarded<std::optional<OAuthSession>> session_;
  shell::Guarded<TokenSlot> token_;
};

}  // namespace quillbox::oauth
