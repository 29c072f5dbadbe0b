#include "abaninja/login/login_handler.hpp"

#include <fmt/format.h>

#include <chrono>
#include <thread>
#include <utility>

#include "abaninja/login/page.hpp"
#include "log/codes.hpp"
#include "net/url.hpp"
#include "shell/core/settings.hpp"

namespace quillbox::abaninja::login {
namespace {

// Waited before the credentials are posted and before a redirect is consumed.
constexpr auto kPause = std::chrono::milliseconds(100);
constexpr auto kFailed = log::codes::abaninja_login_failed;

// Redirects stay unfollowed because the 302 answer itself marks success and its Location header is
// what consume_redirect needs. The cookie store carries the provider's cookies from the login page
// to the posts that follow.
net::Client make_client() {
  net::ClientOptions options;
  options.user_agent = kUserAgent;
  options.cookie_store = true;
  options.default_headers = {{"Origin", "null"}};
  options.follow_redirects = false;
  return net::Client(options);
}

log::Error status_error(std::string_view code, int status) {
  return log::report_error(code, fmt::format("HTTP status {}", status));
}

// A form's action is used as the browser would: resolved against the page that carried it and
// written as a browser sends it (what the URL syntax does not allow percent-encoded, no
// fragment), so an action with a blank or an umlaut reaches the provider as from a browser.
// The password and the code only ever go to the identity provider itself, whatever a page
// says. What is posted is the written form of the URL that was checked, never the page's text:
// the HTTP layer reads a C string, so a NUL or control character in the text could make it
// connect elsewhere than the check saw.
std::expected<std::string, log::Error> resolve_action(const std::string& page_url, const std::string& action) {
  for (unsigned char c : action)
    if (c < 0x20 || c == 0x7F)
      return std::unexpected(log::report_error(kFailed, "form action holds a control character"));
  auto base = net::Url::parse(page_url);
  if (!base) base = net::Url::parse(action);
  if (!base) return std::unexpected(log::capture_error(kFailed, base.error()));
  auto absolute = base->browser_join(action);
  if (!absolute) return std::unexpected(log::capture_error(kFailed, absolute.error()));
  auto provider = net::Url::parse(shell::settings().idp_url);
  if (!provider || provider->origin() != absolute->origin())
    return std::unexpected(log::report_error(kFailed, "form action points outside the identity provider"));
  return absolute->str();
}

}  // namespace

// The path is appended as plain text, so idp_url has to be set without a trailing slash.
std::string authorization_endpoint() {
  return shell::settings().idp_url + "/realms/common/protocol/openid-connect/auth";
}

// client_ must stay declared before oauth_ in the class, since members are built in declaration
// order and oauth_ is made from client_.
LoginHandler::LoginHandler()
    : client_(make_client()), oauth_(oauth::OAuthClient::init(client_, oauth::abaninja_config())) {}

std::expected<net::Response, log::Error> LoginHandler::post_form(const std::string& action,
                                                                 const net::FormPairs& pairs) {
  net::Request req;
  req.method = "POST";
  req.url = action;
  req.timeout = net::small_request_deadline();
  req.body = net::form_encode(pairs);
  req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  return log::capture(client_.send(req), kFailed);
}

std::expected<bool, log::Error> LoginHandler::sign_in(const std::string& username, const std::string& password) {
  const oauth::OAuthSession session = oauth_->start_session();
  const std::string url =
      authorization_endpoint() + "?" + net::form_encode(oauth::authorization_query(oauth_->config(), session));
  net::Request page_request;
  page_request.url = url;
  page_request.timeout = net::small_request_deadline();
  auto page_response = log::capture(client_.send(page_request), kFailed);
  if (!page_response) return std::unexpected(std::move(page_response.error()));
  if (page_response->status != 200) return std::unexpected(status_error(kFailed, page_response->status));
  // Only the action counts here: a first page that already asks for a code still gets the
  // credentials.
  auto page = Page::parse(page_response->body);
  if (!page) return std::unexpected(std::move(page.error()));

  auto action = resolve_action(page_response->url.empty() ? url : page_response->url, page->action);
  if (!action) return std::unexpected(std::move(action.error()));

  std::this_thread::sleep_for(kPause);
  auto answer = post_form(*action, {{"username", username}, {"password", password}});
  if (!answer) return std::unexpected(std::move(answer.error()));
  return handle_credentials_submit(*answer);
}

// Status 200 means the provider showed another page: one asking for a code continues the login,
// any other counts as rejected credentials. Status 302 means the credentials were enough.
std::expected<bool, log::Error> LoginHandler::handle_credentials_submit(const net::Response& response) {
  if (response.status == 200) {
    auto page = Page::parse(response.body);
    if (!page) return std::unexpected(std::move(page.error()));
    if (page->kind != Page::Kind::Otp)
      return std::unexpected(log::report_error(log::codes::abaninja_login_invalid, "Credentials submit returned 200"));
    auto action = resolve_action(response.url, page->action);
    if (!action) return std::unexpected(std::move(action.error()));
    // Kept for append_otp, which runs in a later command.
    auto slot = pending_action_.lock();
    *slot = std::move(*action);
    return true;
  }
  if (response.status == 302) {
    std::this_thread::sleep_for(kPause);
    auto done = consume_redirect(response);
    if (!done) return std::unexpected(std::move(done.error()));
    return false;
  }
  return std::unexpected(status_error(kFailed, response.status));
}

// Needs an action stored by an earlier step and fails without sending anything if there is none.
std::expected<void, log::Error> LoginHandler::append_otp(const std::string& otp) {
  std::optional<std::string> action;
  {
    // Taking the action empties the slot, so each stored action is posted once. The inner scope
    // releases the lock before the request and before handle_otp_submit locks the same slot again.
    auto slot = pending_action_.lock();
    action = std::exchange(*slot, std::nullopt);
  }
  if (!action)
    return std::unexpected(log::report_error(kFailed, "Could not find form[action] value from previous invoke"));
  auto answer = post_form(*action, {{"otp", otp}, {"login", "Anmelden"}});
  if (!answer) return std::unexpected(std::move(answer.error()));
  return handle_otp_submit(*answer);
}

// Status 200 means the code was refused and a form was shown again. The call still fails, but the
// new form's action is stored first, so the user can try another code without signing in again.
std::expected<void, log::Error> LoginHandler::handle_otp_submit(const net::Response& response) {
  if (response.status == 200) {
    auto page = Page::parse(response.body);
    if (!page) return std::unexpected(std::move(page.error()));
    auto action = resolve_action(response.url, page->action);
    if (!action) return std::unexpected(std::move(action.error()));
    {
      auto slot = pending_action_.lock();
      *slot = std::move(*action);
    }
    return std::unexpected(log::report_error(log::codes::abaninja_otp_invalid, "OTP Submit returned 200"));
  }
  if (response.status == 302) {
    std::this_thread::sleep_for(kPause);
    return consume_redirect(response);
  }
  return std::unexpected(status_error(kFailed, response.status));
}

// Last step of both login paths. A missing Location header is an error, since the address in it is
// what the OAuth client works from.
std::expected<void, log::Error> LoginHandler::consume_redirect(const net::Response& response) {
  auto location = response.header("Location");
  if (!location) return std::unexpected(log::report_error(kFailed, "redirect answer without a Location header"));
  // Accepts tab and the bytes 32 to 126; anything else fails before the OAuth client sees the
  // address.
  for (unsigned char c : *location)
    if (!(c == '\t' || (c >= 32 && c <= 126)))
      return std::unexpected(log::report_error(kFailed, "Location header is not visible ASCII"));
  // Only the outcome is passed on, not the token. Callers reach the signed-in client through
  // oauth().
  auto token = oauth_->consume_redirect(*location);
  if (!token) return std::unexpected(std::move(token.error()));
  return {};
}

}  // namespace quillbox::abaninja::login
