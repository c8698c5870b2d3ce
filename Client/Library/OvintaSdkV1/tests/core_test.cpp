// The roster, the answer table and the report filter, driven directly.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "AnswerTable.h"
#include "Roster.h"
#include "TestFiles.h"
#include "data_parser.h"
#include "platform/text.h"

namespace ovinta {
namespace {

using ovinta_test::RosterXml;
using ovinta_test::TempDir;

// Picks one member out of every student, so that a whole roster order compares as one list.
std::vector<std::string> Field(const std::vector<student_record>& students,
                               std::string student_record::*field) {
  std::vector<std::string> values;
  for (const auto& s : students) values.push_back(s.*field);
  return values;
}

// --- Roster ---

struct OrderCase {
  const char* name;
  std::string xml;
  std::vector<std::string> codes;  // student codes in roster order
};

// The student codes tell records with equal card ids apart, which makes the order of ties visible.
// Upper case comes first because 'A' is 0x41 and 'a' 0x61, and the id starting with byte 0xC3
// comes last because it compares as 195, above 'z' at 122.
TEST(RosterTest, SortsByCardIdAsTheExchangeSortDoes) {
  const OrderCase cases[] = {
      {"upper case before lower",
       "<c><s cardid='0B' studentcode='B'/><s cardid='0A' studentcode='A'/>"
       "<s cardid='0a' studentcode='a'/></c>",
       {"A", "B", "a"}},
      // Equal ids: the exchange with the smaller one carries the first copy past the second.
      {"ties",
       "<c><s cardid='b' studentcode='b1'/><s cardid='b' studentcode='b2'/>"
       "<s cardid='a' studentcode='a'/></c>",
       {"a", "b2", "b1"}},
      {"unsigned bytes and prefixes",
       "<c><s cardid='\xC3\xA9' studentcode='e'/><s cardid='zz' studentcode='zz'/>"
       "<s cardid='z' studentcode='z'/></c>",
       {"z", "zz", "e"}},
  };
  // Parsing keeps document order, so the order checked here comes from SortRoster alone.
  for (const auto& c : cases) {
    std::vector<student_record> students;
    ASSERT_TRUE(ParseRoster(c.xml, &students)) << c.name;
    SortRoster(&students);
    EXPECT_EQ(Field(students, &student_record::student_code), c.codes) << c.name;
  }
}

// The document mixes what has to be read with what has to be passed over: comments, loose text, an
// unknown attribute, a nested student and a second root.
TEST(RosterTest, ReadsEveryElementChildOfTheRootWithItsAttributes) {
  const std::string xml =
      "<?xml version='1.0' encoding='UTF-8'?>\n<!-- before the root -->\n"
      "<anything>\n"
      "  <student cardid='0000000A' studentcode='7' studentname='\xE5\xBC\xA0\xE4\xB8\x89'"
      " x='12' y='-3' extra='no'/>\n"
      "  <!-- a comment among the students -->\n"
      "  <pupil cardid='0000000B' x='left'><student cardid='nested'/></pupil>\n"
      "  text between\n"
      "  <student CardId='0000000C'/>\n"
      "</anything>\n"
      "<second-root><student cardid='late'/></second-root>\n";
  std::vector<student_record> students;
  // TinyXML stops at the first root; what follows it is not read.
  ASSERT_TRUE(ParseRoster(xml, &students));
  // The two students and the pupil under the first root; the nested student and the one under the
  // second root are left out.
  ASSERT_EQ(students.size(), 3u);
  EXPECT_EQ(students[0].card_id, "0000000A");
  EXPECT_EQ(students[0].student_code, "7");
  // The expected name goes through the same conversion, so the check does not depend on the
  // machine's ANSI code page.
  EXPECT_EQ(students[0].name, platform::Utf8ToAnsi("\xE5\xBC\xA0\xE4\xB8\x89"));
  EXPECT_EQ(students[0].x, 12);
  EXPECT_EQ(students[0].y, -3);
  EXPECT_EQ(students[1].card_id, "0000000B");
  // "left" is no number, so atoi gives 0.
  EXPECT_EQ(students[1].x, 0);
  // Attribute names are matched exactly: a missing one leaves its field empty.
  EXPECT_EQ(students[2].card_id, "");
  EXPECT_EQ(students[2].student_code, "");
}

// Each bad input fails at a different point of Load or ParseRoster, and after each one the first
// roster must still be complete.
TEST(RosterTest, AFailedLoadKeepsTheRosterItHad) {
  TempDir dir;
  Roster roster;
  ASSERT_TRUE(roster.Load(dir.Write("class.xml", RosterXml({"02", "01"}))));
  std::string nested;
  // 100000 unclosed tags make 300000 bytes, far below the 4 MiB file limit, so it is the nesting
  // check that refuses them, at the 65th tag.
  for (int i = 0; i < 100000; ++i) nested += "<a>";
  const std::pair<const char*, std::string> bad[] = {
      {"empty path", ""},
      {"missing file", dir.path() + "/absent.xml"},
      {"a folder", dir.path()},
      {"broken XML", dir.Write("broken.xml", "<class><student cardid='03'></class>")},
      {"no root element", dir.Write("noroot.xml", "<?xml version='1.0'?>\n<!-- none -->\n")},
      {"empty file", dir.Write("empty.xml", "")},
      {"nesting too deep", dir.Write("deep.xml", nested)},
  };
  for (const auto& b : bad) {
    EXPECT_FALSE(roster.Load(b.second)) << b.first;
    std::string card;
    // Size and first card together would show a roster that was emptied or partly replaced. "01"
    // comes first, although the file lists "02" before it, because Load sorts.
    EXPECT_EQ(roster.Size(), 2) << b.first;
    ASSERT_TRUE(roster.CardAt(0, &card));
    EXPECT_EQ(card, "01") << b.first;
  }
  // An empty root is a good, empty roster.
  EXPECT_TRUE(roster.Load(dir.Write("none.xml", "<class/>")));
  // Unlike the failures above, this load succeeds and therefore replaces the two students.
  EXPECT_EQ(roster.Size(), 0);
}

// --- Answer collection ---

std::vector<std::pair<std::string, int>> g_calls;
// KeyCallback is a plain function pointer and can't carry state, so the calls go to a global. The
// card text is copied into a std::string there.
void Record(const char* card, int key) { g_calls.emplace_back(card, key); }

// Gives each test its own folder, roster and table. The table keeps a reference to roster_, so
// roster_ has to be declared before it, and a later LoadRoster changes what the table sees.
class CollectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The global outlives a test, so calls recorded by the one before have to go.
    g_calls.clear();
    table_.SetCallback(&Record);
  }
  void LoadRoster(std::initializer_list<const char*> ids) {
    // A fatal failure here ends only this helper; the test calling it goes on.
    ASSERT_TRUE(roster_.Load(dir_.Write("class.xml", RosterXml(ids))));
  }
  TempDir dir_;
  Roster roster_;
  AnswerTable table_{roster_};
};

