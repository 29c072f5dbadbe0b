// Uploads of written documents to the archive stand-in.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "domain/naming.hpp"
#include "net/http_client.hpp"
#include "net/json_depth.hpp"
#include "support/standin_archive.hpp"
#include "swidoc/client.hpp"
#include "swidoc_fixture.hpp"

namespace quillbox::testing {
namespace {

using domain::Language;
using domain::SwidocMode;
using swidoc::SwidocClient;
using swidoc::SwidocOptions;

class UploadTest : public PrivateKeyringTest {
 protected:
  void SetUp() override {
    PrivateKeyringTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only; without this check the
    // sign-in would still run.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(client.sign_in("good-token").has_value());
  }

  domain::DownloadConfig config(SwidocMode mode = SwidocMode::_10) {
    return example_config(Language::English, dir.path().string(), mode);
  }
  domain::Document written(const domain::DownloadConfig& c, const std::string& number, const std::string& bytes) {
    auto doc = example_document(number);
    write_document_file(c, doc, bytes);
    return doc;
  }

  StandinArchive archive{{"good-token"}};
  std::string service = unique_service();
  SwidocClient client = SwidocClient::init(SwidocOptions{archive.base_url(), service});
  TempDir dir;
};

TEST_F(UploadTest, StoredFileArrivesWithItsBytesAndMetadata) {
  auto c = config();
  // Bytes that are not text, with a length that needs base64 padding.
  std::string pdf("%PDF-1.7\n\x00\x01\xff\xfe binary", 21);
  auto doc = written(c, "R-1001", pdf);

  auto r = client.upload_document(c, doc);
  ASSERT_TRUE(r.has_value()) << r.error().code;
  ASSERT_TRUE(r->document_id.has_value());
  EXPECT_EQ(*r->document_id, "doc-1");
  EXPECT_FALSE(r->already_uploaded);

  auto uploads = archive.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  const auto& up = uploads[0];
  EXPECT_EQ(up.authorization, "Bearer good-token");
  EXPECT_EQ(up.content_type, "application/json");
  ASSERT_TRUE(up.file_content_valid_base64);
  EXPECT_EQ(up.file_bytes, pdf);

  // Keys in the archive's order, every one written.
  EXPECT_EQ(up.raw_body.rfind(R"({"fileContent":")", 0), 0u) << up.raw_body.substr(0, 40);
  // Searches the raw text because a parsed object need not show the order of the keys. The pattern
  // begins with the quote that closes fileContent, so metadata must follow directly, and it ends
  // after the first search attribute, leaving the rest open.
  EXPECT_NE(
      up.raw_body.find(
          R"(","metadata":{"fileName":"2024-03-01_R-1001_Sample Corp.pdf","filePath":"AbaNinja/Demo Ltd/2024/Customers","description":"Demo Ltd - R-1001 (Invoices)\nDate: 01.03.2024\nRecipient: Sample Corp\nAmount: 123.40 CHF","tags":["AbaNinja","Demo Ltd","2024","Invoices"],"archiveDuration":316224000000,"searchAttributes":[{"name":"Account","value":"Demo Ltd"},)"),
      std::string::npos)
      << up.raw_body.substr(up.raw_body.find("metadata"));
}

TEST_F(UploadTest, RetentionIsWholeYearsOf366DaysAndNullWhenUnlimited) {
  struct Case {
    SwidocMode mode;
    nlohmann::json expected;
  };
  // In milliseconds: 366 days are 31,622,400,000, so five years give 158,112,000,000 and twenty
  // give 632,448,000,000.
  const Case cases[] = {{SwidocMode::_5, 158112000000ULL},
                        {SwidocMode::_10, 316224000000ULL},
                        {SwidocMode::_20, 632448000000ULL},
                        {SwidocMode::Unlimited, nullptr}};
  int n = 0;
  for (const auto& k : cases) {
    auto c = config(k.mode);
    auto doc = written(c, "D-" + std::to_string(++n), "%PDF");
    ASSERT_TRUE(client.upload_document(c, doc).has_value());
    const auto meta = archive.uploads().back().metadata;
    // Checked before the lookup, since operator[] on a const json object requires the key to
    // exist. It also tells a written null, which Unlimited needs, from a key left out.
    ASSERT_TRUE(meta.contains("archiveDuration")) << "mode " << static_cast<int>(k.mode);
    EXPECT_EQ(meta["archiveDuration"], k.expected) << "mode " << static_cast<int>(k.mode);
  }
}

// One canned reply and its verdict. A non-null error expects that code; with error null, a
// document_id expects a stored file, and both null expect one that was already uploaded. The
// pointers own nothing, so their text must outlive the tests.
struct ReplyCase {
  const char* name;
  int status;
  const char* body;
  const char* error;        // expected code, or nullptr for a success
  const char* document_id;  // for a stored file
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

// A stored-file reply with an ignored key nested to the given total depth.
std::string nested_reply(std::size_t depth) {
  // The outer object is the first level and the arrays add depth - 1 more: depth 3 ends in
  // "extra":[[]]}. The subtraction is unsigned, so depth must be at least 1.
  return R"({"result":{"success":true,"documentId":"A-82"},"extra":)" + std::string(depth - 1, '[') +
         std::string(depth - 1, ']') + "}";
}
// Kept at namespace scope because the table below stores their c_str() pointers. The pair
// straddles the limit: the first must still be accepted and the second must not.
const std::string reply_at_limit = nested_reply(net::kMaxJsonDepth);
const std::string reply_too_deep = nested_reply(net::kMaxJsonDepth + 1);

class UploadReplies : public UploadTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(UploadReplies, ReplyIsJudgedByStatusThenEnvelope) {
  const auto& k = GetParam();
  archive.answer_upload(ArchiveAnswer{k.status, k.body});
  auto c = config();
  auto r = client.upload_document(c, written(c, "R-9", "%PDF"));
  if (k.error != nullptr) {
    ASSERT_FALSE(r.has_value()) << "answered success";
    EXPECT_EQ(r.error().code, k.error);
  } else {
    ASSERT_TRUE(r.has_value()) << r.error().code;
    if (k.document_id != nullptr) {
      EXPECT_EQ(r->document_id.value_or("<none>"), k.document_id);
      EXPECT_FALSE(r->already_uploaded);
    } else {
      EXPECT_FALSE(r->document_id.has_value());
      EXPECT_TRUE(r->already_uploaded);
    }
  }
}

// The status goes first: 500 and 302 fail although their bodies name a document, while 201 passes.
// Then a result with a documentId counts as stored, whatever its success flag or an error beside
// it says. Without one the error decides by an exact match of its code, and an error lacking its
// message fails even with a known code. The names become parts of test names, so they must be
// unique.
INSTANTIATE_TEST_SUITE_P(
    Replies, UploadReplies,
    ::testing::Values(
        ReplyCase{"Stored", 201, R"({"result":{"success":true,"documentId":"A-77"},"error":null})", nullptr, "A-77"},
        ReplyCase{"SuccessFlagIsNotExamined", 200, R"({"result":{"success":false,"documentId":"A-78"}})", nullptr,
                  "A-78"},
        ReplyCase{"ResultAndErrorCountAsStored", 200,
                  R"({"result":{"success":true,"documentId":"A-79"},"error":{"errorCode":"X","errorMessage":"y"}})",
                  nullptr, "A-79"},
        ReplyCase{"AlreadyUploaded", 200,
                  R"({"error":{"errorCode":"FILE_WAS_ALREADY_UPLOADED","errorMessage":"exists"}})", nullptr, nullptr},
        ReplyCase{"KeyRejected", 200,
                  R"({"error":{"errorCode":"FAILED_TO_VALIDATE_API_KEY","errorMessage":"bad key"}})",
                  "swidoc/token-invalid", nullptr},
        ReplyCase{"OtherCode", 200, R"({"error":{"errorCode":"QUOTA_EXCEEDED","errorMessage":"full"}})",
                  "swidoc/upload-failed", nullptr},
        ReplyCase{"CodesAreCaseSensitive", 200,
                  R"({"error":{"errorCode":"file_was_already_uploaded","errorMessage":"exists"}})",
                  "swidoc/upload-failed", nullptr},
        ReplyCase{"EmptyEnvelope", 200, R"({"result":null,"error":null})", "swidoc/upload-failed", nullptr},
        ReplyCase{"EmptyObject", 200, R"({})", "swidoc/upload-failed", nullptr},
        ReplyCase{"ServerError", 500, R"({"result":{"success":true,"documentId":"A-80"}})", "swidoc/upload-failed",
                  nullptr},
        ReplyCase{"Redirect", 302, R"({"result":{"success":true,"documentId":"A-81"}})", "swidoc/upload-failed",
                  nullptr},
        ReplyCase{"NotJson", 200, "<html>oops</html>", "swidoc/upload-failed", nullptr},
        ReplyCase{"ErrorWithoutMessage", 200, R"({"error":{"errorCode":"FILE_WAS_ALREADY_UPLOADED"}})",
                  "swidoc/upload-failed", nullptr},
        ReplyCase{"ResultWithoutDocumentId", 200, R"({"result":{"success":true}})", "swidoc/upload-failed", nullptr},
        ReplyCase{"NestedAtTheLimit", 200, reply_at_limit.c_str(), nullptr, "A-82"},
        ReplyCase{"NestedTooDeep", 200, reply_too_deep.c_str(), "swidoc/upload-failed", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A refusal reported by an upload must not act as a sign-out: the token has to survive both in the
// running client and in the keychain.
TEST_F(UploadTest, ARejectedKeyDuringUploadKeepsTheToken) {
  archive.answer_upload(ArchiveAnswer{200, StandinArchive::error_body("FAILED_TO_VALIDATE_API_KEY", "bad key")});
  auto c = config();
  auto r = client.upload_document(c, written(c, "R-10", "%PDF"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "swidoc/token-invalid");

  archive.answer_upload(std::nullopt);
  auto again = client.upload_document(c, written(c, "R-11", "%PDF"));
  ASSERT_TRUE(again.has_value()) << again.error().code;
  EXPECT_EQ(archive.uploads().back().authorization, "Bearer good-token");
  // And the next start still finds it.
  auto next = SwidocClient::init(SwidocOptions{archive.base_url(), service});
  // A new client on the same service has not signed in itself, so restore() can succeed only
  // through the stored token.
  EXPECT_TRUE(next.restore());
}

TEST_F(UploadTest, AStatusFailureIsLoggedWithTheStatusAlone) {
  archive.answer_upload(ArchiveAnswer{503, R"({"detail":"maintenance window"})"});
  auto c = config();
  auto r = client.upload_document(c, written(c, "R-12", "%PDF"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "swidoc/upload-failed");
  std::string log = log_text();
  EXPECT_NE(log.find("upload-failed: 503 Service Unavailable"), std::string::npos) << log;
  EXPECT_EQ(log.find("maintenance window"), std::string::npos);
}

TEST_F(UploadTest, AMissingFileIsReportedBeforeAnythingIsSent) {
  auto c = config();
  auto doc = example_document("never-written");
  auto r = client.upload_document(c, doc);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "swidoc/file-not-found");

  // A folder where the file should be cannot be read either.
  auto dir_doc = example_document("a-folder");
  // The folder is made at the path the naming rules give the document's file, so the upload meets
  // it there.
  std::filesystem::create_directories(domain::local_path(c, dir_doc));
  auto r2 = client.upload_document(c, dir_doc);
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(r2.error().code, "swidoc/file-not-found");
  EXPECT_TRUE(archive.uploads().empty());
}

TEST_F(UploadTest, WithoutTokenTheFileIsReadFirstAndNothingIsSent) {
  client.sign_out();
  auto c = config();
  // Reading the file comes first: a missing file still says so.
  auto missing = client.upload_document(c, example_document("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "swidoc/file-not-found");

  auto r = client.upload_document(c, written(c, "R-13", "%PDF"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "swidoc/token-required");
  EXPECT_TRUE(archive.uploads().empty());
  EXPECT_NE(log_text().find("token-required: Swidoc Token is not available"), std::string::npos);
}

TEST_F(UploadTest, AnUnreachableArchiveIsANetworkIssue) {
  auto offline = SwidocClient::init(SwidocOptions{"http://127.0.0.1:" + std::to_string(closed_port()), service});
  // Needs the token SetUp stored under service; without it the upload would end as token-required
  // and never try the connection.
  ASSERT_TRUE(offline.restore());
  auto c = config();
  auto r = offline.upload_document(c, written(c, "R-14", "%PDF"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "shared/network-issues");
}

// Sign-out reaches copies of the client too: the copy's second upload finds no token, though
// sign_out() was called on the original. The request already sent carries its own header and
// completes.
TEST_F(UploadTest, SignOutDuringADownloadFailsOnlyTheUploadsNotYetSent) {
  auto c = config();
  auto first = written(c, "R-20", "%PDF first");
  auto second = written(c, "R-21", "%PDF second");
  // The download's worker holds its own copy of the client.
  SwidocClient worker_copy = client;

  archive.hold_uploads();
  auto in_flight = std::async(std::launch::async, [&] { return worker_copy.upload_document(c, first); });
  // Signing out before the first request has arrived could make that one fail as well; the wait
  // fixes the order.
  ASSERT_TRUE(archive.wait_for_uploads(1));

  client.sign_out();  // from the command, while the first upload waits for its answer
  auto later = worker_copy.upload_document(c, second);
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().code, "swidoc/token-required");

  // Has to come before get(), which would otherwise wait for an answer that is being held back.
  archive.release_uploads();
  auto done = in_flight.get();
  ASSERT_TRUE(done.has_value()) << done.error().code;
  EXPECT_TRUE(done->document_id.has_value());
  EXPECT_EQ(archive.uploads().size(), 1u);
}

// Three workers, each with its own copy of the client, take every third document: worker 0 sends
// 0, 3 and 6, worker 1 sends 1, 4 and 7, worker 2 sends 2, 5 and 8. The files are all written
// before the workers start, so they only read docs.
TEST_F(UploadTest, ConcurrentUploadsOfOneDownloadAllArrive) {
  auto c = config();
  std::vector<domain::Document> docs;
  for (int i = 0; i < 9; ++i) docs.push_back(written(c, "P-" + std::to_string(i), "%PDF " + std::to_string(i)));
  std::vector<std::future<std::expected<swidoc::UploadResult, log::Error>>> results;
  for (int w = 0; w < 3; ++w) {
    results.push_back(std::async(std::launch::async, [&, w] {
      SwidocClient copy = client;
      // The type is spelled out because both returns of the lambda must deduce the same one.
      std::expected<swidoc::UploadResult, log::Error> last = swidoc::UploadResult{};
      for (int i = w; i < 9; i += 3) {
        auto r = copy.upload_document(c, docs[i]);
        if (!r) return r;
        last = r;
      }
      return last;
    }));
  }
  for (auto& f : results) {
    auto r = f.get();
    EXPECT_TRUE(r.has_value()) << r.error().code;
  }
  EXPECT_EQ(archive.uploads().size(), 9u);
}

TEST_F(UploadTest, AFileOfManyReadBlocksArrivesIntact) {
  auto c = config();
  std::string pdf;
  // The values repeat every 251 bytes, which fits no power of two: a block of 4096 bytes shifts
  // the pattern by 80, so neighbouring blocks that were swapped would show. The size is one more
  // than a multiple of 3, which leaves a last base64 group of a single byte.
  for (std::size_t i = 0; i < 3'000'001; ++i) pdf += static_cast<char>((i * 131) % 251);
  auto doc = written(c, "R-30", pdf);
  auto r = client.upload_document(c, doc);
  ASSERT_TRUE(r.has_value()) << r.error().code;
  auto uploads = archive.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_TRUE(uploads[0].file_content_valid_base64);
  EXPECT_EQ(uploads[0].file_bytes.size(), pdf.size());
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would try to print both three-megabyte strings on
  // a mismatch.
  EXPECT_TRUE(uploads[0].file_bytes == pdf);
  EXPECT_EQ(uploads[0].metadata["fileName"], doc.file_name);
}

// An archive that takes the request and then goes silent gives upload-failed, unlike one that
// cannot be reached, which gives shared/network-issues.
TEST_F(UploadTest, AnArchiveThatNeverAnswersFailsTheUploadWithinTheStallLimit) {
  net::set_low_speed({std::chrono::milliseconds(400), net::kLowSpeed.min_bytes});
  archive.hold_uploads();
  auto c = config();
  auto start = std::chrono::steady_clock::now();
  auto r = client.upload_document(c, written(c, "R-31", "%PDF"));
  auto took = std::chrono::steady_clock::now() - start;
  archive.release_uploads();
  // Restored before the first ASSERT, which could leave the test early and pass the short limit on
  // to later tests.
  net::set_low_speed(net::kLowSpeed);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "swidoc/upload-failed");
  EXPECT_NE(log_text().find("stalled"), std::string::npos);
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST_F(UploadTest, AStoppedCopyEndsItsUploadAndTheOthersGoOn) {
  auto c = config();
  auto doc = written(c, "R-32", "%PDF");
  std::stop_source stop;
  SwidocClient stoppable = client.with_stop(stop.get_token());

  archive.hold_uploads();
  auto start = std::chrono::steady_clock::now();
  auto in_flight = std::async(std::launch::async, [&] { return stoppable.upload_document(c, doc); });
  ASSERT_TRUE(archive.wait_for_uploads(1));
  // Requested only after the upload has arrived, so it must break off a running request and not
  // merely prevent one.
  stop.request_stop();
  // Uploads are still held here, so no answer can have ended the call; the bound below tells a
  // prompt stop from a long wait.
  auto r = in_flight.get();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  archive.release_uploads();
  ASSERT_FALSE(r.has_value());

  // Once stopped, nothing more is sent; the copy it came from still uploads.
  EXPECT_FALSE(stoppable.upload_document(c, written(c, "R-33", "%PDF")).has_value());
  EXPECT_EQ(archive.uploads().size(), 1u);
  auto other = client.upload_document(c, written(c, "R-34", "%PDF"));
  ASSERT_TRUE(other.has_value()) << other.error().code;
  // These are R-32, which had reached the archive before the stop, and R-34; R-33 was never sent.
  EXPECT_EQ(archive.uploads().size(), 2u);
}

}  // namespace
}  // namespace quillbox::testing
