// The tray's own parts without other processes: edition tag, search path, registry codes,
// argument vectors, message writers and the message handler with a recording sender.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

#include "HubPort.h"
#include "ProcessLaunch.h"
#include "TrayEnv.h"
#include "TrayRegistry.h"
#include "TraySeams.h"
#include "TrayStartup.h"
#include "TrayState.h"
#include "TrayWriters.h"
#include "files.h"
#include "platform/paths.h"
#include "temp_dir.h"

namespace {

using namespace gantrel;
namespace pt = boost::property_tree;

// read_json throws on malformed text, so a test that reads a sent message through this helper also
// fails when the message is not valid JSON. The tree keeps every scalar as text: the number 3
// reads back as "3".
pt::ptree Parse(const std::string& text) {
  pt::ptree tree;
  std::istringstream in(text);
  pt::read_json(in, tree);
  return tree;
}

// ---- Edition tag ----

struct EditionCase {
  const char* ini;  // nullptr: no platform.ini
  const char* tag;
};

class EditionTagTest : public ::testing::TestWithParam<EditionCase> {};

// With a null ini no file is written, so LoadEditionTag meets a folder that has no platform.ini at
// all.
TEST_P(EditionTagTest, FollowsTheInstallerName) {
  vtest::TempDir dir;
  if (GetParam().ini) vtest::WriteFile(dir.path() + "/platform.ini", GetParam().ini);
  EXPECT_EQ(LoadEditionTag(dir.path()), GetParam().tag);
}

// Two installer names have short tags of their own (VelSa gives "pz_vs", DruMak gives "pz_dm").
// North shows the general rule, where the part between "MorvikanSetup_" and ".exe" follows "pz_".
// Center, a missing file, an empty value, a foreign prefix and a name without ".exe" all fall back
// to plain "pz".
INSTANTIATE_TEST_SUITE_P(
    Installers, EditionTagTest,
    ::testing::Values(EditionCase{"[Platform]\nplatform=MorvikanSetup_VelSa.exe\n", "pz_vs"},
                      EditionCase{"[Platform]\nplatform=MorvikanSetup_DruMak.exe\n", "pz_dm"},
                      EditionCase{"[Platform]\nplatform=MorvikanSetup_North.exe\n", "pz_North"},
                      EditionCase{"[Platform]\nplatform=MorvikanSetup_Center.exe\n", "pz"},
                      EditionCase{nullptr, "pz"}, EditionCase{"[Platform]\nplatform=\n", "pz"},
                      EditionCase{"[Platform]\nplatform=OtherSetup.exe\n", "pz"},
                      EditionCase{"[Platform]\nplatform=MorvikanSetup_North\n", "pz"}));

// ---- Search path ----

TEST(SetEnvironmentPathTest, PrefixIsAddedOnceAndAgainWhenNotInFront) {
  // Copied into a string at once, because the pointer from getenv may go stale with the first
  // setenv. The null check is needed since a std::string must not be built from null.
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  const std::string prefix = EnvironmentPathPrefix(TrayFolder());
  EXPECT_EQ(prefix, TrayFolder() + "/dll:" + TrayFolder() + ":");

  setenv("PATH", "/usr/bin:/bin", 1);
  ASSERT_TRUE(SetEnvironmentPath());
  // The second call finds the prefix already in front and must leave PATH alone; the expectation
  // below would otherwise show the prefix twice.
  ASSERT_TRUE(SetEnvironmentPath());
  EXPECT_EQ(std::string(std::getenv("PATH")), prefix + "/usr/bin:/bin");

  // Here the prefix is present but behind /usr/bin. Only the front position counts, so the call
  // adds it again and the old copy stays at the end.
  setenv("PATH", ("/usr/bin:" + prefix).c_str(), 1);
  ASSERT_TRUE(SetEnvironmentPath());
  EXPECT_EQ(std::string(std::getenv("PATH")), prefix + "/usr/bin:" + prefix);
  // PATH belongs to the whole process, so the tests that run after this one need the old value
  // back.
  setenv("PATH", saved.c_str(), 1);
}

// ---- Presence flags a killed tray left ----

// What may sit at a flag's name when the tray starts; only a flag a tray made goes.
struct LeftFlagCase {
  const char* name;
  // Puts the case's object at `path`. `dir` is the folder that also holds notes.txt, which the
  // link case needs as its target.
  std::function<void(const std::string& path, const std::string& dir)> make;
  bool removed;
};

// Lets gtest print a case by its name in failure messages; without it the struct would be shown as
// raw bytes.
std::ostream& operator<<(std::ostream& out, const LeftFlagCase& c) { return out << c.name; }

class LeftPresenceFlagTest : public ::testing::TestWithParam<LeftFlagCase> {};

TEST_P(LeftPresenceFlagTest, OnlyAnEmptyFileGoes) {
  vtest::TempDir dir;
  const std::string notes = dir.path() + "/notes.txt";
  vtest::WriteFile(notes, "lesson notes");
  for (const char* name : {kEbFlagFile, kMainFlagFile}) {
    SCOPED_TRACE(name);
    const std::string path = platform::JoinPath(dir.path(), name);
    GetParam().make(path, dir.path());
    DeleteLeftPresenceFlags(dir.path());
    struct stat st;
    // lstat looks at the name itself and does not follow a link, so a non-zero answer means that
    // the name is gone. stat would also fail for a link that is still there but whose target was
    // deleted.
    EXPECT_EQ(::lstat(path.c_str(), &st) != 0, GetParam().removed);
    // Checked after each flag name: in the link case a deletion or truncation that went through
    // the link would damage this file.
    EXPECT_EQ(vtest::ReadFile(notes), "lesson notes");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, LeftPresenceFlagTest,
    ::testing::Values(
        LeftFlagCase{"EmptyFile",
                     [](const std::string& p, const std::string&) { vtest::WriteFile(p, ""); },
                     true},
        LeftFlagCase{"FileWithText",
                     [](const std::string& p, const std::string&) { vtest::WriteFile(p, "kept"); },
                     false},
        LeftFlagCase{"LinkToAFile",
                     [](const std::string& p, const std::string& d) {
                       ASSERT_EQ(::symlink((d + "/notes.txt").c_str(), p.c_str()), 0);
                     },
                     false},
        LeftFlagCase{"Fifo",
                     [](const std::string& p, const std::string&) {
                       // A FIFO reports size 0 just as an empty file does, so size alone can't
                       // decide what goes. Opening one for reading could also block until a writer
                       // comes.
                       ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
                     },
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Registry key ----

TEST(TrayRegKeyTest, ValueOperationsAnswerWithTheirCodes) {
  vtest::TempDir dir;
  // Set before the key is made, so that the test works on an empty registry in the temp folder:
  // the clientID read below has to find no value.
  setenv("VANTREL_REGISTRY", (dir.path() + "/registry").c_str(), 1);
  TrayRegKey key;
  ASSERT_FALSE(key.empty());
  std::string text;
  // Starts at a value that is neither 0 nor 1, so the later check for 1 can pass only if ReadDword
  // really stored something.
  uint32_t number = 7;
  EXPECT_EQ(key.ReadString("clientID", 64, &text), kRegNoValue);
  EXPECT_EQ(key.WriteString("installPath", "/opt/a b/suite"), kRegOk);
  EXPECT_EQ(key.ReadString("installPath", 64, &text), kRegOk);
  EXPECT_EQ(text, "/opt/a b/suite");
  EXPECT_EQ(key.ReadString("installPath", 14, &text), kRegTooLong);  // 14 chars + NUL
  // The size counts the terminator, so 15 is the smallest one that takes this 14-character path.
  EXPECT_EQ(key.ReadString("installPath", 15, &text), kRegOk);
  // WriteFlag stores a truth value, not the number it is given: 5 goes in and 1 is read back.
  EXPECT_EQ(key.WriteFlag("updateAvailable", 5), kRegOk);
  EXPECT_EQ(key.ReadDword("updateAvailable", &number), kRegOk);
  EXPECT_EQ(number, 1u);
  // A null name is answered with a code, for reading as well as for writing, and the key stays
  // usable.
  EXPECT_EQ(key.ReadString(nullptr, 64, &text), kRegBadArgument);
  EXPECT_EQ(key.WriteString(nullptr, "x"), kRegBadArgument);
  // The temp folder goes with this test, so the variable must not keep pointing there for later
  // ones.
  unsetenv("VANTREL_REGISTRY");
}

// ---- Argument vectors ----

TEST(LaunchSpecTest, ArgumentsStayWholeWhateverTheyHold) {
  const std::string folder = TrayFolder();
  // The path holds a space, a backslash, a quote and something that looks like a further option.
  // It must still arrive as one element of `args`, because the arguments are kept as a vector and
  // not joined into one line to be split again.
  LaunchSpec front = FrontEndCommandLine("C:\\a b\\x\" --inject.json");
  EXPECT_EQ(front.program, folder + "/nw.exe");
  EXPECT_EQ(front.args, (std::vector<std::string>{folder + "/main", "C:\\a b\\x\" --inject.json"}));
  // An empty path adds no argument at all, rather than an empty second one that the front end
  // would have to interpret.
  EXPECT_EQ(FrontEndCommandLine("").args, std::vector<std::string>{folder + "/main"});
  EXPECT_EQ(BookProgramCommandLine().args, std::vector<std::string>{folder + "/plugins/62"});
  EXPECT_EQ(NudgeboxCommandLine(true).args, std::vector<std::string>{"force"});
  EXPECT_TRUE(NudgeboxCommandLine(false).args.empty());
  EXPECT_EQ(MsgCenterCommandLine().program, folder + "/tools/PZmcServer.exe");
  EXPECT_EQ(PagegrabCommandLine().program, folder + "/tools/Pagegrab.exe");
  EXPECT_EQ(UpdaterCommandLine().program, folder + "/upgrade/Renewo_new.exe");
}

// ---- Writers ----

class WritersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Takes the place of the real connection: each text is kept in order and 0 is returned to the
    // writer. The lambda holds `this`, which is why TearDown takes it out again before the fixture
    // is destroyed.
    SetTraySender([this](const std::string& text) {
      sent.push_back(text);
      return 0;
    });
  }
  void TearDown() override { SetTraySender(nullptr); }
  std::vector<std::string> sent;
};

TEST_F(WritersTest, EachWriterSendsItsExactText) {
  struct Case {
    std::function<void()> write;
    std::string text;
  };
  const std::vector<Case> cases = {
      {OpenPanel, R"({"type":"logic","action":"main","from":"tray","to":"main","id":0,"data":""})"},
      {OpenMsgCenter,
       R"({"type":"logic","action":"msgcenter","from":"tray","to":"main","id":0,"data":""})"},
      {OpenMsgFeedback,
       R"({"type":"logic","action":"feedback","from":"tray","to":"main","id":0,"data":""})"},
      {NofifyPZCanUpgrade,
       R"({"type":"logic","action":"canupgrade","from":"tray","to":"main","id":0,"data":""})"},
      {NotifyExit, R"({"type":"logic","action":"exit","from":"tray","to":"all","id":0,"data":""})"},
      {NotifyHasVersionUpdate,
       R"({"type":"logic","action":"updatemsg","from":"tray","to":"all","id":0,"data":""})"},
      {NotifyDisplayChange,
       R"({"type":"logic","action":"displaychange","from":"tray","to":"all","id":0,"data":""})"},
      {[] { NotifyHasMsg(1); },
       R"({"type":"logic","action":"msg","from":"tray","to":"all","id":0,"data":{"statuscode":1}})"},
      {[] { NotifyHasMsg(0); },
       R"({"type":"logic","action":"msg","from":"tray","to":"all","id":0,"data":{"statuscode":0}})"},
      {NotifyCaptureOk,
       R"({"type":"logic","action":"capture_ok","from":"tray","to":"eb","id":0,"data":""})"},
      {[] { NotifyUcwOpenEb("{\"book\":\"7\"}"); },
       R"({"type":"logic","action":"ucw_open_eb","from":"tray","to":"eb","id":0,"data":{"book":"7"}})"},
      {[] { NotifyUcwSave("say \"hi\"\\ \n\x01"); },
       R"({"type":"logic","action":"ucwsave","from":"tray","to":"main","id":0,"data":"say \"hi\"\\ \n\u0001"})"},
  };
  for (const Case& c : cases) {
    // Emptied for each case, so that the size check proves one write gives exactly one message.
    sent.clear();
    c.write();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], c.text);
  }
  EXPECT_EQ(RegisterMessage(),
            R"({"type":"conn","action":"register","from":"tray","to":"all","id":0,"data":""})");
}

