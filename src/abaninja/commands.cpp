/*
 * The sign-in and tenant commands, each working on the one shared state. A sign-in moves the state
 * either straight to SignedIn or, when a code is needed, to SigningIn, from which abaninja_otp
 * completes it. The tenant list needs the API handler that a finished sign-in leaves behind.
 */
#include "abaninja/commands.hpp"

#include <utility>

#include "abaninja/state.hpp"
#include "log/codes.hpp"

namespace quillbox::abaninja {

// Each command holds the state lock until it answers, through every request and pause,
// so sign-in, code, tenant list and download start never overlap.

std::expected<bool, log::Error> abaninja_is_signed_in(AbaninjaStateMutex& state) {
  auto s = state.lock();
  return s->is_signed_in();
}

// Each attempt starts with a new LoginHandler, so cookies and a waiting form from an earlier
// attempt are not reused.
std::expected<std::string, log::Error> abaninja_sign_in(AbaninjaStateMutex& state, const std::string& username,
                                                        const std::string& password) {
  auto s = state.lock();
  auto handler = login::LoginHandler::init();
  auto needs_code = handler->sign_in(username, password);
  // A failed attempt leaves whatever was there before.
  if (!needs_code) return std::unexpected(std::move(needs_code.error()));
  if (*needs_code) {
    // The handler itself goes into the state, because its cookies and the stored form action are
    // needed to post the code.
    s->set(AbaninjaState::SigningIn{std::move(handler)});
    return std::string("otp");
  }
  s->set(AbaninjaState::SignedIn{api::ApiHandler::init(handler->oauth())});
  return std::string("done");
}

std::expected<void, log::Error> abaninja_otp(AbaninjaStateMutex& state, const std::string& otp) {
  auto s = state.lock();
  login::LoginHandler* handler = s->login_handler();
  if (handler == nullptr)
    return std::unexpected(
        log::report_error(log::codes::abaninja_login_failed, "Abaninja redirect session is not here anymore"));
  // A failure leaves the state as it is, so the same handler can take another code.
  auto done = handler->append_otp(otp);
  if (!done) return std::unexpected(std::move(done.error()));
  // Copy the shared pointer out before set, which replaces the state that the handler was obtained
  // from; handler must not be used afterwards.
  auto oauth = handler->oauth();
  s->set(AbaninjaState::SignedIn{api::ApiHandler::init(std::move(oauth))});
  return {};
}

std::expected<std::vector<domain::Tenant>, log::Error> abaninja_tenants(AbaninjaStateMutex& state,
                                                                        const std::optional<std::string>& with_logos) {
  auto s = state.lock();
  auto api = s->api_handler();
  if (!api)
    return std::unexpected(log::report_error(log::codes::abaninja_login_required, "Abaninja user is not signed in"));
  return api->get_tenants(with_logos);
}

}  // namespace quillbox::abaninja
