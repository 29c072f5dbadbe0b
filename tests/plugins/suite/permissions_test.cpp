/*
 * Checks the permission table that decides which plugin commands a page may call and which scopes
 * go with them. A lookup takes the full command key, the window label and whether the page is
 * local, and returns either the scopes or an error text. Scopes come in two layers, one for the
 * single command and one for the plugin as a whole, and the last test compares both.
 */
#include "shell/core/permissions.hpp"

#include <gtest/gtest.h>

using quillbox::shell::check_permission;

TEST(PermissionSet, HoldsTheWholeResolvedSetOf128Commands) {
  // The count is exact, so adding or removing a command in the table means changing this number
  // too.
  EXPECT_EQ(quillbox::shell::permission_key_count(), 128u);
  for (const char* key :
       {"plugin:sql|select", "plugin:sql|execute", "plugin:updater|check", "plugin:updater|download_and_install",
        "plugin:path|resolve_directory", "plugin:path|join", "plugin:opener|open_url", "plugin:opener|open_path",
        "plugin:opener|reveal_item_in_dir", "plugin:dialog|open", "plugin:dialog|confirm", "plugin:event|listen",
        "plugin:event|unlisten", "plugin:notification|notify", "plugin:notification|is_permission_granted",
        "plugin:log|log", "plugin:fs|read_file", "plugin:window|title", "plugin:menu|set_as_app_menu"})
    EXPECT_TRUE(check_permission(key, "main", true).has_value()) << key;
}

TEST(PermissionSet, RefusesWhatThePageMayNotCall) {
  struct Case {
    const char* key;
    const char* window;
    bool local;
  };
  // The cases vary one condition each: keys outside the set, another window, a page that is not
  // local, a window label differing only in case, and a key without its "plugin:" prefix.
  for (auto c : {Case{"plugin:sql|load", "main", true}, Case{"plugin:sql|close", "main", true},
                 Case{"plugin:fs|write_file", "main", true}, Case{"plugin:window|close", "main", true},
                 Case{"plugin:sql|select", "other", true}, Case{"plugin:sql|select", "main", false},
                 Case{"plugin:opener|open_url", "Main", true}, Case{"sql|select", "main", true}}) {
    auto r = check_permission(c.key, c.window, c.local);
    ASSERT_FALSE(r.has_value()) << c.key << " " << c.window << " " << c.local;
    // The error has to name the refused command, so that a failed call can be traced from its
    // message.
    EXPECT_NE(r.error().find(c.key), std::string::npos) << r.error();
  }
}

TEST(PermissionSet, HandsTheOpenerItsScopes) {
  auto open_path = check_permission("plugin:opener|open_path", "main", true);
  ASSERT_TRUE(open_path);
  ASSERT_EQ(open_path->command.allow.size(), 1u);
  EXPECT_EQ(open_path->command.allow[0], nlohmann::json({{"path", "**/*.pdf"}}));
  EXPECT_TRUE(open_path->command.deny.empty());

  auto open_url = check_permission("plugin:opener|open_url", "main", true);
  ASSERT_TRUE(open_url);
  EXPECT_TRUE(open_url->command.allow.empty());
  nlohmann::json urls = nlohmann::json::array();
  // Collects the patterns into an array, which makes the comparison below depend on their order as
  // well.
  for (auto& v : open_url->global.allow) urls.push_back(nlohmann::json(v["url"]));
  EXPECT_EQ(urls, nlohmann::json({"mailto:*", "tel:*", "http://*", "https://*"}));
  // The same four address patterns reach open_path too, because they belong to the plugin and not
  // to open_url.
  EXPECT_EQ(open_path->global.allow.size(), 4u);

  auto fs = check_permission("plugin:fs|read_file", "main", true);
  ASSERT_TRUE(fs);
  // The command is permitted, yet it comes with no allowed path in either layer.
  EXPECT_TRUE(fs->command.allow.empty());
  EXPECT_TRUE(fs->global.allow.empty());
  auto sql = check_permission("plugin:sql|select", "main", true);
  ASSERT_TRUE(sql);
  EXPECT_TRUE(sql->global.allow.empty());
}
