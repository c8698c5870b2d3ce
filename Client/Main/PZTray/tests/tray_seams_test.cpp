// The units behind the tray's seams, in this process: the usage reports fed with the tray's
// edition and version and publishing the run's session into TrayState, and the tray window
// acting on TrayState and the tray's writers.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "TrayApp.h"
#include "TrayStartup.h"
#include "TrayState.h"
#include "TrayUnits.h"
#include "TrayWriters.h"
#include "platform/message_loop.h"
#include "platform/window.h"
#include "temp_dir.h"

namespace {

using namespace gantrel;
namespace pt = boost::property_tree;

// Reduces a sent message to its action, a space and its status code, so that a step can compare
// plain strings. A message with action "msg" and statuscode "1" under data gives "msg 1"; one
// without a status code keeps the space, as in "msgcenter ". A text with no action makes get throw
// and so fails the test.
std::string ActionOf(const std::string& text) {
  pt::ptree tree;
  std::istringstream in(text);
  pt::read_json(in, tree);
  return tree.get<std::string>("action") + " " + tree.get<std::string>("data.statuscode", "");
}

usage::MachineSources FixedMachine() {
  // The text is captured by value, since the sources are called after this function has returned.
  auto value = [](const std::string& text) {
    return [text](std::string* out) {
      *out = text;
      return 0;
    };
  };
  usage::MachineSources sources;
  sources.processor_id = value("P1");
  sources.disk_serial = value("W1234");
  sources.processor_name = value("cpu");
  sources.total_memory = value("8589934592");
  sources.disk_size = value("500107862016");
  sources.os_version = [] { return std::string("262"); };
  sources.resolution = [] { return std::string("1920*1040"); };
  sources.tray_folder = [] { return std::string("/opt/suite"); };
  return sources;
}

struct Written {
  std::string event;
  UsageFieldMap fields;
  std::string app_session_in_state;  // TrayState's appSessionId when the record was written
};

// The write hook notes the session id that TrayState holds at the moment of each record, which is
// what makes the order visible: still empty at "trigger", already the record's own id at "enter".
TEST(UsageSeamTest, RunSessionReachesTrayStateBeforeItsEnterRecord) {
  vtest::TempDir dir;
  ::setenv("VANTREL_REGISTRY", (dir.path() + "/registry").c_str(), 1);
  TrayState state;
  std::vector<Written> written;
  std::string initialized_with;
  usage::UsageDeps deps;
  deps.initialize = [&](const std::string& path) { initialized_with = path; };
  deps.write = [&](const std::string& event, UsageFieldMap fields) {
    // The snapshot has to be taken here, inside the hook. Read after the run, the state would show
    // the final id for every record.
    written.push_back({event, std::move(fields), state.Snapshot().appSessionId});
  };
  deps.machine = FixedMachine();
  // The flag's path lies in a fresh temp folder, so no earlier run can have left one there.
  deps.first_run_flag = dir.path() + "/vantrel/frflag";

  // Both calls return references to values shared by the whole process, so the old ones are kept
  // and put back before the first ASSERT, which could leave the test early.
  const std::string saved_tag = EditionTag(), saved_version = InstalledVersion();
  EditionTag() = "pz_vs";
  InstalledVersion() = "3.2.0.1";
  UsageSeam seam(deps);
  seam.Initialize(dir.path() + "/eventwell.cfg");
  seam.FirstRunMonitorThread(&state);
  // The quit is given the id the monitor run left in the state, so it must match the id in the
  // enter record.
  seam.ReportEnterQuit("05112", "", state.Snapshot().appSessionId, "pz", false);
  EditionTag() = saved_tag;
  InstalledVersion() = saved_version;

  EXPECT_EQ(initialized_with, dir.path() + "/eventwell.cfg");
  // An ASSERT, because the checks below index records 0 to 3.
  ASSERT_EQ(written.size(), 4u);
  const char* const kEvents[] = {"install", "trigger", "enter", "quit"};
  for (size_t i = 0; i < written.size(); ++i) {
    SCOPED_TRACE(kEvents[i]);
    EXPECT_EQ(written[i].event, kEvents[i]);
    EXPECT_EQ(written[i].fields["product"], "pz_vs");
    EXPECT_EQ(written[i].fields["pz_version"], "3.2.0.1");
  }
  EXPECT_TRUE(written[1].app_session_in_state.empty());
  EXPECT_EQ(written[2].app_session_in_state, written[2].fields["session_id"]);
  EXPECT_EQ(written[3].fields["session_id"], written[2].fields["session_id"]);
  EXPECT_EQ(state.Snapshot().appSessionId.size(), 36u);
  ::unsetenv("VANTREL_REGISTRY");
}

TEST(UsageSeamTest, SessionIdsComeFromTheReportsGenerator) {
  // Ids made one right after the other differ, whichever seam makes them.
  TrayUsage plain;
  const std::string first = plain.MakeSessionId(), second = Usage().MakeSessionId();
  EXPECT_EQ(first.size(), 35u);
  EXPECT_EQ(
      first.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
      std::string::npos);
  EXPECT_NE(first, second);
}

// The tray window with the hooks of the tray core, in a private runtime folder.
class TrayWindowHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.path() + "/run");
    ::setenv("XDG_RUNTIME_DIR", (dir.path() + "/run").c_str(), 1);
    ::setenv("VANTREL_REGISTRY", (dir.path() + "/registry").c_str(), 1);
    SetTraySender([this](const std::string& text) {
      sent.push_back(ActionOf(text));
      return 0;
    });
    ResetState();
  }
  void TearDown() override {
    // The sender captures this fixture, so it is dropped before the fixture is destroyed.
    SetTraySender(nullptr);
    ResetState();
    platform::MSG msg;
    // Messages still queued would otherwise be met by a later test in the same process.
    while (platform::PeekMessage(&msg, nullptr, 0, 0, platform::PM_REMOVE)) {
    }
  }
  // The state is one object for the whole process, so it is zeroed both before and after a test.
  // Both lines write under the same hold.
  static void ResetState() {
    TrayState::Held state = TheTrayState().Hold();
    state->mainPresent = state->hasUnreadMsg = state->unreadCount = 0;
    state->feedbackPending = state->msgCenterPending = 0;
  }

  vtest::TempDir dir;
  std::vector<std::string> sent;
};

