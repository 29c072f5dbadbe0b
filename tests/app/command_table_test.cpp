/*
 * Checks the real command table through app::dispatch_command: which names it holds, which
 * argument each command misses first, and what comes back as value or error. Most tests leave the
 * states unmanaged on purpose, so an argument error shows that the call stopped before its body
 * needed one. Tests that need a state register it in the handle first. The last test lets
 * app::place_states fill the handle and looks the accounting state up again.
 */
#include "app/command_table.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "abaninja/commands.hpp"
#include "abaninja/state.hpp"
#include "app/dispatch.hpp"
#include "support/test_app.hpp"

using namespace quillbox;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Turns the callback style of the dispatcher into a plain return value. The result has three
// outcomes: nullopt for an unknown name, an error for a rejected or failed call, and a value for
// success.
class CommandTableTest : public ::testing::Test {
 protected:
  CommandTableTest() : handle(std::filesystem::temp_directory_path() / "qb-app-table") {}

  // nullopt: not handled.
  std::optional<shell::Reply> call(const std::string& name, const json& args) {
    // Shared with the callback, so an answer that comes after the 10 second limit still has a
    // promise to write to.
    auto p = std::make_shared<std::promise<shell::Reply>>();
    auto f = p->get_future();
    if (!app::dispatch_command(
            name, args, [p](shell::Reply r) { p->set_value(std::move(r)); }, handle))
      return std::nullopt;
    if (f.wait_for(10s) != std::future_status::ready) throw std::runtime_error("call never answered");
    return f.get();
  }

  quillbox::testing::TestApp handle;
};

TEST_F(CommandTableTest, HoldsExactlyTheTwelveCommands) {
  std::set<std::string> names;
  for (const auto& c : app::command_table()) names.emplace(c.name);
  EXPECT_EQ(names,
            (std::set<std::string>{"abaninja_is_signed_in", "abaninja_sign_in", "abaninja_otp", "abaninja_tenants",
                                   "download_start", "download_retry", "download_cancel", "download_path",
                                   "swidoc_silent_sign_in", "swidoc_sign_in", "swidoc_sign_out", "update_relaunch"}));
  // The set above merges equal names, so only the size of the table itself reveals a command
  // entered twice.
  EXPECT_EQ(app::command_table().size(), 12u);
}

TEST_F(CommandTableTest, MisspelledNamesAreNotHandled) {
  for (const char* name : {"Download_start", "download_start ", "download-start", "downloadStart"})
    EXPECT_FALSE(call(name, {{"config", json::object()}})) << name;
}

TEST_F(CommandTableTest, BadDownloadIdsAreRejectedBeforeAnyStateIsTouched) {
  // No state is managed here: a body that ran would fail on the missing state instead.
  for (const json& args : {json::parse(R"({"downloadId": -1})"), json::parse(R"({"downloadId": 4294967296})"),
                           json::parse(R"({"downloadId": "3"})"), json::object()}) {
    // The four inputs are a negative number, 2^32 (one more than 32 unsigned bits hold), a number
    // given as text, and a missing key. All must give the same opening words.
    auto r = call("download_retry", args);
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    ASSERT_TRUE(r->error().is_string()) << r->error();
    // rfind with start position 0 can match only at the beginning, so a result of 0 means that the
    // text starts with this prefix.
    EXPECT_EQ(r->error().get<std::string>().rfind("invalid args `downloadId` for command `download_retry`", 0), 0u)
        << r->error();
  }
  // oldVersion is present and newVersion is not, so the message has to name the missing key and
  // not the one that was sent.
  auto relaunch = call("update_relaunch", {{"oldVersion", "2.0.22"}});
  ASSERT_TRUE(relaunch && !*relaunch);
  EXPECT_NE(relaunch->error().get<std::string>().find("`newVersion`"), std::string::npos) << relaunch->error();
}

