// The command base, script-event texts, the command table and the module's load and unload.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "platform/text.h"
#include "taskverbs/CmdInterface.h"
#include "test_support.h"
#include "uCmdTable.h"
#include "uCommUtil.h"
#include "uDllMain.h"
#include "uGlobalVars.h"
#include "uLogger.h"
#include "uScriptEvent.h"

using namespace taskverbs;
using ::testing::HasSubstr;

namespace {

// Checks the command base class, the escaped event texts, the command table and the module's
// attach and detach. Two small commands derive from the base: one counts calls and throws, so a
// test can see what the base does around an overridden step. Lambdas set as script hooks record
// what a command raises. The command tests open the logger on a file in their temp folder before
// the body runs, because many checks read the log text. The table tests register the rows in a
// dictionary, look commands up by name and run them.
std::string U8(const std::u16string& s) { return ToUtf8(s); }

// ---- event texts ---------------------------------------------------------------------------

TEST(ScriptEvents, EncodingTable) {
  struct Case {
    std::u16string evt;
    // Tells an event without data from one whose data is empty: the first row has no data member
    // at all, the third has an empty string.
    bool has_data;
    std::u16string data;
    std::string text;
  } cases[] = {
      {u"closeApp", false, u"", R"({\"evt\":\"closeApp\"})"},
      {u"audiorecord", true, u"C:/a.mp3", R"({\"evt\":\"audiorecord\",\"data\":\"C:\/a.mp3\"})"},
      {u"e", true, u"", R"({\"evt\":\"e\",\"data\":\"\"})"},
      // A quote inside the data: escaped, unescaped, then quoted like the others.
      {u"e", true, u"a\"b", R"({\"evt\":\"e\",\"data\":\"a\"b\"})"},
      {u"e", true, u"\b\t\n\f\r\x01\x1f", R"({\"evt\":\"e\",\"data\":\"\b\t\n\f\r\u0001\u001F\"})"},
      {u"e", true, u"中文 é", "{\\\"evt\\\":\\\"e\\\",\\\"data\\\":\\\"中文 é\\\"}"},
      // A doubled backslash stays doubled, also right before the closing quote.
      {u"e", true, u"C:\\\\dir\\\\", R"({\"evt\":\"e\",\"data\":\"C:\\\\dir\\\\\"})"},
      {u"e", true, u"a\\", R"({\"evt\":\"e\",\"data\":\"a\\\"})"},
      {u"e", true, u"\\\"", R"({\"evt\":\"e\",\"data\":\"\\\"\"})"},
  };
  for (const auto& c : cases) {
    const std::u16string text =
        c.has_data ? EncodeScriptEvent(c.evt, c.data) : EncodeScriptEvent(c.evt);
    EXPECT_EQ(U8(text), c.text) << "data " << U8(c.data);
  }
}

TEST(ScriptEvents, ObjectData) {
  TJsonDocument doc;
  // A document is embedded as a nested object, not as a quoted string. Its quotes and slashes are
  // escaped as in plain data, while numbers, true and null stay bare and the members keep their
  // order.
  ParseJson(u"{\"screenx\":1024,\"screeny\":768,\"list\":[\"a/b\",true,null]}", doc);
  EXPECT_EQ(
      U8(EncodeScriptEvent(u"displaychange", doc)),
      R"({\"evt\":\"displaychange\",\"data\":{\"screenx\":1024,\"screeny\":768,\"list\":[\"a\/b\",true,null]}})");
}

// ---- TCmdBase ------------------------------------------------------------------------------

class ProbeCmd : public TCmdBase {
 public:
  explicit ProbeCmd(bool throw_on_stop = false)
      : TCmdBase("ProbeCmd", u"args"), throw_(throw_on_stop) {}
  int stops = 0, skips = 0;
  using TCmdBase::RaiseScriptEvent;

 protected:
  // Counts before it throws, so a failed stop still shows in the counter.
  void DoStop() override {
    ++stops;
    if (throw_) throw std::runtime_error("stop failed");
  }
  void DoSkip() override {
    ++skips;
    throw std::runtime_error("skip failed");
  }

