/*
 * Checks the OAuth client below the sign-in commands: session values, the redirect's address, the
 * code exchange, and the refresh and storage of tokens. Tests of a redirect start a session,
 * script the token endpoint and hand the client an address made with that session's state. Tests
 * of a refresh begin with tokens that are already stored, where a lifetime of 0 forces a refresh
 * on the next request for a token. The log mark tells apart failures that share one code. Threads
 * are used where a refresh has to overlap another call.
 */
#include <atomic>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "fixture.hpp"
#include "oauth/random.hpp"

namespace quillbox::abaninja::test {
namespace {

using testing::FixedAnswer;

const std::string kTokenPath = "/realms/common/protocol/openid-connect/token";

// The refresh token is derived from the access token, "refresh-first" for "first", and
// with_refresh = false leaves the key out altogether.
std::string token_body(const std::string& access, std::uint64_t expires_in = 300, bool with_refresh = true) {
  nlohmann::json j{{"access_token", access}, {"expires_in", expires_in}, {"token_type", "Bearer"}};
  if (with_refresh) j["refresh_token"] = "refresh-" + access;
  return j.dump();
}

void answer_token(const std::string& body, int status = 200, int times = -1) {
  FixedAnswer a;
  a.status = status;
  a.body = body;
  a.times = times;
  standin().answer("POST", kTokenPath, a);
}

// A fresh client has neither tokens nor a session, so each test starts from nothing.
std::shared_ptr<oauth::OAuthClient> client() {
  return oauth::OAuthClient::init(net::Client{}, oauth::abaninja_config());
}

std::string redirect(const std::string& fragment) { return "http://127.0.0.1:1/oauthcb#" + fragment; }

class OAuth : public StandinTest {};

TEST(OAuthSession, VerifierChallengeStateAndNonceHaveTheirShapes) {
  auto c = client();
  const auto s = c->start_session();
  EXPECT_EQ(s.code_verifier.size(), 86u);
  EXPECT_EQ(s.code_verifier.find_first_not_of(oauth::kUnreserved), std::string::npos);
  EXPECT_EQ(s.code_challenge, oauth::code_challenge_s256(s.code_verifier));
  // SHA-256 gives 32 bytes, which is 256 bits at 6 bits a character: 43 characters once the
  // padding is left off.
  EXPECT_EQ(s.code_challenge.size(), 43u);
  // A random UUID: the third group starts with the version digit 4, and the fourth with one of 8,
  // 9, a or b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(s.state, uuid)) << s.state;
  EXPECT_TRUE(std::regex_match(s.nonce, uuid)) << s.nonce;
  EXPECT_NE(s.state, s.nonce);
  EXPECT_EQ(s.response_mode, "fragment");
  EXPECT_EQ(s.response_type, "code");
  EXPECT_EQ(s.code_challenge_method, "S256");
  // Each session needs a verifier of its own; a repeated one would let one sign-in's verifier
  // redeem the code of another.
  EXPECT_NE(c->start_session().code_verifier, s.code_verifier);
}

TEST(OAuthSession, ChallengeIsBase64urlOfSha256WithoutPadding) {
  // From `openssl dgst -sha256 -binary | base64 | tr '+/' '-_' | tr -d '='`.
  EXPECT_EQ(oauth::code_challenge_s256("dBjftJeZ4CVP-mB92K1uhbF2P8Jc0MhN8Wi7Q7Ps8vM"),
            "TpdSKgh_U5CTZlat4F6VaXc_zce5OD0SVLx9TFQTF8s");
}

TEST(OAuthSession, VerifierCharactersAreEquallyLikely) {
  // A plain modulo would make 58 of the 66 characters a third more likely than the rest.
  std::map<char, int> counts;
  const int draws = 3000;
  for (int i = 0; i < draws; ++i)
    for (char ch : oauth::random_unreserved(86)) ++counts[ch];
  ASSERT_EQ(counts.size(), 66u);
  // 3,000 draws of 86 characters over 66 symbols give about 3,909 each, with a spread of roughly
  // 62, so 12 % is far outside chance. A byte taken modulo 66 would give 8 symbols only 3 of 256
  // values, about 23 % below the mean. The lower bound catches that; the other 58 symbols would be
  // just 3 % above it.
  const double expected = draws * 86.0 / 66.0;
  for (auto [ch, n] : counts) {
    EXPECT_GT(n, expected * 0.88) << ch;
    EXPECT_LT(n, expected * 1.12) << ch;
  }
}

TEST(OAuthConfig, AccountingConfigurationIsComplete) {
  const auto& c = oauth::abaninja_config();
  const std::string api = standin().api_url();
  EXPECT_EQ(c.client_id, "abaninja-webui");
  EXPECT_EQ(c.redirect_uri, standin().webapp_url() + "/oauthcb");
  EXPECT_EQ(c.token_endpoint, standin().idp_url() + kTokenPath);
  EXPECT_EQ(c.body_content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(c.failure_code, "abaninja/login-failed");
  EXPECT_EQ(c.not_signed_in_code, "abaninja/login-required");
  // The scope is compared as one string, so the order of the entries and the single blanks between
  // them count too.
  std::string scope = "openid email";
  for (auto n : {"webui", "customers", "products", "suppliers", "time-tracking", "settings", "accounting", "finances",
                 "warehouse"})
    scope += " " + api + "/auth/" + n;
  EXPECT_EQ(c.scope, scope);
  // Each call returns the same object, not a copy built anew.
  EXPECT_EQ(&oauth::abaninja_config(), &c);
}

TEST_F(OAuth, RedirectFaultsAreRefusedWithTheirMessages) {
  auto c = client();
  // All the faulty addresses below run against this one session, which is what lets the last part
  // show that it is still open.
  const auto s = c->start_session();
  struct Case {
    std::string address;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"not a url", "login-failed: URL parse error"},
      {"http://127.0.0.1:1/oauthcb?state=" + s.state + "&code=x",
       "login-failed: Redirect uri didn't have any fragment"},
      {redirect("state=" + s.state), "login-failed: missing field `code`"},
      {redirect("code=abc"), "login-failed: missing field `state`"},
      {redirect("state=" + s.state + "&code=a&code=b"), "login-failed: duplicate field `code`"},
  };
  for (const auto& k : cases) {
    LogMark mark;
    auto r = c->consume_redirect(k.address);
    ASSERT_FALSE(r) << k.address;
    EXPECT_EQ(r.error().code, "abaninja/login-failed");
    EXPECT_NE(mark.since().find(k.message), std::string::npos) << k.address << "\n" << mark.since();
  }
  // None of those used up the session: a complete address with its state still succeeds.
  answer_token(token_body("first"));
  // The order of the fields is free and unknown ones such as session_state are skipped; only state
  // and code must each appear exactly once.
  auto ok = c->consume_redirect(redirect("session_state=x&code=the-code&extra=1&state=" + s.state));
  ASSERT_TRUE(ok) << ok.error().code;
  EXPECT_EQ(*ok, "first");
  const auto sent = standin().requests_to(kTokenPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // The whole body is compared, so the field order is fixed as well, and the verifier sent must be
  // the one of this session.
  EXPECT_EQ(sent[0].body, "client_id=abaninja-webui&redirect_uri=" +
                              net::form_encode_component(oauth::abaninja_config().redirect_uri) +
                              "&code=the-code&code_verifier=" + s.code_verifier + "&grant_type=authorization_code");
}

TEST_F(OAuth, RedirectIsReadAsABrowserReadsIt) {
  struct Case {
    std::string before_state, after_state;  // around "state=<the session's>"
    std::string code_sent;                  // as it goes into the form body
  };
  const std::vector<Case> cases = {
      // "+" is a blank and escapes are decoded; a "%" that starts no escape stays, also in other keys.
      {"http://127.0.0.1:1/oauthcb#junk=%zz&", "&code=a+b%2Fc", "a+b%2Fc"},
      {"http://127.0.0.1:1/oauthcb#", "&code=%zz", "%25zz"},
      // Tabs and newlines are dropped before the address is read.
      {"http://127.0.0.1:1/oauth\tcb#", "&co\tde=x\ty", "xy"},
  };
  for (const auto& k : cases) {
    standin().reset();
    auto c = client();
    const auto s = c->start_session();
    answer_token(token_body("t"));
    auto r = c->consume_redirect(k.before_state + "state=" + s.state + k.after_state);
    ASSERT_TRUE(r) << k.after_state << " " << r.error().code;
    const auto sent = standin().requests_to(kTokenPath);
    ASSERT_EQ(sent.size(), 1u);
    // The code verifier follows the code, so the closing "&" makes sure the value ends where
    // expected. For "%zz" the stray "%" is kept when read and becomes "%25" when sent.
    EXPECT_NE(sent[0].body.find("&code=" + k.code_sent + "&"), std::string::npos) << sent[0].body;
  }
}

TEST_F(OAuth, WrongStateUsesUpTheSession) {
  auto c = client();
  const auto s = c->start_session();
  answer_token(token_body("t"));
  LogMark mark;
  auto wrong = c->consume_redirect(redirect("state=other&code=c"));
  ASSERT_FALSE(wrong);
  EXPECT_NE(mark.since().find("login-failed: Redirect state does not fit session state"), std::string::npos);
  // Even the right state fails now. One wrong guess ends the session, unlike an address that
  // cannot be read, which leaves it open.
  auto again = c->consume_redirect(redirect("state=" + s.state + "&code=c"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "abaninja/login-failed");
  EXPECT_NE(mark.since().find("login-failed: There's no active redirect session"), std::string::npos);
  // Both refusals come before the exchange, so no code leaves the client.
  EXPECT_TRUE(standin().requests_to(kTokenPath).empty());
}

TEST_F(OAuth, SecondSessionReplacesTheFirst) {
  auto c = client();
  const auto first = c->start_session();
  const auto second = c->start_session();
  LogMark mark;
  // A client holds one session at a time, so the state of the first no longer fits once the second
  // has started.
  auto r = c->consume_redirect(redirect("state=" + first.state + "&code=c"));
  ASSERT_FALSE(r);
  EXPECT_NE(mark.since().find("Redirect state does not fit session state"), std::string::npos);
  (void)second;
}

TEST_F(OAuth, TokenEndpointMustAnswerExactly200WithAllThreeKeys) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  // The 201 reply has a complete body and still fails, since only 200 counts. The 600 nested
  // arrays sit under a key that is not used, yet the depth limit of 512 holds for the whole reply.
  // A lifetime of -1 is an invalid value and is not wrapped into a huge one.
  const std::vector<Case> cases = {
      {201, token_body("a"), "login-failed: HTTP status 201"},
      {204, "", "login-failed: HTTP status 204"},
      {400, R"({"error":"invalid_grant"})", "login-failed: HTTP status 400"},
      {200, token_body("a", 300, false), "login-failed: missing field `refresh_token`"},
      {200, R"({"access_token":"a","expires_in":-1,"refresh_token":"r"})", "login-failed: invalid value"},
      {200, R"({"access_token":"a","access_token":"b","expires_in":1,"refresh_token":"r"})",
       "login-failed: duplicate field `access_token`"},
      {200, "not json", "login-failed: invalid JSON"},
      {200,
       R"({"access_token":"a","expires_in":1,"refresh_token":"r","x":)" + std::string(600, '[') +
           std::string(600, ']') + "}",
       "login-failed: JSON nested deeper than 512 levels"},
  };
  for (const auto& k : cases) {
    standin().reset();
    auto c = client();
    const auto s = c->start_session();
    answer_token(k.body, k.status);
    LogMark mark;
    auto r = c->consume_redirect(redirect("state=" + s.state + "&code=c"));
    ASSERT_FALSE(r) << k.status << " " << k.body;
    EXPECT_EQ(r.error().code, "abaninja/login-failed");
    EXPECT_NE(mark.since().find(k.message), std::string::npos) << mark.since();
    // Nothing was stored.
    auto t = c->get_token();
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().code, "abaninja/login-required");
  }
}

TEST_F(OAuth, TokenReplyWithARepeatedKeyNobodyReadsSignsIn) {
  auto c = client();
  const auto s = c->start_session();
  // Repeats are refused only for the keys that are read, such as access_token. Here token_type and
  // a nested key appear twice and must not stop the sign-in.
  answer_token(
      R"({"access_token":"a1","expires_in":300,"refresh_token":"r1","token_type":"Bearer","token_type":"Bearer",)"
      R"("session_state":{"x":1,"x":2}})");
  auto r = c->consume_redirect(redirect("state=" + s.state + "&code=c"));
  ASSERT_TRUE(r) << r.error().code;
  EXPECT_EQ(*r, "a1");
}

TEST_F(OAuth, JsonBodyContentTypeSendsAJsonObjectInFieldOrder) {
  // Static, so the configuration outlives the client made from it.
  static const oauth::OAuthConfig config = [] {
    auto c = oauth::abaninja_config();
    c.body_content_type = "application/json";
    return c;
  }();
  auto c = oauth::OAuthClient::init(net::Client{}, config);
  answer_token(token_body("j"));
  auto r = c->refresh_token("the-refresh");
  ASSERT_TRUE(r);
  const auto sent = standin().requests_to(kTokenPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].body,
            R"({"client_id":"abaninja-webui","grant_type":"refresh_token","refresh_token":"the-refresh"})");
}

TEST_F(OAuth, GetTokenBeforeSignInAsksForASignIn) {
  LogMark mark;
  auto r = client()->get_token();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "abaninja/login-required");
  // The line is checked with its module and level, so a change to the log format shows up here
  // too.
  EXPECT_NE(mark.since().find("[quillbox::abaninja][ERROR] login-required: User is not signed in"), std::string::npos);
}

