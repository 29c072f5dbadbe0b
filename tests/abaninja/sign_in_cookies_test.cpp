// A sign-in keeps every cookie the provider set, however many, through all of its requests.
#include "fixture.hpp"

namespace quillbox::abaninja::test {
namespace {

using testing::AccountUser;

class SignInCookies : public StandinTest {
 protected:
  AbaninjaStateMutex state;
};

TEST_F(SignInCookies, EveryCookieOfTheLoginPageComesBackWithTheCredentialsWhateverTheirCount) {
  for (std::size_t n : {1u, 50u, 100u}) {
    standin().reset();
    standin().set_users({AccountUser{"anna@example.ch", "pw", std::nullopt}});
    standin().set_login_page({.action = std::nullopt, .padding = 0, .cookies = n});
    auto r = abaninja_sign_in(state, "anna@example.ch", "pw");
    ASSERT_TRUE(r) << n << " cookies: " << r.error().code;
    EXPECT_EQ(*r, "done") << n;
  }
}

}  // namespace
}  // namespace quillbox::abaninja::test
