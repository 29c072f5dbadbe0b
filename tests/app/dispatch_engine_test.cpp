/*
 * Tests the dispatcher with a small table of its own, so that the bodies can record what reached
 * them. A call goes by exact name to an entry, whose typed arguments are read from the JSON by
 * key; then the body runs on another thread and its result or error comes back through the
 * responder. Wrong arguments and exceptions come back as plain text, an error returned by a body
 * as an object with a code. The last test uses blocking bodies to show that dispatch does not wait
 * and that calls overlap.
 */
#include "app/engine/dispatch_engine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <future>
#include <latch>

#include "app/engine/command_builder.hpp"
#include "support/test_app.hpp"

using namespace quillbox;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Collects the one answer of a call.
struct Answer {
  // Promise and counter are shared with the responder, so they outlive this object if an answer
  // comes late. The future has to be declared after the promise, as members are initialised in the
  // order of declaration.
  std::shared_ptr<std::promise<shell::Reply>> promise = std::make_shared<std::promise<shell::Reply>>();
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::future<shell::Reply> future = promise->get_future();

  shell::Responder responder() {
    // Captures the two pointers and not `this`, which keeps the responder valid on its own.
    return [p = promise, c = calls](shell::Reply r) {
      // Setting a promise twice throws. Only the first answer is stored, but further ones still
      // count, so a test can check that there was exactly one.
      if (++*c == 1) p->set_value(std::move(r));
    };
  }
  shell::Reply get() {
    if (future.wait_for(10s) != std::future_status::ready) throw std::runtime_error("call never answered");
    return future.get();
  }
};

// A complete config that the record reader accepts; tests that need a broken one erase a field
// from a copy.
const json kConfig = {{"language", 4},
                      {"tenantId", "t-1"},
                      {"tenantName", "Acme"},
                      {"rangeFrom", "2024-01-01"},
                      {"rangeTo", "2024-12-31"},
                      {"destination", "/tmp/out"},
                      {"swidoc", 0},
                      {"id", 7},
                      {"state", 2}};
const json kDocument = {{"uuid", "0b6f3d57-2a1e-4c55-9a55-1f1b3a0f8f11"},
                        {"kind", 2},
                        {"date", "2024-03-05"},
                        {"fileName", "2024-03-05_R-1.pdf"},
                        {"remoteId", "r1"},
                        {"number", "R-1"},
                        {"downloadId", 3}};

// The bodies in the table capture `this` and leave their traces in the members below. A test reads
// these after the answer has arrived, when the body is done with them.
class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() : handle(std::filesystem::temp_directory_path() / "qb-app-dispatch") {}

  // A name that is not handled is only noted by EXPECT_TRUE; the wait in get then ends in an
  // exception after 10 seconds.
  shell::Reply call(const std::string& name, const json& args) {
    Answer a;
    EXPECT_TRUE(app::dispatch(table, name, args, a.responder(), handle)) << name;
    return a.get();
  }

  quillbox::testing::TestApp handle;
  std::atomic<int> body_runs{0};
  // The placeholder tells a body that never ran apart from one that received no value, which is
  // stored as nullopt.
  std::optional<std::string> seen_with_logos = std::string("<unset>");
  std::uint32_t seen_id = 0;
  std::string seen_order;

  // The types in angle brackets and the keys in braces belong together by position: for
  // download_path the first key, `document`, is read as a Document and the second as a
  // DownloadConfig. The bodies differ in what they return (nothing, a plain value, or an expected
  // with a value or an error), and each form has to become a reply.
  std::vector<app::Command> table{
      app::command<std::uint32_t>("download_retry", {"downloadId"},
                                  [this](shell::AppHandle&, std::uint32_t id) -> std::expected<void, log::Error> {
                                    ++body_runs;
                                    seen_id = id;
                                    return {};
                                  }),
      app::command<domain::DownloadConfig>(
          "download_start", {"config"},
          [this](shell::AppHandle&, const domain::DownloadConfig& c) -> std::expected<std::uint32_t, log::Error> {
            ++body_runs;
            // The number depends on a field of the config, so an answer of 41 proves that the
            // record was really read.
            return c.tenant_name == "Acme" ? 41u : 0u;
          }),
      app::command<domain::Document, domain::DownloadConfig>(
          "download_path", {"document", "config"},
          [this](shell::AppHandle&, const domain::Document& d, const domain::DownloadConfig& c) {
            ++body_runs;
            return c.destination + "/" + d.file_name;
          }),
      app::command<std::optional<std::string>>("abaninja_tenants", {"withLogos"},
                                               [this](shell::AppHandle&, const std::optional<std::string>& w) {
                                                 ++body_runs;
                                                 seen_with_logos = w;
                                                 std::vector<domain::Tenant> tenants(1);
                                                 tenants[0].uuid = "u1";
                                                 tenants[0].name = "Acme";
                                                 return std::expected<std::vector<domain::Tenant>, log::Error>(tenants);
                                               }),
      app::command<std::string, std::string>("abaninja_sign_in", {"username", "password"},
                                             [this](shell::AppHandle&, const std::string& u,
                                                    const std::string&) -> std::expected<std::string, log::Error> {
                                               ++body_runs;
                                               // The one user name that makes this body return an
                                               // error instead of throwing, which is answered
                                               // differently.
                                               if (u == "wrong")
                                                 return std::unexpected(log::Error{"abaninja/login-invalid"});
                                               return "otp";
                                             }),
      app::command<>("download_cancel", {}, [this](shell::AppHandle&) { ++body_runs; }),
      app::command<>("swidoc_silent_sign_in", {}, [](shell::AppHandle&) { return false; }),
      app::command<>("explodes", {}, [](shell::AppHandle&) -> bool { throw std::runtime_error("state not managed"); }),
  };
};