TEST_F(OAuth, TokenIsRefreshedWithinItsLastTwoSeconds) {
  struct Case {
    std::uint64_t expires_in;
    std::size_t refreshes_for_three_calls;
  };
  for (const auto& k : std::vector<Case>{{0, 3}, {2, 3}, {4, 0}, {300, 0}}) {
    standin().reset();
    // Refreshed tokens get the same lifetime as the first one. With 0 or 2 seconds each new token
    // is again within its last two seconds, so three calls make three refreshes. With 4 seconds
    // the three quick calls stay clear of that limit and make none.
    standin().set_expires_in(k.expires_in);
    auto api = signed_in_api(k.expires_in);
    const auto before = standin().issued_access_tokens().back();
    for (int i = 0; i < 3; ++i) {
      auto t = api.oauth()->get_token();
      ASSERT_TRUE(t) << t.error().code;
      EXPECT_EQ(*t, standin().issued_access_tokens().back());
    }
    EXPECT_EQ(standin().token_requests("refresh_token"), k.refreshes_for_three_calls) << k.expires_in;
    // With no refresh due, the token from the set-up must be handed out unchanged.
    if (k.refreshes_for_three_calls == 0) {
      EXPECT_EQ(*api.oauth()->get_token(), before);
    }
  }
}

TEST_F(OAuth, ConcurrentCallersEachRefreshAndAllGetAValidToken) {
  standin().set_expires_in(0);
  auto api = signed_in_api(0);
  std::vector<std::thread> threads;
  std::vector<std::string> got(8);
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      auto t = api.oauth()->get_token();
      if (t) {
        got[i] = *t;
      } else {
        ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(standin().token_requests("refresh_token"), 8u);
  const auto issued = standin().issued_access_tokens();
  const std::set<std::string> issued_set(issued.begin(), issued.end());
  for (const auto& t : got) EXPECT_TRUE(issued_set.contains(t));
}

TEST_F(OAuth, TokenLockIsNotHeldWhileARefreshIsUnderWay) {
  auto api = signed_in_api(0);
  standin().delay(kTokenPath, std::chrono::milliseconds(1500));
  std::thread slow([&] { (void)api.oauth()->get_token(); });
  // The refresh must be on its way before the clock starts, otherwise the call below could finish
  // before the lock was ever in question.
  wait_for_request(kTokenPath);
  const auto start = std::chrono::steady_clock::now();
  api.oauth()->apply_response({"replaced", 300, "r"});
  const auto waited = std::chrono::steady_clock::now() - start;
  slow.join();
  // The reply is held back for 1,500 ms. If the lock were kept during the request, storing the new
  // tokens would wait for most of that and exceed the 1,000 ms.
  EXPECT_LT(waited, std::chrono::milliseconds(1000));
}

TEST_F(OAuth, FailedRefreshKeepsTheTokenAndTheNextCallTriesAgain) {
  auto api = signed_in_api(0);
  answer_token(R"({"error":"server"})", 500, 1);
  auto failed = api.oauth()->get_token();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "abaninja/login-failed");
  auto ok = api.oauth()->get_token();
  ASSERT_TRUE(ok) << ok.error().code;
  EXPECT_EQ(standin().requests_to(kTokenPath).size(), 2u);
}

