/*
 * Drives the log and file-system plugins through `call`, which passes each command the scopes of
 * the permission table and waits for its one answer. The log test sends records through the plugin
 * and then reads the log file in the app's log folder. The file-system test expects an error for a
 * file that does exist, so the refusal cannot come from a missing file.
 */
#include <gtest/gtest.h>

#include "plugin_call.hpp"
#include "shell/plugins/plugins.hpp"

using namespace quillbox::testing;
using nlohmann::json;

TEST(LogPlugin, WritesThePagesRecordsIntoTheApplicationLog) {
  TempDir root;
  TestApp app(root.path());
  auto plugin = quillbox::shell::make_log_plugin();
  plugin->setup(app);
  ASSERT_TRUE(call(*plugin, app, "log", {{"level", 5}, {"message", "page failed to load tenants"}}));
  ASSERT_TRUE(call(*plugin, app, "log", {{"level", 2}, {"message", "debug noise"}}));
  // A level of 9 and a record without a message are both answered with an error.
  EXPECT_FALSE(call(*plugin, app, "log", {{"level", 9}, {"message", "x"}}));
  EXPECT_FALSE(call(*plugin, app, "log", {{"level", 3}}));

  std::string text;
  // The record may reach the disk after the answer, so the file is read up to 50 times at 20 ms
  // steps, about one second.
  for (int i = 0; i < 50 && text.find("page failed") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    text = read_file(app.dirs().logs / "Quillbox.log");
  }
  EXPECT_NE(text.find("[webview][ERROR] page failed to load tenants"), std::string::npos) << text;
  EXPECT_EQ(text.find("debug noise"), std::string::npos) << "below Info is dropped";
}

TEST(FsPlugin, RefusesEveryPath) {
  TempDir root;
  TestApp app(root.path());
  write_file(root.path() / "secret.txt", "secret");
  auto plugin = quillbox::shell::make_fs_plugin();
  for (const char* cmd : {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines"}) {
    auto r = call(*plugin, app, cmd, {{"path", (root.path() / "secret.txt").string()}});
    ASSERT_FALSE(r) << cmd;
    EXPECT_TRUE(r.error().is_string());
    EXPECT_NE(r.error().get<std::string>().find("forbidden path"), std::string::npos) << r.error();
  }
  EXPECT_FALSE(call(*plugin, app, "read_text_file_lines_next", {{"rid", 1}}));
}
