// The OAuth replies: the token endpoint's JSON answer and the redirect that carries the code
// in its fragment. The first byte picks the reader. No session is ever started, so a
// redirect is read and refused before anything would be sent.
#include <cstdint>
#include <memory>
#include <string>

#include "common.hpp"
#include "oauth/client.hpp"
#include "oauth/config.hpp"

using namespace quillbox;

namespace {

std::shared_ptr<oauth::OAuthClient> client;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  fuzz::fixed_settings();
  client = oauth::OAuthClient::init(net::Client(net::ClientOptions{}), oauth::abaninja_config());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      if (auto token = oauth::read_token_response(text)) {
        (void)client->apply_response(*token);
        // The refresh token goes back out in the next request's form body.
        (void)net::form_encode(
            oauth::endpoint_pairs(oauth::EndpointRefreshRequest{"c", "refresh_token", token->refresh_token}));
      }
      break;
    case 1:
      (void)client->consume_redirect(text);
      break;
    default:
      (void)oauth::read_redirect_query(text);
      break;
  }
  return 0;
}
