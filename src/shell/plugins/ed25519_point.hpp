#pragma once
#include <string_view>

// Checks of Ed25519 values before a signature is verified with them. OpenSSL verifies a
// signature of a small-order key (the neutral element) with R the neutral element and S 0
// for every message; a key or an R of small order, or one not written in its one canonical
// form, must therefore be refused before it is used.
namespace quillbox::shell::plugins {

// Whether 32 bytes are the canonical encoding (y below the field prime, no sign bit on x = 0)
// of a curve point whose order is not small (not one of the 8 points P with 8P the neutral).
bool is_strong_ed25519_point(std::string_view encoding);

// Whether 32 bytes are a scalar below the group order L, little-endian (a signature's S).
bool is_canonical_ed25519_scalar(std::string_view encoding);

}  // namespace quillbox::shell::plugins
