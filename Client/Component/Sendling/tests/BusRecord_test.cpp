/*
 * Checks the text and wire forms of bus messages, and how long a record stays valid, without
 * opening a socket. Envelopes are written as JSON and read back, records are split into kind, name
 * and text at zero bytes, and the number helpers are fed untidy digits. The cases that depend on
 * time share the platform's test clock, so their fixture sets it before each test and gives it
 * back afterwards.
 */
#include "BusRecord.h"

#include <gtest/gtest.h>

#include <string>

#include "BusClock.h"
#include "BusEnvelope.h"
#include "platform/clock.h"

namespace sendling {
namespace {

using namespace std::string_literals;

TEST(BusEnvelopeTest, WritesCompactTextWithTypeFirstAndKeysInByteOrder) {
  struct Case {
    BusEnvelope envelope;
    std::string text;
  };
  BusEnvelope unordered(kEnvelopeStatus);
  unordered.Set("stat", "6");
  unordered.Set("persent", "40");
  unordered.Set("id", "12");
  unordered.Set("Zeta", "z");  // upper case sorts first in byte order
  BusEnvelope quoted(kEnvelopeUploadRequest);
  quoted.Set("filename", "C:\\a \"b\".txt");
  quoted.Set("params", "\xe4\xb8\xad");  // UTF-8 passes as it is
  // An id of -1 is written as the unsigned 4294967295. A failed result loses its id:
  // MakeResult("a", "b", false, 7) gives success "0" and no id key at all.
  const Case cases[] = {
      {MakeUploadRequest("x", "y"), R"({"_t":1,"_p":{"filename":"x","params":"y"}})"},
      {MakeStatus(12, 6), R"({"_t":2,"_p":{"id":"12","stat":"6"}})"},
      {MakeStatus(static_cast<uint32_t>(-1), 4), R"({"_t":2,"_p":{"id":"4294967295","stat":"4"}})"},
      {MakeResult("a", "b", true, 7),
       R"({"_t":3,"_p":{"filename":"a","id":"7","params":"b","success":"1"}})"},
      {MakeResult("a", "b", false, 7),
       R"({"_t":3,"_p":{"filename":"a","params":"b","success":"0"}})"},
      {BusEnvelope(kEnvelopeReserved), R"({"_t":4,"_p":{}})"},
      {unordered, R"({"_t":2,"_p":{"Zeta":"z","id":"12","persent":"40","stat":"6"}})"},
      {quoted,
       "{\"_t\":1,\"_p\":{\"filename\":\"C:\\\\a \\\"b\\\".txt\",\"params\":\"\xe4\xb8\xad\"}}"},
  };
  for (const Case& c : cases) {
    std::string text;
    ASSERT_TRUE(c.envelope.ToText(&text)) << c.text;
    EXPECT_EQ(text, c.text);
    // Reading the text back must give the same type and entries, so escaping is checked in both
    // directions.
    BusEnvelope back;
    ASSERT_TRUE(back.FromText(text)) << text;
    EXPECT_EQ(back.type(), c.envelope.type());
    EXPECT_EQ(back.entries(), c.envelope.entries()) << text;
  }
  std::string text = "kept";
  // A default-built envelope cannot be written, so callers have to look at the result before using
  // the text.
  EXPECT_FALSE(BusEnvelope().ToText(&text));
}

TEST(BusEnvelopeTest, ReadsOnlyObjectsWithAnIntegerTypeFromOneToFour) {
  struct Case {
    const char* text;
    bool accepted;
    int type;
    std::map<std::string, std::string> entries;
  };
  // Trouble inside _p costs only the part concerned: the number, null and array values are skipped
  // while "id" and "stat" around them stay, and a _p that is no object counts as empty. Trouble
  // with _t or with the JSON itself refuses the whole text. Of a repeated key the last value wins.
  const Case cases[] = {
      {R"({"_t":2})", true, 2, {}},
      {R"({"_t":2,"_p":{"id":12}})", true, 2, {}},
      {R"({"_t":2,"_p":{"id":"12","x":null,"y":[1],"stat":"6"}})",
       true,
       2,
       {{"id", "12"}, {"stat", "6"}}},
      {R"({"_p":{"filename":"a"},"_t":1})", true, 1, {{"filename", "a"}}},
      {R"({"_t":4,"_p":"not an object"})", true, 4, {}},
      {R"({"_t":1,"_p":{"a":"1","a":"2"}})", true, 1, {{"a", "2"}}},
      {R"({"_t":5,"_p":{}})", false, 0, {}},
      {R"({"_t":0})", false, 0, {}},
      {R"({"_t":"1","_p":{}})", false, 0, {}},
      {R"({"_t":1.5})", false, 0, {}},
      {R"({"_p":{}})", false, 0, {}},
      {R"([{"_t":1}])", false, 0, {}},
      {R"({"_t":1} trailing)", false, 0, {}},
      {R"({"_t":1)", false, 0, {}},
      {"", false, 0, {}},
  };
  for (const Case& c : cases) {
    // The envelope starts out filled, to show that reading replaces rather than merges and that a
    // refused text leaves type 0 and no entries.
    BusEnvelope envelope(kEnvelopeStatus);
    envelope.Set("stale", "x");
    EXPECT_EQ(envelope.FromText(c.text), c.accepted) << c.text;
    EXPECT_EQ(envelope.type(), c.type) << c.text;
    EXPECT_EQ(envelope.entries(), c.entries) << c.text;
  }
}

// Get gives an empty string both for a missing key and for one set to "", so only Find can tell
// them apart.
TEST(BusEnvelopeTest, FindAndGetTellMissingFromEmpty) {
  BusEnvelope envelope(kEnvelopeStatus);
  envelope.Set("data", "");
  std::string value = "x";
  EXPECT_TRUE(envelope.Find("data", &value));
  EXPECT_EQ(value, "");
  EXPECT_FALSE(envelope.Find("persent"));
  EXPECT_EQ(envelope.Get("persent"), "");
  EXPECT_FALSE(MakeResult("a", "b", false, 9).Find("id"));
}

TEST(BusNumberTest, TextToIntReadsLeadingDigitsOnly) {
  // Leading blanks are skipped but signs are not, so "-5" stops before its first digit and gives
  // 0. Too large a number stays at 4294967295 instead of wrapping. A result of 0 therefore does
  // not show whether there was a number.
  const std::pair<const char*, uint32_t> cases[] = {
      {"12", 12},
      {"  40", 40},
      {"\t7x", 7},
      {"007", 7},
      {"", 0},
      {"abc", 0},
      {"-5", 0},
      {"+5", 0},
      {"4294967295", 4294967295u},
      {"99999999999999999999", 4294967295u},
      {"12 34", 12},
  };
  for (const auto& c : cases) EXPECT_EQ(TextToInt(c.first), c.second) << c.first;
  EXPECT_EQ(IntToText(0), "0");
  EXPECT_EQ(IntToText(-1), "4294967295");
  EXPECT_EQ(IntToText(1628), "1628");
}

TEST(BusRecordTest, ParsesOnlyWellFormedRecords) {
  struct Case {
    std::string wire;
    bool accepted;
    int kind;
    std::string name;
    std::string text;
  };
  // The first zero byte ends the kind and the second ends the name; the rest is text, which may
  // hold more zeros: "2\0n\0a\0b" has the name "n" and the text "a\0b". In "\0001628" the escape
  // takes three octal digits, so the text is "1628".
  const Case cases[] = {
      {"2\0\0abc"s, true, 2, "", "abc"},
      {"1\0KelmBook2_Upload_EF4D72D0\0001628"s, true, 1, "KelmBook2_Upload_EF4D72D0", "1628"},
      {"3\0n\0"s, true, 3, "n", ""},
      {"2\0n\0a\0b"s, true, 2, "n", "a\0b"s},
      {"4\0n\0t"s, false, 0, "", ""},
      {"0\0n\0t"s, false, 0, "", ""},
      {"2x\0n\0t"s, false, 0, "", ""},
      {"2\0name-without-end"s, false, 0, "", ""},
      {"2\0"s, false, 0, "", ""},
      {"2"s, false, 0, "", ""},
      {""s, false, 0, "", ""},
  };
  for (const Case& c : cases) {
    // Old values are put in first: a refused parse must blank them, and the key, which is not part
    // of the wire form, is cleared either way.
    BusRecord record = MakeDataRecord("key", "old", "old");
    EXPECT_EQ(record.Parse(c.wire.data(), c.wire.size()), c.accepted) << c.wire;
    EXPECT_EQ(record.kind, c.kind) << c.wire;
    EXPECT_EQ(record.name, c.name) << c.wire;
    EXPECT_EQ(record.text, c.text) << c.wire;
    EXPECT_TRUE(record.key.empty());
  }
  BusRecord record;
  EXPECT_FALSE(record.Parse(nullptr, 5));
}

TEST(BusRecordTest, SerializesTheWireFormAndRefusesWhatCannotTravel) {
  std::string wire;
  ASSERT_TRUE(MakeDataRecord("upload1", "KelmBook2_Client_C6B29C9D",
                             R"({"_t":1,"_p":{"filename":"x","params":"y"}})")
                  .Serialize(&wire));
  // The key "upload1" does not appear in the bytes; it stays on the sending side.
  EXPECT_EQ(
      wire,
      "2\0KelmBook2_Client_C6B29C9D\0{\"_t\":1,\"_p\":{\"filename\":\"x\",\"params\":\"y\"}}"s);
  ASSERT_TRUE(MakeRecord(kRecordControl, "", "", "").Serialize(&wire));
  EXPECT_EQ(wire, "1\0\0"s);

  // Only kinds 1 to 3 can travel. A zero byte in the name would shift the fields for the reader:
  // "a\0b" with text "t" would come back as name "a" and text "b\0t".
  EXPECT_FALSE(BusRecord().Serialize(&wire));
  EXPECT_FALSE(MakeRecord(4, "", "n", "t").Serialize(&wire));
  EXPECT_FALSE(MakeDataRecord("", "a\0b"s, "t").Serialize(&wire));
}

TEST(BusRecordTest, SubscriptionPrefixesFollowTheNames) {
  // ZeroMQ compares a subscription with the first bytes of a message. The zero after the name
  // keeps client "C" from also getting what is meant for "C2", and the empty prefix matches every
  // message.
  EXPECT_EQ(SubscriptionPrefixes("C", "S"),
            (std::vector<std::string>{"1\0"s, "2\0C\0"s, "3\0S\0"s}));
  EXPECT_EQ(SubscriptionPrefixes("", "S"), std::vector<std::string>{""});
}

// The deadline runs on the local wall clock, so these take the platform's test clock over.
class BusRecordExpiryTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetTestClock(1000, 1700000000000); }
  void TearDown() override { platform::ResetTestClock(); }
};

