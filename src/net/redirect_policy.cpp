/*
 * Judges addresses by the text before their first colon, compared without case, and does no
 * further parsing.
 */
#include "net/redirect_policy.hpp"

#include "net/header_text.hpp"

namespace quillbox::net {
namespace {

std::string_view scheme_of(std::string_view url) {
  auto colon = url.find(':');
  // "/next" has no scheme. "/a:b" yields "/a", which matches neither http nor https and so counts
  // as relative in is_downgrade.
  if (colon == std::string_view::npos) return {};
  return url.substr(0, colon);
}

}  // namespace

bool allowed_scheme(std::string_view url) {
  auto scheme = scheme_of(url);
  return iequals(scheme, "http") || iequals(scheme, "https");
}

bool is_https(std::string_view url) { return iequals(scheme_of(url), "https"); }

const char* redirect_protocols(bool stay_on_https) { return stay_on_https ? "https" : "http,https"; }

bool is_downgrade(std::string_view location) {
  // A relative or scheme-relative reference keeps the scheme of the hop.
  return iequals(scheme_of(trim(location)), "http");
}

}  // namespace quillbox::net
