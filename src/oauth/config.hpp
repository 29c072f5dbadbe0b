#pragma once
#include <string>

namespace quillbox::oauth {

// Everything that depends on the provider. Built once and referenced by every client.
struct OAuthConfig {
  std::string redirect_uri;
  std::string client_id;
  std::string scope;
  std::string failure_code;
  std::string not_signed_in_code;
  std::string token_endpoint;
  // "application/x-www-form-urlencoded" or "application/json"
  std::string body_content_type;
};

// The accounting service's configuration, from the identity provider, web app and API
// base addresses of the settings (read on first use).
const OAuthConfig& abaninja_config();

}  // namespace quillbox::oauth
