#include "net/url.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace quillbox::net {
namespace {

// Answers -1 for a character that is not a hex digit; the decoders test for a negative value
// before combining two digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes unsigned char because std::isalnum is undefined for negative values, which bytes above
// 0x7f would be as a signed char.
bool unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Strict, unlike percent_decode: a broken escape fails the whole part. Output is not scanned
// again, so "%2B" becomes "+" and not a space.
std::expected<std::string, std::string> form_decode_part(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // Both digits must lie inside the text: "%41" passes with i = 0 and size 3, while "%4" fails
      // before s[i + 2] is read.
      if (i + 2 >= s.size()) return std::unexpected(std::string("incomplete percent escape"));
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return std::unexpected(std::string("invalid percent escape"));
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Compares exactly, so the scheme must already be lower case, as split leaves it. Having a value
// also serves build as the test for http or https.
std::optional<int> default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

// RFC 3986 5.2.4, with the output buffer as a stack of segments: each step looks at the front
// of the input once and pops at most one segment, so the whole is linear.
std::string remove_dot_segments(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  // Where each segment written to out starts; a segment is "/" plus its text, or its text alone
  // when it is the first and the input had no leading "/".
  std::vector<std::size_t> starts;
  // With nothing left to pop, a surplus ".." is dropped, so "/../a" gives "/a". Otherwise
  // "/a/b/../c" cuts out back to "/a" before "/c" is added.
  auto pop = [&] {
    if (starts.empty()) return;
    out.resize(starts.back());
    starts.pop_back();
  };
  static constexpr std::string_view slash = "/";
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      // Removes two of the three characters: the slash that stays begins the next segment.
      input.remove_prefix(2);
    } else if (input == "/.") {
      // Keeps a slash so that the result still names a directory: "/a/." becomes "/a/".
      input = slash;
    } else if (input.starts_with("/../")) {
      input.remove_prefix(3);
      pop();
    } else if (input == "/..") {
      input = slash;
      pop();
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // Searching past the leading slash lets an empty segment count as one: "//b" is stored as
      // "/" and then "/b".
      std::size_t from = input[0] == '/' ? 1 : 0;
      auto next = input.find('/', from);
      if (next == std::string_view::npos) next = input.size();
      // Must be recorded before the append, since pop cuts out back to this length.
      starts.push_back(out.size());
      out += input.substr(0, next);
      input.remove_prefix(next);
    }
  }
  return out;
}

