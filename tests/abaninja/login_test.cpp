#include <thread>

#include "abaninja/login/page.hpp"
#include "fixture.hpp"
#include "shell/core/settings.hpp"

namespace quillbox::abaninja::test {
namespace {

using testing::AccountUser;
using testing::FixedAnswer;

const std::string kAuthPath = "/realms/common/protocol/openid-connect/auth";
const std::string kLoginPath = "/realms/common/login-actions/authenticate";
const std::string kTokenPath = "/realms/common/protocol/openid-connect/token";
const std::string kEmail = "anna@example.ch";
// The blank and the ampersand make form encoding visible: the body must carry "pa+ss%26word", and
// an unescaped "&" would split the password into two fields.
const std::string kPassword = "pa ss&word";
const std::string kCode = "424242";

FixedAnswer html(int status, std::string body, int times = 1) {
  FixedAnswer a;
  a.status = status;
  a.body = std::move(body);
  a.content_type = "text/html";
  a.times = times;
  return a;
}

// The first account signs in with its password alone and gives "done". The second also has a
// one-time code, so its sign-in stops at "otp" until the code is handed in.
class SignIn : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    standin().set_users(
        {AccountUser{kEmail, kPassword, std::nullopt}, AccountUser{"otp@example.ch", kPassword, kCode}});
  }
  AbaninjaStateMutex state;
};

TEST(LoginPage, FormActionAndOneTimeCodeInputAreFoundAsBrowsersParseThem) {
  struct Case {
    const char* html;
    const char* action;
    login::Page::Kind kind;
  };
  using K = login::Page::Kind;
  // The action comes from the first form that has the attribute, even an empty one. The kind is
  // Otp only if exactly one input with the id "otp" lies inside a form, whichever form that is. So
  // an empty "/one" followed by a form with the input gives "/one" and Otp, while one such input
  // in each of two forms gives Credentials. The id is matched by case, and an input before the
  // form or a div with that id does not count.
  const Case cases[] = {
      {R"(<form action="/a?x=1&amp;y=2"><input id="username"></form>)", "/a?x=1&y=2", K::Credentials},
      {R"(<form>no action</form><form action="/second"><input id="otp"></form>)", "/second", K::Otp},
      {R"(<div><form action="/one"><input id="otp"><input id="otp"></form></div>)", "/one", K::Credentials},
      {R"(<form action="/one"><input id="otp"></form><form action="/two"><input id="otp"></form>)", "/one",
       K::Credentials},
      {R"(<form action="/one"></form><form action="/two"><p><input id="otp"></p></form>)", "/one", K::Otp},
      {R"(<form action="/one"><input id="OTP"><div id="otp"></div></form>)", "/one", K::Credentials},
      {R"(<form action=""><input id=otp>)", "", K::Otp},
      {R"(<input id="otp"><form action="/late"></form>)", "/late", K::Credentials},
  };
  for (const auto& c : cases) {
    auto page = login::Page::parse(c.html);
    ASSERT_TRUE(page) << c.html;
    EXPECT_EQ(page->action, c.action) << c.html;
    EXPECT_EQ(page->kind, c.kind) << c.html;
  }
  LogMark mark;
  // The form has a code input but no action attribute, so there is nowhere to post and the parse
  // fails rather than returning an empty action.
  auto none = login::Page::parse("<html><body><form><input id='otp'></form><p>Error</body>");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "abaninja/login-failed");
  EXPECT_NE(mark.since().find("login-failed: Could not find form[action] value in DOM!"), std::string::npos);
}