TEST_F(WritersTest, KeptTextWithQuotesReadsBackUnchanged) {
  const std::string kept = "{\"a\":\"b\"} \"quoted\" \\ back\tslash";
  NotifyUcwSave(kept);
  ASSERT_EQ(sent.size(), 1u);
  // Reading the message undoes one level of escaping. A character left unescaped would break the
  // JSON, and one escaped twice would come back with extra backslashes.
  EXPECT_EQ(Parse(sent[0]).get<std::string>("data"), kept);
}

TEST_F(WritersTest, VersionIsSentOnlyWhenItCanBeRead) {
  NofifyVerInfo();  // the default update step knows no version
  EXPECT_TRUE(sent.empty());
  // Knows a version with a quote in it, so the writer has to escape inside the nested "data"
  // object as well.
  struct Versioned : TrayUpdate {
    bool LoadCurrentVersion(std::string* version) override {
      *version = "2.1\"x";
      return true;
    }
  };
  SetTrayUpdate(std::make_unique<Versioned>());
  NofifyVerInfo();
  // The default step goes back in before the checks, because a failing ASSERT leaves the test at
  // once and would keep this local type installed for the tests that follow.
  SetTrayUpdate(std::make_unique<TrayUpdate>());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(
      sent[0],
      R"({"type":"logic","action":"setversion","from":"tray","to":"main","id":0,"data":{"version":"2.1\"x"}})");
}

