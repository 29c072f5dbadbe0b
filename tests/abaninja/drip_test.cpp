// Peers that drip: the tenant list and the sign-in's requests end within their deadline with
// the request's code.
#include <chrono>

#include "fixture.hpp"
#include "net/deadline.hpp"

namespace quillbox::abaninja::test {
namespace {

using namespace std::chrono_literals;
using testing::AccountUser;

// A byte each 200 ms lets about four bytes through in 800 ms, so no reply is complete when the
// deadline ends.
constexpr auto kTestDeadline = 800ms;
const std::string kEmail = "anna@example.ch";
const std::string kPassword = "pw";

class Drip : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    standin().set_users({AccountUser{kEmail, kPassword, std::nullopt}});
    net::set_small_request_deadline(kTestDeadline);
  }
  // The deadline is set outside the fixture, so tests that run later in the process would inherit
  // 800 ms if it were not put back.
  void TearDown() override { net::set_small_request_deadline(net::kSmallRequestDeadline); }
  AbaninjaStateMutex state;
};

TEST_F(Drip, ADrippingTenantListOrSignInPageEndsWithinTheDeadlineWithItsCode) {
  struct Case {
    const char* what;
    std::string path;
    std::string code;
  };
  const Case cases[] = {
      {"tenant list", "/webapi/accounts", "abaninja/get-tenants-failed"},
      {"login page", "/realms/common/protocol/openid-connect/auth", "abaninja/login-failed"},
      {"token endpoint", "/realms/common/protocol/openid-connect/token", "abaninja/login-failed"},
  };
  for (const Case& c : cases) {
    standin().reset();
    standin().set_users({AccountUser{kEmail, kPassword, std::nullopt}});
    standin().add_account({{"uuid", "acc-1"}, {"name", "Muster AG"}});
    const bool at_sign_in = c.path.starts_with("/realms");
    // The tenant list needs a finished sign-in, which has to happen before the drip starts. For
    // the two "/realms" paths the sign-in itself is the request under test.
    if (!at_sign_in) {
      ASSERT_EQ(*abaninja_sign_in(state, kEmail, kPassword), "done");
    }
    // A reply of some hundred bytes at a byte each 200 ms would take a minute.
    standin().drip(c.path, 200ms);
    auto start = std::chrono::steady_clock::now();
    auto code_of = [](const auto& r) { return r ? std::string("(none)") : r.error().code; };
    std::string code = at_sign_in ? code_of(abaninja_sign_in(state, kEmail, kPassword))
                                  : code_of(abaninja_tenants(state, std::nullopt));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(code, c.code) << c.what;
    // The bound is 3 × 800 ms + 1 s = 3.4 s: room for several requests, each with its own
    // deadline, yet far below the minute that an unlimited read would take.
    EXPECT_LT(took, 3 * kTestDeadline + 1s) << c.what;
  }
}

}  // namespace
}  // namespace quillbox::abaninja::test
