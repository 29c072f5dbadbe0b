#pragma once
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "abaninja/api/handler.hpp"
#include "abaninja/commands.hpp"
#include "abaninja/login/login_handler.hpp"

namespace quillbox::abaninja {

// Where the user stands with the accounting service. Lives in memory only; only
// abaninja_sign_in and abaninja_otp change it.
class AbaninjaState {
 public:
  struct NotSignedIn {};
  struct SigningIn {
    // Waits for the one-time code; not movable itself (it guards its remembered action).
    std::unique_ptr<login::LoginHandler> handler;
  };
  struct SignedIn {
    api::ApiHandler api;
  };
  using Value = std::variant<NotSignedIn, SigningIn, SignedIn>;

  AbaninjaState() = default;

  bool is_signed_in() const { return std::holds_alternative<SignedIn>(value_); }
  bool is_signing_in() const { return std::holds_alternative<SigningIn>(value_); }
  // A copy of the signed-in handler (a download keeps its own), none otherwise.
  std::optional<api::ApiHandler> api_handler() const {
    if (auto* s = std::get_if<SignedIn>(&value_)) return s->api;
    return std::nullopt;
  }
  // The signed-in handler itself, null unless SignedIn (valid while the state lock is held).
  const api::ApiHandler* api() const {
    if (auto* s = std::get_if<SignedIn>(&value_)) return &s->api;
    return nullptr;
  }
  login::LoginHandler* login_handler() {
    if (auto* s = std::get_if<SigningIn>(&value_)) return s->handler.get();
    return nullptr;
  }

  void set(Value v) { value_ = std::move(v); }
  const Value& value() const { return value_; }

 private:
  Value value_ = NotSignedIn{};
};

}  // namespace quillbox::abaninja