// ---- Message handling ----

struct Record {
  std::string module, user, session, tag;
  bool enter;
};

// Writes into a vector it does not own. The fixture holds that vector, so this object must be
// replaced before the fixture goes; ParseSrvMsgTest::TearDown does that.
struct RecordingUsage : TrayUsage {
  std::vector<Record>* records;
  explicit RecordingUsage(std::vector<Record>* r) : records(r) {}
  void ReportEnterQuit(const std::string& module, const std::string& user,
                       const std::string& session, const std::string& tag, bool enter) override {
    records->push_back({module, user, session, tag, enter});
  }
};

// Notes the order of the actions the handler asks for and starts nothing. Each start reports
// success, so the tests follow the handler's path after a program was started.
struct FakeActions : MessageActions {
  std::string folder;
  std::vector<std::string> calls;
  std::string FlagFolder() override { return folder; }
  bool RunPagegrab() override {
    calls.push_back("pagegrab");
    return true;
  }
  bool StartFrontEnd() override {
    calls.push_back("frontend");
    return true;
  }
  bool StartBookProgram() override {
    calls.push_back("book");
    return true;
  }
  // A fixed no keeps the results independent of the programs that happen to run on the test
  // machine.
  bool IsProcessRunning(const std::string&) override { return false; }
  void Quit() override { calls.push_back("quit"); }
};

