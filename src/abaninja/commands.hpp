/*
 * The commands of the Abaninja sign-in and tenant list, all taking the same guarded state.
 */
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "domain/records.hpp"
#include "log/error.hpp"
#include "shell/core/fair_mutex.hpp"

namespace quillbox::abaninja {

// A forward declaration is enough here, since the state is only passed by reference.
class AbaninjaState;  // abaninja/state.hpp
using AbaninjaStateMutex = shell::Guarded<AbaninjaState>;

std::expected<bool, log::Error> abaninja_is_signed_in(AbaninjaStateMutex& state);
// "otp" or "done"
std::expected<std::string, log::Error> abaninja_sign_in(AbaninjaStateMutex& state, const std::string& username,
                                                        const std::string& password);
// Valid after abaninja_sign_in has answered "otp"; otherwise it fails.
std::expected<void, log::Error> abaninja_otp(AbaninjaStateMutex& state, const std::string& otp);
// Fails with the login-required code while no user is signed in.
std::expected<std::vector<domain::Tenant>, log::Error> abaninja_tenants(AbaninjaStateMutex& state,
                                                                        const std::optional<std::string>& with_logos);

}  // namespace quillbox::abaninja
