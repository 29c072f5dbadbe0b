/*
 * Builds the process-wide settings from build constants, letting environment variables replace
 * most of them. The first call of settings() runs load(), and later calls return the same object,
 * so changing the environment afterwards has no effect.
 */
#include "shell/core/settings.hpp"

#include <cstdlib>
#include <sstream>

#include "build_settings.hpp"

namespace quillbox::shell {
namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // A variable set to an empty string counts as unset, so the environment cannot blank out a
  // default.
  std::string s = (v != nullptr && *v != '\0') ? v : fallback;
  return s;
}

// Strips all trailing slashes, from the fallback too, so that paths can be appended with their own
// slash: "host/api//" becomes "host/api".
std::string base_url(const char* name, const char* fallback) {
  std::string s = env_or(name, fallback);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::vector<std::string> split_blank(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

Settings load() {
  Settings s;
  s.identifier = env_or("QUILLBOX_IDENTIFIER", build::identifier);
  s.idp_url = base_url("QUILLBOX_IDP_URL", build::idp_url);
  s.webapp_url = base_url("QUILLBOX_WEBAPP_URL", build::webapp_url);
  s.api_url = base_url("QUILLBOX_API_URL", build::api_url);
  s.swidoc_url = base_url("QUILLBOX_SWIDOC_URL", build::swidoc_url);
  s.posthog_url = base_url("QUILLBOX_POSTHOG_URL", build::posthog_url);
  s.posthog_key = env_or("QUILLBOX_POSTHOG_KEY", build::posthog_key);
  s.website_url = base_url("QUILLBOX_WEBSITE_URL", build::website_url);
  s.img_origins = split_blank(env_or("QUILLBOX_IMG_ORIGINS", build::img_origins));
  s.updater_pubkey = env_or("QUILLBOX_UPDATER_PUBKEY", build::updater_pubkey);
  // The version and the product name come from the build alone.
  s.version = build::version;
  s.product_name = build::product_name;
  return s;
}

}  // namespace

const Settings& settings() {
  // Never destroyed: threads that outlive main may still read the settings.
  static const Settings& s = *new Settings(load());
  return s;
}

}  // namespace quillbox::shell
