// Token check, restore and forget, through the client and the three commands.
#include <gtest/gtest.h>

#include <stdexcept>

#include "net/json_depth.hpp"
#include "shell/keychain/keychain.hpp"
#include "support/standin_archive.hpp"
#include "swidoc/client.hpp"
#include "swidoc/commands.hpp"
#include "swidoc/state.hpp"
#include "swidoc_fixture.hpp"

namespace quillbox::testing {
namespace {

using swidoc::SwidocClient;
using swidoc::SwidocOptions;

// Reads the keychain directly, past the client. A failed read comes back as text rather than
// nullopt, so a test expecting no token fails and shows the reason.
std::optional<std::string> stored_token(const std::string& service) {
  auto read = shell::KeychainEntry::create(service, "swidoc")->get_password();
  if (!read) return "<keychain failure: " + read.error().message + ">";
  return *read;
}

class SignInTest : public PrivateKeyringTest {
 protected:
  // Declared before client because members are built in declaration order and the client's
  // initializer uses archive and service.
  StandinArchive archive{{"good-token", "second-token"}};
  std::string service = unique_service();
  SwidocClient client = SwidocClient::init(SwidocOptions{archive.base_url(), service});
  TempDir dir;

  // Whether the client holds a token in memory, seen through an upload.
  std::expected<swidoc::UploadResult, log::Error> try_upload(const std::string& number) {
    auto config = example_config(domain::Language::English, dir.path().string());
    auto doc = example_document(number);
    write_document_file(config, doc, "%PDF-1.4 " + number);
    return client.upload_document(config, doc);
  }
};

// Holds plain pointers, so the texts must outlive the test run; literals and the namespace-level
// strings below do.
struct ProbeCase {
  const char* name;
  int status;
  const char* body;
  bool accepted;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

// An accepting reply with an ignored key nested to the given total depth.
std::string nested_probe(std::size_t depth) {
  // The outer object is one level, so depth - 1 arrays follow: depth 3 gives "extra":[[]]. The
  // error object reaches level 2 and does not add to the maximum at larger depths.
  return R"({"error":{"errorCode":"DOCUMENT_NOT_FOUND","errorMessage":"x"},"extra":)" + std::string(depth - 1, '[') +
         std::string(depth - 1, ']') + "}";
}
// Kept at namespace scope because the cases store c_str(); defined above the instantiation so that
// they are built first.
const std::string probe_at_limit = nested_probe(net::kMaxJsonDepth);
const std::string probe_too_deep = nested_probe(net::kMaxJsonDepth + 1);

class ProbeAnswers : public SignInTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeAnswers, TokenIsAcceptedOnlyForANoErrorOrDocumentNotFoundReply) {
  const auto& c = GetParam();
  archive.answer_probe(ArchiveAnswer{c.status, c.body});

  auto r = client.sign_in("candidate-token");
  if (c.accepted) {
    ASSERT_TRUE(r.has_value()) << r.error().code;
    EXPECT_EQ(stored_token(service), "candidate-token");
  } else {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, "swidoc/token-invalid");
    EXPECT_EQ(stored_token(service), std::nullopt);
    // Nothing in memory either: an upload finds no token.
    auto up = try_upload("R-1");
    ASSERT_FALSE(up.has_value());
    EXPECT_EQ(up.error().code, "swidoc/token-required");
  }
  // One probe per sign-in: neither a rejection nor the upload without a token sends another.
  ASSERT_EQ(archive.probe_authorizations().size(), 1u);
  EXPECT_EQ(archive.probe_authorizations()[0], "Bearer candidate-token");
}

// Status and verdict do not go together: 500 with a null result passes and 200 with HTML fails, so
// the body decides. The case names become test name suffixes and must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Replies, ProbeAnswers,
    ::testing::Values(
        ProbeCase{"NoError", 200, R"({"result":null,"error":null})", true},
        ProbeCase{"EmptyObject", 200, R"({})", true},
        ProbeCase{"DocumentNotFound", 404, R"({"error":{"errorCode":"DOCUMENT_NOT_FOUND","errorMessage":"no such"}})",
                  true},
        ProbeCase{"StatusIsNotLookedAt", 500, R"({"result":null,"extra":[1,2]})", true},
        ProbeCase{"LowerCaseCode", 404, R"({"error":{"errorCode":"document_not_found","errorMessage":"no such"}})",
                  false},
        ProbeCase{"KeyRejected", 401,
                  R"({"error":{"errorCode":"FAILED_TO_VALIDATE_API_KEY","errorMessage":"Failed to validate"}})", false},
        ProbeCase{"NotJson", 200, "<html>Bad gateway</html>", false},
        ProbeCase{"JsonButNoEnvelope", 200, R"(["result", null])", false},
        ProbeCase{"ResultThatIsNotNull", 200, R"({"result":{"documentId":"x"}})", false},
        ProbeCase{"ErrorWithoutMessage", 404, R"({"error":{"errorCode":"DOCUMENT_NOT_FOUND"}})", false},
        ProbeCase{"EmptyBody", 204, "", false}, ProbeCase{"NestedAtTheLimit", 404, probe_at_limit.c_str(), true},
        ProbeCase{"NestedTooDeep", 404, probe_too_deep.c_str(), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignInTest, ARejectedTokenLeavesTheEarlierOneInPlace) {
  ASSERT_TRUE(client.sign_in("good-token").has_value());
  auto r = client.sign_in("bad-token");  // the stand-in rejects unknown tokens
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "swidoc/token-invalid");

  EXPECT_EQ(stored_token(service), "good-token");
  ASSERT_TRUE(try_upload("R-2").has_value());
  // The upload shows the token in memory, the keychain read above the stored one; both must still
  // be the earlier token.
  EXPECT_EQ(archive.uploads().back().authorization, "Bearer good-token");
}

TEST_F(SignInTest, ATokenWithALineBreakCannotAddHeaders) {
  auto r = client.sign_in("good-token\r\nX-Injected: 1");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "swidoc/token-invalid");
  // No probe arrived, so the token was refused before a request was sent; a line break in it would
  // otherwise end the header line.
  EXPECT_TRUE(archive.probe_authorizations().empty());
  EXPECT_EQ(stored_token(service), std::nullopt);
}