std::string times(const std::string& unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

// Puts a running number between the two parts, which makes each copy distinct: numbered(" a", "",
// 3) gives " a0 a1 a2".
std::string numbered(const std::string& before, const std::string& after, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += before + std::to_string(i) + after;
  return out;
}

TEST(LoginPage, HostileShapesAreReadToTheFormAnUnboundedParseFinds) {
  // Each shape took the parser seconds or gigabytes; the expected kinds are what Gumbo finds
  // with no bound at all. Inside a table the input is moved out of the form, as in browsers.
  using K = login::Page::Kind;
  // Most shapes put this form after their markup, so the parser has to get through all of it
  // before it meets the action and the input.
  const std::string form = R"(<form action="/deep"><input id="otp"></form>)";
  // All 20,000 names differ. A duplicate check that compares each new name with all earlier ones
  // would need about 200 million comparisons for this single tag.
  const std::string attributes = numbered(" a", "", 20'000);
  struct Case {
    const char* shape;
    std::string page;
    K kind;
  };
  // Some shapes rest on HTML's own repair rules. An unclosed b is opened again in the next
  // paragraph, so paragraph n holds n of them and 1,000 paragraphs make about 500,000 elements
  // from a short text. A b with its own id is not merged with others in the list of elements to
  // reopen. A table cell takes ordinary content again, which is why nested cells keep the input in
  // the form. Text in a style element is never markup, so its 20,000 divs add no depth.
  const std::vector<Case> cases = {
      {"div", times("<div>", 20'000) + form, K::Otp},
      {"dl", times("<dl>", 20'000) + form, K::Otp},
      {"ul", times("<ul>", 20'000) + form, K::Otp},
      {"b", times("<b>", 20'000) + form, K::Otp},
      {"table div", "<table>" + times("<div>", 20'000) + form, K::Credentials},
      {"table dl", "<table>" + times("<dl>", 20'000) + form, K::Credentials},
      {"table ul", "<table>" + times("<ul>", 20'000) + form, K::Credentials},
      {"table b", "<table>" + times("<b>", 20'000) + form, K::Credentials},
      {"nested cells", times("<table><tr><td>", 3'000) + form, K::Otp},
      {"b, each its own", numbered("<b id=", ">", 20'000) + form, K::Otp},
      {"b reopened per paragraph", numbered("<p><b id=", "></p>", 1'000) + form, K::Otp},
      {"attributes", "<div" + attributes + ">" + form, K::Otp},
      {"action after the attributes", "<form" + attributes + R"( action="/deep"><input id="otp"></form>)", K::Otp},
      {"form and input deep apart",
       times("<div>", 1'000) + R"(<form action="/deep">)" + times("<div>", 1'000) + R"(<input id="otp"></form>)",
       K::Otp},
      {"closed again", times("<div>", 1'000) + times("</div>", 1'000) + form, K::Otp},
      {"markup in a style", times("<div>", 300) + "<style>" + times("<div>", 20'000) + "</style>" + form, K::Otp},
  };
  for (const auto& c : cases) {
    auto page = login::Page::parse(c.page);
    ASSERT_TRUE(page) << c.shape;
    EXPECT_EQ(page->action, "/deep") << c.shape;
    EXPECT_EQ(page->kind, c.kind) << c.shape;
  }
}

TEST(LoginPage, APageOfSeveralMegabytesIsReadAndOnlyOneBeyondTheCapIsRefused) {
  std::string at_bound = R"(<form action="/big"><input id="otp"></form>)";
  // The padding follows the form and fills the page to exactly kMaxPageBytes, the largest size
  // still read. One more blank, added below, makes the smallest size that is refused.
  at_bound += std::string(login::kMaxPageBytes - at_bound.size(), 'x');
  auto big = login::Page::parse(at_bound);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->action, "/big");
  EXPECT_EQ(big->kind, login::Page::Kind::Otp);

  LogMark mark;
  auto over = login::Page::parse(at_bound + " ");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, "abaninja/login-failed");
  // The size in the message is that of the refused page, so the log shows by how much it exceeded
  // the cap.
  EXPECT_NE(
      mark.since().find("login-failed: login page of " + std::to_string(login::kMaxPageBytes + 1) + " bytes is larger"),
      std::string::npos)
      << mark.since();
}

TEST_F(SignIn, WithoutCodeSignsInAndSendsWhatTheProviderExpects) {
  auto r = abaninja_sign_in(state, kEmail, kPassword);
  ASSERT_TRUE(r) << r.error().code;
  EXPECT_EQ(*r, "done");
  EXPECT_TRUE(*abaninja_is_signed_in(state));

  const auto auth = standin().requests_to(kAuthPath);
  ASSERT_EQ(auth.size(), 1u);
  const auto& cfg = oauth::abaninja_config();
  // The prefix fixes the order of the first parameters and their encoding, which the decoded pairs
  // further down no longer show.
  const std::string prefix =
      "client_id=abaninja-webui&redirect_uri=" + net::form_encode_component(cfg.redirect_uri) + "&state=";
  EXPECT_EQ(auth[0].query.rfind(prefix, 0), 0u) << auth[0].query;
  // The decoded pairs keep the order of the query, so the key list also guards the positions used
  // below: 3 is response_mode, 4 response_type, 5 scope and 8 code_challenge_method.
  const auto q = *net::form_decode(auth[0].query);
  std::vector<std::string> keys;
  for (const auto& [k, v] : q) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "redirect_uri", "state", "response_mode", "response_type",
                                            "scope", "nonce", "code_challenge", "code_challenge_method"}));
  EXPECT_EQ(q[3].second, "fragment");
  EXPECT_EQ(q[4].second, "code");
  EXPECT_EQ(q[5].second, cfg.scope);
  // The blanks between the scopes travel as "+", not as "%20".
  EXPECT_NE(auth[0].query.find("scope=openid+email+"), std::string::npos);
  EXPECT_EQ(q[8].second, "S256");
  // Only the challenge may appear in the address. The verifier stays with the client until the
  // code exchange, where it proves that the same client started the sign-in.
  EXPECT_EQ(auth[0].query.find("code_verifier"), std::string::npos);

  const auto posts = standin().requests_to(kLoginPath);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, "username=anna%40example.ch&password=pa+ss%26word");
  EXPECT_EQ(posts[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // The form's action had "&amp;" in the page.
  EXPECT_NE(posts[0].query.find("&execution=login&tab_id="), std::string::npos) << posts[0].query;

  // Every request of the sign-in, the code exchange included, looks like the browser's.
  for (const auto& req : standin().requests()) {
    EXPECT_EQ(req.header("Origin"), "null") << req.path;
    EXPECT_EQ(req.header("User-Agent"), login::kUserAgent) << req.path;
    // The authorisation page is the first request and has no cookie to send yet. Each later one
    // must return the session cookie, or the provider could not tie it to this sign-in.
    if (req.path != kAuthPath) {
      EXPECT_NE(req.header("Cookie").find("AUTH_SESSION_ID="), std::string::npos) << req.path;
    }
  }
  // The stand-in checked client id, redirect address and the verifier against the challenge.
  EXPECT_EQ(standin().token_requests("authorization_code"), 1u);
  EXPECT_EQ(standin().issued_access_tokens().size(), 1u);

  auto tenants = abaninja_tenants(state, std::nullopt);
  ASSERT_TRUE(tenants) << tenants.error().code;
  const auto api_calls = standin().requests_to("/webapi/accounts");
  ASSERT_EQ(api_calls.size(), 1u);
  EXPECT_EQ(api_calls[0].header("Authorization"), "Bearer " + standin().issued_access_tokens()[0]);
  // The browser's headers belong to the sign-in alone. A call to the accounting API carries the
  // bearer token and no Origin.
  EXPECT_EQ(api_calls[0].header("Origin"), "");
}

TEST_F(SignIn, WithCodeWaitsForTheCodeThenSignsIn) {
  auto r = abaninja_sign_in(state, "otp@example.ch", kPassword);
  ASSERT_TRUE(r) << r.error().code;
  EXPECT_EQ(*r, "otp");
  EXPECT_FALSE(*abaninja_is_signed_in(state));
  // While the code is awaited there is no token yet, so the tenant list must ask for a sign-in
  // instead of using the half-finished one.
  auto early = abaninja_tenants(state, ".");
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().code, "abaninja/login-required");

  ASSERT_TRUE(abaninja_otp(state, kCode));
  EXPECT_TRUE(*abaninja_is_signed_in(state));
  const auto posts = standin().requests_to(kLoginPath);
  ASSERT_EQ(posts.size(), 2u);
  // The code page is posted with its own two fields. The credentials are not sent a second time.
  EXPECT_EQ(posts[1].body, "otp=424242&login=Anmelden");
  EXPECT_NE(posts[1].query.find("execution=otp&attempt=1"), std::string::npos);
}

TEST_F(SignIn, ALoginPageThemedWithTwoMegabytesInlineSignsIn) {
  // Two million bytes of padding in the page must neither hit the size cap nor hide the form.
  standin().set_login_page({.action = std::nullopt, .padding = 2'000'000});
  auto r = abaninja_sign_in(state, kEmail, kPassword);
  ASSERT_TRUE(r) << r.error().code;
  EXPECT_EQ(*r, "done");
  EXPECT_TRUE(*abaninja_is_signed_in(state));
}

TEST_F(SignIn, FormActionsArePostedAsABrowserSendsThem) {
  // The action as the page has it (relative to the authorisation page or absolute), and the
  // request target the provider receives; "{sid}" is the session code.
  const std::string idp = shell::settings().idp_url;
  const std::string login = kLoginPath + "?session_code={sid}&execution=login";
  // Path and query are escaped by different rules. In "/a`{b}^?q=`{}|" the path becomes
  // "/a%60%7Bb%7D%5E" while the query keeps the same characters, and an apostrophe is escaped in
  // the query. Existing escapes such as "%20" are not escaped again, and a lone "%" stays. A
  // backslash turns into "/" in the path only. "/x/./y/../%2e%2e/z" resolves to "/z", because the
  // encoded dots count as "..", and the fragment is not sent. A bare "authenticate" replaces the
  // last segment of the authorisation page's path.
  const std::pair<std::string, std::string> cases[] = {
      {login + "&note=a b", login + "&note=a%20b"},
      {idp + login + "&tab id=1", login + "&tab%20id=1"},
      {"/login actions/authenticate", "/login%20actions/authenticate"},
      {"authenticate?session_code=a b", "/realms/common/protocol/openid-connect/authenticate?session_code=a%20b"},
      {R"(/a"b<c>d?q="x"<y>)", "/a%22b%3Cc%3Ed?q=%22x%22%3Cy%3E"},
      {"/anmelden/\xc3\xa4?ort=Z\xc3\xbcrich", "/anmelden/%C3%A4?ort=Z%C3%BCrich"},
      {"/a%20b?c=%3D&d=it's", "/a%20b?c=%3D&d=it%27s"},
      {"/a`{b}^?q=`{}|", "/a%60%7Bb%7D%5E?q=`{}|"},
      {"/x/./y/../%2e%2e/z?q#a fragment", "/z?q"},
      {"\\realms\\common\\x?a\\b", "/realms/common/x?a\\b"},
      {"/a?q=100%", "/a?q=100%"},
  };
  for (const auto& [action, expected] : cases) {
    standin().reset();
    standin().set_users({AccountUser{kEmail, kPassword, std::nullopt}});
    standin().set_login_page({.action = action, .padding = 0});
    auto r = abaninja_sign_in(state, kEmail, kPassword);
    // The prefix "/" matches every request. Entry 0 is the authorisation page and entry 1 the form
    // post; a walk that succeeds adds the token exchange after them.
    const auto posts = standin().requests_to("/");
    ASSERT_GE(posts.size(), 2u) << action << (r ? "" : " " + r.error().code);
    const auto& post = posts[1];
    EXPECT_EQ(post.method, "POST") << action;
    EXPECT_EQ(post.body, "username=anna%40example.ch&password=pa+ss%26word") << action;
    const auto sid = expected.find("{sid}");
    // Most of these targets are not the provider's form handler, so only what was sent is compared
    // and the result of the sign-in is left open.
    if (sid == std::string::npos) {
      EXPECT_EQ(post.target(), expected) << action;
    } else {
      // The walk reached the provider's own form handler and went on to the code exchange.
      EXPECT_TRUE(r) << action;
      EXPECT_EQ(post.target().substr(0, sid), expected.substr(0, sid)) << action;
      // The session code is new for each walk, so the target is compared around it. The 5 skips
      // the length of "{sid}" in the expected text.
      EXPECT_TRUE(post.target().ends_with(expected.substr(sid + 5))) << post.target();
    }
  }
}

TEST_F(SignIn, WrongPasswordIsReportedAsInvalidCredentials) {
  LogMark mark;
  auto r = abaninja_sign_in(state, kEmail, "wrong");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "abaninja/login-invalid");
  // The provider answers a wrong password with status 200 and a page instead of a redirect, so the
  // status alone does not mean success.
  EXPECT_NE(mark.since().find("login-invalid: Credentials submit returned 200"), std::string::npos);
  EXPECT_FALSE(*abaninja_is_signed_in(state));
  // A refused password ends the attempt, and the user starts again with a new sign-in. A refused
  // one-time code, by contrast, leaves the attempt open.
  EXPECT_FALSE(state.lock()->is_signing_in());
}

TEST_F(SignIn, WrongCodeThenRightCodeGoesToTheNewFormAndSignsIn) {
  ASSERT_EQ(*abaninja_sign_in(state, "otp@example.ch", kPassword), "otp");
  auto wrong = abaninja_otp(state, "000000");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code, "abaninja/otp-invalid");
  // The attempt has to survive a wrong code, otherwise the right one below would be refused for
  // lack of a session.
  EXPECT_TRUE(state.lock()->is_signing_in());
  ASSERT_TRUE(abaninja_otp(state, kCode));
  EXPECT_TRUE(*abaninja_is_signed_in(state));
  const auto posts = standin().requests_to(kLoginPath);
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_NE(posts[1].query.find("attempt=1"), std::string::npos);
  // Entry 0 holds the credentials. The second code must go to the form of the page that refused
  // the first one; posting to the remembered older action would show "attempt=1" again.
  EXPECT_NE(posts[2].query.find("attempt=2"), std::string::npos);
}

TEST_F(SignIn, OnlyA302CountsAsTheRedirect) {
  for (int status : {301, 303, 307, 401, 500}) {
    standin().reset();
    standin().set_users({AccountUser{kEmail, kPassword, std::nullopt}});
    FixedAnswer a = html(status, "");
    // Each answer carries a Location, so nothing but the status can be the reason for the refusal.
    // Even 303 and 307, which browsers follow, do not count.
    a.headers = {{"Location", "http://127.0.0.1:1/oauthcb#state=x&code=y"}};
    standin().answer("POST", kLoginPath, a);
    LogMark mark;
    auto r = abaninja_sign_in(state, kEmail, kPassword);
    ASSERT_FALSE(r) << status;
    EXPECT_EQ(r.error().code, "abaninja/login-failed");
    EXPECT_NE(mark.since().find("login-failed: HTTP status " + std::to_string(status)), std::string::npos);
    // The walk must stop at the status, before any code from the Location reaches the token
    // endpoint.
    EXPECT_TRUE(standin().requests_to(kTokenPath).empty());
  }
}

TEST_F(SignIn, FaultyProviderPagesFailTheSignIn) {
  struct Case {
    std::string method, path;
    FixedAnswer answer;
    std::string code, message;
  };
  // The 503 page holds a usable form, which shows that the status is checked and not just the
  // markup. The page with two code inputs parses as Credentials, so after the password it reads as
  // a refusal (login-invalid) and not as a request for a code. A 302 with no Location fails as
  // login-failed, since nothing says the password was wrong.
  const std::vector<Case> cases = {
      {"GET", kAuthPath, html(200, "<html><body><p>Wartung</p></body></html>"), "abaninja/login-failed",
       "Could not find form[action] value in DOM!"},
      {"GET", kAuthPath, html(503, "<form action='/x'></form>"), "abaninja/login-failed", "HTTP status 503"},
      {"POST", kLoginPath, html(200, "<form action='/x'><input id='otp'><input id='otp'></form>"),
       "abaninja/login-invalid", "Credentials submit returned 200"},
      {"POST", kLoginPath, html(302, ""), "abaninja/login-failed", "without a Location"},
  };
  for (const auto& k : cases) {
    standin().reset();
    standin().set_users({AccountUser{kEmail, kPassword, std::nullopt}});
    standin().answer(k.method, k.path, k.answer);
    LogMark mark;
    auto r = abaninja_sign_in(state, kEmail, kPassword);
    ASSERT_FALSE(r) << k.message;
    EXPECT_EQ(r.error().code, k.code);
    EXPECT_NE(mark.since().find(k.message), std::string::npos) << mark.since();
    EXPECT_FALSE(*abaninja_is_signed_in(state));
  }
}

TEST_F(SignIn, RedirectWithInvisibleCharactersIsRefused) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:1/oauthcb#state=x&code=\xc3\xa9", "Location header is not visible ASCII"},
      // A tab passes; this address then fails on its state, in the OAuth client.
      {"http://127.0.0.1:1/oauthcb#state=x&co\tde=y", "Redirect state does not fit session state"},
  };
  for (const auto& [location, message] : cases) {
    // The answer applies once, so the next round of the loop installs its own without a reset in
    // between.
    FixedAnswer a = html(302, "");
    a.headers = {{"Location", location}};
    standin().answer("POST", kLoginPath, a);
    LogMark mark;
    auto r = abaninja_sign_in(state, kEmail, kPassword);
    ASSERT_FALSE(r) << message;
    EXPECT_EQ(r.error().code, "abaninja/login-failed");
    EXPECT_NE(mark.since().find(message), std::string::npos) << mark.since();
  }
}

TEST_F(SignIn, FirstPageThatAsksForACodeStillGetsTheCredentials) {
  // Written into the page as "&amp;", the separator has to come out of the parser as a plain "&".
  const std::string action = standin().base_url() + kLoginPath + "?session_code=none&amp;execution=login";
  // A single code input makes this page parse as Otp. On the first page the kind must not matter:
  // the credentials are posted anyway, and the outcome of the sign-in is not looked at.
  standin().answer("GET", kAuthPath, html(200, "<form action=\"" + action + "\"><input id=\"otp\"></form>"));
  (void)abaninja_sign_in(state, kEmail, kPassword);
  const auto posts = standin().requests_to(kLoginPath);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, "username=anna%40example.ch&password=pa+ss%26word");
}

TEST_F(SignIn, CodeOutsideASignInChangesNothing) {
  LogMark mark;
  // With no sign-in begun there is no form to post the code to. The call fails with an error and
  // leaves the state as it was.
  auto r = abaninja_otp(state, kCode);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "abaninja/login-failed");
  EXPECT_NE(mark.since().find("login-failed: Abaninja redirect session is not here anymore"), std::string::npos);
  EXPECT_FALSE(*abaninja_is_signed_in(state));

  ASSERT_TRUE(abaninja_sign_in(state, kEmail, kPassword));
  auto again = abaninja_otp(state, kCode);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "abaninja/login-failed");
  EXPECT_TRUE(*abaninja_is_signed_in(state));
  // The one post is that of the credentials, so the late code was refused without a request and
  // the finished sign-in stayed untouched.
  EXPECT_TRUE(standin().requests_to(kLoginPath).size() == 1u);
}

TEST_F(SignIn, FailedNewSignInKeepsTheEarlierAccountSignedIn) {
  ASSERT_EQ(*abaninja_sign_in(state, kEmail, kPassword), "done");
  // Keeps the client to compare identity later. A failed attempt must leave this very object in
  // place, tokens included, and not an equal looking new one.
  const auto before = state.lock()->api_handler()->oauth();
  ASSERT_FALSE(abaninja_sign_in(state, kEmail, "wrong"));
  EXPECT_TRUE(*abaninja_is_signed_in(state));
  EXPECT_EQ(state.lock()->api_handler()->oauth(), before);
  // Being reported as signed in is not enough: the kept client must still get an answer from the
  // API.
  EXPECT_TRUE(abaninja_tenants(state, std::nullopt));
}

TEST_F(SignIn, NewSignInWaitingForACodeReplacesTheOlderOne) {
  ASSERT_EQ(*abaninja_sign_in(state, "otp@example.ch", kPassword), "otp");
  ASSERT_EQ(*abaninja_sign_in(state, "otp@example.ch", kPassword), "otp");
  ASSERT_TRUE(abaninja_otp(state, kCode));
  const auto posts = standin().requests_to(kLoginPath);
  ASSERT_EQ(posts.size(), 3u);
  // The session code is the first pair of the action's query, so it tells which walk a post
  // belongs to.
  auto session_of = [](const testing::RecordedRequest& r) {
    auto q = *net::form_decode(r.query);
    return q[0].second;
  };
  EXPECT_NE(session_of(posts[0]), session_of(posts[1]));
  // Posts 0 and 1 are the credentials of the two walks and post 2 is the code. It must carry the
  // session of the second walk, as the first was replaced.
  EXPECT_EQ(session_of(posts[2]), session_of(posts[1]));
}

TEST_F(SignIn, CodeAfterAFailedPostNeedsANewSignIn) {
  ASSERT_EQ(*abaninja_sign_in(state, "otp@example.ch", kPassword), "otp");
  // The 500 answer brings no new form, unlike the page that follows a wrong code.
  standin().answer("POST", kLoginPath, html(500, "oops"));
  auto failed = abaninja_otp(state, kCode);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "abaninja/login-failed");
  // The attempt still counts as under way although its form address is used up. The next code
  // therefore fails on the missing form action and not on a missing session, and only a new
  // sign-in brings a fresh form.
  EXPECT_TRUE(state.lock()->is_signing_in());
  LogMark mark;
  auto again = abaninja_otp(state, kCode);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "abaninja/login-failed");
  EXPECT_NE(mark.since().find("Could not find form[action] value from previous invoke"), std::string::npos);
}

TEST_F(SignIn, CredentialsAndCodesGoOnlyToTheProvider) {
  // A browser reads "\\" as "/" and any slashes after the scheme as the start of the host.
  for (const std::string action : {"http://127.0.0.1:9/login", "https://elsewhere.example/login",
                                   "\\\\elsewhere.example\\login", "http:///elsewhere.example/login"}) {
    standin().answer("GET", kAuthPath, html(200, "<form action=\"" + action + "\"></form>"));
    LogMark mark;
    auto r = abaninja_sign_in(state, kEmail, kPassword);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "abaninja/login-failed");
    // The check runs on the address as a browser would resolve it. "\\elsewhere.example\login"
    // looks like a relative path but resolves to another host, and the credentials would go there.
    EXPECT_NE(mark.since().find("form action points outside the identity provider"), std::string::npos);
  }
  // A relative action is the provider's own.
  standin().answer("GET", kAuthPath,
                   html(200, "<form action=\"/realms/common/login-actions/authenticate?session_code=none\"></form>"));
  (void)abaninja_sign_in(state, kEmail, kPassword);
  const auto posts = standin().requests_to(kLoginPath);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].query, "session_code=none");
  // The relative action is resolved against the provider's address and then passes the same check,
  // so the credentials are posted.
  EXPECT_EQ(posts[0].body, "username=anna%40example.ch&password=pa+ss%26word");
}

TEST_F(SignIn, AFormActionWithControlCharactersIsRefusedAndTheCheckedAddressIsPosted) {
  const std::string idp = shell::settings().idp_url;
  // The page parser already turns NUL and most controls into U+FFFD; tabs and line ends it keeps.
  for (const std::string& action : {idp + "/realms/common/login-actions/authenticate\t@elsewhere.example/",
                                    idp + "/realms/common/login-actions/authenticate\n?x=1",
                                    std::string("/realms/common/login-actions/authenticate\r")}) {
    standin().answer("GET", kAuthPath, html(200, "<form action=\"" + action + "\"></form>"));
    LogMark mark;
    auto r = abaninja_sign_in(state, kEmail, kPassword);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "abaninja/login-failed");
    EXPECT_NE(mark.since().find("form action holds a control character"), std::string::npos) << mark.since();
  }
  EXPECT_TRUE(standin().requests_to(kLoginPath).empty()) << "nothing was posted";

  // An absolute action of the provider goes out as the address that was checked.
  standin().answer(
      "GET", kAuthPath,
      html(200, "<form action=\"" + idp + "/realms/common/login-actions/authenticate?session_code=abs\"></form>"));
  (void)abaninja_sign_in(state, kEmail, kPassword);
  // The loop above left no post behind, so the single entry here belongs to the absolute action.
  const auto posts = standin().requests_to(kLoginPath);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].query, "session_code=abs");
}

TEST_F(SignIn, TwoSignInsAtOnceBothCompleteAndOneStaysSignedIn) {
  // Each thread writes its own element, so the vector needs no lock, and both are read only after
  // the joins.
  std::vector<std::expected<std::string, log::Error>> results(2);
  std::thread first([&] { results[0] = abaninja_sign_in(state, kEmail, kPassword); });
  std::thread second([&] { results[1] = abaninja_sign_in(state, kEmail, kPassword); });
  first.join();
  second.join();
  ASSERT_TRUE(results[0] && results[1]);
  EXPECT_TRUE(*abaninja_is_signed_in(state));
  // Each walked the provider's pages on its own session (no lock is held across them).
  EXPECT_EQ(standin().requests_to(kTokenPath).size(), 2u);
}

TEST_F(SignIn, ProviderAcceptsTheCodeOnlyWithTheVerifierOfItsChallenge) {
  // The walk by hand, so the exchange can be tried with a wrong verifier first.
  net::ClientOptions options;
  // The cookie ties the form post to the session that the first page opened, so the walk needs a
  // store.
  options.cookie_store = true;
  // The code is only in the Location of the 302. Following the redirect would request the client's
  // own callback address and lose that header.
  options.follow_redirects = false;
  net::Client http(options);
  auto oauth = oauth::OAuthClient::init(http, oauth::abaninja_config());
  const auto session = oauth->start_session();
  auto page = http.get(login::authorization_endpoint() + "?" +
                       net::form_encode(oauth::authorization_query(oauth->config(), session)));
  ASSERT_TRUE(page && page->status == 200);
  auto action = login::Page::parse(page->body);
  ASSERT_TRUE(action);
  auto answer = http.post(action->action, net::form_encode({{"username", kEmail}, {"password", kPassword}}),
                          {{"Content-Type", "application/x-www-form-urlencoded"}});
  ASSERT_TRUE(answer && answer->status == 302);
  // The response mode is "fragment", so state and code stand after the "#" and not in the query.
  auto fragment = net::Url::parse(*answer->header("Location"))->fragment;
  const auto code = oauth::read_redirect_query(*fragment)->code;

  auto exchange = [&](const std::string& verifier) {
    return http.post(oauth->config().token_endpoint,
                     net::form_encode(oauth::endpoint_pairs(oauth::EndpointCodeRequest{
                         "abaninja-webui", oauth->config().redirect_uri, code, verifier, "authorization_code"})),
                     {{"Content-Type", "application/x-www-form-urlencoded"}});
  };
  // The wrong verifier has the 86 characters of a real one, so it is refused for its value and not
  // for its length.
  auto wrong = exchange(std::string(86, 'a'));
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 400);
  EXPECT_NE(wrong->body.find("PKCE"), std::string::npos);
  // A refused code is spent, as at a real provider: the next walk gets a new one.
  auto again = exchange(session.code_verifier);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 400);
}

}  // namespace
}  // namespace quillbox::abaninja::test
