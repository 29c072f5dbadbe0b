#include "shell/window/call_message.hpp"

#include <gtest/gtest.h>

namespace quillbox::shell {
namespace {

TEST(CallMessage, PageCallIsReadWithItsArguments) {
  auto call = parse_call(R"({"cmd":"download_retry","args":{"downloadId":7}})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->cmd, "download_retry");
  EXPECT_EQ(call->args, json({{"downloadId", 7}}));

  auto bare = parse_call(R"({"cmd":"download_cancel"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->args, json::object());
  auto null_args = parse_call(R"({"cmd":"download_cancel","args":null})");
  ASSERT_TRUE(null_args);
  EXPECT_EQ(null_args->args, json::object());
}

TEST(CallMessage, MalformedCallIsRejectedWithAText) {
  for (const char* text : {"", "not json", "[1,2]", R"({"args":{}})", R"({"cmd":""})", R"({"cmd":5})",
                           R"({"cmd":"x","args":[1]})", R"({"cmd":"x","args":"y"})"}) {
    auto call = parse_call(text);
    ASSERT_FALSE(call) << text;
    EXPECT_FALSE(call.error().empty()) << text;
  }
}

TEST(CallMessage, EnvelopeCarriesValueOrRejectionUnchanged) {
  EXPECT_EQ(json::parse(envelope(Reply(json(true)))), json({{"ok", true}, {"value", true}}));
  EXPECT_EQ(json::parse(envelope(Reply(json(nullptr)))), json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(json::parse(envelope(std::unexpected(json("command x not found")))),
            json({{"ok", false}, {"error", "command x not found"}}));
  json code = {{"code", "abaninja/login-invalid"}};
  EXPECT_EQ(json::parse(envelope(std::unexpected(code))), json({{"ok", false}, {"error", code}}));
}

TEST(CallMessage, EnvelopeSurvivesInvalidUtf8) {
  std::string bad = "file \xff\xfe.pdf";
  std::string text;
  ASSERT_NO_THROW(text = envelope(Reply(json(bad))));
  auto back = json::parse(text);
  EXPECT_TRUE(back["ok"].get<bool>());
  EXPECT_TRUE(back["value"].is_string());
}

TEST(CallMessage, PluginKeysSplitIntoPluginAndCommand) {
  auto k = split_plugin_key("plugin:opener|reveal_item_in_dir");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->plugin, "opener");
  EXPECT_EQ(k->command, "reveal_item_in_dir");
  for (const char* bad :
       {"plugin:", "plugin:sql", "plugin:|select", "plugin:sql|", "plugin:a|b|c", "sql|select", "download_start"})
    EXPECT_FALSE(split_plugin_key(bad)) << bad;
  EXPECT_TRUE(is_plugin_call("plugin:sql|select"));
  EXPECT_FALSE(is_plugin_call("abaninja_is_signed_in"));
}

TEST(CallMessage, OnlyOurOwnOriginCountsAsTheApp) {
  for (const char* ok : {"quillbox://localhost/", "quillbox://localhost/index.html", "quillbox://localhost/history/3"})
    EXPECT_TRUE(is_app_uri(ok)) << ok;
  for (const char* other : {"quillbox://localhost", "quillbox://localhost.evil.com/", "quillbox://localhost:8080/",
                            "quillbox://localhost@evil/", "quillbox://other/", "http://localhost/",
                            "https://quillbox.localhost/", "about:blank", "", "data:text/html,x"})
    EXPECT_FALSE(is_app_uri(other)) << other;
}

}  // namespace
}  // namespace quillbox::shell