// The steps run in order on one window and build on each other: a count of 3 sends "msg 1", the
// same count again sends nothing, the two commands leave the count at 3, and 0 sends "msg 0".
TEST_F(TrayWindowHooksTest, WindowActsOnTheTrayStateAndItsWriters) {
  traywindow::TrayHostWindow host(TrayWindowHooksOfCore());
  ASSERT_TRUE(host.CreateTrayWindow());
  EXPECT_EQ(platform::FindWindow("PZTRAY", nullptr), host.Handle());
  TrayState& state = TheTrayState();

  struct Step {
    const char* name;
    int main_present;
    platform::UINT message;
    platform::WPARAM wparam;
    platform::LPARAM lparam;
    std::vector<std::string> sent;
    int has_unread, unread_count, msg_center_pending;
  };
  const std::vector<Step> steps = {
      {"three unread", 1, traywindow::WM_USER_YUNHASMSG, 0, 3, {"msg 1"}, 1, 3, 0},
      {"same count again", 1, traywindow::WM_USER_YUNHASMSG, 0, 3, {}, 1, 3, 0},
      {"message center, main there",
       1,
       platform::WM_COMMAND,
       traywindow::IDM_MSGCENTER,
       0,
       {"msgcenter "},
       1,
       3,
       0},
      {"main panel, main there",
       1,
       platform::WM_COMMAND,
       traywindow::IDM_MAINPANEL,
       0,
       {"main "},
       1,
       3,
       0},
      {"none unread", 1, traywindow::WM_USER_YUNHASMSG, 0, 0, {"msg 0"}, 0, 0, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    sent.clear();
    // The temporary hold ends with this statement, so the state is not held while the window
    // handles the message.
    state.Hold()->mainPresent = step.main_present;
    // Sent rather than posted: the message has been handled when the call returns, so the checks
    // need no wait.
    platform::SendMessage(host.Handle(), step.message, step.wparam, step.lparam);
    EXPECT_EQ(sent, step.sent);
    const TrayState::Fields now = state.Snapshot();
    EXPECT_EQ(now.hasUnreadMsg, step.has_unread);
    EXPECT_EQ(now.unreadCount, step.unread_count);
    EXPECT_EQ(now.msgCenterPending, step.msg_center_pending);
  }
  platform::DestroyWindow(host.Handle());
}

}  // namespace
