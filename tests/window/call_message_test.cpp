/*
 * Checks how text sent by the page becomes a command with arguments, and how the answer is turned
 * back into text. The tests feed parse_call literal JSON, compare the parsed call or the exact
 * refusal text, and pass results through envelope, whose output is parsed again so that key order
 * and spacing don't matter. The key and address checks are tested on their own, and no state is
 * shared between tests.
 */
#include "shell/window/call_message.hpp"

#include <gtest/gtest.h>

#include "net/json_depth.hpp"

namespace quillbox::shell {
namespace {

TEST(CallMessage, PageCallIsReadWithItsArguments) {
  auto call = parse_call(R"({"cmd":"download_retry","args":{"downloadId":7}})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->cmd, "download_retry");
  EXPECT_EQ(call->args, json({{"downloadId", 7}}));

  // Missing and null arguments both come out as an empty object, so code using a parsed call finds
  // an object either way.
  auto bare = parse_call(R"({"cmd":"download_cancel"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->args, json::object());
  auto null_args = parse_call(R"({"cmd":"download_cancel","args":null})");
  ASSERT_TRUE(null_args);
  EXPECT_EQ(null_args->args, json::object());
}

TEST(CallMessage, MalformedCallIsRejectedWithAText) {
  // The last six are valid JSON and fail on shape alone: not an object, cmd missing, empty or not
  // a string, args an array or a string.
  for (const char* text : {"", "not json", "[1,2]", R"({"args":{}})", R"({"cmd":""})", R"({"cmd":5})",
                           R"({"cmd":"x","args":[1]})", R"({"cmd":"x","args":"y"})"}) {
    auto call = parse_call(text);
    // ASSERT ends the test here, because the next line reads an error that a successful call does
    // not hold.
    ASSERT_FALSE(call) << text;
    EXPECT_FALSE(call.error().empty()) << text;
  }
}

TEST(CallMessage, ANulByteIsTrailingTextNotTheEndOfTheCall) {
  using namespace std::string_literals;
  // The s suffix keeps the length of each literal. Built from a plain char pointer, the text would
  // end at the NUL and the case would test nothing.
  for (const std::string& text : {R"({"cmd":"plugin:x|y","args":{}})"s + "\0"s + R"({"cmd":"other"})",
                                  R"({"cmd":"download_cancel"})"s + "\0"s, R"({"cmd":"download_cancel"} )"s + "\0 "s}) {
    auto call = parse_call(text);
    ASSERT_FALSE(call) << ::testing::PrintToString(text);
    EXPECT_EQ(call.error(), "a call must be a JSON object");
  }
  auto escaped = parse_call(R"({"cmd":"abaninja_otp","args":{"otp":"1\u00002"}})");
  ASSERT_TRUE(escaped) << escaped.error();
  // An octal escape takes at most three digits, so this is '1', NUL, '2': three characters. An
  // escaped NUL inside a string is data and must survive.
  EXPECT_EQ(escaped->args["otp"].get<std::string>(), "1\0002"s);
}

// {"cmd":"x","args":{"v":[[...]]}} with `depth` levels in all, the outer object counted.
std::string nested_call(std::size_t depth) {
  // The call object and args use two levels, so 513 gives 511 arrays. Pass at least 3: with 2, v
  // has no value, and below that the unsigned subtraction wraps.
  const std::size_t arrays = depth - 2;
  return R"({"cmd":"download_retry","args":{"v":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}}";
}

TEST(CallMessage, DeeplyNestedCallIsRefusedWithATextNotACrash) {
  // About 0.6 MB: converting or writing out such a value recursively overflows a stack.
  for (std::size_t depth : {std::size_t{513}, std::size_t{100000}, std::size_t{300000}}) {
    auto call = parse_call(nested_call(depth));
    ASSERT_FALSE(call) << depth;
    EXPECT_EQ(call.error(), "a call must not nest deeper than 512 levels");
  }
  // Brackets inside strings are text, not nesting.
  auto text = parse_call(R"({"cmd":"abaninja_otp","args":{"otp":")" + std::string(100000, '[') + "\"}}");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->args["otp"].get<std::string>().size(), 100000u);
}

TEST(CallMessage, CallAtTheDepthLimitIsRead) {
  auto call = parse_call(nested_call(net::kMaxJsonDepth));
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->cmd, "download_retry");
  const json* v = &call->args["v"];
  std::size_t levels = 2;
  // With a limit of 512 there are 510 arrays: 509 steps raise levels from 2 to 511, and the empty
  // innermost array adds the last one below.
  while (v->is_array() && !v->empty()) {
    v = &(*v)[0];
    ++levels;
  }
  EXPECT_EQ(levels + (v->is_array() ? 1 : 0), net::kMaxJsonDepth);
  // args has lost the outer call object and the envelope adds one level back, so the reply is as
  // deep as the call was.
  EXPECT_NO_THROW((void)envelope(Reply(call->args)));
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
  // nlohmann's dump throws on invalid UTF-8 by default, so envelope has to handle such bytes
  // itself. Only the value's type is checked below, not its replacement text.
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