TEST_F(BusRecordExpiryTest, ExpiresAfterHalfASecondUnlessTheClockJumped) {
  struct Case {
    const char* what;
    int64_t first_look_ms;  // after the record was made; negative: the clock went back
    bool expired;
  };
  // The deadline is 500 ms after creation and still counts as in time. A record seen late is
  // expired at 501 to 1000 ms, but at 1200 ms the gap is taken for a clock change, as is any time
  // before creation.
  const Case cases[] = {
      {"fresh", 0, false},
      {"at the deadline", 500, false},
      {"just after", 501, true},
      {"0.7 s later", 700, true},
      {"at the far edge", 1000, true},
      {"1.2 s later: jumped", 1200, false},
      {"clock moved back", -10, false},
      {"clock moved back a lot", -3600000, false},
  };
  for (const Case& c : cases) {
    platform::SetTestClock(1000, 1700000000000);
    BusRecord record = MakeDataRecord("upload1", "c", "t");
    const int64_t made = record.deadline - kHalfSecond;
    EXPECT_EQ(made, LocalFileTimeNow());
    platform::SetTestClock(1000, 1700000000000 + c.first_look_ms);
    EXPECT_EQ(record.Expired(), c.expired) << c.what;
    if (c.first_look_ms > 1000 || c.first_look_ms < 0) {
      // A jump starts the wait afresh from the new now.
      EXPECT_EQ(record.deadline, LocalFileTimeNow() + kHalfSecond) << c.what;
      // 501 ms is one past the renewed deadline, so a jump postpones expiry but does not cancel
      // it.
      platform::AdvanceTestClock(501);
      EXPECT_TRUE(record.Expired()) << c.what;
    }
  }
}

