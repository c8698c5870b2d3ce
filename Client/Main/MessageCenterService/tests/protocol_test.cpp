// Routing, registration and presence of the hub, case by case, on a real hub process with
// plain WebSocket clients. Each case gives the registrations to make first, then the texts
// sent and every text each peer must receive, in order; afterwards no peer may have
// received anything else.
#include <gtest/gtest.h>

#include <memory>

#include "hub_testkit.h"

namespace pzmc_test {
namespace {

struct Expect {
  int peer;
  std::string text;
};

struct Step {
  int peer;
  std::string send;
  std::vector<Expect> expect;
};

struct Case {
  const char* name;
  std::vector<std::pair<std::string, int>> setup;  // peer i registers setup[i] ("" = none)
  std::vector<Step> steps;
};

constexpr int kPeers = 3;

std::string Logic(const std::string& from, const std::string& to, const std::string& action = "x",
                  const std::string& data = "\"d\"") {
  return Msg("logic", action, from, to, data);
}
std::string Conn(const std::string& action, const std::string& from = "") {
  return Msg("conn", action, from, "");
}

const std::string kRegEb = Register("eb", 4312);
const std::string kRegMain = Register("main", 77);
const std::string kA2All = Logic("a", "all");
const std::string kNone2All = Logic("", "all");
const std::string kA2A = Logic("a", "a");
const std::string kToGhost = Logic("", "ghost");
const std::string kForgedRegister = Msg("logic", "register", "a", "a", "\"\"");
const std::string kOwnRegister = Msg("logic", "register", "b", "a", "\"\"");
const std::string kStrangerRegister = Msg("logic", "register", "x", "a", "\"\"");
const std::string kFooRegister = Msg("foo", "register", "a", "");
const std::string kCapitalLogic = Msg("Logic", "x", "", "a");
const std::string kQuitA = Conn("quit", "a");
const std::string kList = Conn("list");
const std::string kOnline = Conn("online");
const std::string kB2B = Logic("b", "b");

const std::string kWithReturn =
    "{\"type\":\"logic\",\"return\":{\"code\":9},\"action\":\"x\",\"from\":\"\",\"to\":\"a\","
    "\"id\":0,\"data\":1,\"return\":5}";
const std::string kWithReturnForward =
    "{\"type\":\"logic\",\"action\":\"x\",\"from\":\"\",\"to\":\"a\",\"id\":0,\"data\":1}";

const std::string kSpaced =
    "{ \"type\" : \"logic\",\n \"action\":\"x\", \"from\":\"\", \"to\":\"a\", \"id\":7,"
    " \"data\":{\"f\":1.5,\"e\":1e3,\"g\":123456789.0,\"n\":-0.000012345678,"
    "\"i\":12345678901234,\"u\":18446744073709551615,"
    "\"s\":\"\\u00e9\\u4e2d/\\\\\\\"\\u0001\\n\",\"b\":true,\"z\":null,\"a\":[1,2.25]},"
    " \"extra\":\"\xe6\x96\x87\"}\n  ";
const std::string kSpacedForward =
    "{\"type\":\"logic\",\"action\":\"x\",\"from\":\"\",\"to\":\"a\",\"id\":7,"
    "\"data\":{\"f\":1.5,\"e\":1000,\"g\":1.23457e+08,\"n\":-1.23457e-05,"
    "\"i\":12345678901234,\"u\":18446744073709551615,"
    "\"s\":\"\xc3\xa9\xe4\xb8\xad/\\\\\\\"\\u0001\\n\",\"b\":true,\"z\":null,\"a\":[1,2.25]},"
    "\"extra\":\"\xe6\x96\x87\"}";

std::string RegisterWith(const std::string& name, const std::string& data) {
  return Msg("conn", "register", name, "", data);
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"RegisterAnswersThenListThenOnline",
       {},
       {{0,
         kRegEb,
         {{0, Reply(kRegEb, 0)}, {0, ListText({"eb"})}, {0, OnlineText({{"eb", 4312}})}}},
        {1,
         kRegMain,
         {{1, Reply(kRegMain, 0)},
          {1, ListText({"eb", "main"})},
          {1, OnlineText({{"eb", 4312}, {"main", 77}})},
          {0, ListText({"eb", "main"})},
          {0, OnlineText({{"eb", 4312}, {"main", 77}})}}}}},
      {"RegisterAllOrEmptyIsRefused",
       {},
       {{0, Register("all", 1), {{0, Reply(Register("all", 1), 4)}}},
        {0, Register("", 1), {{0, Reply(Register("", 1), 5)}}},
        {1, kList, {{1, Reply(kList, 0)}, {1, ListText({})}, {1, OnlineText({})}}}}},
      {"RegisterOwnNameAgainKeepsIt",
       {{"eb", 5}},
       {{0, Register("eb", 6), {{0, Reply(Register("eb", 6), 4)}}},
        {1, kList, {{1, Reply(kList, 0)}, {1, ListText({"eb"})}, {1, OnlineText({{"eb", 5}})}}}}},
      {"RegisterNameOfAnotherIsRefused",
       {{"eb", 5}},
       {{1, Register("eb", 6), {{1, Reply(Register("eb", 6), 4)}}}}},
      {"RegisterAgainMovesToTheNewName",
       {{"a", 1}},
       {{0,
         Register("b", 2),
         {{0, Reply(Register("b", 2), 0)}, {0, ListText({"b"})}, {0, OnlineText({{"b", 2}})}}}}},
      {"LogicToAllFromRegisteredReachesSenderAfterReply",
       {{"a", 1}, {"b", 2}},
       {{0, kA2All, {{0, Reply(kA2All, 0)}, {0, kA2All}, {1, kA2All}}}}},
      {"LogicToAllFromUnregisteredReachesOnlyRegistered",
       {{"a", 1}, {"b", 2}},
       {{2, kNone2All, {{2, Reply(kNone2All, 0)}, {0, kNone2All}, {1, kNone2All}}}}},
      {"LogicToOwnName", {{"a", 1}}, {{0, kA2A, {{0, Reply(kA2A, 0)}, {0, kA2A}}}}},
      {"LogicToNobodyIsAcceptedAndDropped", {{"a", 1}}, {{1, kToGhost, {{1, Reply(kToGhost, 0)}}}}},
      {"LogicRegisterNeedsOwnFrom",
       {{"a", 1}, {"b", 2}},
       {{1, kForgedRegister, {{1, Reply(kForgedRegister, 3)}}},
        {1, kOwnRegister, {{1, Reply(kOwnRegister, 0)}, {0, kOwnRegister}}},
        {2, kStrangerRegister, {{2, Reply(kStrangerRegister, 3)}}}}},
      {"RegisteredSenderMayNotSpeakAsAnother",
       {{"a", 1}, {"b", 2}},
       {{0, kB2B, {{0, Reply(kB2B, 3)}}}, {0, kNone2All, {{0, Reply(kNone2All, 3)}}}}},
      {"UnknownTypeEvenWithRegisterAndOwnFrom",
       {{"a", 1}},
       {{0, kFooRegister, {{0, Reply(kFooRegister, 1)}}},
        {1, kCapitalLogic, {{1, Reply(kCapitalLogic, 1)}}}}},
      {"UnknownConnAction",
       {},
       {{0, Conn("hello"), {{0, Reply(Conn("hello"), 2)}}},
        {0, Conn("Register", "x"), {{0, Reply(Conn("Register", "x"), 2)}}}}},
      {"ReturnMemberIsDroppedAndAppendedOnce",
       {{"a", 1}},
       {{1,
         kWithReturn,
         {{1, kWithReturnForward.substr(0, kWithReturnForward.size() - 1) +
                  ",\"return\":{\"code\":0,\"msg\":\"\"}}"},
          {0, kWithReturnForward}}}}},
      {"CompactRewriteKeepsMembersAndBytes",
       {{"a", 1}},
       {{1,
         kSpaced,
         {{1, kSpacedForward.substr(0, kSpacedForward.size() - 1) +
                  ",\"return\":{\"code\":0,\"msg\":\"\"}}"},
          {0, kSpacedForward}}}}},
      {"ListWithNobodyRegistered",
       {},
       {{0, kList, {{0, Reply(kList, 0)}, {0, ListText({})}, {0, OnlineText({})}}},
        {0, kOnline, {{0, Reply(kOnline, 0)}, {0, ListText({})}, {0, OnlineText({})}}}}},
      {"OnlineGoesToTheAskerOnly",
       {{"a", 1}},
       {{1, kOnline, {{1, Reply(kOnline, 0)}, {1, ListText({"a"})}, {1, OnlineText({{"a", 1}})}}}}},
      {"QuitBroadcastsToOthersAndAnswers",
       {{"a", 1}, {"b", 2}},
       {{0, kQuitA, {{1, ListText({"b"})}, {1, OnlineText({{"b", 2}})}, {0, Reply(kQuitA, 0)}}},
        {2, kList, {{2, Reply(kList, 0)}, {2, ListText({"b"})}, {2, OnlineText({{"b", 2}})}}}}},
      {"QuitOfAnothersNameChangesNothing",
       {{"a", 1}, {"b", 2}},
       {{1, kQuitA, {{1, Reply(kQuitA, 0)}}},
        {2,
         kList,
         {{2, Reply(kList, 0)},
          {2, ListText({"a", "b"})},
          {2, OnlineText({{"a", 1}, {"b", 2}})}}}}},
      {"NamesAreCaseSensitiveAndInByteOrder",
       {{"tray", 0}, {"Tray", 3}},
       {{2,
         Register("ebook", 5),
         {{2, Reply(Register("ebook", 5), 0)},
          {2, ListText({"Tray", "ebook", "tray"})},
          {2, OnlineText({{"Tray", 3}, {"ebook", 5}, {"tray", 0}})},
          {0, ListText({"Tray", "ebook", "tray"})},
          {0, OnlineText({{"Tray", 3}, {"ebook", 5}, {"tray", 0}})},
          {1, ListText({"Tray", "ebook", "tray"})},
          {1, OnlineText({{"Tray", 3}, {"ebook", 5}, {"tray", 0}})}}},
        {2,
         Register("\xc3\xa9", 4),
         {{2, Reply(Register("\xc3\xa9", 4), 0)},
          {2, ListText({"Tray", "tray", "\xc3\xa9"})},
          {2, OnlineText({{"Tray", 3}, {"tray", 0}, {"\xc3\xa9", 4}})},
          {0, ListText({"Tray", "tray", "\xc3\xa9"})},
          {0, OnlineText({{"Tray", 3}, {"tray", 0}, {"\xc3\xa9", 4}})},
          {1, ListText({"Tray", "tray", "\xc3\xa9"})},
          {1, OnlineText({{"Tray", 3}, {"tray", 0}, {"\xc3\xa9", 4}})}}}}},
  };
  return cases;
}

