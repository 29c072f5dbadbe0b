/*
 * Checks signature verification against keys and signatures that the minisign command-line tool
 * makes afresh for each test. The fixture writes a package, creates two key pairs and signs the
 * package in the prehashed form, in the legacy form and with the second key. Tests then pass the
 * key file and signature file, each wrapped whole in base64, to `verify_minisign` together with
 * the package bytes. Refusal tests alter one input at a time and look for the matching words in
 * the error, so a refusal for some other reason fails them.
 */
#include "shell/plugins/minisign.hpp"

#include <gtest/gtest.h>

#include "plugin_call.hpp"
#include "shell/core/settings.hpp"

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
  // Keep the key id, damage the signature itself.
  std::string sig = read_file(dir_.path() / "pkg.sig");
  auto line2 = sig.find('\n') + 1;
  // The line decodes to 2 bytes of algorithm, 8 of key id and 64 of signature. Character 30 starts
  // at bit 180, in byte 22, well past the first 10 bytes.
  std::size_t at = line2 + 30;  // inside the base64 of the 64 signature bytes
  // Whichever letter stood there, the new one differs and is still valid base64, so decoding
  // succeeds and the mismatch shows in the signature check.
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
