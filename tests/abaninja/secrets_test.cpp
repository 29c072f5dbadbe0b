#include <thread>

#include "abaninja/api/convert.hpp"
#include "fixture.hpp"

namespace quillbox::abaninja::test {
namespace {

using testing::AccountUser;
using testing::FixedAnswer;

// Sign-ins that fail in every way, then the log file and the telemetry bodies are searched
// for anything the service or the user handed over.
TEST_F(StandinTest, NoLogLineOrTelemetryEventHoldsATokenPasswordCodeOrAddress) {
  standin().set_users({AccountUser{"kim@example.ch", "hunter2-Passwort", "kxqz93"}});
  AbaninjaStateMutex state;
  LogMark mark;
  EXPECT_FALSE(abaninja_sign_in(state, "kim@example.ch", "wrong-Passwort-77"));
  ASSERT_EQ(*abaninja_sign_in(state, "kim@example.ch", "hunter2-Passwort"), "otp");
  EXPECT_FALSE(abaninja_otp(state, "zzqq11"));
  ASSERT_TRUE(abaninja_otp(state, "kxqz93"));

  FixedAnswer fail;
  fail.status = 500;
  fail.body = R"({"data":"at-leak"})";
  fail.times = 1;
  standin().answer("GET", "/webapi/accounts", fail);
  EXPECT_FALSE(abaninja_tenants(state, std::nullopt));

  // A refresh that the provider refuses, with the refresh token in its answer.
  auto api = *state.lock()->api_handler();
  standin().set_expires_in(0);
  // The access token gets a lifetime of 0, so get_token cannot simply hand it back and has to ask
  // the token endpoint.
  api.oauth()->apply_response({"short-lived-access-token-1", 0, standin().issue_tokens().refresh_token});
  FixedAnswer refused;
  // The status says success, so the failure has to come from the body, where expires_in is the
  // text "soon" and not a number.
  refused.status = 200;
  refused.body = R"({"access_token":"leaked-access","expires_in":"soon","refresh_token":"leaked-refresh"})";
  refused.times = 1;
  standin().answer("POST", "/realms/common/protocol/openid-connect/token", refused);
  EXPECT_FALSE(api.oauth()->get_token());
  // The address of a refused connection never shows either.
  EXPECT_FALSE(
      api.get<std::vector<std::string>>("http://127.0.0.1:9/webapi/secret-path", "abaninja/get-journal-failed"));

  // The last report; once it arrived, all earlier ones did.
  (void)api::convert::try_parse_iso_date("marker-of-the-end");
  // One report of any kind is enough here; the loop below looks for the marker itself, for at most
  // 20 seconds.
  ASSERT_TRUE(analytics().wait_for_count(1));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool arrived = false;
  while (!arrived && std::chrono::steady_clock::now() < deadline) {
    for (const auto& p : analytics().posts())
      if (p.body.find("marker-of-the-end") != std::string::npos) arrived = true;
    if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(arrived);

  std::vector<std::string> secrets = standin().secrets();
  for (const char* s : {"wrong-Passwort-77", "zzqq11", "short-lived-access-token-1", "leaked-access", "leaked-refresh",
                        "at-leak", "secret-path"})
    secrets.push_back(s);
  for (const auto& t : standin().issued_access_tokens()) secrets.push_back(t);
  const std::string logged = mark.since();
  // Proves that the failures were logged at all; with an empty log the searches below would pass
  // without checking anything.
  ASSERT_NE(logged.find("login-invalid"), std::string::npos);
  ASSERT_NE(logged.find("otp-invalid"), std::string::npos);
  for (const auto& s : secrets) {
    // An empty text is found at position 0 of every string, so it would be reported as a leak
    // everywhere.
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(logged.find(s), std::string::npos) << s;
    for (const auto& p : analytics().posts()) EXPECT_EQ(p.body.find(s), std::string::npos) << s;
  }
  EXPECT_EQ(logged.find("http://"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("127.0.0.1"), std::string::npos) << logged;
  for (const auto& p : analytics().posts())
    if (p.body.find("$exception") != std::string::npos) {
      EXPECT_EQ(p.body.find("http://"), std::string::npos) << p.body;
    }
}

}  // namespace
}  // namespace quillbox::abaninja::test
