// Application commands in the test process: event relays, paths, the welcome form, the
// shortcut and the two configuration files (the main-window commands: appwindow_test).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "fake_host.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "test_support.h"
#include "uAppCtrl.h"
#include "uCommUtil.h"

namespace {

using taskverbs::FromUtf8;
using taskverbs::TCmdBase;
using taskverbs::TCmdClassType;
using taskverbs::ToUtf8;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs application commands inside the test process, against a host set up in a temporary folder
// with a main form. Exec is the common path: it creates a command from its class, connects the
// event log, executes it and returns the result as UTF-8. Tests then look at what the command left
// behind: events, files under the temporary folder, or messages a form received. Cases that expect
// an exception create the command themselves, so that they can tell a failure in Create from one
// in Execute.
class AppCtrlTest : public tvtest::TempDirTest {
 protected:
  AppCtrlTest() : host_(dir_ / "host", /*with_form=*/true) {}
  // Runs a command with the event hook; returns its result.
  std::string Exec(TCmdClassType cls, const std::string& args = "") {
    std::unique_ptr<TCmdBase> cmd(cls->Create(FromUtf8(args)));
    cmd->SetOnInvokeScriptEvent(events_.Hook());
    std::string result = ToUtf8(cmd->Execute());
    // Once Execute has returned, the command must no longer count as running, so each test that
    // goes through Exec checks this too.
    EXPECT_FALSE(cmd->IsInCmd());
    return result;
  }
  // Built from dir_, which the base class owns: the folder exists before the host and is still
  // there when the host is destroyed.
  tvtest::ScopedHost host_;
  tvtest::EventLog events_;
};

TEST_F(AppCtrlTest, EventRelays) {
  struct Case {
    TCmdClassType cls;
    std::string args;
    // The backslashes before the quotes belong to the expected text, since raw strings keep them:
    // events arrive already escaped.
    std::string event;
  } cases[] = {
      {taskverbs::TCmdBeforeCloseApp::Class(), "x",
       R"({\"evt\":\"appclosing\",\"data\":\"hello world\"})"},
      {taskverbs::TCmdEbookReActiveCallback::Class(), "",
       R"({\"evt\":\"ebookreactive\",\"data\":\"hello world\"})"},
      {taskverbs::TCmdReStartUploadManager::Class(), "", R"({\"evt\":\"resstartupload\"})"},
      {taskverbs::TCmdAppCloseAlertCallback::Class(), "", R"({\"evt\":\"closeApp\"})"},
      {taskverbs::TCmdAudioCallBack::Class(), R"(C:\rec\a "1".mp3)",
       R"({\"evt\":\"audiorecord\",\"data\":\"C:\/rec\/a \"1\".mp3\"})"},
      {taskverbs::TCmdDisplayChangeCallback::Class(), R"({"screenx":1920,"screeny":"1080"})",
       R"({\"evt\":\"displaychange\",\"data\":{\"screenx\":1920,\"screeny\":1080}})"},
  };
  for (const Case& c : cases) {
    // A log for each case, because ElementsAre wants exactly one event and a shared log would
    // still hold those of earlier cases.
    tvtest::EventLog log;
    std::unique_ptr<TCmdBase> cmd(c.cls->Create(FromUtf8(c.args)));
    cmd->SetOnInvokeScriptEvent(log.Hook());
    EXPECT_EQ(ToUtf8(cmd->Execute()), "") << c.cls->ClassName;
    EXPECT_THAT(log.Events(), ElementsAre(c.event)) << c.cls->ClassName;
  }
  // Empty text, a missing "screeny" and a non-numeric one must all fail in Create, before any
  // Execute. By contrast "1080" in quotes is accepted above and comes out as the number 1080. The
  // delete frees the command should Create return after all.
  for (const char* bad : {"", R"({"screenx":1})", R"({"screenx":1,"screeny":"wide"})"})
    EXPECT_ANY_THROW(delete taskverbs::TCmdDisplayChangeCallback::Class()->Create(FromUtf8(bad)))
        << bad;
}

TEST_F(AppCtrlTest, PathsSpaceAndAddress) {
  EXPECT_EQ(Exec(taskverbs::TCmdGetBinPath::Class()), dir_ / "host/plugins/62/bin/");
  const std::string mb = Exec(taskverbs::TCmdGetDiskFreeSpace::Class());
  ASSERT_FALSE(mb.empty());
  // Digits only: a sign, a decimal point or a unit would fail. An empty string would pass this
  // search, hence the assertion before it.
  EXPECT_EQ(mb.find_first_not_of("0123456789"), std::string::npos) << mb;
  const std::string ip = Exec(taskverbs::TCmdGetIP4Address::Class());
  EXPECT_TRUE(ip.empty() || ip.find_first_not_of("0123456789.") == std::string::npos) << ip;
}

TEST_F(AppCtrlTest, AfterRenderPostsToTheWelcomeForm) {
  // Nobody there: nothing happens.
  EXPECT_EQ(Exec(taskverbs::TCmdAfterRender::Class()), "");
  tvtest::FakeForm welcome("TwelcomeForm");
  EXPECT_EQ(Exec(taskverbs::TCmdAfterRender::Class()), "");
  auto got = [&] {
    for (const auto& s : welcome.seen())
      if (s.message == 1129 && s.wparam == 0 && s.lparam == 0) return true;
    return false;
  };
  // The message is posted, so Execute returns before the form has it; pumping stops as soon as it
  // is seen, or fails after ten seconds.
  EXPECT_TRUE(platform::PumpMessagesUntil(got, 10000));
}

TEST_F(AppCtrlTest, ShortcutOfTheHostProgram) {
  EXPECT_EQ(Exec(taskverbs::TCmdCreateShortCut::Class(), dir_ / "links"), "");
  const std::string link = tvtest::ReadFile(dir_ / "links/KelmBook.desktop");
  // "/" binds tighter than "+", so the closing quote is simply the end of the joined path. Exec is
  // quoted, Path is not.
  EXPECT_THAT(link, HasSubstr("Exec=\"" + dir_ / "host/KelmBook\""));
  EXPECT_THAT(link, HasSubstr("Path=" + dir_ / "host"));
  // Empty: the user's desktop.
  setenv("HOME", (dir_ / "home").c_str(), 1);
  // HOME now points into the temporary folder, which keeps the link off the real desktop.
  EXPECT_EQ(Exec(taskverbs::TCmdCreateShortCut::Class(), ""), "");
  EXPECT_TRUE(platform::FileExists(dir_ / "home/Desktop/KelmBook.desktop"));
}

TEST_F(AppCtrlTest, RewriteAppCfg) {
  const std::string cfg = dir_ / "app.cfg";
  tvtest::WriteFile(cfg, "\xEF\xBB\xBF{\r\nIsShortCut : FALSE\nname : \xE4\xB9\xA6\r\n}");
  EXPECT_EQ(Exec(taskverbs::TCmdRewriteAppCfg::Class(), cfg), "");
  // The key matches in any case and its line is rewritten whole; the lone "\n" becomes "\r\n",
  // while the byte order mark and the UTF-8 name survive. The last line had no line end and gains
  // one, plus the empty line.
  EXPECT_EQ(tvtest::ReadFile(cfg),
            "\xEF\xBB\xBF{\r\nisShortCut : true\r\nname : \xE4\xB9\xA6\r\n}\r\n\r\n");
  // Nothing to replace: rewritten all the same, one more empty line.
  tvtest::WriteFile(cfg, "a\r\n");
  Exec(taskverbs::TCmdRewriteAppCfg::Class(), cfg);
  EXPECT_EQ(tvtest::ReadFile(cfg), "a\r\n\r\n");
  std::unique_ptr<TCmdBase> missing(
      taskverbs::TCmdRewriteAppCfg::Class()->Create(FromUtf8(dir_ / "none.cfg")));
  // Creating the command for a missing file succeeds; only Execute fails.
  EXPECT_ANY_THROW(missing->Execute());
}

TEST_F(AppCtrlTest, RewriteReaderXml) {
  const std::string xml = dir_ / "reader.xml";
  EXPECT_EQ(Exec(taskverbs::TCmdRewriteReaderXml::Class(), xml + "|<r>书</r>|ignored"), "");
  // The argument splits at "|" into path, text and an ignored third item. The text is stored in
  // the ANSI code page with a line end added.
  EXPECT_EQ(tvtest::ReadFile(xml), platform::Utf8ToAnsi("<r>书</r>") + "\r\n");
  std::unique_ptr<TCmdBase> one_item(
      taskverbs::TCmdRewriteReaderXml::Class()->Create(FromUtf8(xml)));
  EXPECT_ANY_THROW(one_item->Execute());
}

}  // namespace