class ParseSrvMsgTest : public WritersTest {
 protected:
  void SetUp() override {
    WritersTest::SetUp();
    actions.folder = dir.path();
    SetTrayUsage(std::make_unique<RecordingUsage>(&records));
  }
  void TearDown() override {
    SetTrayUsage(std::make_unique<TrayUsage>());
    WritersTest::TearDown();
  }
  // The answer is 1 for a text that was understood, even when it is ignored, and 0 for one that is
  // refused as faulty.
  int Handle(const std::string& text) { return ParseSrvMsg(text, &state, actions); }
  // Sends the hub's full list of peers. `names` is pasted in as JSON, for example "tray","eb" with
  // its quotes. The list replaces the former one: a peer that is missing from it counts as gone,
  // which is how the tests let a peer leave.
  void List(const std::string& names) {
    ASSERT_EQ(
        Handle(R"({"type":"conn","action":"list","from":"","to":"tray","id":0,"data":{"list":[)" +
               names + "]}}"),
        1);
  }
  // `data` is pasted in unquoted, so the caller passes finished JSON: an object, or a text with
  // its own quotes. The default is the JSON empty string.
  static std::string Logic(const std::string& action, const std::string& from,
                           const std::string& data = "\"\"") {
    return R"({"type":"logic","action":")" + action + R"(","from":")" + from +
           R"(","to":"tray","id":0,"data":)" + data + "}";
  }
  bool Flag(const char* name) { return vtest::Exists(dir.path() + "/" + name); }
  std::vector<std::string> Actions() {
    std::vector<std::string> out;
    for (const auto& text : sent) out.push_back(Parse(text).get<std::string>("action"));
    return out;
  }

  vtest::TempDir dir;
  TrayState state;
  FakeActions actions;
  std::vector<Record> records;
};

