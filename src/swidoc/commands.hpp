/*
 * Declares the archive's sign-in and sign-out entry points; the state is only forward-declared,
 * since references need no definition.
 */
#pragma once
#include <expected>
#include <string>

#include "log/error.hpp"

namespace quillbox::swidoc {

class SwidocState;  // swidoc/state.hpp

bool swidoc_silent_sign_in(SwidocState& state);
std::expected<void, log::Error> swidoc_sign_in(SwidocState& state, const std::string& token);
void swidoc_sign_out(SwidocState& state);

}  // namespace quillbox::swidoc