// Spaces and bytes from 0x80 up pass, so UTF-8 text is not refused here.
bool has_control_char(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// Without an authority a path cannot start with "//" when written ("x://a" names a host); it
// is written behind "/." as the URL standard does, and that prefix is dropped when read.
constexpr std::string_view kPathGuard = "/.";

// The raw pieces of an address. An absent piece differs from an empty one: "x?" has an empty
// query, "x" has none, and join and Url::str treat the two differently.
struct Reference {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Never fails. The order matters: a fragment may contain "?", and a query may contain ":" or "/",
// so both are cut off before the scheme and authority are looked for.
Reference split(std::string_view s) {
  Reference r;
  auto hash = s.find('#');
  if (hash != std::string_view::npos) {
    r.fragment = std::string(s.substr(hash + 1));
    s = s.substr(0, hash);
  }
  auto q = s.find('?');
  if (q != std::string_view::npos) {
    r.query = std::string(s.substr(q + 1));
    s = s.substr(0, q);
  }
  // A scheme: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":" before any "/".
  auto colon = s.find(':');
  if (colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(s[0]))) {
    std::string_view sch = s.substr(0, colon);
    bool ok = std::all_of(sch.begin(), sch.end(),
                          [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
    // A slash is not an allowed scheme character, so in "a/b:c" the colon stays part of the path.
    if (ok) {
      r.scheme = lower(sch);
      s = s.substr(colon + 1);
    }
  }
  if (s.starts_with("//")) {
    s.remove_prefix(2);
    auto slash = s.find('/');
    r.authority = std::string(s.substr(0, slash));
    s = slash == std::string_view::npos ? std::string_view{} : s.substr(slash);
  }
  r.path = std::string(s);
  return r;
}

// Checks the authority and fills the Url. The path is taken as given, so callers remove dot
// segments first. The scheme must be lower case.
std::expected<Url, UrlParseError> build(const std::string& scheme, const std::optional<std::string>& authority,
                                        std::string path, std::optional<std::string> query,
                                        std::optional<std::string> fragment) {
  Url u;
  u.scheme = scheme;
  u.has_authority = authority.has_value();
  if (authority) {
    std::string_view a = *authority;
    // The last "@" ends the userinfo: "u@x@h" gives userinfo "u@x" and host "h".
    auto at = a.rfind('@');
    if (at != std::string_view::npos) {
      u.userinfo = std::string(a.substr(0, at));
      a = a.substr(at + 1);
    }
    std::string_view host = a;
    std::string_view port;
    if (a.starts_with("[")) {
      auto close = a.find(']');
      if (close == std::string_view::npos) return std::unexpected(UrlParseError{"invalid IPv6 address"});
      // The brackets stay in the host, so it can be written back in front of a port without its
      // colons being misread.
      host = a.substr(0, close + 1);
      std::string_view rest = a.substr(close + 1);
      if (!rest.empty()) {
        if (rest[0] != ':') return std::unexpected(UrlParseError{"invalid port number"});
        port = rest.substr(1);
      }
    } else {
      auto colon = a.rfind(':');
      if (colon != std::string_view::npos) {
        host = a.substr(0, colon);
        port = a.substr(colon + 1);
      }
      // "a:1:" would keep "a:1" as host, which reads back as host "a", port 1.
      if (host.find(':') != std::string_view::npos) return std::unexpected(UrlParseError{"invalid domain character"});
    }
    // An empty port, as in "host:", counts as none.
    if (!port.empty()) {
      // At most five digits, checked before std::stoi, so the conversion can neither throw nor
      // overflow; 99999 still needs the range check below.
      if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::unexpected(UrlParseError{"invalid port number"});
      int p = std::stoi(std::string(port));
      if (p > 65535) return std::unexpected(UrlParseError{"invalid port number"});
      if (default_port(scheme) != p) u.port = p;
    }
    if (host.find_first_of(" \t\r\n<>\\^`{|}") != std::string_view::npos)
      return std::unexpected(UrlParseError{"invalid domain character"});
    u.host = lower(host);
  }
  if ((scheme == "http" || scheme == "https") && u.host.empty()) return std::unexpected(UrlParseError{"empty host"});
  if (authority && path.empty() && default_port(scheme)) path = "/";
  u.path = std::move(path);
  u.query = std::move(query);
  u.fragment = std::move(fragment);
  return u;
}

// A reference with its own scheme.
std::expected<Url, UrlParseError> absolute(Reference r) {
  // Dot segments are removed only behind an authority; in an address such as "mailto:a/../b" the
  // path is kept as written. The caller must have checked that the scheme is present.
  std::string path = std::move(r.path);
  if (r.authority && !path.empty()) path = remove_dot_segments(path);
  if (!r.authority && path.starts_with(kPathGuard) && path.substr(kPathGuard.size()).starts_with("//"))
    path.erase(0, kPathGuard.size());
  return build(*r.scheme, r.authority, std::move(path), std::move(r.query), std::move(r.fragment));
}

// The URL standard's percent-encode sets, each with the C0 controls and every byte above 0x7E.
enum class EncodeSet { Query, Path, Userinfo };

bool must_encode(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  static constexpr std::string_view query = " \"#<>'";  // the query set of http(s) URLs
  static constexpr std::string_view path = "?^`{}";
  static constexpr std::string_view userinfo = "/:;=@[\\]|";
  if (query.find(static_cast<char>(c)) != std::string_view::npos) return true;
  if (set == EncodeSet::Query) return false;
  if (path.find(static_cast<char>(c)) != std::string_view::npos) return true;
  return set == EncodeSet::Userinfo && userinfo.find(static_cast<char>(c)) != std::string_view::npos;
}

void append_escape(std::string& out, unsigned char c) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(hex[c >> 4]);
  out.push_back(hex[c & 15]);
}

// "%" is never encoded: escapes already there stay as they are.
std::string percent_encode(std::string_view s, EncodeSet set) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (!must_encode(c, set)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    append_escape(out, c);
  }
  return out;
}

bool special(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// Path segments a browser reads as "." and "..", "%2e" counting as a dot.
std::string decode_dot_segments(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  while (true) {
    auto slash = path.find('/');
    std::string segment = lower(path.substr(0, slash));
    if (segment == "%2e")
      out += ".";
    else if (segment == "%2e%2e" || segment == ".%2e" || segment == "%2e.")
      out += "..";
    else
      out += path.substr(0, slash);
    if (slash == std::string_view::npos) return out;
    out += '/';
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

std::string form_encode_component(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 3);
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      append_escape(out, c);
    }
  }
  return out;
}

std::string form_encode(const FormPairs& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    // Each pair writes at least "=", so out is empty only before the first pair, even when keys
    // and values are empty.
    if (!out.empty()) out.push_back('&');
    out += form_encode_component(k);
    out.push_back('=');
    out += form_encode_component(v);
  }
  return out;
}