 private:
  bool throw_;
};

class PlainCmd : public TCmdBase {
 public:
  // This base constructor neither marks the command as running nor logs a begin line, unlike the
  // one that takes a name and arguments.
  PlainCmd() : TCmdBase("PlainCmd", TNoBaseCreate{}) {}
};

class CmdBaseTest : public tvtest::TempDirTest {
 protected:
  CmdBaseTest() {
    const std::string ini = dir_ / "KelmBook.ini";
    // The ini file has to exist before LoggerOpen is given its path.
    tvtest::WriteFile(ini, "[logger_taskverbs]\nlevel=63\nfile=" + log_ + "\n");
    LoggerOpen(ini, true, "logger_taskverbs", nullptr);
  }
  ~CmdBaseTest() override { LoggerClose(); }
  // Called while the logger is still open, so lines must reach the file as they are logged. The
  // bytes are ANSI and are converted so that the Chinese words compare equal.
  std::string Log() { return platform::AnsiToUtf8(tvtest::ReadFile(log_)); }
  // Initialized after the base class that holds dir_ and before the constructor body, which writes
  // this path into the ini file.
  std::string log_ = dir_ / "tv.log";
};

TEST_F(CmdBaseTest, StopOnceAndSwallowErrors) {
  ProbeCmd cmd(true);
  EXPECT_TRUE(cmd.IsInCmd());
  EXPECT_EQ(cmd.CmdType(), 2);
  // Only the first Stop counts: the second neither runs DoStop again nor changes the direct flag
  // set here, and the exception from DoStop does not escape.
  cmd.Stop(true);
  cmd.Stop(false);
  EXPECT_TRUE(cmd.Stoped());
  EXPECT_TRUE(cmd.IsStopDirect());
  EXPECT_EQ(cmd.stops, 1);
  // Skip has no such once-only rule: both calls reach DoSkip, and both exceptions are caught by
  // the base.
  cmd.Skip();
  cmd.Skip();
  EXPECT_EQ(cmd.skips, 2);
  cmd.ForceEnd();
  // The command is still alive here, so these lines come from the calls above and not from its
  // destructor.
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("[VBS]"));
  EXPECT_THAT(log, HasSubstr("] cmd: ProbeCmd begin\r\n"));
  EXPECT_THAT(log, HasSubstr("] cmd: ProbeCmd 中止 begin\r\n"));
  EXPECT_THAT(log, HasSubstr("[ERR]"));
  EXPECT_THAT(log, HasSubstr("] cmd: ProbeCmd stop err: stop failed\r\n"));
  EXPECT_THAT(log, HasSubstr("] cmd: ProbeCmd Skip err: skip failed\r\n"));
  // Logged although DoSkip threw.
  EXPECT_THAT(log, HasSubstr("] cmd: ProbeCmd 跳过 end\r\n"));
  EXPECT_THAT(log, HasSubstr("] cmd: ProbeCmd 强制终止 begin\r\n"));
}

TEST_F(CmdBaseTest, FreedWithoutExecuteStillLogsBeginAndEnd) {
  { ProbeCmd cmd; }
  {
    PlainCmd plain;
    EXPECT_FALSE(plain.IsInCmd());
  }
  // Both commands are already destroyed, so the end lines written on destruction are in the log.
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("] cmd: ProbeCmd begin\r\n"));
  EXPECT_THAT(log, HasSubstr("] cmd: ProbeCmd end\r\n"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("cmd: PlainCmd begin")));
  EXPECT_THAT(log, HasSubstr("] cmd: PlainCmd end\r\n"));
}

TEST_F(CmdBaseTest, HooksAndEvents) {
  ProbeCmd cmd;
  cmd.InvokeScript(u"f", u"x");  // no hook: nothing happens
  // Nothing is kept for a later hook: calls holds just one entry after closeApp is raised below.
  cmd.RaiseScriptEvent(u"e");
  std::vector<std::pair<std::u16string, std::u16string>> calls;
  cmd.SetOnInvokeScriptEvent([&](const std::u16string& n, const std::u16string& a) {
    calls.emplace_back(n, a);
    return std::u16string(u"ignored");
  });
  cmd.SetOnCmdErr([](TCmdErrType) {});
  cmd.SetOnCmdListEnd([](bool) {});
  TCmdBase* found = nullptr;
  cmd.SetOnFindCmd(
      [&](const std::u16string&, const std::u16string&, const std::u16string&) { return found; });
  cmd.RaiseScriptEvent(u"closeApp");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(U8(calls[0].first), "onClientInvoked");
  EXPECT_EQ(U8(calls[0].second), R"({\"evt\":\"closeApp\"})");
  // Clears the error and list-end handlers but leaves the find and script hooks set.
  cmd.ClearEvents();
  EXPECT_FALSE(cmd.OnCmdErr());
  EXPECT_FALSE(cmd.OnCmdListEnd());
  EXPECT_TRUE(cmd.OnFindCmd());
  EXPECT_TRUE(cmd.OnInvokeScriptEvent());
  EXPECT_EQ(cmd.FindCmd(u"r", u"c", u"a"), nullptr);
}

// ---- the table and registration -------------------------------------------------------------