// Names differing in case, by a space, by one letter or by a prefix must all miss; there is no
// trimming and no partial match.
TEST_F(DispatchTest, OnlyTheExactNameIsHandled) {
  for (const char* name : {"Download_retry", "download_retry ", " download_retry", "download_retr", "download_retryx",
                           "DOWNLOAD_RETRY", "", "plugin:download_retry"}) {
    Answer a;
    EXPECT_FALSE(app::dispatch(table, name, json{{"downloadId", 1}}, a.responder(), handle)) << '"' << name << '"';
    // For an unknown name, false is the whole result. The responder must stay unused, since the
    // caller answers such a call itself.
    EXPECT_EQ(a.future.wait_for(50ms), std::future_status::timeout) << "an unknown command was answered: " << name;
  }
  EXPECT_EQ(body_runs.load(), 0);
  auto r = call("download_retry", {{"downloadId", 1}});
  ASSERT_TRUE(r) << r.error();
  // A body that succeeds without a value is answered with null.
  EXPECT_EQ(*r, json(nullptr));
  EXPECT_EQ(body_runs.load(), 1);
}

TEST_F(DispatchTest, ArgumentsThatDoNotFitAreRejectedAsPlainTextAndTheBodyDoesNotRun) {
  // Covers both sides of the range, where 4294967296 is the first value that does not fit 32 bits,
  // and each other JSON type. Neither the text "5" nor 1.5 nor true may be converted to a number.
  const json bad_ids[] = {-1, 4294967296ULL, "5", 1.5, nullptr, true, json::array({1}), json::object()};
  for (const json& id : bad_ids) {
    auto r = call("download_retry", {{"downloadId", id}});
    ASSERT_FALSE(r) << id;
    ASSERT_TRUE(r.error().is_string()) << "the rejection must be a plain text: " << r.error();
    const std::string text = r.error().get<std::string>();
    EXPECT_NE(text.find("downloadId"), std::string::npos) << text;
    EXPECT_NE(text.find("download_retry"), std::string::npos) << text;
  }
  // No arguments, null in place of the object, and a key in the wrong case all count as a missing
  // `downloadId`.
  for (const json& args : {json::object(), json(nullptr), json{{"downloadid", 1}}}) {
    auto r = call("download_retry", args);
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().is_string());
    EXPECT_NE(r.error().get<std::string>().find("downloadId"), std::string::npos);
  }
  EXPECT_EQ(body_runs.load(), 0);

  // The smallest and the largest 32-bit value are both valid and must arrive unchanged.
  for (std::uint64_t ok : {0ULL, 4294967295ULL}) {
    auto r = call("download_retry", {{"downloadId", ok}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(seen_id, ok);
  }
}

TEST_F(DispatchTest, RecordArgumentsUseTheRecordReadersAndAreReadInTableOrder) {
  auto ok = call("download_path", {{"document", kDocument}, {"config", kConfig}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, json("/tmp/out/2024-03-05_R-1.pdf"));

  json no_destination = kConfig;
  no_destination.erase("destination");
  auto missing_field = call("download_start", {{"config", no_destination}});
  ASSERT_FALSE(missing_field);
  ASSERT_TRUE(missing_field.error().is_string());
  const std::string text = missing_field.error().get<std::string>();
  // The text has to join three pieces: the reason from the record reader, the key of the argument
  // and the name of the command.
  EXPECT_NE(text.find("missing field `destination`"), std::string::npos) << text;
  EXPECT_NE(text.find("`config`"), std::string::npos) << text;
  EXPECT_NE(text.find("download_start"), std::string::npos) << text;

  // Both arguments bad: the first in table order is named.
  auto both = call("download_path", {{"document", 5}, {"config", "nope"}});
  ASSERT_FALSE(both);
  EXPECT_NE(both.error().get<std::string>().find("`document`"), std::string::npos) << both.error();
  auto second = call("download_path", {{"document", kDocument}});
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().get<std::string>().find("`config`"), std::string::npos) << second.error();
  // Of the calls so far only the first had good arguments, so one run shows that the other three
  // stopped before their bodies.
  EXPECT_EQ(body_runs.load(), 1);

  auto started = call("download_start", {{"config", kConfig}});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, json(41));
}

