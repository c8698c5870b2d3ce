// The pinyin data generator: the syllable forms, the syllable list and its characters from
// Unihan lines, the Hershey letters and tone marks of the training ink, and the program's
// output, byte for byte the data the library embedded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "PinyinData.h"
#include "penlore/tools/SyllableInk.h"
#include "temp_dir.h"

namespace penlore::datagen {
namespace {

namespace fs = std::filesystem;

TEST(PenlorePinyinData, SyllablesSplitIntoInitialAndFinalSpelledAsSyllables) {
  struct Row {
    const char* toneless;
    int tone;
    const char *numbered, *initial, *final_;
  } rows[] = {
      {"bu", 2, "bu2", "bo1", "wu1"},
      {"wu", 1, "wu1", "0", "wu1"},
      {"a", 4, "a4", "0", "a1"},
      {"yuan", 2, "yuan2", "0", "yuan1"},
      {"lv", 4, "lv4", "le1", "yu1"},
      {"lve", 4, "lve4", "le1", "yue1"},
      {"nue", 4, "nue4", "ne1", "yue1"},
      {"xue", 2, "xue2", "xi1", "yue1"},
      {"ju", 1, "ju1", "ji1", "yu1"},
      {"qun", 2, "qun2", "qi1", "yun1"},
      {"zhi", 1, "zhi1", "zhi1", "yi1"},
      {"shuo", 1, "shuo1", "shi1", "wo1"},
      {"gui", 4, "gui4", "ge1", "wei1"},
      {"qiong", 2, "qiong2", "qi1", "yong1"},
      {"zhong", 1, "zhong1", "zhi1", "ong1"},
      {"ma", 0, "ma0", "mo1", "a1"},
      {"hng", 0, "hng0", "he1", "ng1"},
      {"ng", 2, "ng2", "0", "ng1"},
      {"n", 3, "n3", "0", "n1"},
      {"er", 2, "er2", "0", "er1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.toneless);
    PinyinSyllable s;
    SyllableForms(row.toneless, row.tone, &s);
    EXPECT_EQ(s.numbered, row.numbered);
    EXPECT_EQ(s.initial, row.initial);
    EXPECT_EQ(s.final_, row.final_);
  }
}

TEST(PenlorePinyinData, TheListComesFromBothReadingsAndTheCharactersFromKMandarin) {
  // 嗄 and 啊 as Unihan has them, a made-up character of GB2312 read á that GB2312 lists before
  // 嗄, a character outside GB2312 and readings the tables cannot hold.
  const std::string readings =
      "# comment\n"
      "U+554A\tkHanyuPinyin\t10645.010:ā,á,ǎ,à,a\n"
      "U+554A\tkMandarin\ta\n"
      "U+55C4\tkHanyuPinyin\t10666.090:shà,á,a,xià\n"
      "U+55C4\tkMandarin\tá\n"
      "U+55C4\tkDefinition\thoarse of voice\n"
      "U+9F3E\tkMandarin\tá\n"
      "U+9F3E\tkMandarin\tá\n"
      "U+5973\tkMandarin\tnǚ\n"
      "U+4E01\tkMandarin\tdīng\n"
      "U+4E00\tkMandarin\tm\xcc\x84 yīyīyīyī\n"
      "U+4E00\tkHanyuPinyin\t10001.010:yī\n"
      "U+4E00\tkMandarin\tYī\n"
      "bad line\n";
  const std::map<uint32_t, int> gb = {
      {0x554A, 1601}, {0x55C4, 7001}, {0x9F3E, 1700}, {0x5973, 3001}, {0x4E00, 5027}};
  const std::vector<PinyinSyllable> list = BuildPinyinSyllables(readings, gb);
  struct Want {
    std::u16string text;
    std::vector<uint16_t> chars;
  } want[] = {{u"à", {}},       {u"á", {0x9F3E, 0x55C4}}, {u"ā", {}},   {u"ǎ", {}},
              {u"a", {0x554A}}, {u"nǚ", {0x5973}},        {u"shà", {}}, {u"xià", {}},
              {u"yī", {}}};
  ASSERT_EQ(list.size(), std::size(want));
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i].text, want[i].text);
    EXPECT_EQ(list[i].chars, want[i].chars);
  }
  EXPECT_EQ(list[5].numbered, "nv3");

