// The keychain facility against a real Secret Service (private session, see with-keyring.sh).
#include "shell/keychain/keychain.hpp"

#include <gtest/gtest.h>

#include "swidoc_fixture.hpp"

namespace quillbox::testing {
namespace {

using shell::KeychainEntry;

class KeychainTest : public PrivateKeyringTest {};

TEST_F(KeychainTest, StoredTokenIsFoundAgainByServiceAndAccount) {
  std::string service = unique_service();
  auto writer = KeychainEntry::create(service, "swidoc");
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(writer->set_password("token-one").has_value()) << writer->set_password("token-one").error().message;

  // A second handle naming the same service and account sees the same entry (as the next run does).
  auto reader = KeychainEntry::create(service, "swidoc");
  auto read = reader->get_password();
  // The outer result tells whether the keychain could be asked, the inner optional whether an
  // entry exists; value_or turns a missing entry into a readable mismatch.
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->value_or("<none>"), "token-one");

  // Writing again replaces the password instead of adding a second entry.
  ASSERT_TRUE(writer->set_password("token-two").has_value());
  EXPECT_EQ(reader->get_password()->value_or("<none>"), "token-two");

  // Deletes through one handle and reads through the other, so neither may answer from a copy of
  // its own. The true result says that an entry was there to remove.
  auto removed = reader->delete_password();
  ASSERT_TRUE(removed.has_value());
  EXPECT_TRUE(*removed);
  auto gone = writer->get_password();
  ASSERT_TRUE(gone.has_value());
  EXPECT_FALSE(gone->has_value());
}

TEST_F(KeychainTest, EntriesOfOtherServicesOrAccountsAreLeftAlone) {
  std::string service = unique_service();
  auto ours = KeychainEntry::create(service, "swidoc");
  // Each neighbour differs from ours in one attribute, the account here and the service below, so
  // a lookup that ignored either would find a foreign entry.
  auto other_account = KeychainEntry::create(service, "someone-else");
  auto other_service = KeychainEntry::create(service + ".other", "swidoc");
  ASSERT_TRUE(other_account->set_password("theirs").has_value());
  ASSERT_TRUE(other_service->set_password("also-theirs").has_value());

  EXPECT_FALSE(ours->get_password()->has_value());
  ASSERT_TRUE(ours->set_password("ours").has_value());
  ASSERT_TRUE(ours->delete_password().has_value());

  // The delete above must have matched on both attributes for these two to survive.
  EXPECT_EQ(other_account->get_password()->value_or("<none>"), "theirs");
  EXPECT_EQ(other_service->get_password()->value_or("<none>"), "also-theirs");
}

TEST_F(KeychainTest, DeletingAMissingEntryIsNoFailure) {
  auto entry = KeychainEntry::create(unique_service(), "swidoc");
  auto removed = entry->delete_password();
  ASSERT_TRUE(removed.has_value()) << removed.error().message;
  // False tells a missing entry from a removed one, while the call itself still succeeds.
  EXPECT_FALSE(*removed);
}

TEST_F(KeychainTest, PasswordsKeepTheirBytesExactly) {
  auto entry = KeychainEntry::create(unique_service(), "swidoc");
  // Mixes token punctuation with a two-byte UTF-8 letter, spaces and a tab, which re-encoding or
  // whitespace folding would alter.
  const std::string token = "eyJhbGciOi.J9-_+/=\xc3\xa4 \t end";
  ASSERT_TRUE(entry->set_password(token).has_value());
  EXPECT_EQ(entry->get_password()->value_or("<none>"), token);
}

// Needs no keyring fixture, as it builds entries without reading or writing a password.
TEST(KeychainSpec, AnEntryWithoutServiceOrAccountCannotBeBuilt) {
  EXPECT_FALSE(KeychainEntry::create("", "swidoc").has_value());
  EXPECT_FALSE(KeychainEntry::create("ch.quillbox.app", "").has_value());
  auto ok = KeychainEntry::create("ch.quillbox.app", "swidoc");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->service(), "ch.quillbox.app");
  EXPECT_EQ(ok->account(), "swidoc");
}

}  // namespace
}  // namespace quillbox::testing