TEST_F(SignInTest, AnUnreachableArchiveIsANetworkIssue) {
  SwidocClient offline =
      SwidocClient::init(SwidocOptions{"http://127.0.0.1:" + std::to_string(closed_port()), service});
  auto r = offline.sign_in("good-token");
  ASSERT_FALSE(r.has_value());
  // A token that could not be checked is reported apart from a rejected one, and is not stored.
  EXPECT_EQ(r.error().code, "shared/network-issues");
  EXPECT_EQ(stored_token(service), std::nullopt);
}

TEST_F(SignInTest, SilentSignInRestoresTheTokenOfAnEarlierRun) {
  ASSERT_TRUE(client.sign_in("second-token").has_value());

  // The next start: a new client under the same keychain service, nothing in memory yet.
  swidoc::SwidocState next(SwidocClient::init(SwidocOptions{archive.base_url(), service}));
  // Succeeds with nothing but the stored entry; the single probe counted below comes from the
  // first client's sign-in.
  EXPECT_TRUE(swidoc::swidoc_silent_sign_in(next));
  EXPECT_EQ(archive.probe_authorizations().size(), 1u) << "a restored token is not probed";

  auto config = example_config(domain::Language::English, dir.path().string());
  auto doc = example_document("R-3");
  write_document_file(config, doc, "%PDF");
  auto up = next.client().upload_document(config, doc);
  ASSERT_TRUE(up.has_value()) << up.error().code;
  EXPECT_EQ(archive.uploads().back().authorization, "Bearer second-token");
}

TEST_F(SignInTest, SilentSignInWithoutStoredTokenKeepsTheOneInMemory) {
  // Sign-in goes through state and uploads through client, so this test and the next rely on both
  // sharing one token in memory.
  swidoc::SwidocState state(client);
  EXPECT_FALSE(swidoc::swidoc_silent_sign_in(state));

  ASSERT_TRUE(swidoc::swidoc_sign_in(state, "good-token").has_value());
  // The entry disappears behind the application's back (another tool, the user).
  ASSERT_TRUE(shell::KeychainEntry::create(service, "swidoc")->delete_password().has_value());
  // False means that nothing was restored, not that the user is signed out; the upload still goes
  // through.
  EXPECT_FALSE(swidoc::swidoc_silent_sign_in(state));
  EXPECT_TRUE(try_upload("R-4").has_value());
}

TEST_F(SignInTest, SignOutForgetsTheTokenInMemoryAndInTheKeychain) {
  swidoc::SwidocState state(client);
  ASSERT_TRUE(swidoc::swidoc_sign_in(state, "good-token").has_value());
  swidoc::swidoc_sign_out(state);

  EXPECT_EQ(stored_token(service), std::nullopt);
  auto up = try_upload("R-5");
  ASSERT_FALSE(up.has_value());
  EXPECT_EQ(up.error().code, "swidoc/token-required");
  EXPECT_FALSE(swidoc::swidoc_silent_sign_in(state));

  // Signing out again, with nothing stored, is just as quiet.
  swidoc::swidoc_sign_out(state);
  EXPECT_EQ(stored_token(service), std::nullopt);
}

TEST(SwidocInit, AKeychainEntryThatCannotBeBuiltStopsStartUp) {
  try {
    (void)SwidocClient::init(SwidocOptions{"http://127.0.0.1:1", ""});
    // FAIL returns from the test without throwing by default, so the handler below sees just what
    // init threw.
    FAIL() << "init accepted an empty keychain service";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid keyring spec");
  }
}

}  // namespace
}  // namespace quillbox::testing