  const PinyinTables t = SerializePinyin(list);
  ASSERT_EQ(t.syllables.size(), list.size() * 4 * kPinyinTextUnits * 2);
  ASSERT_EQ(t.offsets.size(), (list.size() + 1) * 2);
  EXPECT_EQ(t.chars.size(), 4u * 2);
  auto unit = [](const std::vector<uint8_t>& b, size_t i) { return b[2 * i] | b[2 * i + 1] << 8; };
  EXPECT_EQ(unit(t.syllables, 0), 0xE0);  // à
  EXPECT_EQ(unit(t.syllables, 1), 0);
  EXPECT_EQ(unit(t.offsets, 1), 0);  // à owns nothing
  EXPECT_EQ(unit(t.offsets, 2), 2);  // á owns two
  EXPECT_EQ(unit(t.offsets, list.size()), 4);
  // The tone-number table follows the texts: "a4" for à.
  const size_t numbered = list.size() * kPinyinTextUnits;
  EXPECT_EQ(unit(t.syllables, numbered), 'a');
  EXPECT_EQ(unit(t.syllables, numbered + 1), '4');
  EXPECT_EQ(unit(t.syllables, numbered + 2), 0);
}

TEST(PenlorePinyinData, TheFontIsReadWholeOrRefused) {
  const tools::HersheyFont font = tools::ReadHersheyFont(PENLORE_HERSHEY_FONT);
  ASSERT_GE(font.glyphs.size(), 'z' - 32u + 1);
  const tools::HersheyGlyph& l = font.glyphs['l' - 32];
  EXPECT_EQ(l.strokes.size(), 1u);
  EXPECT_LT(l.left, l.right);
  const std::string glyph = "12345  3E_IR[R\n";  // a line: three vertices with the bearings
  std::string ninetyFive;
  for (int i = 0; i < 95; ++i) ninetyFive += glyph;
  EXPECT_EQ(tools::ParseHersheyFont(ninetyFive, "lines").glyphs.size(), 95u);
  // A glyph may continue on the next line.
  const std::string wrapped = "12345  3E_IR\n[R\n" + ninetyFive.substr(glyph.size());
  EXPECT_EQ(tools::ParseHersheyFont(wrapped, "wrapped").glyphs.size(), 95u);
  for (const std::string& bad :
       {std::string(), ninetyFive.substr(0, glyph.size() * 90),  // ends before 'z'
        std::string("12\n") + ninetyFive, std::string("12345  0E_\n") + ninetyFive,
        std::string("12345999E_\n") + ninetyFive}) {
    EXPECT_THROW(tools::ParseHersheyFont(bad, "bad", 'z' - 32 + 1), tools::DataError)
        << bad.substr(0, 12);
  }
}

TEST(PenlorePinyinData, ToneMarksAndDotsAreStrokesOfTheirOwn) {
  const tools::HersheyFont font = tools::ReadHersheyFont(PENLORE_HERSHEY_FONT);
  auto strokes = [&](const std::u16string& s) {
    return tools::SyllableStrokes(font, s, 0xD000).strokes.size();
  };
  struct Row {
    std::u16string marked, plain;
    size_t more;
  } rows[] = {
      {u"hǎo", u"hao", 1}, {u"ā", u"a", 1},   {u"lü", u"lu", 2},
      {u"lǜ", u"lu", 3},   {u"yī", u"yi", 0},  // the mark takes the place of the dot
      {u"ế", u"e", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.plain.begin(), row.plain.end()));
    EXPECT_EQ(strokes(row.marked), strokes(row.plain) + row.more);
  }
  // Written left to right: every stroke of the second letter lies right of the first's.
  const tools::CharStrokes ba = tools::SyllableStrokes(font, u"ba", 1);
  EXPECT_EQ(ba.code, 1u);
  EXPECT_LT(ba.strokes.front().front().x, ba.strokes.back().front().x);
  for (const std::u16string bad : {u"Hao", u"ha o", u"ç"})
    EXPECT_THROW(tools::SyllableStrokes(font, bad, 0), tools::DataError);
}

std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(PenlorePinyinData, TheProgramWritesTheSameBytesEveryRun) {
  vtest::TempDir temp("pinyingen");
  ASSERT_FALSE(temp.path().empty());
  const fs::path dir = temp.path();
  const std::string cmd = std::string(PENLORE_DATAGEN) + " pinyin '" + PENLORE_UNIHAN_DIR + "' '" +
                          PENLORE_HERSHEY_FONT + "' '" + dir.string() + "' >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (const char* file :
       {"pinyin_syllables.bin", "pinyin_offsets.bin", "pinyin_chars.bin", "pinyin_model.bin"}) {
    SCOPED_TRACE(file);
    const std::string made = Bytes(dir / file);
    EXPECT_FALSE(made.empty());
    EXPECT_TRUE(made == Bytes(fs::path(PENLORE_DATA_DIR) / file));
  }
  // A missing input fails the program and leaves no output behind.
  const fs::path empty = dir / "empty";
  fs::create_directory(empty);
  const std::string missing = std::string(PENLORE_DATAGEN) + " pinyin '" + dir.string() + "' '" +
                              PENLORE_HERSHEY_FONT + "' '" + empty.string() + "' 2>/dev/null";
  EXPECT_NE(std::system(missing.c_str()), 0);
  EXPECT_TRUE(fs::is_empty(empty));
}

}  // namespace
}  // namespace penlore::datagen
