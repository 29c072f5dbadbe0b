/*
 * Forwards silent sign-in, sign-in and sign-out to the client held by the state, passing its
 * results back unchanged.
 */
#include "swidoc/commands.hpp"

#include "swidoc/state.hpp"

namespace quillbox::swidoc {

bool swidoc_silent_sign_in(SwidocState& state) { return state.client().restore(); }

std::expected<void, log::Error> swidoc_sign_in(SwidocState& state, const std::string& token) {
  return state.client().sign_in(token);
}

void swidoc_sign_out(SwidocState& state) { state.client().sign_out(); }

}  // namespace quillbox::swidoc