TEST(CommandTable, HoldsEveryNameOnceInOrder) {
  // Adding or removing a row means changing this count and the last index checked below.
  ASSERT_EQ(CmdTableSize(), 118u);
  std::set<std::u16string> names;
  for (size_t i = 0; i < CmdTableSize(); ++i) {
    const std::u16string name = CmdTable()[i].Name;
    // A search that starts at position 0 going backwards can match only at the start, so 0 means
    // the name has the prefix.
    EXPECT_EQ(name.rfind(u"taskverbs_", 0), 0u) << U8(name);
    EXPECT_TRUE(names.insert(name).second) << U8(name);
    // Class may be null, and such rows are not registered. Where it is set, the name in the row
    // must equal the one the class itself carries.
    if (CmdTable()[i].Class) {
      EXPECT_STREQ(CmdTable()[i].Class()->ClassName, CmdTable()[i].ClassName);
    }
  }
  EXPECT_EQ(U8(CmdTable()[0].Name), "taskverbs_:pageloadcompleted");
  // Rows 1 and 2 share one class: command names are unique, class names need not be.
  EXPECT_STREQ(CmdTable()[1].ClassName, "TCmdSndPlay");
  EXPECT_STREQ(CmdTable()[2].ClassName, "TCmdSndPlay");
  EXPECT_EQ(U8(CmdTable()[117].Name), "taskverbs_testnw");
}

TEST(CommandTable, RegistersBuiltRowsAndRefusesASecondTime) {
  TCmdHashDictionary dict;
  RegisterModuleCmd(dict);
  // Built from the table, so the test follows the rows that have a class, in table order. The
  // superset check below keeps it from passing with an empty list.
  std::vector<std::u16string> expected;
  for (size_t i = 0; i < CmdTableSize(); ++i)
    if (CmdTable()[i].Class) expected.push_back(CmdTable()[i].Name);
  EXPECT_EQ(dict.Names(), expected);
  EXPECT_THAT(dict.Names(),
              ::testing::IsSupersetOf({u"taskverbs_:pageloadcompleted", u"taskverbs_test",
                                       u"taskverbs_nocameracallback"}));
  // The second call fails on row 0, the first duplicate, and must leave the dictionary as it was.
  try {
    RegisterModuleCmd(dict);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cmd: taskverbs_:pageloadcompleted already added!");
  }
  EXPECT_EQ(dict.Names(), expected);
}

TEST(CommandTable, BuiltCommandsRunAndEnd) {
  TCmdHashDictionary dict;
  RegisterModuleCmd(dict);
  struct Case {
    std::u16string name;
    // Each event is written as function name, blank, text and semicolon; an empty string means
    // that none was raised.
    std::string events;
  } cases[] = {
      {u"taskverbs_:pageloadcompleted", ""},
      {u"taskverbs_test", "onClientInvoked 你好;"},
      {u"taskverbs_nocameracallback",
       R"(onClientInvoked {\"evt\":\"nocamera\",\"data\":\"hello\"};)"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TCmdBase> cmd(dict.Find(c.name)->Create(u"ignored"));
    std::string events;
    cmd->SetOnInvokeScriptEvent([&](const std::u16string& n, const std::u16string& a) {
      events += U8(n) + " " + U8(a) + ";";
      return std::u16string();
    });
    EXPECT_TRUE(cmd->IsInCmd());
    EXPECT_EQ(U8(cmd->Execute()), "");
    EXPECT_FALSE(cmd->IsInCmd());
    EXPECT_EQ(events, c.events) << U8(c.name);
  }
}

// ---- load and unload -----------------------------------------------------------------------

class HostApp : public TApplication {
 public:
  // HostBinDir drops the program name and appends the plugin folder, which gives
  // /somewhere/plugins/62/bin/.
  std::string ExeName() const override { return "/somewhere/BookHost"; }
  TForm* MainForm() const override { return nullptr; }
  platform::HWND Handle() const override { return nullptr; }
  void ProcessMessages() override {}
  bool Terminated() const override { return false; }
  platform::DWORD MainThreadID() const override { return 0; }
};

class DllProcTest : public tvtest::TempDirTest {};

TEST_F(DllProcTest, AttachOpensTheLogAndDetachRestoresTheOwnApplication) {
  const std::string log = dir_ / "taskverbs.log";
  tvtest::WriteFile(dir_ / "KelmBook.ini", "[logger_taskverbs]\nfile=" + log + "\n");
  UnitDllProc(DLL_PROCESS_ATTACH, dir_.path());
  HostApp host;
  // The module hands back this very pointer, so the host must outlive its use; detach switches to
  // the module's own application before host goes out of scope.
  SetApplication(&host);
  EXPECT_EQ(Application(), &host);
  EXPECT_EQ(HostBinDir(), "/somewhere/plugins/62/bin/");
  UnitDllProc(DLL_THREAD_ATTACH, dir_.path());
  UnitDllProc(DLL_PROCESS_DETACH, dir_.path());
  EXPECT_EQ(Application(), ModuleApplication());
  // Read after detach, because that call adds the leave line.
  const std::string text = tvtest::ReadFile(log);
  EXPECT_THAT(text, HasSubstr("[INF]"));
  EXPECT_THAT(text, HasSubstr("] taskverbs Dll Enter, KelmBook.ini pathL " + dir_ / "KelmBook.ini" +
                              "\r\n"));
  EXPECT_THAT(text, HasSubstr("] Dll Leave.\r\n"));
  EXPECT_THAT(text, HasSubstr(" End-Time: "));
}

}  // namespace
