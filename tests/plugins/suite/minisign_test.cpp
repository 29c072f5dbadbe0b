#include "shell/plugins/minisign.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <string_view>
#include <vector>

#include "plugin_call.hpp"
#include "shell/core/settings.hpp"
#include "shell/plugins/ed25519_point.hpp"
#include "shell/plugins/util.hpp"

using namespace quillbox::testing;
using quillbox::shell::plugins::verify_minisign;

namespace {

// Encodes three bytes as four characters of six bits each and pads the rest with '='. The two
// bytes "Ma" give n = 0x4D6100, whose six-bit groups 19, 22 and 4 become "TWE=".
std::string b64(const std::string& bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
  // bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts keep bytes from 0x80 up from being sign-extended, which would set the high bits of
    // n and index outside the alphabet.
    unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += {a[n >> 18], a[(n >> 12) & 63], a[(n >> 6) & 63], a[n & 63]};
  }
  if (i + 1 == bytes.size()) {
    unsigned n = (unsigned char)bytes[i] << 16;
    out += {a[n >> 18], a[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {a[n >> 18], a[(n >> 12) & 63], a[(n >> 6) & 63], '='};
  }
  return out;
}

// Keys and signatures made by the minisign tool, as a release would make them.
class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& d = dir_.path();
    // The literal is split after \x7f because the following E is a hex digit and would be read as
    // part of the escape. 17 is one byte plus the 16 of the text.
    package_ = std::string(
                   "\x7f"
                   "ELF new program\n",
                   17) +
               std::string(5000, 'x');
    write_file(d / "pkg", package_);
    // -W creates the secret key without a password, so neither this step nor the signing below
    // stops at a prompt.
    ASSERT_EQ(run("cd " + d.string() + " && minisign -G -W -p a.pub -s a.sec >/dev/null 2>&1"), 0);
    ASSERT_EQ(run("cd " + d.string() + " && minisign -G -W -p b.pub -s b.sec >/dev/null 2>&1"), 0);
    ASSERT_EQ(run("cd " + d.string() + " && minisign -S -s a.sec -m pkg -x pkg.sig -t 'release 2.1.0' >/dev/null 2>&1"),
              0);
    // -l signs the package bytes themselves, whereas the default form signs a hash of them.
    ASSERT_EQ(run("cd " + d.string() + " && minisign -S -l -s a.sec -m pkg -x pkg.legacy.sig >/dev/null 2>&1"), 0);
    ASSERT_EQ(run("cd " + d.string() + " && minisign -S -s b.sec -m pkg -x pkg.b.sig >/dev/null 2>&1"), 0);
  }
  std::string file64(const char* name) { return b64(read_file(dir_.path() / name)); }

  TempDir dir_;
  std::string package_;
};

}  // namespace

TEST_F(Minisign, AcceptsAPackageSignedByTheUpdaterKeyInBothForms) {
  auto prehashed = verify_minisign(file64("a.pub"), file64("pkg.sig"), package_);
  EXPECT_TRUE(prehashed) << prehashed.error();
  auto legacy = verify_minisign(file64("a.pub"), file64("pkg.legacy.sig"), package_);
  EXPECT_TRUE(legacy) << legacy.error();
  // The two files really are the two forms: "ED" (base64 "RU...") and "Ed" ("RW...").
  auto second_line = [&](const char* name) {
    std::string s = read_file(dir_.path() / name);
    return s.substr(s.find('\n') + 1, 2);
  };
  EXPECT_EQ(second_line("pkg.sig"), "RU");
  EXPECT_EQ(second_line("pkg.legacy.sig"), "RW");
}

TEST_F(Minisign, RefusesATamperedOrForeignPackage) {
  std::string changed = package_;
  // Flips the lowest bit of one byte in the run of x, turning it into y, so the length stays the
  // same and only the content differs.
  changed[100] ^= 1;
  EXPECT_FALSE(verify_minisign(file64("a.pub"), file64("pkg.sig"), changed));
  EXPECT_FALSE(verify_minisign(file64("a.pub"), file64("pkg.legacy.sig"), changed));
  EXPECT_FALSE(verify_minisign(file64("a.pub"), file64("pkg.sig"), package_ + "!"));

  // Signed with another key: its key id differs.
  auto other = verify_minisign(file64("a.pub"), file64("pkg.b.sig"), package_);
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().find("another key"), std::string::npos) << other.error();
  EXPECT_FALSE(verify_minisign(file64("b.pub"), file64("pkg.sig"), package_));

  // Unsigned: no signature at all, or garbage.
  EXPECT_FALSE(verify_minisign(file64("a.pub"), "", package_));
  EXPECT_FALSE(verify_minisign(file64("a.pub"), b64("not a signature\n"), package_));
}

TEST_F(Minisign, RefusesAChangedTrustedComment) {
  std::string sig = read_file(dir_.path() / "pkg.sig");
  auto pos = sig.find("release 2.1.0");
  ASSERT_NE(pos, std::string::npos);
  // Both texts have 13 characters and the package is untouched. Its own signature still fits, so
  // only the second signature, which covers the trusted comment, can reveal the change.
  sig.replace(pos, 13, "release 9.9.9");
  auto r = verify_minisign(file64("a.pub"), b64(sig), package_);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("trusted comment"), std::string::npos) << r.error();
}