TEST_F(ParseSrvMsgTest, PresenceDrivesFlagFilesRecordsAndGreetings) {
  // Both requests wait before "main" shows up, so that its arrival has to choose between them.
  state.Hold()->feedbackPending = 1;
  state.Hold()->msgCenterPending = 1;
  List(R"("tray","main","eb")");
  EXPECT_TRUE(Flag("klbrun.flag"));
  EXPECT_TRUE(Flag("pzrun.flag"));
  EXPECT_EQ(state.Snapshot().mainPresent, 1);
  EXPECT_EQ(state.Snapshot().ebPresent, 1);
  // Two peers arrived but only one record is written, the one for "eb". Being listed is not enough
  // for "main"; its record comes with a login that carries a user id.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].module, "0162");
  EXPECT_EQ(records[0].tag, "pz_kelmbook");
  EXPECT_TRUE(records[0].enter);
  EXPECT_EQ(records[0].session.size(), 35u);
  // Feedback first; msgcenter stays for the next login.
  EXPECT_EQ(Actions(), std::vector<std::string>{"feedback"});
  EXPECT_EQ(state.Snapshot().msgCenterPending, 1);

  // Copied now because the id is cleared when "eb" leaves, and the quit record must carry the same
  // id as the enter record.
  const std::string session = state.Snapshot().ebSessionId;
  List(R"("tray","main")");
  EXPECT_FALSE(Flag("klbrun.flag"));
  EXPECT_TRUE(Flag("pzrun.flag"));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_FALSE(records[1].enter);
  EXPECT_EQ(records[1].session, session);
  EXPECT_TRUE(state.Snapshot().ebSessionId.empty());

  List(R"("tray")");
  EXPECT_FALSE(Flag("pzrun.flag"));
  EXPECT_EQ(state.Snapshot().mainPresent, 0);
  // register, online and quit change nothing
  EXPECT_EQ(
      Handle(
          R"({"type":"conn","action":"online","from":"","to":"tray","id":0,"data":{"main":{"pid":1}}})"),
      1);
  EXPECT_EQ(state.Snapshot().mainPresent, 0);
}

TEST_F(ParseSrvMsgTest, KeptRequestsAreReplayedAtTheTargetsLogin) {
  List(R"("tray","eb")");
  sent.clear();
  EXPECT_EQ(Handle(Logic("ucwsave", "eb", R"("first")")), 1);
  // There is room for one kept text: this one replaces "first", though each request starts the
  // front end again.
  EXPECT_EQ(Handle(Logic("ucwsave", "eb", R"("second \"quoted\"")")), 1);
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"frontend", "frontend"}));
  EXPECT_TRUE(sent.empty());

  List(R"("tray","eb","main")");
  // Whatever the arrival itself sent is dropped here. The ucwsave found below therefore comes from
  // the login, not from the list.
  sent.clear();
  EXPECT_EQ(Handle(Logic("login", "main", R"({"uid":"u7"})")), 1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Parse(sent[0]).get<std::string>("action"), "ucwsave");
  EXPECT_EQ(Parse(sent[0]).get<std::string>("data"), "second \"quoted\"");
  EXPECT_TRUE(state.Snapshot().pendingUcwSave.empty());
  EXPECT_EQ(state.Snapshot().userId, "u7");
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().module, "05112");
  EXPECT_TRUE(records.back().enter);
  EXPECT_EQ(records.back().user, "u7");
  // While "main" is there, ucwsave does nothing.
  EXPECT_EQ(Handle(Logic("ucwsave", "eb", R"("late")")), 1);
  EXPECT_EQ(actions.calls.size(), 2u);
  EXPECT_TRUE(state.Snapshot().pendingUcwSave.empty());
}

