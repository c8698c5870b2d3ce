#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// "中文测试" in GBK.
const std::string kChineseGbk = "\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4";
const std::string kChineseUtf8 = u8"中文测试";

TEST(TextTest, GbkRoundTripOfChineseText) {
  EXPECT_EQ(Utf8ToAnsi(kChineseUtf8), kChineseGbk);
  EXPECT_EQ(AnsiToUtf8(kChineseGbk), kChineseUtf8);
  std::u16string wide = MultiByteToWideChar(CP_GBK, kChineseGbk);
  EXPECT_EQ(wide, u"中文测试");
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, kChineseGbk), wide);
  bool used = true;
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, wide, &used), kChineseGbk);
  EXPECT_FALSE(used);
  std::string mixed = u8"abc 汉字 123，。";
  EXPECT_EQ(AnsiToUtf8(Utf8ToAnsi(mixed)), mixed);
}

TEST(TextTest, UnmappableCharactersBecomeQuestionMarks) {
  bool used = false;
  // Hangul and À have no GBK form; neither has an emoji. ASCII passes unchanged.
  std::string out = WideCharToMultiByte(CP_GBK, u"a\uD55Cb\U0001F600c\u00C0", &used);
  EXPECT_EQ(out, "a?b?c?");
  EXPECT_TRUE(used);
  EXPECT_EQ(WideCharToMultiByte(CP_GBK, u"abc", &used), "abc");
  EXPECT_FALSE(used);
  EXPECT_EQ(WideCharToMultiByte(CP_GBK, u"x\u00C0"), "x?");  // used_default optional
  // Windows' 936 has the euro sign at 0x80 and Greek letters; é is a pinyin letter.
  EXPECT_EQ(WideCharToMultiByte(CP_GBK, u"\u20AC\u03A9\u00E9", &used), "\x80\xA6\xB8\xA8\xA6");
  EXPECT_FALSE(used);
  // A lone surrogate has no ANSI form either.
  std::u16string lone = u"a";
  lone.push_back(char16_t(0xD800));
  lone += u"b";
  EXPECT_EQ(WideCharToMultiByte(CP_GBK, lone, &used), "a?b");
  EXPECT_TRUE(used);
}

TEST(TextTest, SurrogatePairs) {
  const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600
  std::u16string wide = Utf8ToUtf16(grin);
  ASSERT_EQ(wide.size(), 2u);
  EXPECT_EQ(wide[0], 0xD83D);
  EXPECT_EQ(wide[1], 0xDE00);
  EXPECT_EQ(Utf16ToUtf8(wide), grin);
  const std::string max = "\xF4\x8F\xBF\xBF";  // U+10FFFF
  EXPECT_EQ(Utf8ToUtf16(max), (std::u16string{char16_t(0xDBFF), char16_t(0xDFFF)}));
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(max)), max);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, wide), grin);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, grin), wide);
  // Lone surrogates in UTF-16 become U+FFFD in UTF-8; a reversed pair is two lone ones.
  std::u16string reversed{char16_t(0xDE00), char16_t(0xD83D)};
  EXPECT_EQ(Utf16ToUtf8(reversed), "\xEF\xBF\xBD\xEF\xBF\xBD");
  std::u16string high_at_end = u"a";
  high_at_end.push_back(char16_t(0xD83D));
  EXPECT_EQ(Utf16ToUtf8(high_at_end), "a\xEF\xBF\xBD");
}