TEST_F(CollectionTest, NeedsAStartedReceiverAndAFirstStart) {
  LoadRoster({"00000001"});
  EXPECT_EQ(table_.ResultText(), "");
  EXPECT_FALSE(table_.Start(false));
  // A refused start does not count as the first one: the text is still empty, not a row of
  // unanswered slots.
  EXPECT_EQ(table_.ResultText(), "");
  ASSERT_TRUE(table_.Start(true));
  EXPECT_EQ(table_.ResultText(), "-1,0|-1,0");
}

// Each element reads "sequence,answer", after the leading placeholder and in roster order. Key 3
// is the first stored answer and gives "0,3"; key 10 becomes character 58, a ':'.
TEST_F(CollectionTest, AnswersTakeSequenceNumbersInTheOrderTheyCome) {
  LoadRoster({"00000001", "00000002", "00000003"});
  ASSERT_TRUE(table_.Start(true));
  struct Step {
    const char* card;
    int key;
    const char* text;
  };
  const Step steps[] = {
      {"00000002", 3, "-1,0|-1,0|0,3|-1,0"},  // the second student first
      {"00000001", 2, "-1,0|1,2|0,3|-1,0"},
      {"00000002", 3, "-1,0|1,2|0,3|-1,0"},  // the same key again keeps its number
      {"00000002", 1, "-1,0|1,2|2,1|-1,0"},  // a changed key takes the next
      {"00000003", 10, "-1,0|1,2|2,1|3,:"},
      {"00000003", 0, "-1,0|1,2|2,1|3,:"},  // no key
      {"0000000f", 4, "-1,0|1,2|2,1|3,:"},  // not in the roster
  };
  // The steps share one table, so each expected text builds on the rows before it and their order
  // matters.
  for (const auto& step : steps) {
    table_.OnKeyEvent(step.card, step.key);
    EXPECT_EQ(table_.ResultText(), step.text) << step.card << " key " << step.key;
  }
  // Every press but the one without a key reached the callback.
  EXPECT_EQ(g_calls.size(), 6u);
  // Index 5 is the last press: a card outside the roster has no slot but is still reported.
  EXPECT_EQ(g_calls[5], std::make_pair(std::string("0000000f"), 4));
}