TEST_F(ParseSrvMsgTest, UcwOpenEbKeepsTheObjectAndRefusesAText) {
  List(R"("tray","main")");
  sent.clear();
  EXPECT_EQ(Handle(Logic("ucw_open_eb", "main", R"({"book":"b1","page":3})")), 1);
  EXPECT_EQ(actions.calls, std::vector<std::string>{"book"});
  pt::ptree kept = Parse(state.Snapshot().pendingUcwOpenEb);
  EXPECT_EQ(kept.get<std::string>("book"), "b1");
  EXPECT_EQ(kept.get<std::string>("page"), "3");

  const std::string before = state.Snapshot().pendingUcwOpenEb;
  // A text where an object is needed is refused as a whole: the object kept earlier survives and
  // the book program is not started a second time.
  EXPECT_EQ(Handle(Logic("ucw_open_eb", "main", R"("not an object")")), 0);
  EXPECT_EQ(state.Snapshot().pendingUcwOpenEb, before);
  EXPECT_EQ(actions.calls.size(), 1u);

  List(R"("tray","main","eb")");
  sent.clear();
  // An empty object is a valid login. The kept request is replayed, but without a "uid" no login
  // session begins.
  EXPECT_EQ(Handle(Logic("login", "eb", R"({})")), 1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Parse(sent[0]).get<std::string>("data.book"), "b1");
  EXPECT_TRUE(state.Snapshot().pendingUcwOpenEb.empty());
  EXPECT_TRUE(state.Snapshot().ebLoginSessionId.empty());  // no user id yet
}

TEST_F(ParseSrvMsgTest, ActingRequestsNeedARegisteredServedPeer) {
  // Nobody registered yet: captureBook and quit are ignored, whoever claims to send them.
  EXPECT_EQ(Handle(Logic("captureBook", "eb")), 1);
  EXPECT_EQ(Handle(Logic("quit", "main")), 1);
  List(R"("tray","hoverbar","eb")");
  // "hoverbar" is registered but may not end the tray, while "main" on the next line may but is
  // not listed. Both conditions must hold, and a request that fails one is ignored with 1, not
  // refused with 0.
  EXPECT_EQ(Handle(Logic("quit", "hoverbar")), 1);
  EXPECT_EQ(Handle(Logic("quit", "main")), 1);  // "main" is not registered
  EXPECT_TRUE(actions.calls.empty());
  EXPECT_TRUE(sent.empty());

  // The same text that was ignored at the top now acts, since "eb" is listed. The capture_ok reply
  // follows a RunPagegrab that answered true.
  EXPECT_EQ(Handle(Logic("captureBook", "eb")), 1);
  EXPECT_EQ(actions.calls, std::vector<std::string>{"pagegrab"});
  EXPECT_EQ(
      sent,
      std::vector<std::string>{
          R"({"type":"logic","action":"capture_ok","from":"tray","to":"eb","id":0,"data":""})"});
  EXPECT_EQ(Handle(Logic("quit", "eb")), 1);
  EXPECT_EQ(actions.calls.back(), "quit");
}

