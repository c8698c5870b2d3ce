/*
 * Checks the nesting limit for JSON text from both sides: 256 open brackets pass by default and
 * 257 fail, brackets inside strings do not count, and closing a container gives its level back.
 */
#include "platform/json_depth.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct DepthCase {
  const char* what;
  std::string text;
  bool within;
};

TEST(JsonDepthTest, CountsOnlyStructuralBrackets) {
  const std::string deep_ok = std::string(256, '[') + std::string(256, ']');
  const std::string too_deep = std::string(257, '[') + std::string(257, ']');
  const DepthCase cases[] = {
      {"flat object", R"({"a":1,"b":[1,2,{"c":3}]})", true},
      {"exactly the limit", deep_ok, true},
      {"one past the limit", too_deep, false},
      {"brackets inside a string", "[\"" + std::string(1000, '[') + "\"]", true},
      {"escaped quote keeps the string open", "[\"\\\"" + std::string(1000, '{') + "\"]", true},
      {"unterminated deep input", std::string(2 * 1024 * 1024, '['), false},
      {"objects nest too", std::string(300, '{'), false},
      {"empty text", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::JsonNestingWithin(c.text), c.within) << c.what;
}

TEST(JsonDepthTest, SequentialContainersResetDepth) {
  // The text opens 2002 brackets in all but is never more than 3 deep: the outer array, then the
  // two levels of each "[[]]". A counter that forgot to go down on a closing bracket would refuse
  // it.
  std::string text = "[";
  for (int i = 0; i < 1000; ++i) text += "[[]],";
  text += "[]]";
  EXPECT_TRUE(platform::JsonNestingWithin(text, 3));
  EXPECT_FALSE(platform::JsonNestingWithin(text, 2));
}

}  // namespace
