/*
 * Checks that within_json_depth measures nesting against a limit, refuses text that goes deeper,
 * and ignores brackets inside string literals, even after an escaped quote.
 */
#include "net/json_depth.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillbox::net {
namespace {

std::string nested(std::size_t levels, char open = '[', char close = ']') {
  return std::string(levels, open) + std::string(levels, close);
}

TEST(JsonDepth, AcceptsUpToTheLimitAndRefusesOneLevelMore) {
  EXPECT_TRUE(within_json_depth(nested(kMaxJsonDepth)));
  EXPECT_FALSE(within_json_depth(nested(kMaxJsonDepth + 1)));
  EXPECT_FALSE(within_json_depth(std::string(100000, '{')));
  // The innermost [] sits at level 4, inside {, [ and {, so a limit of 4 passes and 3 fails.
  EXPECT_TRUE(within_json_depth(R"({"a":[1,{"b":[]}],"c":"x"})", 4));
  EXPECT_FALSE(within_json_depth(R"({"a":[1,{"b":[]}]})", 3));
}

TEST(JsonDepth, BracketsInsideStringsDoNotCount) {
  // Just the outer [ counts: the escaped quote between the two runs does not end the string.
  std::string text = "[\"" + std::string(2000, '[') + "\\\"" + std::string(2000, '{') + "\"]";
  EXPECT_TRUE(within_json_depth(text, 1));
  // An escaped backslash ends the escape: the quote after it closes the string.
  EXPECT_FALSE(within_json_depth(R"(["\\"[[])", 2));
}

}  // namespace
}  // namespace quillbox::net
