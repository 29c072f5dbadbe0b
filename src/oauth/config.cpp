/*
 * Builds the one provider configuration from the settings on first use and hands out the same
 * object from then on. The base addresses are joined to paths that begin with "/", so they should
 * not end in one themselves.
 */
#include "oauth/config.hpp"

#include <array>
#include <string_view>

#include "log/codes.hpp"
#include "shell/core/settings.hpp"

namespace quillbox::oauth {
namespace {

constexpr std::array<std::string_view, 9> kApiScopes = {
    "webui", "customers", "products", "suppliers", "time-tracking", "settings", "accounting", "finances", "warehouse",
};

OAuthConfig build() {
  const auto& s = shell::settings();
  OAuthConfig c;
  c.redirect_uri = s.webapp_url + "/oauthcb";
  c.client_id = "abaninja-webui";
  c.scope = "openid email";
  // Each name adds a blank, the API address, "/auth/" and the name, giving one blank-separated
  // list after "openid email".
  for (auto name : kApiScopes) {
    c.scope += ' ';
    c.scope += s.api_url;
    c.scope += "/auth/";
    c.scope += name;
  }
  c.failure_code = std::string(log::codes::abaninja_login_failed);
  c.not_signed_in_code = std::string(log::codes::abaninja_login_required);
  c.token_endpoint = s.idp_url + "/realms/common/protocol/openid-connect/token";
  c.body_content_type = "application/x-www-form-urlencoded";
  return c;
}

}  // namespace

const OAuthConfig& abaninja_config() {
  // Never destroyed: download workers may still read it while the process exits.
  static const OAuthConfig& config = *new OAuthConfig(build());
  return config;
}

}  // namespace quillbox::oauth
