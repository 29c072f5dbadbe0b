#pragma once
#include <string_view>

namespace quillbox::net {

// Only web addresses are fetched or followed: a file: or other scheme must not make us read
// local files.
bool allowed_scheme(std::string_view url);
bool is_https(std::string_view url);

// The schemes a redirect may lead to. A request begun over https, or one that continues an
// exchange held over https, never goes on over plain http: what it carries (a signed address,
// a cookie, a token) would travel in clear.
const char* redirect_protocols(bool stay_on_https);

// Whether a Location (absolute or relative) of a hop that is over https leads to plain http.
bool is_downgrade(std::string_view location);

inline constexpr std::string_view kDowngradeRefused =
    "refused to continue a request begun over https over plain http (downgrade)";

}  // namespace quillbox::net