// The document is complete, so that download_path gets past its first key and stops at `config`.
TEST_F(CommandTableTest, EachCommandAsksForItsKeysInTableOrder) {
  // No state is managed: each call must stop at the named key before its body runs.
  const json document = {{"uuid", "u"},         {"kind", 2},        {"date", "2024-03-05"},
                         {"fileName", "f.pdf"}, {"remoteId", "r1"}, {"number", "R-1"}};
  // `missing` is the key the error must name: the first one in table order that the arguments do
  // not satisfy.
  struct Case {
    const char* command;
    json args;
    const char* missing;
  };
  // Where a command takes two keys, one row leaves out the first and another supplies it and
  // leaves out the second. In the row with an empty config, `document` must be named although that
  // config lacks its fields too: the order of the table decides, not the order or content of what
  // was sent.
  const Case cases[] = {
      {"abaninja_sign_in", json::object(), "username"},
      {"abaninja_sign_in", {{"username", "a@b.test"}}, "password"},
      {"abaninja_otp", json::object(), "otp"},
      {"download_start", json::object(), "config"},
      {"download_retry", json::object(), "downloadId"},
      {"download_path", {{"config", json::object()}}, "document"},
      {"download_path", {{"document", document}}, "config"},
      {"swidoc_sign_in", json::object(), "token"},
      {"update_relaunch", json::object(), "newVersion"},
      {"update_relaunch", {{"newVersion", "2.0.24"}}, "oldVersion"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    auto r = call(c.command, c.args);
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    ASSERT_TRUE(r->error().is_string()) << r->error();
    EXPECT_EQ(
        r->error().get<std::string>().rfind(fmt::format("invalid args `{}` for command `{}`", c.missing, c.command), 0),
        0u)
        << r->error();
  }
}

TEST_F(CommandTableTest, TenantsWithoutSignInAnswerOnlyTheCodeWhetherWithLogosIsAbsentOrNull) {
  // With the state registered the body can run, so the login-required code shows that the
  // arguments were accepted.
  handle.states().manage<abaninja::AbaninjaStateMutex>();
  for (const json& args : {json::object(), json{{"withLogos", nullptr}}, json{{"withLogos", "x"}}}) {
    auto r = call("abaninja_tenants", args);
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r) << args;
    // Compares the whole object, so a further key next to `code` would fail the test.
    EXPECT_EQ(r->error(), (json{{"code", "abaninja/login-required"}})) << args;
  }
  auto signed_in = call("abaninja_is_signed_in", json::object());
  ASSERT_TRUE(signed_in && *signed_in);
  // Not being signed in is a successful answer with the value false, not an error.
  EXPECT_EQ(**signed_in, json(false));
}

TEST_F(CommandTableTest, DownloadPathAnswersTheDocumentsFilePath) {
  const json config = {{"language", 4},
                       {"tenantId", "t-1"},
                       {"tenantName", "Acme"},
                       {"rangeFrom", "2024-01-01"},
                       {"rangeTo", "2024-12-31"},
                       {"destination", "/tmp/out"},
                       {"swidoc", 0},
                       {"id", 9},
                       {"state", 2}};
  const json document = {{"uuid", "0b6f3d57-2a1e-4c55-9a55-1f1b3a0f8f11"},
                         {"kind", 2},
                         {"date", "2024-03-05"},
                         {"fileName", "2024-03-05_R-1.pdf"},
                         {"remoteId", "r1"},
                         {"number", "R-1"},
                         {"downloadId", 9},
                         {"state", 2},
                         {"messages", json::array()}};
  auto r = call("download_path", {{"document", document}, {"config", config}});
  ASSERT_TRUE(r && *r) << (r && !*r ? r->error().dump() : "");
  ASSERT_TRUE((*r)->is_string());
  const std::string path = (*r)->get<std::string>();
  // Only the start and the end of the path are checked here; the folders between them are the
  // subject of the naming tests.
  EXPECT_EQ(path.rfind("/tmp/out/", 0), 0u) << path;
  EXPECT_TRUE(path.ends_with("/2024-03-05_R-1.pdf")) << path;

  // A name that would lead out of the document's folder is refused in plain text.
  json escaping = document;
  // Everything else stays as in the accepted call, so the file name alone must cause the refusal,
  // and the message has to name that field.
  escaping["fileName"] = "../../../../etc/passwd";
  auto refused = call("download_path", {{"document", escaping}, {"config", config}});
  ASSERT_TRUE(refused && !*refused);
  ASSERT_TRUE(refused->error().is_string()) << refused->error().dump();
  EXPECT_NE(refused->error().get<std::string>().find("fileName"), std::string::npos);
}

TEST(PlaceStates, ManagesTheAccountingAndDownloadStates) {
  // The archive state needs the keychain; its suite covers SwidocClient::init.
  quillbox::testing::TestApp handle(std::filesystem::temp_directory_path() / "qb-app-states");
  try {
    // Where no keychain can be reached this throws, and the test is skipped instead of failing.
    app::place_states(handle.states());
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no keychain here: " << e.what();
  }
  EXPECT_NE(handle.states().try_get<abaninja::AbaninjaStateMutex>(), nullptr);
  // A freshly placed accounting state starts signed out.
  EXPECT_FALSE(handle.states().get<abaninja::AbaninjaStateMutex>().lock()->is_signed_in());
}

}  // namespace
