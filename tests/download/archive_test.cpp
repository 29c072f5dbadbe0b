/*
 * Runs downloads with the archive switched on and follows what an upload's outcome does to the
 * document. A file is written first and archived afterwards, so an archive error fails a document
 * whose file exists.
 */
#include "engine_fixture.hpp"

namespace quillbox::download::testing {
namespace {

// The method may share its name with the namespace, because a name before :: is looked up without
// regard to functions.
struct ArchiveUpload : EngineFixture {
  const swidoc::SwidocClient& swidoc() { return app.states().get<swidoc::SwidocState>().client(); }
};

TEST_F(ArchiveUpload, WrittenFilesAreArchivedWhenADurationIsChosen) {
  sign_in();
  seed_receipts(1);
  ASSERT_TRUE(swidoc().sign_in("swidoc-test-token").has_value());
  auto c = download_config(domain::SwidocMode::_10);

  ::testing::internal::CaptureStdout();
  auto first = start(c);
  // The capture must stay open until the download has ended, since the upload line is printed
  // while it runs.
  auto done = wait_done(first);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(done["state"], 2);
  EXPECT_NE(out.find("swidoc document upload "), std::string::npos) << out;
  ASSERT_TRUE(archive.wait_for_uploads(1));
  EXPECT_EQ(archive.uploads().at(0).file_bytes, read(receipt_file(c, 1)));

  // The archive holds it already: a warning, the document still Done.
  auto second = start(c);
  EXPECT_EQ(wait_done(second)["state"], 2);
  EXPECT_EQ(message_codes(second, "ER-0001"),
            (std::vector<std::string>{"download/file-overwritten", "swidoc/file-already-exists"}));

  // The archive fails: the document fails although its file is written.
  quillbox::testing::ArchiveAnswer broken;
  broken.status = 500;
  broken.body = StandinArchive::error_body("INTERNAL_ERROR", "boom");
  archive.answer_upload(broken);
  auto third = start(c);
  EXPECT_EQ(wait_done(third)["state"], 3);
  // The file remains from the earlier runs, so the overwrite warning comes first and the archive's
  // error second.
  auto codes = message_codes(third, "ER-0001");
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_TRUE(codes[1].starts_with("swidoc/")) << codes[1];
  EXPECT_TRUE(std::filesystem::exists(receipt_file(c, 1)));

  // Without an archive token every document fails after its file is written.
  swidoc().sign_out();
  auto fourth = start(c);
  EXPECT_EQ(wait_done(fourth)["state"], 3);
  EXPECT_EQ(message_codes(fourth, "ER-0001").back(), "swidoc/token-required");
}

TEST_F(ArchiveUpload, NothingIsSentToTheArchiveWhenTheModeIsOff) {
  sign_in();
  seed_receipts(2);
  ASSERT_TRUE(swidoc().sign_in("swidoc-test-token").has_value());
  auto id = start(download_config(domain::SwidocMode::Off));
  EXPECT_EQ(wait_done(id)["state"], 2);
  // By now the download has ended, so an upload would have been seen; the wait has to run out.
  EXPECT_FALSE(archive.wait_for_uploads(1, 200));
}

}  // namespace
}  // namespace quillbox::download::testing
