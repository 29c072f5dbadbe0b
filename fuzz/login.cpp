// The identity provider's pages as the sign-in reads them: the page is parsed, its form's
// action resolved against the page's address and checked against the provider. Only answers
// with status 200 are fed, so nothing is ever sent.
#include <cstdint>
#include <memory>
#include <string>

#include "abaninja/login/login_handler.hpp"
#include "abaninja/login/page.hpp"
#include "common.hpp"

using namespace quillbox;

namespace {

std::unique_ptr<abaninja::login::LoginHandler> handler;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  fuzz::fixed_settings();
  handler = abaninja::login::LoginHandler::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  net::Response page;
  page.status = 200;
  page.body = std::string(fuzz::as_text(data, size));
  page.url = std::string(fuzz::kIdpUrl) + "/realms/common/login-actions/authenticate?session_code=c1&tab_id=t1";
  // Parses the page and resolves its action whatever kind of page it is.
  (void)handler->handle_otp_submit(page);
  return 0;
}