TEST_F(Minisign, RefusesASignatureWithTheRightKeyIdButWrongBytes) {
  // Keep the key id, damage the signature itself: a low byte of S, so R stays a point and S
  // below the group order, and only the verification itself can tell.
  std::string sig = read_file(dir_.path() / "pkg.sig");
  auto line2 = sig.find('\n') + 1;
  std::size_t at = line2 + 60;  // the base64 of signature byte 35, in S
  sig[at] = sig[at] == 'A' ? 'B' : 'A';
  auto r = verify_minisign(file64("a.pub"), b64(sig), package_);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("does not match"), std::string::npos) << r.error();
}

TEST_F(Minisign, TheBuiltInUpdaterKeyIsAUsableMinisignKey) {
  // A package signed by a test key: the built-in key must be read, and then differ by key id.
  auto r = verify_minisign(quillbox::shell::settings().updater_pubkey, file64("pkg.sig"), package_);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("another key"), std::string::npos) << r.error();
}

namespace {

std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

const std::string kKeyId = "\x11\x22\x33\x44\x55\x66\x77\x88";

std::string key_file(const std::string& point) {
  return b64("untrusted comment: minisign public key\n" + b64("Ed" + kKeyId + point) + "\n");
}

std::string signature_file(const char* alg, const std::string& sig, const std::string& global) {
  return b64("untrusted comment: signature\n" + b64(alg + kKeyId + sig) + "\ntrusted comment: release 2.1.0\n" +
             b64(global) + "\n");
}

// The 8 points P with 8P the neutral element, derived from the curve (the multiples of one
// point of order 8), and other writings of them that a reader must not take as a second form.
const char* const kSmallOrder[] = {
    "0100000000000000000000000000000000000000000000000000000000000000",  // neutral
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
    "0000000000000000000000000000000000000000000000000000000000000000",  // order 4
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // order 2
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "0000000000000000000000000000000000000000000000000000000000000080",  // order 4
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
};
const char* const kNotCanonical[] = {
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p (0)
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p + 1 (the neutral)
    "0100000000000000000000000000000000000000000000000000000000000080",  // neutral, x "-0"
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // order 2, x "-0"
    "0200000000000000000000000000000000000000000000000000000000000000",  // y = 2: no point
};
const char* const kBasePoint = "5866666666666666666666666666666666666666666666666666666666666666";

}  // namespace

TEST(MinisignKeys, ASmallOrderKeyWithANeutralSignatureVerifiesNothing) {
  // R the neutral element, S = 0: with the neutral key such a signature holds for any file.
  const std::string neutral = from_hex(kSmallOrder[0]);
  const std::string forged = neutral + std::string(32, '\0');
  for (const char* alg : {"Ed", "ED"}) {
    auto r = verify_minisign(key_file(neutral), signature_file(alg, forged, forged), "any file at all");
    ASSERT_FALSE(r) << alg;
    EXPECT_EQ(r.error(), "the updater public key is not a valid Ed25519 public key") << alg;
  }
}

TEST(MinisignKeys, SmallOrderAndNonCanonicalKeysAreRefusedWhenRead) {
  const std::string forged = from_hex(kBasePoint) + std::string(32, '\0');
  std::vector<const char*> refused(std::begin(kSmallOrder), std::end(kSmallOrder));
  refused.insert(refused.end(), std::begin(kNotCanonical), std::end(kNotCanonical));
  for (const char* point : refused) {
    EXPECT_FALSE(quillbox::shell::plugins::is_strong_ed25519_point(from_hex(point))) << point;
    auto r = verify_minisign(key_file(from_hex(point)), signature_file("ED", forged, forged), "data");
    ASSERT_FALSE(r) << point;
    EXPECT_EQ(r.error(), "the updater public key is not a valid Ed25519 public key") << point;
  }
  EXPECT_TRUE(quillbox::shell::plugins::is_strong_ed25519_point(from_hex(kBasePoint)));
}

TEST_F(Minisign, ASignatureWithASmallOrderROrAnOversizedSIsRefused) {
  // The real signature with one half replaced; the key itself is a good one.
  std::string file = read_file(dir_.path() / "pkg.sig");
  const auto second = file.find('\n') + 1;
  const auto end = file.find('\n', second);
  const std::string raw = *quillbox::shell::plugins::base64_decode(file.substr(second, end - second));
  const std::string l = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  for (const std::string& sig : {from_hex(kSmallOrder[0]) + std::string(32, '\0'),
                                 from_hex(kSmallOrder[1]) + raw.substr(2 + 8 + 32), raw.substr(2 + 8, 32) + l}) {
    std::string changed = file;
    changed.replace(second, end - second, b64(raw.substr(0, 2 + 8) + sig));
    auto r = verify_minisign(file64("a.pub"), b64(changed), package_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the update signature is not a valid Ed25519 signature");
  }
}
