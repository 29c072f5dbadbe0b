/*
 * Decides whether an update's bytes were signed with the updater's key, given a base64-wrapped
 * minisign key file and signature file. verify_minisign parses both, compares their key ids, then
 * checks two signatures with the same key: one over the content and one over the first signature
 * plus its trusted comment. Parsing refuses malformed values before OpenSSL sees them, and each
 * failure ends the check with its own text.
 */
#include "shell/plugins/minisign.hpp"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "shell/plugins/ed25519_point.hpp"
#include "shell/plugins/util.hpp"

namespace quillbox::shell::plugins {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

constexpr std::size_t kKeyIdLen = 8;

struct PublicKey {
  std::string key_id;  // 8 bytes
  std::string key;     // 32 bytes
};

// Filled by parse_signature, which checks form only: trusted_comment is unproven text until
// global_sig has been verified.
struct Signature {
  bool prehashed = false;
  std::string key_id;
  std::string sig;  // 64 bytes
  std::string trusted_comment;
  std::string global_sig;  // 64 bytes
};

// The lines are views into text, so the decoded file must outlive them. A closing newline adds no
// empty line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view pubkey_b64) {
  auto file = base64_decode(pubkey_b64);
  if (!file) return std::unexpected(std::string("the updater public key is not valid base64"));
  auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:"))
    return std::unexpected(std::string("the updater public key is not a minisign public-key file"));
  auto raw = base64_decode(lines[1]);
  // Layout: 2 bytes of algorithm, 8 of key id and 32 of key, 42 in all. The exact size is checked
  // before the cuts below, so both fields have their full length.
  if (!raw || raw->size() != 2 + kKeyIdLen + 32 || raw->substr(0, 2) != "Ed")
    return std::unexpected(std::string("the updater public key is not an Ed25519 minisign key"));
  PublicKey key{raw->substr(2, kKeyIdLen), raw->substr(2 + kKeyIdLen)};
  // A key of small order would verify forged signatures of every file.
  if (!is_strong_ed25519_point(key.key))
    return std::unexpected(std::string("the updater public key is not a valid Ed25519 public key"));
  return key;
}

// R, the first half of a signature, a point not of small order in its canonical form; S, the
// second, a scalar below the group order.
bool is_well_formed(std::string_view sig) {
  // Callers must have checked that sig has 64 bytes, as both halves are cut at fixed offsets.
  return is_strong_ed25519_point(sig.substr(0, 32)) && is_canonical_ed25519_scalar(sig.substr(32));
}

std::expected<Signature, std::string> parse_signature(std::string_view signature_b64) {
  auto file = base64_decode(signature_b64);
  if (!file) return std::unexpected(std::string("the update signature is not valid base64"));
  auto lines = lines_of(*file);
  constexpr std::string_view trusted = "trusted comment: ";
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(trusted))
    return std::unexpected(std::string("the update signature is not a minisign signature file"));
  auto raw = base64_decode(lines[1]);
  if (!raw || raw->size() != 2 + kKeyIdLen + 64)
    return std::unexpected(std::string("the update signature is malformed"));
  Signature s;
  std::string alg = raw->substr(0, 2);
  // Only the case of the second letter differs: "ED" signs the BLAKE2b-512 digest of the data,
  // "Ed" the data itself.
  if (alg == "ED") {
    s.prehashed = true;
  } else if (alg != "Ed") {
    return std::unexpected(std::string("the update signature uses an unknown algorithm"));
  }
  s.key_id = raw->substr(2, kKeyIdLen);
  s.sig = raw->substr(2 + kKeyIdLen);
  // Kept without prefix and line ending, since exactly these bytes enter the second signed
  // message: "trusted comment: v2" leaves "v2".
  s.trusted_comment = std::string(lines[2].substr(trusted.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return std::unexpected(std::string("the update signature is malformed"));
  s.global_sig = *global;
  if (!is_well_formed(s.sig) || !is_well_formed(s.global_sig))
    return std::unexpected(std::string("the update signature is not a valid Ed25519 signature"));
  return s;
}

bool ed25519_verify(const std::string& key, std::string_view sig, std::string_view message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Ed25519 hashes internally, so OpenSSL wants no digest named here and takes the message in one
  // call rather than in updates.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Compared with 1 because OpenSSL may answer a negative value on errors, which would count as
  // true.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::array<unsigned char, 64> out{};
  unsigned int len = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != out.size())
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

}  // namespace

std::expected<void, std::string> verify_minisign(std::string_view pubkey_b64, std::string_view signature_b64,
                                                 std::string_view data) {
  auto key = parse_public_key(pubkey_b64);
  if (!key) return std::unexpected(key.error());
  auto sig = parse_signature(signature_b64);
  if (!sig) return std::unexpected(sig.error());
  // Neither signature covers the key id, so a match proves nothing by itself; this test gives a
  // mixed-up key its own message before any data is hashed.
  if (sig->key_id != key->key_id)
    return std::unexpected(std::string("the update was signed with another key than the updater's public key"));

  bool ok = false;
  if (sig->prehashed) {
    auto digest = blake2b512(data);
    if (!digest) return std::unexpected(std::string("hashing the update failed"));
    ok = ed25519_verify(key->key, sig->sig, *digest);
  } else {
    ok = ed25519_verify(key->key, sig->sig, data);
  }
  if (!ok) return std::unexpected(std::string("the update's signature does not match its content"));

  // The 64 raw signature bytes followed directly by the comment. This ties the comment to this one
  // signature, so a comment taken from another file signed with the same key fails here.
  std::string global_message = sig->sig + sig->trusted_comment;
  if (!ed25519_verify(key->key, sig->global_sig, global_message))
    return std::unexpected(std::string("the update signature's trusted comment has been altered"));
  return {};
}

}  // namespace quillbox::shell::plugins