TEST_F(ParseSrvMsgTest, LogoutClearsPendingStateAndFaultyTextsAreRefused) {
  List(R"("tray","main")");
  Handle(Logic("loginandmsg", "main"));
  EXPECT_EQ(state.Snapshot().msgCenterPending, 1);
  sent.clear();
  Handle(Logic("login", "main", R"({"uid":""})"));
  EXPECT_EQ(Actions(), std::vector<std::string>{"msgcenter"});  // pending msgcenter sent at login
  EXPECT_TRUE(state.Snapshot().mainSessionId.empty());          // empty uid: no session
  state.Hold()->feedbackPending = 1;
  state.Hold()->unreadCount = 4;
  sent.clear();
  // "hoverbar" is not in the last list, yet its logout counts: unlike quit, this request does not
  // depend on the sender being registered. The unread count drops from 4 to 0 and all peers are
  // told so with statuscode 0.
  EXPECT_EQ(Handle(Logic("logout", "hoverbar")), 1);
  EXPECT_EQ(state.Snapshot().feedbackPending, 0);
  EXPECT_EQ(state.Snapshot().unreadCount, 0);
  EXPECT_EQ(
      sent,
      std::vector<std::string>{
          R"({"type":"logic","action":"msg","from":"tray","to":"all","id":0,"data":{"statuscode":0}})"});

  EXPECT_EQ(ParseSrvMsg("{}", nullptr, actions), 0);
  EXPECT_EQ(Handle("not json"), 0);
  EXPECT_EQ(Handle(R"({"action":"list"})"), 0);
  EXPECT_EQ(Handle(R"({"type":"conn","action":"list","data":{}})"), 0);
  EXPECT_EQ(Handle(R"({"type":"logic","action":"login"})"), 0);
  EXPECT_EQ(Handle(Logic("login", "main")), 0);  // data without "uid"
  // An unknown type is well formed and merely of no interest, so it gets 1, unlike the broken
  // texts above.
  EXPECT_EQ(Handle(R"({"type":"other"})"), 1);
  // A text nested far too deep is refused before the reader descends into it.
  EXPECT_EQ(Handle(R"({"type":"logic","action":"x","from":"eb","data":)" +
                   std::string(200000, '[') + std::string(200000, ']') + "}"),
            0);
  // Brackets inside a string are not nesting, so they must not count towards the depth limit.
  EXPECT_EQ(Handle(Logic("render_over", "main", R"("[[[[ {{{ inside a string")")), 1);
  // None of the refused texts touched the presence state. Above all, the "list" message without a
  // list was not taken for an empty one, which would have made "main" leave.
  EXPECT_EQ(state.Snapshot().mainPresent, 1);
}

TEST_F(ParseSrvMsgTest, CanUpgradeIsSentOnlyWhenTheCheckRan) {
  struct Checking : TrayUpdate {
    explicit Checking(bool runs) : runs(runs) {}
    bool CheckUpdateNow() override {
      ++checks;
      return runs;
    }
    bool runs;
    int checks = 0;
  };
  List(R"("tray","main")");
  for (bool runs : {true, false}) {
    SCOPED_TRACE(runs ? "check ran" : "a check runs already");
    auto update = std::make_unique<Checking>(runs);
    // The pointer is taken before ownership moves to SetTrayUpdate. It stays good until the next
    // SetTrayUpdate call replaces the object, so `checks` is read within the same round.
    Checking* checking = update.get();
    SetTrayUpdate(std::move(update));
    sent.clear();
    EXPECT_EQ(Handle(Logic("chkupdate", "main")), 1);
    EXPECT_EQ(checking->checks, 1);
    EXPECT_EQ(Actions(),
              runs ? std::vector<std::string>{"canupgrade"} : std::vector<std::string>{});
  }
  SetTrayUpdate(std::make_unique<TrayUpdate>());
}

// Whose program listens on the hub's port, read from socket tables in the kernel's format.
TEST(HubPortTest, JudgesByAListenerOnThePortAndItsOwner) {
  vtest::TempDir dir;
  // The next higher uid stands for another user; the table is only text, so no such account has to
  // exist.
  const std::string me = std::to_string(::getuid()), other = std::to_string(::getuid() + 1);
  const std::string heading =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n";
  // One table line: local address (hex, kernel order) and port 0x26EC (9964), state, uid.
  auto line = [](const std::string& local, const std::string& state, const std::string& uid) {
    return "   0: " + local + " 00000000:0000 " + state +
           " 00000000:00000000 00:00000000 00000000 " + uid +
           "        0 12345 1 0000000000000000 100 0 0 10 0\n";
  };
  // A row counts only if port, state and address all fit: 26ED is port 9965 and so leaves 9964
  // free. The uid then decides between kOurs and kForeign. The cut-short row ends before its uid,
  // so it is skipped rather than guessed at.
  const struct {
    const char* name;
    std::string tcp, tcp6;
    HubPortState expected;
  } cases[] = {
      {"nobody", "", "", HubPortState::kFree},
      {"this user on 127.0.0.1", line("0100007F:26EC", "0A", me), "", HubPortState::kOurs},
      {"this user on every address", line("00000000:26EC", "0A", me), "", HubPortState::kOurs},
      {"this user on IPv6 ::", "", line("00000000000000000000000000000000:26EC", "0A", me),
       HubPortState::kOurs},
      {"another user", line("0100007F:26EC", "0A", other), "", HubPortState::kForeign},
      {"another port", line("0100007F:26ED", "0A", me), "", HubPortState::kFree},
      {"another address", line("0200A8C0:26EC", "0A", me), "", HubPortState::kFree},
      {"a connection, not a listener", line("0100007F:26EC", "01", me), "", HubPortState::kFree},
      {"a line cut short", "   0: 0100007F:26EC 00000000:0000 0A\n", "", HubPortState::kFree},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both tables are written anew for each case, so no row of the case before can decide the
    // result.
    vtest::WriteFile(dir.path() + "/tcp", heading + c.tcp);
    vtest::WriteFile(dir.path() + "/tcp6", heading + c.tcp6);
    EXPECT_EQ(ProbeHubPort(9964, dir.path()), c.expected);
  }
  // Tables that can't be read give the same answer as tables without a listener.
  EXPECT_EQ(ProbeHubPort(9964, dir.path() + "/missing"), HubPortState::kFree);
}

}  // namespace
