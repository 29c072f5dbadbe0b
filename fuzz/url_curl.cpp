// The URL reader, writer, join and a form action's join against libcurl's own URL parser, read with the flags
// libcurl uses for a transfer's address. Properties: where both read a text (an address, or
// a reference joined to a page's address), they name the same scheme, host and port, so the
// origin the sign-in checks is the one libcurl connects to; and the written form of an
// address libcurl reads is one libcurl reads the same way.
#include "net/url.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "common.hpp"

using namespace quillbox;

namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, UrlFree>;

// What a transfer does with CURLOPT_URL (no CURLOPT_PATH_AS_IS, user names allowed).
constexpr unsigned kTransferFlags = CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME;

struct Origin {
  std::string scheme, host;
  int port = 0;
};

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(u, which, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

std::optional<Origin> origin_of(CURLU* u) {
  auto scheme = part(u, CURLUPART_SCHEME), host = part(u, CURLUPART_HOST);
  auto port = part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{lower(*scheme), lower(*host), std::stoi(*port)};
}

// libcurl's reading of a text, or of a reference against a base it read first.
std::optional<Origin> curl_reads(const std::string& text, const std::string* base = nullptr) {
  CurlUrl u(curl_url());
  if (!u) std::abort();
  if (base != nullptr && curl_url_set(u.get(), CURLUPART_URL, base->c_str(), kTransferFlags) != CURLUE_OK)
    fuzz::property_broken("libcurl does not read a fixed base URL", *base);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), kTransferFlags) != CURLUE_OK) return std::nullopt;
  return origin_of(u.get());
}

Origin ours(const net::Url& url) {
  int port = url.port.value_or(url.scheme == "https" ? 443 : url.scheme == "http" ? 80 : -1);
  std::string host = url.host;
  // libcurl gives an IPv6 address with its brackets.
  if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
  return Origin{url.scheme, lower(host), port};
}

// Bytes the URL syntax does not allow as they stand. Our writer keeps them; libcurl refuses
// a URL holding one (the sign-in encodes a form's action as a browser does before sending it).
bool needs_escapes(std::string_view written) {
  for (unsigned char c : written)
    if (c <= 0x20 || c >= 0x7f || std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos)
      return true;
  return false;
}

bool only_uri_characters(std::string_view text) {
  for (unsigned char c : text)
    if (!std::isalnum(c) &&
        std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) == std::string_view::npos)
      return false;
  return true;
}

bool is_http(const net::Url& url) { return url.scheme == "http" || url.scheme == "https"; }

// An IPv6 address has many writings ("[::0]", "[::]"); libcurl gives its shortest. A host that reads as an IPv4 number
// ("2", "0x7f.1") libcurl gives as its dotted address; ours keeps it as written, which never equals the identity
// provider's host either.
bool same_host(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (in_addr x{}, y{}; inet_aton(a.c_str(), &x) == 1 && inet_aton(b.c_str(), &y) == 1) return x.s_addr == y.s_addr;
  if (!a.starts_with('[') || !b.starts_with('[') || !a.ends_with(']') || !b.ends_with(']')) return false;
  in6_addr x{}, y{};
  return inet_pton(AF_INET6, a.substr(1, a.size() - 2).c_str(), &x) == 1 &&
         inet_pton(AF_INET6, b.substr(1, b.size() - 2).c_str(), &y) == 1 && std::memcmp(&x, &y, sizeof x) == 0;
}

void same_origin(const Origin& a, const Origin& b, const std::string& what) {
  if (a.scheme != b.scheme || !same_host(a.host, b.host) || a.port != b.port)
    fuzz::property_broken("our URL and libcurl's name another origin",
                          what + ": ours " + a.scheme + "://" + a.host + ":" + std::to_string(a.port) + ", libcurl's " +
                              b.scheme + "://" + b.host + ":" + std::to_string(b.port));
}

// An address we read: what libcurl makes of the text, and of our written form, which is what
// a request sends.
void compare(const net::Url& url, const std::optional<Origin>& curl_of_text, const std::string& what) {
  if (!is_http(url)) return;
  // Known difference: libcurl percent-decodes a host, ours keeps the escapes; such a host can
  // never equal the identity provider's, so the sign-in refuses it either way.
  if (url.host.find('%') != std::string::npos) return;
  const Origin mine = ours(url);
  // A transfer allows http and https only: another scheme libcurl reads would fail anyway.
  if (curl_of_text && (curl_of_text->scheme == "http" || curl_of_text->scheme == "https"))
    same_origin(mine, *curl_of_text, what);
  const std::string written = url.str();
  auto curl_of_written = curl_reads(written);
  if (curl_of_written)
    same_origin(mine, *curl_of_written, "written " + written);
  else if (curl_of_text && !needs_escapes(written))
    fuzz::property_broken("libcurl reads the text but not our written form of it", written);
}

const std::string kBases[] = {
    "https://idp.example/realms/common/login-actions/authenticate?session_code=c1&tab_id=t1",
    "http://127.0.0.1:8080/a/b/c",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(fuzz::as_text(data, size));
  // libcurl reads a C string: a NUL ends its text where ours goes on (and refuses).
  if (text.find('\0') != std::string::npos) return 0;
  if (auto url = net::Url::parse(text)) compare(*url, curl_reads(text), text);
  for (const std::string& base : kBases) {
    auto b = net::Url::parse(base);
    if (!b) fuzz::property_broken("a fixed base URL does not read", base);
    // libcurl's own join is compared where RFC 3986 alone decides it: a reference of URI
    // characters only. Blanks around it, backslashes and the like ours reads as a browser does.
    if (auto joined = b->join(text))
      compare(*joined, only_uri_characters(text) ? curl_reads(text, &base) : std::nullopt, base + " + " + text);
    // A form's action the sign-in posts (its origin is the page's): libcurl takes the written
    // form as it stands and connects to that origin.
    if (auto action = b->browser_join(text); action && action->origin() == b->origin()) {
      const std::string written = action->str();
      auto read = curl_reads(written);
      if (!read) fuzz::property_broken("libcurl refuses a form action as the sign-in writes it", written);
      same_origin(ours(*action), *read, "action " + base + " + " + text);
    }
  }
  return 0;
}
