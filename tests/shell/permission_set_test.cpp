/*
 * Pins down the table of granted commands: how many each plugin has, and for which callers
 * check_permission lets them through. The first test groups the keys by plugin, the second sends
 * each key through the lookup with a matching window and then with one condition broken at a time.
 */
#include "shell/core/permission_set.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "shell/core/permissions.hpp"

namespace {

using namespace quillbox::shell;

// Turns "plugin:fs|name" into "fs". The prefix is cut off by length without being compared, so the
// caller checks for it first.
std::string plugin_of(std::string_view key) {
  key.remove_prefix(std::string_view("plugin:").size());
  return std::string(key.substr(0, key.find('|')));
}

// A misspelt or misplaced key keeps the total at 128 but breaks one plugin's share.
TEST(PermissionSet, EveryPluginGetsExactlyItsGrantedCommands) {
  // The shares add up to the 128 expected below; a newly granted command changes both numbers.
  const std::map<std::string, int> want{
      {"app", 7},    {"event", 4},   {"image", 5},         {"menu", 22},  {"path", 8}, {"resources", 1},
      {"tray", 11},  {"webview", 4}, {"window", 26},       {"opener", 3}, {"sql", 2},  {"fs", 9},
      {"dialog", 5}, {"updater", 4}, {"notification", 16}, {"log", 1},
  };
  std::map<std::string, int> got;
  for (const auto& e : permission_set::entries()) {
    ASSERT_TRUE(e.key.starts_with("plugin:")) << e.key;
    ++got[plugin_of(e.key)];
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(permission_key_count(), 128u);
}

TEST(PermissionSet, EveryKeyCanBeFoundAndIsGrantedToTheMainWindowsOwnPagesOnly) {
  const auto all = permission_set::entries();
  // Lookups search the table: an entry out of order would silently refuse its command.
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.key < b.key; }));
  for (const auto& e : all) {
    EXPECT_TRUE(check_permission(e.key, "main", true).has_value()) << e.key;
    EXPECT_FALSE(check_permission(e.key, "main", false).has_value()) << e.key;
    EXPECT_FALSE(check_permission(e.key, "other", true).has_value()) << e.key;
    EXPECT_TRUE(e.grant.local_only) << e.key;
    // Opening a path is the one command whose grant carries a scope besides the window and origin
    // conditions.
    EXPECT_EQ(e.grant.command_scope, e.key == "plugin:opener|open_path" ? 1 : 0) << e.key;
  }
}

}  // namespace