TEST_F(CollectionTest, AfterStopPressesReachOnlyTheCallback) {
  LoadRoster({"00000001"});
  ASSERT_TRUE(table_.Start(true));
  table_.OnKeyEvent("00000001", 1);
  table_.StopAccepting();
  // Key 2 comes after the stop: the callback gets it as the second call, while the slot keeps
  // "0,1".
  table_.OnKeyEvent("00000001", 2);
  EXPECT_EQ(table_.ResultText(), "-1,0|0,1");
  EXPECT_EQ(g_calls.size(), 2u);
  // A new start empties the table.
  ASSERT_TRUE(table_.Start(true));
  // Both the answer and its sequence number are gone, so the slot reads as never pressed.
  EXPECT_EQ(table_.ResultText(), "-1,0|-1,0");
}

TEST_F(CollectionTest, UpperCaseRosterIdsMatchTheReceiversLowerCaseText) {
  // "0000ABCD" sorts first, so it is element 1 and gets "0,5". The second press finds no slot,
  // because only roster ids are folded to lower case, not the incoming text.
  LoadRoster({"0000ABCD", "0000abce"});
  ASSERT_TRUE(table_.Start(true));
  table_.OnKeyEvent("0000abcd", 5);
  table_.OnKeyEvent("0000ABCE", 5);  // the receiver never sends upper case
  EXPECT_EQ(table_.ResultText(), "-1,0|0,5|-1,0");
}

TEST_F(CollectionTest, IdsDifferingInCaseShareOneSlot) {
  LoadRoster({"ab12cd34", "AB12CD34"});
  ASSERT_TRUE(table_.Start(true));
  // "AB12CD34" sorts first and takes position 1, then "ab12cd34" overwrites the same key with
  // position 2. Nothing fills element 1, hence the empty text between the two bars.
  EXPECT_EQ(table_.ResultText(), "-1,0||-1,0");
  table_.OnKeyEvent("ab12cd34", 2);
  EXPECT_EQ(table_.ResultText(), "-1,0||0,2");
}

TEST_F(CollectionTest, ASmallerRosterDropsTheSlotsBeyondIt) {
  LoadRoster({"00000001", "00000002", "00000003"});
  ASSERT_TRUE(table_.Start(true));
  table_.OnKeyEvent("00000003", 1);
  table_.OnKeyEvent("00000001", 2);
  // There is no new Start, so the table keeps its three slots while the roster size is now 1.
  // Position 1 still shows its "1,2"; position 3, which held "0,1", is skipped.
  LoadRoster({"00000009"});
  EXPECT_EQ(table_.ResultText(), "-1,0|1,2");
  // With no students only element 0 is left, and no bar follows it.
  LoadRoster({});
  EXPECT_EQ(table_.ResultText(), "-1,0");
}