// Pid rules: what "online" shows after a register with this "data".
struct PidCase {
  const char* data;
  int pid;
};

const PidCase kPidCases[] = {
    {"\"\"", 0},
    {"", 0},  // no "data" at all
    {"{}", 0},
    {"{\"pid\":\"7\"}", 0},
    {"{\"pid\":7.0}", 0},
    {"{\"pid\":2147483648}", 0},
    {"{\"pid\":-2147483649}", 0},
    {"{\"pid\":2147483647}", 2147483647},
    {"{\"pid\":-2147483648}", -2147483648},
    {"[7]", 0},
};

class HubFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(hub_.Start(&error)) << error;
    for (auto& peer : peers_) {
      peer.reset(new RawClient);
      ASSERT_TRUE(peer->Open(hub_.port()));
    }
  }

  // Registers the names and reads until every peer has seen the last presence broadcast.
  void Setup(const std::vector<std::pair<std::string, int>>& names) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i].first.empty()) continue;
      std::string reg = Register(names[i].first, names[i].second);
      ASSERT_TRUE(peers_[i]->SendText(reg));
      std::string text;
      do {
        text = peers_[i]->Next();
        ASSERT_NE(text.front(), '<') << text;
      } while (text != Reply(reg, 0));
    }
    for (auto& peer : peers_) {
      ASSERT_TRUE(peer->SendText(Conn("list")));
      std::string text;
      do {
        text = peer->Next();
        ASSERT_NE(text.front(), '<') << text;
      } while (text != Reply(Conn("list"), 0));
      ASSERT_NE(peer->Next().front(), '<');
      ASSERT_NE(peer->Next().front(), '<');
    }
  }

  HubProcess hub_;
  std::unique_ptr<RawClient> peers_[kPeers];
};