TEST_F(OAuth, RefreshRefusedAsInvalidEndsTheSessionWhileOtherFailuresKeepIt) {
  struct Case {
    int status;
    std::string body;
    bool ends;
  };
  // Status and error name decide together. A 400 or 401 with invalid_grant or invalid_client means
  // the refresh token is worthless, so the session ends. The same invalid_grant with a 503, or a
  // 400 with another error or no readable body, may pass, and the tokens stay.
  const std::vector<Case> cases = {
      {400, R"({"error":"invalid_grant","error_description":"Token is not active"})", true},
      {401, R"({"error":"invalid_client"})", true},
      {400, R"({"error":"invalid_request"})", false},
      {400, "not json", false},
      {503, R"({"error":"invalid_grant"})", false},
      {500, "", false},
  };
  for (const auto& k : cases) {
    standin().reset();
    AbaninjaStateMutex state;
    // The lifetime of 0 makes each request for a token refresh first.
    state.lock()->set(AbaninjaState::SignedIn{signed_in_api(0)});
    auto oauth = state.lock()->api()->oauth();
    answer_token(k.body, k.status, 1);
    auto failed = oauth->get_token();
    ASSERT_FALSE(failed) << k.status << " " << k.body;
    EXPECT_EQ(failed.error().code, k.ends ? "abaninja/login-required" : "abaninja/login-failed") << k.body;

    auto next = oauth->get_token();
    EXPECT_EQ(next.has_value(), !k.ends) << k.status << " " << k.body;
    EXPECT_EQ(*abaninja_is_signed_in(state), !k.ends) << k.body;
    // An ended session sends no further refresh; a kept one simply tries again.
    EXPECT_EQ(standin().requests_to(kTokenPath).size(), k.ends ? 1u : 2u) << k.body;
    if (k.ends) {
      EXPECT_EQ(next.error().code, "abaninja/login-required");
      auto tenants = abaninja_tenants(state, ".");
      ASSERT_FALSE(tenants);
      EXPECT_EQ(tenants.error().code, "abaninja/login-required");
      // With the session ended, the tenant list must fail before any request goes to the API.
      EXPECT_TRUE(standin().requests_to("/webapi/").empty());
    }
  }
}

