#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Random values of an authorisation request, all from OpenSSL's CSPRNG.
namespace quillbox::oauth {

// The 66 unreserved characters of RFC 7636.
inline constexpr std::string_view kUnreserved = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

// `length` characters drawn uniformly from kUnreserved.
std::string random_unreserved(std::size_t length);
// The S256 challenge: base64url(SHA-256(verifier)) without padding (43 characters).
std::string code_challenge_s256(std::string_view verifier);
// A version 4 UUID, hyphenated lower case (36 characters).
std::string random_uuid_v4();

}  // namespace quillbox::oauth
