/*
 * Turns OpenSSL output into the text values of the header: fill_random feeds both random
 * generators and throws on failure, so neither can return a partly random value. The challenge
 * draws no randomness and depends on its input alone.
 */
#include "oauth/random.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <stdexcept>

namespace quillbox::oauth {
namespace {

void fill_random(unsigned char* out, std::size_t n) {
  // Without entropy nothing safe can be made; this is not a condition to recover from.
  if (RAND_bytes(out, static_cast<int>(n)) != 1) throw std::runtime_error("the random generator failed");
}

}  // namespace

std::string random_unreserved(std::size_t length) {
  static_assert(kUnreserved.size() == 66);
  // Rejection sampling: 256 is not a multiple of 66, so bytes of 198 and above are
  // dropped to keep every character equally likely.
  constexpr unsigned limit = 256 - 256 % kUnreserved.size();
  // The limit is 198, so each character owns three byte values: 0, 66 and 132 give 'A', and 197
  // gives '~' (197 % 66 = 65). A length of 0 draws no bytes.
  std::string out;
  out.reserve(length);
  std::array<unsigned char, 128> buf{};
  while (out.size() < length) {
    fill_random(buf.data(), buf.size());
    for (unsigned char b : buf) {
      if (b >= limit) continue;
      out.push_back(kUnreserved[b % kUnreserved.size()]);
      if (out.size() == length) break;
    }
  }
  return out;
}

std::string code_challenge_s256(std::string_view verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  // For 32 digest bytes this is 4 * 11 + 1 = 45: 44 characters, the last one '=', and the
  // terminating NUL that EVP_EncodeBlock writes but does not count.
  std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> b64{};
  const int n = EVP_EncodeBlock(b64.data(), digest.data(), static_cast<int>(digest.size()));
  std::string out(reinterpret_cast<const char*>(b64.data()), static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return out;
}

std::string random_uuid_v4() {
  std::array<unsigned char, 16> b{};
  fill_random(b.data(), b.size());
  // The high half becomes the version digit: 0xAB turns into 0x4B.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  // The top two bits become 10, so this digit is 8, 9, a or b.
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 15]);
  }
  return out;
}

}  // namespace quillbox::oauth