TEST_F(DispatchTest, WithLogosAbsentOrNullReachesTheBodyAsNone) {
  for (const json& args : {json::object(), json{{"withLogos", nullptr}}}) {
    // Reset on each pass; otherwise the nullopt of the first pass would hide a body that did not
    // run in the second.
    seen_with_logos = std::string("<unset>");
    auto r = call("abaninja_tenants", args);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(seen_with_logos, std::nullopt) << args;
  }
  auto given = call("abaninja_tenants", {{"withLogos", "all"}});
  ASSERT_TRUE(given);
  EXPECT_EQ(seen_with_logos, "all");
  ASSERT_TRUE(given->is_array());
  EXPECT_EQ((*given)[0]["uuid"], "u1");
  EXPECT_EQ((*given)[0]["initials_color"], nullptr);
  // Compares the text because the order matters: sorted by name, the keys would begin with
  // `initials` and end with `uuid`. Fields without a value are written as null and not left out.
  EXPECT_EQ((*given)[0].dump(),
            R"({"uuid":"u1","name":"Acme","initials":null,"initials_color":null,"logo":null,"language":null})")
      << "a tenant's keys reach the page in their order";

  // Optional means absent or null; a value of the wrong type is still rejected.
  auto wrong = call("abaninja_tenants", {{"withLogos", 3}});
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().is_string());
}

TEST_F(DispatchTest, AFailedCommandAnswersAnObjectWhoseOnlyKeyIsCode) {
  auto r = call("abaninja_sign_in", {{"username", "wrong"}, {"password", "x"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (json{{"code", "abaninja/login-invalid"}}));
  // The page tells the two kinds of failure apart by shape: an object with a code from the
  // command, a plain text from the dispatcher.
  EXPECT_EQ(r.error().size(), 1u);

  auto ok = call("abaninja_sign_in", {{"username", "me"}, {"password", "x"}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, json("otp"));
}

TEST_F(DispatchTest, ResultsAreAnsweredAsJson) {
  auto none = call("download_cancel", json::object());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
  auto flag = call("swidoc_silent_sign_in", json::object());
  ASSERT_TRUE(flag);
  // False is a result like any other and must not be taken for a failure.
  EXPECT_EQ(*flag, json(false));
}

// The body runs on its own thread, where nobody else could catch the exception. It has to become
// an answer that names the command, or the caller would wait forever.
TEST_F(DispatchTest, ABodyThatThrowsIsStillAnsweredWithPlainText) {
  auto r = call("explodes", json::object());
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is_string());
  EXPECT_NE(r.error().get<std::string>().find("explodes"), std::string::npos);
}

// The latch holds the "wait" body until the test opens it, and the barrier lets the "meet" bodies
// go on only in pairs. Both are used by reference, so each call must be answered before the test
// ends.
TEST_F(DispatchTest, DispatchReturnsAtOnceAndCallsRunConcurrently) {
  std::latch release(1);
  std::barrier both_inside(2);
  std::atomic<int> inside{0};
  std::vector<app::Command> blocking{
      app::command<>("wait", {},
                     [&](shell::AppHandle&) {
                       release.wait();
                       return true;
                     }),
      app::command<>("meet", {},
                     [&](shell::AppHandle&) {
                       ++inside;
                       both_inside.arrive_and_wait();  // needs two calls on two threads at once
                       return true;
                     }),
  };
  Answer w;
  EXPECT_TRUE(app::dispatch(blocking, "wait", json::object(), w.responder(), handle));
  // Reaching this line shows that dispatch returned while its body was still held by the latch; on
  // the same thread the test would hang in the call above.
  EXPECT_EQ(w.future.wait_for(50ms), std::future_status::timeout);
  release.count_down();
  EXPECT_EQ(w.get(), shell::Reply(json(true)));

  Answer m1, m2;
  EXPECT_TRUE(app::dispatch(blocking, "meet", json::object(), m1.responder(), handle));
  EXPECT_TRUE(app::dispatch(blocking, "meet", json::object(), m2.responder(), handle));
  // Run one after the other, the first call would wait at the barrier for a partner that never
  // starts, and get would throw after 10 seconds.
  EXPECT_TRUE(m1.get());
  EXPECT_TRUE(m2.get());
  EXPECT_EQ(*m1.calls, 1);
  EXPECT_EQ(*m2.calls, 1);
}

}  // namespace
