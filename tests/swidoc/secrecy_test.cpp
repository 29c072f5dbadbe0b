// The archive token is a secret: it leaves the process only in the Authorization header.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/standin_archive.hpp"
#include "swidoc/client.hpp"
#include "swidoc_fixture.hpp"

namespace quillbox::testing {
namespace {

class TokenSecrecy : public PrivateKeyringTest {};

TEST_F(TokenSecrecy, NoLogLineTelemetryEventOrErrorCarriesTheToken) {
  const std::string token = "sk-live-7f3a9c1e0b2d";
  const std::string rejected = "sk-rejected-44e0aa";
  StandinArchive archive{{token}};
  std::string service = unique_service();
  auto client = swidoc::SwidocClient::init(swidoc::SwidocOptions{archive.base_url(), service});
  TempDir dir;
  auto config = example_config(domain::Language::English, dir.path().string());
  std::vector<log::Error> errors;
  auto upload = [&](const std::string& number) {
    auto doc = example_document(number);
    write_document_file(config, doc, "%PDF");
    auto r = client.upload_document(config, doc);
    if (!r) errors.push_back(r.error());
  };

  // Every failure path that has a token at hand.
  if (auto r = client.sign_in(rejected); !r) errors.push_back(r.error());
  archive.answer_probe(ArchiveAnswer{200, "not json"});
  if (auto r = client.sign_in(rejected); !r) errors.push_back(r.error());
  archive.answer_probe(std::nullopt);
  ASSERT_TRUE(client.sign_in(token).has_value());
  archive.answer_upload(ArchiveAnswer{401, "{}"});
  upload("S-1");
  archive.answer_upload(ArchiveAnswer{200, StandinArchive::error_body("FAILED_TO_VALIDATE_API_KEY", "invalid key")});
  upload("S-2");
  archive.answer_upload(ArchiveAnswer{200, StandinArchive::error_body("OTHER", "no")});
  upload("S-3");
  archive.answer_upload(ArchiveAnswer{200, "{}"});
  upload("S-4");
  auto offline =
      swidoc::SwidocClient::init(swidoc::SwidocOptions{"http://127.0.0.1:" + std::to_string(closed_port()), service});
  if (auto r = offline.sign_in(token); !r) errors.push_back(r.error());

  ASSERT_EQ(errors.size(), 7u);
  for (const auto& e : errors) {
    EXPECT_EQ(e.code.find(token), std::string::npos);
    EXPECT_EQ(e.code.find(rejected), std::string::npos);
  }
  std::string logged = log_text();
  EXPECT_NE(logged.find("token-invalid"), std::string::npos) << "the failures were not logged at all";
  EXPECT_EQ(logged.find(token), std::string::npos);
  EXPECT_EQ(logged.find(rejected), std::string::npos);
  EXPECT_EQ(logged.find("Bearer"), std::string::npos);

  // The last failure's event has been sent; everything before it went through the same queue.
  ASSERT_TRUE(wait_for_telemetry("shared/network-issues"));
  for (const auto& body : telemetry_bodies()) {
    EXPECT_EQ(body.find(token), std::string::npos);
    EXPECT_EQ(body.find(rejected), std::string::npos);
  }

  // The only files the token reaches are the keychain's (under HOME); none below the download folder.
  for (const auto& f : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (!f.is_regular_file()) continue;
    std::ifstream in(f.path(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content.find(token), std::string::npos) << f.path();
  }
}

}  // namespace
}  // namespace quillbox::testing
