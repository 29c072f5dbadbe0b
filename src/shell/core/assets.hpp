#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quillbox::shell::assets {

// One answer of the asset scheme. HTML carries the content security policy.
struct ServedAsset {
  std::string content_type;
  std::string body;  // decompressed bytes
  std::optional<std::string> content_security_policy;
};

// Looks a request path (as it arrives, percent-encoded, maybe with a trailing slash) up in
// the embedded front end, with the fallbacks; nullopt when nothing matches (404).
std::optional<ServedAsset> serve(std::string_view request_path);

}  // namespace quillbox::shell::assets