class RoutingTest : public HubFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(RoutingTest, PeersReceiveExactlyTheseTexts) {
  const Case& c = GetParam();
  Setup(c.setup);
  for (size_t s = 0; s < c.steps.size(); ++s) {
    const Step& step = c.steps[s];
    ASSERT_TRUE(peers_[step.peer]->SendText(step.send));
    for (const Expect& e : step.expect) {
      EXPECT_EQ(peers_[e.peer]->Next(), e.text) << "step " << s << ", peer " << e.peer;
    }
  }
  for (int p = 0; p < kPeers; ++p) EXPECT_EQ(peers_[p]->Sync(), "") << "peer " << p;
}

INSTANTIATE_TEST_SUITE_P(Cases, RoutingTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

class PidTest : public HubFixture {};

TEST_F(PidTest, RegisterRecordsOnlyA32BitIntegerPid) {
  RawClient& peer = *peers_[0];
  int n = 0;
  for (const PidCase& c : kPidCases) {
    // A new name each time, so every register succeeds and broadcasts its "online".
    std::string name = "p" + std::to_string(n++);
    std::string reg = RegisterWith(name, c.data);
    ASSERT_TRUE(peer.SendText(reg));
    std::string reply = peer.Next();  // numbers come back as "%g" writes them (7.0 is 7)
    EXPECT_NE(reply.find(",\"return\":{\"code\":0,\"msg\":\"\"}}"), std::string::npos) << reply;
    EXPECT_EQ(peer.Next(), ListText({name})) << c.data;
    EXPECT_EQ(peer.Next(), OnlineText({{name, c.pid}})) << c.data;
  }
}

}  // namespace
}  // namespace pzmc_test