TEST(TextTest, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string input;
    std::u16string expected;
    bool valid;
  };
  const Case cases[] = {
      {"a\xFF"
       "b",
       u"a\uFFFDb", false},
      {"\x80", u"\uFFFD", false},
      {"\xC0\xAF", u"\uFFFD\uFFFD", false},                      // overlong '/'
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", false},            // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},            // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // above U+10FFFF
      {"\xE4\xB8", u"\uFFFD", false},                            // truncated at the end: one U+FFFD
      {"\xE4\xB8z", u"\uFFFDz", false},                          // truncated before 'z'
      {"\xF0\x9F\x98", u"\uFFFD", false},
      {kChineseGbk, u"\uFFFD\uFFFD\uFFFD\u0132\uFFFD\uFFFD\uFFFD", false},  // GBK is no UTF-8
      {"\xC3\xA9", u"\u00E9", true},                                        // valid
      {"\xEF\xBF\xBD", u"\uFFFD", true},  // a replacement character written as such
      {"", u"", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.input), c.expected) << "input bytes: " << c.input.size();
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, c.input), c.expected);
    EXPECT_EQ(IsUtf8(c.input), c.valid) << "input bytes: " << c.input.size();
  }
  EXPECT_TRUE(IsUtf8(kChineseUtf8));
  EXPECT_TRUE(IsAscii("plain [text] 123\x7f"));
  EXPECT_FALSE(IsAscii(kChineseUtf8));
  EXPECT_FALSE(IsAscii(kChineseGbk));
}

TEST(TextTest, InvalidGbkBecomesReplacementCharacters) {
  // 0xFF is never valid in GBK; a lead byte at the end has no trail byte.
  EXPECT_EQ(MultiByteToWideChar(CP_GBK,
                                "a\xFF"
                                "b"),
            u"a\uFFFDb");
  EXPECT_EQ(MultiByteToWideChar(CP_GBK, "a\xD6"), u"a\uFFFD");
  EXPECT_EQ(MultiByteToWideChar(CP_GBK, ""), u"");
  EXPECT_EQ(AnsiToUtf8("\xD6\xD0\xFF"), u8"中\uFFFD");
}

TEST(TextTest, CaseFolding) {
  EXPECT_EQ(ToLowerAscii("PZmcServer.EXE"), "pzmcserver.exe");
  EXPECT_EQ(ToLowerAscii(u8"ÄB中"), u8"Äb中");  // ASCII only
  EXPECT_TRUE(EqualsIgnoreCase("Gantrel.exe", "GANTREL.EXE"));
  EXPECT_FALSE(EqualsIgnoreCase("Gantrel", "Gantrel.exe"));
  EXPECT_FALSE(EqualsIgnoreCase(u8"Ä", u8"ä"));
  EXPECT_TRUE(EqualsIgnoreCase("", ""));
}

// GBK: a lead byte 0x81-0xFE takes the next byte (0x40-0xFE but 0x7F) as its trail.
TEST(TextTest, AnsiFoldingLeavesTrailBytesAlone) {
  struct Case {
    std::string text, lower;
  } cases[] = {
      {"ABC", "abc"},
      {"\x81\x41Z", "\x81\x41z"},  // 'A' is a trail byte, 'Z' a character
      {"\xD6\xD0"
       "A",
       "\xD6\xD0"
       "a"},  // 中 then A
      {"\x81\x7F"
       "A",
       "\x81\x7F"
       "a"},               // no valid trail: both bytes stand alone
      {"Q\x81", "q\x81"},  // a lead byte at the end
  };
  for (const Case& c : cases) EXPECT_EQ(ToLowerAnsi(c.text), c.lower) << c.text;
  EXPECT_FALSE(EqualsIgnoreCaseAnsi("\x81\x41", "\x81\x61"));
  EXPECT_TRUE(EqualsIgnoreCaseAnsi("\x81\x41X", "\x81\x41x"));
  EXPECT_EQ(FindAnsiChar("[\x81\x5D]", ']'), 3u);
  EXPECT_EQ(FindAnsiChar("\x81\x5D", ']'), std::string::npos);
  EXPECT_EQ(FindAnsiChar("]a]", ']', true), 2u);
}

}  // namespace
}  // namespace platform

// Static destructors run after the main thread's thread-local objects are gone; text
// conversion there must still work (loggers flush their last lines at exit).
TEST(TextAtExit, ConversionInAStaticDestructorWorks) {
  EXPECT_EXIT(
      {
        struct ConvertsAtExit {
          ~ConvertsAtExit() {
            if (platform::Utf8ToAnsi("\xe4\xb8\xad") != "\xd6\xd0") std::_Exit(3);
          }
        };
        platform::Utf8ToAnsi("warm the cache \xe4\xb8\xad");
        static ConvertsAtExit converts_at_exit;
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
