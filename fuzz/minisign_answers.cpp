// The minisign check against files the minisign tool signed when the harness was built
// (minisign_answers.hpp). The first byte picks a signed file; with its top bit clear the rest
// are edits (field, position, xor) of the key, the signature, the trusted comment, the global
// signature or the signed bytes; with it set, the rest replace the key's point and both
// signatures whole (how a forged key with its signature would come). Property: the check
// accepts exactly the files as the tool signed them; a key, signature or file changed in any
// way is refused
// (but for the key id, which nothing signs).
#include "minisign_answers.hpp"

#include <openssl/evp.h>

#include <cstdint>
#include <iterator>
#include <string>

#include "common.hpp"
#include "shell/plugins/minisign.hpp"
#include "shell/plugins/util.hpp"

using namespace quillbox;
using shell::plugins::base64_decode;

namespace {

std::string b64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The parts of a key and a signature file that the check reads.
struct Signed {
  std::string key;      // 42 bytes: "Ed", key id, point
  std::string sig;      // 74 bytes: "ED" or "Ed", key id, R, S
  std::string comment;  // the trusted comment
  std::string global;   // 64 bytes: R, S over sig and comment
  std::string data;
};

// The key id is signed nowhere: the same new id in the key and the signature still verifies.
bool as_the_tool_signed(const Signed& s, const Signed& o) {
  auto id = [](const std::string& raw) { return raw.substr(2, 8); };
  auto without_id = [](std::string raw) { return raw.erase(2, 8); };
  return id(s.key) == id(s.sig) && without_id(s.key) == without_id(o.key) && without_id(s.sig) == without_id(o.sig) &&
         s.comment == o.comment && s.global == o.global && s.data == o.data;
}

std::string line(const std::string& file, int n) {
  std::size_t at = 0;
  for (int i = 0; i < n; ++i) at = file.find('\n', at) + 1;
  return file.substr(at, file.find('\n', at) - at);
}

std::string must_decode(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes) fuzz::property_broken("a known answer is not base64");
  return *bytes;
}

Signed answer(const fuzz::answers::Answer& a) {
  const std::string key_file = must_decode(fuzz::answers::kPublicKey);
  const std::string sig_file = must_decode(a.signature);
  constexpr std::string_view trusted = "trusted comment: ";
  return {must_decode(line(key_file, 1)), must_decode(line(sig_file, 1)), line(sig_file, 2).substr(trusted.size()),
          must_decode(line(sig_file, 3)), must_decode(a.data)};
}

void edit(std::string& field, std::uint8_t pos, std::uint8_t x, bool printable) {
  if (field.empty()) return;
  char& c = field[pos % field.size()];
  // The comment is one line of text; anything else would be another file's shape.
  if (printable)
    c = static_cast<char>(0x20 + ((static_cast<unsigned char>(c) - 0x20) ^ (x % 64)) % 95);
  else
    c = static_cast<char>(c ^ x);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Signed original = answer(fuzz::answers::kAnswers[(data[0] & 0x7f) % std::size(fuzz::answers::kAnswers)]);
  Signed s = original;
  if ((data[0] & 0x80) != 0) {
    if (size < 1 + 32 + 64 + 64) return 0;
    const std::string raw(fuzz::as_text(data + 1, 32 + 64 + 64));
    s.key.replace(10, 32, raw.substr(0, 32));
    s.sig.replace(10, 64, raw.substr(32, 64));
    s.global = raw.substr(96, 64);
  } else {
    for (std::size_t at = 1; at + 3 <= size; at += 3) {
      std::string* fields[] = {&s.key, &s.sig, &s.comment, &s.global, &s.data};
      const std::size_t which = data[at] % std::size(fields);
      edit(*fields[which], data[at + 1], data[at + 2], which == 2);
    }
  }
  const std::string key_file = "untrusted comment: minisign public key\n" + b64(s.key) + "\n";
  const std::string sig_file =
      "untrusted comment: signature\n" + b64(s.sig) + "\ntrusted comment: " + s.comment + "\n" + b64(s.global) + "\n";
  auto verdict = shell::plugins::verify_minisign(b64(key_file), b64(sig_file), s.data);
  const bool as_signed = as_the_tool_signed(s, original);
  if (as_signed && !verdict) fuzz::property_broken("a file as the minisign tool signed it is refused", verdict.error());
  if (!as_signed && verdict) fuzz::property_broken("a changed key, signature or file is accepted");
  return 0;
}