TEST_F(OAuth, RefusalOfARefreshOvertakenByANewerTokenKeepsTheSession) {
  auto api = signed_in_api(0);
  FixedAnswer refused;
  refused.status = 400;
  refused.body = R"({"error":"invalid_grant"})";
  refused.times = 1;
  standin().answer("POST", kTokenPath, refused);
  standin().delay(kTokenPath, std::chrono::milliseconds(1000));
  // Begins as an error because a default-made expected holds an empty string and would count as
  // success if the thread never wrote to it.
  std::expected<std::string, log::Error> late = std::unexpected(log::Error{});
  std::thread slow([&] { late = api.oauth()->get_token(); });
  wait_for_request(kTokenPath);
  // Another caller's refresh stores newer tokens while the old refresh token is being refused.
  api.oauth()->apply_response({"newer", 300, "newer-refresh"});
  slow.join();
  ASSERT_TRUE(late) << late.error().code;
  // The late caller gets the newer token instead of the refusal, though its own request failed.
  EXPECT_EQ(*late, "newer");
  EXPECT_TRUE(api.oauth()->has_tokens());
}

TEST_F(OAuth, UnreachableTokenEndpointIsANetworkIssue) {
  static const oauth::OAuthConfig config = [] {
    auto c = oauth::abaninja_config();
    c.token_endpoint = "http://127.0.0.1:9/realms/common/protocol/openid-connect/token";
    return c;
  }();
  auto c = oauth::OAuthClient::init(net::Client{}, config);
  LogMark mark;
  auto r = c->refresh_token("r");
  ASSERT_FALSE(r);
  // A connection that never came about says nothing about the tokens, so it has a code of its own
  // and is not reported as a failed sign-in.
  EXPECT_EQ(r.error().code, "shared/network-issues");
  // The address of the endpoint must stay out of the log.
  EXPECT_EQ(mark.since().find("127.0.0.1:9"), std::string::npos) << mark.since();
}

}  // namespace
}  // namespace quillbox::abaninja::test
