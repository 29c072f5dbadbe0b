// With no session bus the keychain fails; the archive client carries on as it should.
// Runs only as the ctest entry swidoc_without_bus (DBUS_SESSION_BUS_ADDRESS=disabled:).
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/keychain/keychain.hpp"
#include "support/standin_archive.hpp"
#include "swidoc/client.hpp"
#include "swidoc_fixture.hpp"

namespace quillbox::testing {
namespace {

class KeychainWithoutBus : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(bus != nullptr && std::string(bus).rfind("disabled:", 0) == 0)
        << "run with DBUS_SESSION_BUS_ADDRESS=disabled: (the ctest entry swidoc_without_bus does)";
  }
};

TEST_F(KeychainWithoutBus, EveryCallAnswersAFailure) {
  auto entry = shell::KeychainEntry::create("ch.quillbox.test.nobus", "swidoc");
  ASSERT_TRUE(entry.has_value());
  EXPECT_FALSE(entry->set_password("x").has_value());
  EXPECT_FALSE(entry->get_password().has_value());
  EXPECT_FALSE(entry->delete_password().has_value());
}

TEST_F(KeychainWithoutBus, SignInStillWorksForThisRunAndReportsTheKeyringOnce) {
  StandinArchive archive{{"nobus-token-5d1e"}};
  auto client = swidoc::SwidocClient::init(swidoc::SwidocOptions{archive.base_url(), "ch.quillbox.test.nobus"});
  std::string before = log_text();

  auto r = client.sign_in("nobus-token-5d1e");
  ASSERT_TRUE(r.has_value()) << r.error().code;
  std::string logged = log_text().substr(before.size());
  EXPECT_NE(logged.find("[quillbox::shared][ERROR] keyring-failed: "), std::string::npos) << logged;
  EXPECT_EQ(logged.find("nobus-token-5d1e"), std::string::npos) << logged;
  EXPECT_TRUE(wait_for_telemetry("shared/keyring-failed"));

  // The token works from memory for the rest of the run.
  TempDir dir;
  auto config = example_config(domain::Language::English, dir.path().string());
  auto doc = example_document();
  write_document_file(config, doc, "%PDF");
  auto up = client.upload_document(config, doc);
  ASSERT_TRUE(up.has_value()) << up.error().code;
  EXPECT_EQ(archive.uploads().back().authorization, "Bearer nobus-token-5d1e");

  // Restore and sign-out fail quietly: no further log line.
  std::string quiet_from = log_text();
  EXPECT_FALSE(client.restore());
  client.sign_out();
  std::string after = log_text().substr(quiet_from.size());
  EXPECT_EQ(after, "");

  // A failed restore keeps the token in memory; sign-out still forgets it.
  write_document_file(config, example_document("R-3"), "%PDF");
  auto gone = client.upload_document(config, example_document("R-3"));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code, "swidoc/token-required");
}

TEST_F(KeychainWithoutBus, RestoreKeepsTheTokenInMemory) {
  StandinArchive archive{{"kept-token-91"}};
  auto client = swidoc::SwidocClient::init(swidoc::SwidocOptions{archive.base_url(), "ch.quillbox.test.nobus2"});
  ASSERT_TRUE(client.sign_in("kept-token-91").has_value());
  EXPECT_FALSE(client.restore());
  TempDir dir;
  auto config = example_config(domain::Language::English, dir.path().string());
  auto doc = example_document();
  write_document_file(config, doc, "%PDF");
  EXPECT_TRUE(client.upload_document(config, doc).has_value());
}

}  // namespace
}  // namespace quillbox::testing
