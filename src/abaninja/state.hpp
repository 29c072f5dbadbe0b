#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "abaninja/api/handler.hpp"
#include "abaninja/commands.hpp"
#include "abaninja/login/login_handler.hpp"

namespace quillbox::abaninja {

// Where the user stands with the accounting service. Lives in memory only; only
// abaninja_sign_in and abaninja_otp change it. A signed-in account whose session the identity
// provider has ended (a refused refresh) counts as not signed in.
//
// Commands hold the state's lock only to read or replace the value, never across a request,
// so a sign-in may finish after a later one has started. Each sign-in draws a ticket when it
// starts and stores its result only while no sign-in that started later has stored one: the
// newest attempt wins whatever order the answers come in.
class AbaninjaState {
 public:
  struct NotSignedIn {};
  struct SigningIn {
    // Waits for the one-time code; shared so a code in flight keeps it while a newer sign-in
    // replaces it here.
    std::shared_ptr<login::LoginHandler> handler;
  };
  struct SignedIn {
    api::ApiHandler api;
  };
  using Value = std::variant<NotSignedIn, SigningIn, SignedIn>;

  AbaninjaState() = default;

  bool is_signed_in() const { return api() != nullptr; }
  bool is_signing_in() const { return std::holds_alternative<SigningIn>(value_); }
  // A copy of the signed-in handler (a download keeps its own), none otherwise.
  std::optional<api::ApiHandler> api_handler() const {
    if (auto* a = api()) return *a;
    return std::nullopt;
  }
  // The signed-in handler itself, null unless SignedIn with a live session (valid while the
  // state lock is held).
  const api::ApiHandler* api() const {
    auto* s = std::get_if<SignedIn>(&value_);
    return s != nullptr && s->api.oauth()->has_tokens() ? &s->api : nullptr;
  }
  std::shared_ptr<login::LoginHandler> login_handler() const {
    if (auto* s = std::get_if<SigningIn>(&value_)) return s->handler;
    return nullptr;
  }

  void set(Value v) { value_ = std::move(v); }
  const Value& value() const { return value_; }

  // The ticket of a sign-in that starts now.
  std::uint64_t draw_ticket() { return ++tickets_; }
  // Stores the result of the sign-in holding `ticket`; false when a later one stored first.
  bool store(std::uint64_t ticket, Value v) {
    if (ticket < stored_ticket_) return false;
    stored_ticket_ = ticket;
    value_ = std::move(v);
    return true;
  }

 private:
  Value value_ = NotSignedIn{};
  std::uint64_t tickets_ = 0;
  std::uint64_t stored_ticket_ = 0;
};

}  // namespace quillbox::abaninja