TEST_F(BusRecordExpiryTest, ParsedRecordsGetAFreshDeadlineAndEmptyOnesNeverExpire) {
  const std::string wire = "2\0n\0t"s;
  BusRecord record;
  ASSERT_TRUE(record.Parse(wire.data(), wire.size()));
  // The wire form carries no time, so the half second runs from parsing on the receiver's clock.
  EXPECT_EQ(record.deadline, LocalFileTimeNow() + kHalfSecond);

  BusRecord empty;
  platform::AdvanceTestClock(700);
  EXPECT_TRUE(record.Expired());
  EXPECT_FALSE(empty.Expired());
}

TEST_F(BusRecordExpiryTest, FileTimeIsLocalWallTimeInHundredNanoseconds) {
  const int64_t before = LocalFileTimeNow();
  platform::AdvanceTestClock(1234);
  // One millisecond is 10000 units of 100 ns, so 1234 ms make 12340000.
  EXPECT_EQ(LocalFileTimeNow() - before, 12340000);
  // 1601-01-01 to 1970-01-01 is 11644473600 s; the local offset is within a day.
  platform::SetTestClock(0, 0);
  const int64_t epoch = LocalFileTimeNow();
  EXPECT_LE(std::llabs(epoch - 116444736000000000LL), 86400LL * kFileTimeUnitsPerSecond);
}

}  // namespace
}  // namespace sendling
