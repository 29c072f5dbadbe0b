#pragma once
#include <string>
#include <vector>

namespace quillbox::shell {

// Compiled-in settings; each can be overridden by its QUILLBOX_* environment variable
// (read once, on first use). Base addresses carry no trailing slash.
struct Settings {
  std::string identifier;      // QUILLBOX_IDENTIFIER
  std::string idp_url;         // QUILLBOX_IDP_URL     identity provider
  std::string webapp_url;      // QUILLBOX_WEBAPP_URL  accounting web app (OAuth redirect "/oauthcb")
  std::string api_url;         // QUILLBOX_API_URL     accounting API
  std::string swidoc_url;      // QUILLBOX_SWIDOC_URL  archive service
  std::string posthog_url;     // QUILLBOX_POSTHOG_URL analytics ingestion
  std::string posthog_key;     // QUILLBOX_POSTHOG_KEY
  std::string website_url;     // QUILLBOX_WEBSITE_URL product web site (update endpoint, help page)
  std::vector<std::string> img_origins;  // QUILLBOX_IMG_ORIGINS (blank separated)
  std::string updater_pubkey;  // QUILLBOX_UPDATER_PUBKEY (base64 of the minisign public-key file)
  std::string version;         // "2.0.23"
  std::string product_name;    // "Quillbox"
};

const Settings& settings();

}  // namespace quillbox::shell
