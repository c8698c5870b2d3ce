// JSON string literals written by hand: what a peer's parser reads back, and the bytes peers
// that compare messages see.
#include "platform/json_string.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>

namespace {

// Every byte, in a value of its own and all together, comes back from a real parser as it
// went in: no control character, quote or backslash breaks the literal.
TEST(JsonStringTest, AParserReadsBackEveryByte) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  std::string values[257];
  for (int c = 0; c < 256; ++c) values[c] = std::string(1, static_cast<char>(c)) + "x";
  values[256] = all;
  for (const std::string& value : values) {
    const std::string json = "[" + platform::JsonQuote(value) + "]";
    rapidjson::Document doc;
    doc.Parse(json.data(), json.size());
    ASSERT_FALSE(doc.HasParseError()) << json;
    ASSERT_TRUE(doc.IsArray() && doc.Size() == 1 && doc[0].IsString()) << json;
    EXPECT_EQ(std::string(doc[0].GetString(), doc[0].GetStringLength()), value) << json;
  }
}

TEST(JsonStringTest, ShortEscapesAndTextAsItStands) {
  const struct {
    std::string text, json;
  } cases[] = {
      {"", "\"\""},
      {"say \"hi\" \\ there", R"("say \"hi\" \\ there")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"C:/课件/一.txt\x7f", "\"C:/课件/一.txt\x7f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::JsonQuote(c.text), c.json) << c.json;
}

}  // namespace
