#include "abaninja/commands.hpp"

#include <utility>

#include "abaninja/state.hpp"
#include "log/codes.hpp"

namespace quillbox::abaninja {

// Each command holds the state lock only to read or replace the value, never across a
// request or a pause, so abaninja_is_signed_in answers at once whatever a sign-in or a tenant
// list is waiting for. A sign-in that a later one has overtaken answers as it would have but
// leaves the later one's state (see AbaninjaState).

std::expected<bool, log::Error> abaninja_is_signed_in(AbaninjaStateMutex& state) {
  return state.lock()->is_signed_in();
}

std::expected<std::string, log::Error> abaninja_sign_in(AbaninjaStateMutex& state, const std::string& username,
                                                        const std::string& password) {
  const std::uint64_t ticket = state.lock()->draw_ticket();
  std::shared_ptr<login::LoginHandler> handler = login::LoginHandler::init();
  auto needs_code = handler->sign_in(username, password);
  // A failed attempt leaves whatever was there before.
  if (!needs_code) return std::unexpected(std::move(needs_code.error()));
  if (*needs_code) {
    state.lock()->store(ticket, AbaninjaState::SigningIn{std::move(handler)});
    return std::string("otp");
  }
  state.lock()->store(ticket, AbaninjaState::SignedIn{api::ApiHandler::init(handler->oauth())});
  return std::string("done");
}

std::expected<void, log::Error> abaninja_otp(AbaninjaStateMutex& state, const std::string& otp) {
  auto gone = [] {
    return log::report_error(log::codes::abaninja_login_failed, "Abaninja redirect session is not here anymore");
  };
  std::shared_ptr<login::LoginHandler> handler = state.lock()->login_handler();
  if (handler == nullptr) return std::unexpected(gone());
  auto done = handler->append_otp(otp);
  if (!done) return std::unexpected(std::move(done.error()));
  auto s = state.lock();
  // A newer sign-in has replaced this one while its code was checked: the newer one stays.
  if (s->login_handler() != handler) return std::unexpected(gone());
  s->set(AbaninjaState::SignedIn{api::ApiHandler::init(handler->oauth())});
  return {};
}

std::expected<std::vector<domain::Tenant>, log::Error> abaninja_tenants(AbaninjaStateMutex& state,
                                                                        const std::optional<std::string>& with_logos) {
  auto api = state.lock()->api_handler();
  if (!api)
    return std::unexpected(log::report_error(log::codes::abaninja_login_required, "Abaninja user is not signed in"));
  return api->get_tenants(with_logos);
}

}  // namespace quillbox::abaninja