// Splits before decoding, so an escaped "%26" or "%3D" stays data. Order and duplicate keys are
// kept, and the first bad escape fails the whole text.
std::expected<FormPairs, std::string> form_decode(std::string_view s) {
  FormPairs out;
  while (!s.empty()) {
    auto amp = s.find('&');
    std::string_view pair = s.substr(0, amp);
    s = amp == std::string_view::npos ? std::string_view{} : s.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first "=" separates: "a=b=c" gives the value "b=c", and "a" alone gives an empty
    // value.
    auto eq = pair.find('=');
    auto key = form_decode_part(pair.substr(0, eq));
    if (!key) return std::unexpected(key.error());
    auto value = form_decode_part(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!value) return std::unexpected(value.error());
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

// Lenient: a malformed or cut-off escape is copied as it stands, so "100%" is unchanged, and "+"
// stays a plus. One pass only: "%2541" gives "%41".
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::expected<Url, UrlParseError> Url::parse(std::string_view text) {
  // Leading and trailing blanks are forgiven, inner control characters are not: they would be
  // cut (NUL) or read differently by whoever gets the URL next.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  // Runs after trimming, so a trailing newline is accepted while one in the middle is refused.
  if (has_control_char(text)) return std::unexpected(UrlParseError{"invalid character"});
  if (text.empty()) return std::unexpected(UrlParseError{"empty address"});
  Reference r = split(text);
  if (!r.scheme) return std::unexpected(UrlParseError{"relative URL without a base"});
  return absolute(std::move(r));
}

// Resolves a reference against this Url. The more the reference brings itself, the less is
// inherited; the fragment is never inherited. An empty reference gives the same address without
// its fragment.
std::expected<Url, UrlParseError> Url::join(std::string_view reference) const {
  while (!reference.empty() && std::isspace(static_cast<unsigned char>(reference.front()))) reference.remove_prefix(1);
  while (!reference.empty() && std::isspace(static_cast<unsigned char>(reference.back()))) reference.remove_suffix(1);
  if (has_control_char(reference)) return std::unexpected(UrlParseError{"invalid character"});
  Reference r = split(reference);
  if (r.scheme) return absolute(std::move(r));
  std::optional<std::string> auth;
  // The same test as in Url::str, so a host set without has_authority still counts. The authority
  // is put back into text because build parses it again.
  if (has_authority || !host.empty() || userinfo || port) {
    auth = host;
    if (userinfo) *auth = *userinfo + "@" + *auth;
    if (port) *auth += ":" + std::to_string(*port);
  }
  if (r.authority) {
    return build(scheme, r.authority, remove_dot_segments(r.path), std::move(r.query), std::move(r.fragment));
  }
  std::string new_path;
  std::optional<std::string> new_query;
  if (r.path.empty()) {
    new_path = path;
    // "?x" replaces the query and an empty reference keeps it; in both cases the base path stays.
    new_query = r.query ? r.query : query;
  } else {
    if (r.path.starts_with("/")) {
      new_path = remove_dot_segments(r.path);
    } else {
      std::string base = path.empty() ? std::string("/") : path;
      // The last segment of the base is replaced: "/a/b" with "c" gives "/a/c". Without any slash,
      // npos + 1 wraps to 0 and the reference stands alone.
      auto slash = base.rfind('/');
      new_path = remove_dot_segments(base.substr(0, slash + 1) + r.path);
    }
    new_query = r.query;
  }
  return build(scheme, auth, std::move(new_path), std::move(new_query), std::move(r.fragment));
}

std::expected<Url, UrlParseError> Url::browser_join(std::string_view reference) const {
  while (!reference.empty() && std::isspace(static_cast<unsigned char>(reference.front()))) reference.remove_prefix(1);
  while (!reference.empty() && std::isspace(static_cast<unsigned char>(reference.back()))) reference.remove_suffix(1);
  if (has_control_char(reference)) return std::unexpected(UrlParseError{"invalid character"});
  std::string ref(reference);
  const auto query_at = std::min(ref.find('?'), ref.find('#'));
  Reference parts = split(ref);
  const bool is_special = parts.scheme ? special(*parts.scheme) : special(scheme);
  if (is_special)
    std::replace(ref.begin(), ref.begin() + static_cast<std::ptrdiff_t>(std::min(query_at, ref.size())), '\\', '/');

  // What follows the scheme: "https:x" and "https:/x" on an https page are relative, and any
  // number of slashes starts the authority.
  std::string_view rest = ref;
  std::string normalised;
  bool authority = is_special && rest.starts_with("//");
  if (parts.scheme && is_special) {
    rest.remove_prefix(parts.scheme->size() + 1);
    authority = *parts.scheme != scheme || rest.starts_with("//");
    if (authority) normalised = *parts.scheme + ":";
  }
  if (authority) {
    while (rest.starts_with("/")) rest.remove_prefix(1);
    normalised += "//";
    const auto authority_end = std::min({rest.find('/'), rest.find('?'), rest.find('#')});
    normalised += rest.substr(0, authority_end);
    rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  }
  // Dot segments are read in the path only, before the query.
  const auto path_len = std::min(rest.find('?'), rest.find('#'));
  normalised += decode_dot_segments(rest.substr(0, path_len));
  if (path_len != std::string_view::npos) normalised += rest.substr(path_len);

  auto joined = join(normalised);
  if (!joined) return joined;
  if (joined->userinfo) joined->userinfo = percent_encode(*joined->userinfo, EncodeSet::Userinfo);
  joined->path = percent_encode(joined->path, EncodeSet::Path);
  if (joined->query) joined->query = percent_encode(*joined->query, EncodeSet::Query);
  joined->fragment.reset();
  return joined;
}

std::string Url::origin() const {
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::string Url::str() const {
  std::string out = scheme + ":";
  const bool authority = has_authority || !host.empty() || userinfo || port;
  if (authority) {
    out += "//";
    if (userinfo) out += *userinfo + "@";
    out += host;
    if (port) out += ":" + std::to_string(*port);
  } else if (path.starts_with("//")) {
    out += kPathGuard;
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// The messages set above are fixed phrases, so this text does not repeat the address that failed.
std::string debug_text(const UrlParseError& e) { return "URL parse error: " + e.message; }

}  // namespace quillbox::net
