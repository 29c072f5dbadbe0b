// URLs and form bodies. Properties: a URL that reads, written out, reads back as the same
// URL (also one made by resolving a reference); a URL that reads holds no NUL or control
// character (libcurl would read it otherwise than we checked it); a form body that decodes,
// encoded again, decodes to the same pairs.
#include "net/url.hpp"

#include <cstdint>
#include <string>

#include "common.hpp"

using namespace quillbox;

namespace {

bool same(const net::Url& a, const net::Url& b) {
  return a.scheme == b.scheme && a.userinfo == b.userinfo && a.host == b.host && a.port == b.port && a.path == b.path &&
         a.query == b.query && a.fragment == b.fragment;
}

void check_no_controls(std::string_view written) {
  for (unsigned char c : written)
    if (c < 0x20 || c == 0x7F) fuzz::property_broken("a URL with a NUL or control character was accepted");
}

void check_reads_back(const net::Url& url) {
  (void)url.origin();
  const std::string written = url.str();
  check_no_controls(written);
  auto again = net::Url::parse(written);
  if (!again) fuzz::property_broken("a URL written out no longer reads", written);
  if (!same(url, *again))
    fuzz::property_broken("a URL written out reads back as another URL", written + " reads as " + again->str());
}

// A page of the identity provider (the sign-in resolves form actions against it) and a
// loopback address with a port.
const char* const kBases[] = {
    "https://idp.example/realms/common/login-actions/authenticate?session_code=c1&tab_id=t1",
    "http://127.0.0.1:8080/a/b/c",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  if (auto url = net::Url::parse(text)) check_reads_back(*url);
  for (const char* base : kBases) {
    auto b = net::Url::parse(base);
    if (!b) fuzz::property_broken("a fixed base URL does not read");
    if (auto joined = b->join(text)) check_reads_back(*joined);
  }

  (void)net::percent_decode(text);
  if (auto pairs = net::form_decode(text)) {
    auto again = net::form_decode(net::form_encode(*pairs));
    if (!again || *again != *pairs) fuzz::property_broken("a form body encoded again decodes to other pairs");
  }
  return 0;
}
