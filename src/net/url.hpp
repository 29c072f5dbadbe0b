#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillbox::net {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Percent-encoding of one query or form component (application/x-www-form-urlencoded:
// blank as "+"; unreserved characters kept).
std::string form_encode_component(std::string_view s);
std::string form_encode(const FormPairs& pairs);  // "a=1&b=2"
// Decodes "a=1&b=%20" ("+" is a blank); a bad escape is an error.
std::expected<FormPairs, std::string> form_decode(std::string_view s);
std::string percent_decode(std::string_view s);  // lenient: bad escapes kept as they are

struct UrlParseError {
  std::string message;
};

// An absolute URL split into its parts (RFC 3986 shape; enough for http(s) addresses).
// parse refuses control characters (NUL included) and a ":" in a host outside brackets;
// str() of a parsed or joined URL parses back to the same URL.
struct Url {
  std::string scheme;                   // lower case
  bool has_authority = false;           // "//" followed; also true when host, userinfo or port is set
  std::optional<std::string> userinfo;  // "user:password" before "@", rarely used
  std::string host;                     // lower case
  // Absent when the URL names none or the scheme's default port (80, 443).
  std::optional<int> port;
  std::string path;                     // "/" when empty on an http(s) URL
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  static std::expected<Url, UrlParseError> parse(std::string_view text);
  // Resolve a reference (absolute, "/path", "path", "?q") against this URL; linear in its length.
  std::expected<Url, UrlParseError> join(std::string_view reference) const;
  // The address a browser requests for a link or form action on this page (the URL standard,
  // for http(s) pages): a backslash read as "/" before the query, "http(s):" of the page's own scheme
  // followed by less than two slashes read as relative, slashes after the scheme collapsed,
  // dot segments (also written "%2e") removed, user info, path and query percent-encoded with
  // the standard's sets (bytes above 0x7E as their escapes, so text in UTF-8 goes out as its
  // UTF-8 escapes; escapes already there kept), no fragment. Control characters are refused.
  std::expected<Url, UrlParseError> browser_join(std::string_view reference) const;
  std::string origin() const;  // scheme://host[:port]
  std::string str() const;
};

std::string debug_text(const UrlParseError& e);

}  // namespace quillbox::net