// --- Report filter ---

TEST(DataParserTest, OneEventPerNewPress) {
  std::vector<std::pair<std::string, int>> events;
  cx_hid::data_parser parser([&](const char* card, int key) { events.emplace_back(card, key); });
  // The texts the parser should build from the id bytes A and B below: two lower-case hex digits
  // per byte, leading zeros kept.
  const std::string a = "1234abcd", b = "00000001";
  struct Row {
    const char* what;
    std::vector<unsigned char> card;
    int repeat, key;
    int events;  // key events this report gives
  };
  const std::vector<unsigned char> A = {0x12, 0x34, 0xAB, 0xCD}, B = {0, 0, 0, 1};
  // The rows run in order on one parser, each on the state left by those before. The two extra
  // copies clear the count, repeats 1 to 3 raise it to 3, and so the next 0 is a new press. That 0
  // clears the count again, so counter 5 is only a repeat. After a release any key counts as
  // changed, and 3 after 5 is a counter that fell.
  const Row rows[] = {
      {"first press", A, 0, 2, 1},
      {"same report again", A, 0, 2, 0},
      {"a third copy", A, 0, 2, 0},
      {"repeat 1", A, 1, 2, 0},
      {"repeat 2", A, 2, 2, 0},
      {"repeat 3", A, 3, 2, 0},
      {"counter back to 0 after repeats", A, 0, 2, 1},
      {"counter 5 also repeats", A, 5, 2, 0},
      {"release", A, 0, 0, 0},
      {"counter 5 after a release", A, 5, 2, 1},
      {"counter went down", A, 3, 2, 1},
      {"release again", A, 0, 0, 0},
      {"same key after release", A, 0, 2, 1},
      {"different key", A, 0, 7, 1},
      {"different key with a counter", A, 9, 2, 1},
      {"release of an unseen card", B, 4, 0, 0},
      {"its first press", B, 0, 1, 1},
  };
  size_t expected = 0;
  for (const auto& row : rows) {
    // Builds 10 bytes: report id, four of card id, two fillers, repeat counter at index 7, key at
    // index 8 and one more filler. The parser does not read the fillers.
    std::vector<unsigned char> report = {0x00};
    report.insert(report.end(), row.card.begin(), row.card.end());
    report.insert(report.end(), {0xEE, 0xEE, static_cast<unsigned char>(row.repeat),
                                 static_cast<unsigned char>(row.key), 0x55});
    parser.on_input_report(report.data(), static_cast<unsigned>(report.size()));
    expected += row.events;
    // Fatal, because back() below needs an event to exist and one wrong count would spoil all
    // later rows.
    ASSERT_EQ(events.size(), expected) << row.what;
    if (row.events) {
      EXPECT_EQ(events.back().first, row.card == A ? a : b) << row.what;
      EXPECT_EQ(events.back().second, row.key) << row.what;
    }
  }
}

// The same nine bytes are given first with length 8, which leaves the key at index 8 outside the
// report, and then in full.
TEST(DataParserTest, ReportsShorterThanNineBytesAreIgnored) {
  int events = 0;
  cx_hid::data_parser parser([&](const char*, int) { ++events; });
  const unsigned char report[9] = {0, 1, 2, 3, 4, 0, 0, 0, 6};
  parser.on_input_report(report, 8);
  // A null report is refused even with a sufficient length.
  parser.on_input_report(nullptr, 9);
  EXPECT_EQ(events, 0);
  // The ignored calls left no card state behind, so this is the card's first press and gives one
  // event.
  parser.on_input_report(report, 9);
  EXPECT_EQ(events, 1);
}

}  // namespace
}  // namespace ovinta
