#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace quillbox::shell::plugins {

// Verifies `data` against a minisign signature file with a minisign public key (both as the
// base64 of their files, as the update endpoint and the settings carry them). Both the
// prehashed ("ED", BLAKE2b-512) and the legacy ("Ed") form are accepted; the trusted comment's
// global signature must verify too. The error is a plain text.
std::expected<void, std::string> verify_minisign(std::string_view pubkey_b64, std::string_view signature_b64,
                                                 std::string_view data);

}  // namespace quillbox::shell::plugins
