#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "notify_daemon.hpp"
#include "plugin_call.hpp"
#include "shell/plugins/plugins.hpp"

using namespace quillbox::testing;
using nlohmann::json;

namespace {

// An unset address and one starting with "disabled:" both count as no bus. rfind with position 0
// matches only at the start of the string.
bool has_session_bus() {
  const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return a != nullptr && std::string(a).rfind("disabled:", 0) != 0;
}

}  // namespace

// These run in order: the silent daemon last, because it keeps the plugin's one worker busy.
TEST(Notification, ShowsTheEndOfDownloadNoticeOnTheDesktop) {
  if (!has_session_bus()) GTEST_SKIP() << "needs a private D-Bus session (run under ctest)";
  TempDir root;
  TestApp app(root.path());
  NotifyDaemon daemon;
  ASSERT_TRUE(daemon.running());
  auto plugin = quillbox::shell::make_notification_plugin();
  auto r = call(*plugin, app, "notify", {{"options", {{"title", "Quillbox"}, {"body", "12 documents downloaded"}}}});
  ASSERT_TRUE(r) << r.error();
  auto shown = daemon.shown();
  // The list is read without polling, so the notice must have reached the service by the time the
  // command is answered.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "Quillbox");
  EXPECT_EQ(shown[0].body, "12 documents downloaded");
  EXPECT_EQ(shown[0].app_name, "Quillbox");

  // value_or turns an error into a null value, so a failed command shows up as a failed
  // comparison.
  EXPECT_EQ(call(*plugin, app, "is_permission_granted").value_or(json()), json(true));
  EXPECT_EQ(call(*plugin, app, "request_permission").value_or(json()), json("granted"));
  EXPECT_FALSE(call(*plugin, app, "notify", {{"options", "not an object"}}));
}

TEST(Notification, FailsCleanlyWithoutANotificationService) {
  if (!has_session_bus()) GTEST_SKIP() << "needs a private D-Bus session (run under ctest)";
  TempDir root;
  // No NotifyDaemon is created here, which leaves the call without a service to answer it.
  TestApp app(root.path());
  auto plugin = quillbox::shell::make_notification_plugin();
  auto r = call(*plugin, app, "notify", {{"options", {{"title", "Quillbox"}, {"body", "x"}}}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_string());
}

TEST(Notification, AHungServiceDoesNotBlockTheCaller) {
  if (!has_session_bus()) GTEST_SKIP() << "needs a private D-Bus session (run under ctest)";
  TempDir root;
  TestApp app(root.path());
  NotifyDaemon daemon(/*silent=*/true);
  ASSERT_TRUE(daemon.running());
  auto plugin = quillbox::shell::make_notification_plugin();
  auto started = std::chrono::steady_clock::now();
  auto r = call(*plugin, app, "notify", {{"options", {{"title", "Quillbox"}, {"body", "hung"}}}});
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().get<std::string>().find("did not answer"), std::string::npos) << r.error();
  // The bound lies well under the 30 seconds `call` waits, so the plugin has to give up by its own
  // timeout.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(daemon.calls(), 1);
  // Other commands answer at once meanwhile.
  EXPECT_EQ(call(*plugin, app, "is_permission_granted").value_or(json()), json(true));
}
