// The tray's own files under AppData (its two line logs, the work-area record, the first-run
// marker and the copy of the usage settings) against names planted before it starts: a link
// to another file, a link to nothing, a hard link, a FIFO. The real tray still starts, ends in
// order on SIGTERM within 10 s, and what the planted name leads to stays as it was.
// And with its log open, warnings and errors still reach the terminal, the window kit's too.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "files.h"
#include "hub_peer.h"
#include "planted.h"
#include "platform/paths.h"
#include "platform/window.h"
#include "suite_sandbox.h"
#include "wait_for.h"

namespace {

using vtest::Exists;
using vtest::HubPeer;
using vtest::KindOf;
using vtest::ReadFile;
using vtest::SuiteSandbox;
using vtest::WaitFor;

const char kExit[] =
    R"({"type":"logic","action":"exit","from":"tray","to":"all","id":0,"data":""})";
const char kVictim[] = "the victim's own bytes\n";

struct PlantCase {
  const char* name;
  const char* file;  // in <AppData>/vantrel
  vtest::Planted plant;
  bool log;  // a line log: the tray says on its terminal that it was refused
};

std::ostream& operator<<(std::ostream& out, const PlantCase& c) { return out << c.name; }

// Whether a record file in `dir` holds a record of the tray's run.
bool KeptARunRecord(const std::string& dir) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    if (ReadFile(it->path().string()).find("05112") != std::string::npos) return true;
  }
  return false;
}

class TrayPlantedFileTest : public ::testing::TestWithParam<PlantCase> {};

TEST_P(TrayPlantedFileTest, StartsStopsAndLeavesWhatItNamesAlone) {
  const PlantCase& c = GetParam();
  SuiteSandbox box;
  ASSERT_TRUE(box.StartHub());
  box.InstallFake("tools/PZdum");
  box.CopyProgram("PZTrayRes.zip", "skin");
  box.CopyProgram("nw");
  box.CopyProgram("eventwell.cfg");  // its copy goes to AppData, the records below it
  ASSERT_TRUE(platform::CreateDirectories(box.AppDataVantrel()));
  const std::string planted = box.AppDataVantrel() + "/" + c.file;
  const std::string victim = box.suite() + "/../victim.txt";
  const std::string nowhere = box.suite() + "/../nowhere.txt";
  ASSERT_TRUE(vtest::WriteFile(victim, kVictim));
  ASSERT_TRUE(vtest::Plant(planted, c.plant, victim, nowhere));
  const mode_t kind = KindOf(planted);

  HubPeer eb(box.port());
  ASSERT_TRUE(eb.Open());
  ASSERT_TRUE(eb.Register("eb"));
  const std::string stderr_path = box.suite() + "/../tray.stderr";
  auto tray = box.StartTray({}, {}, stderr_path);
  // Started: the front end it started has registered.
  const std::string pz_flag = box.suite() + "/pzrun.flag";
  ASSERT_TRUE(WaitFor([&] { return Exists(pz_flag); }, 30000)) << ReadFile(stderr_path);
  // The first-run thread is past the marker once the run's first record is kept.
  ASSERT_TRUE(WaitFor([&] { return KeptARunRecord(box.AppDataVantrel() + "/usage"); }, 30000))
      << ReadFile(stderr_path);
  ASSERT_EQ(::kill(tray.pid, SIGTERM), 0);
  EXPECT_EQ(box.WaitExit(tray, vtest::EndBoundMs()), 0) << ReadFile(stderr_path);
  EXPECT_FALSE(eb.WaitForText({kExit}).empty());
  EXPECT_FALSE(Exists(pz_flag));

  EXPECT_EQ(ReadFile(victim), kVictim);
  EXPECT_FALSE(Exists(nowhere)) << "made the file a dangling link names";
  if (c.log) {
    // A refused log is left as it was, and the tray says so where a person sees it.
    EXPECT_EQ(KindOf(planted), kind);
    EXPECT_NE(ReadFile(stderr_path).find("cannot open " + planted), std::string::npos)
        << ReadFile(stderr_path);
  } else if (c.plant != vtest::Planted::kHardLink) {
    EXPECT_EQ(KindOf(planted), kind);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, TrayPlantedFileTest,
    ::testing::Values(
        PlantCase{"SolutionSymlink", "solution.json", vtest::Planted::kSymlink, false},
        PlantCase{"SolutionHardLink", "solution.json", vtest::Planted::kHardLink, false},
        PlantCase{"SolutionFifo", "solution.json", vtest::Planted::kFifo, false},
        PlantCase{"TrayLogSymlink", "PZTray.log", vtest::Planted::kSymlink, true},
        PlantCase{"TrayLogHardLink", "PZTray.log", vtest::Planted::kHardLink, true},
        PlantCase{"TrayLogFifo", "PZTray.log", vtest::Planted::kFifo, true},
        PlantCase{"ClientLogSymlink", "websocket_client.log", vtest::Planted::kSymlink, true},
        PlantCase{"ClientLogHardLink", "websocket_client.log", vtest::Planted::kHardLink, true},
        PlantCase{"ClientLogFifo", "websocket_client.log", vtest::Planted::kFifo, true},
        PlantCase{"ClientLogDangling", "websocket_client.log", vtest::Planted::kDangling, true},
        PlantCase{"FirstRunMarkerSymlink", "frflag", vtest::Planted::kSymlink, false},
        PlantCase{"FirstRunMarkerDangling", "frflag", vtest::Planted::kDangling, false},
        PlantCase{"FirstRunMarkerHardLink", "frflag", vtest::Planted::kHardLink, false},
        PlantCase{"FirstRunMarkerFifo", "frflag", vtest::Planted::kFifo, false},
        PlantCase{"UsageSettingsSymlink", "eventwell.cfg", vtest::Planted::kSymlink, false},
        PlantCase{"UsageSettingsDangling", "eventwell.cfg", vtest::Planted::kDangling, false},
        PlantCase{"UsageSettingsHardLink", "eventwell.cfg", vtest::Planted::kHardLink, false},
        PlantCase{"UsageSettingsFifo", "eventwell.cfg", vtest::Planted::kFifo, false}),
    [](const ::testing::TestParamInfo<PlantCase>& info) { return std::string(info.param.name); });

// With no front end to start, the tray's error reaches both its log and its terminal; the
// terminal gets no debugging lines.
TEST(TrayTerminalTest, WarningsAndErrorsReachTheTerminalBesideTheLog) {
  SuiteSandbox box;
  ASSERT_TRUE(box.StartHub());
  box.InstallFake("tools/PZdum");
  box.CopyProgram("PZTrayRes.zip", "skin");
  const std::string stderr_path = box.suite() + "/../tray.stderr";
  auto tray = box.StartTray({}, {}, stderr_path);
  ASSERT_TRUE(WaitFor(
      [&] { return box.TrayLog().find("startup PZ failed...") != std::string::npos; }, 30000))
      << box.TrayLog();
  ASSERT_EQ(::kill(tray.pid, SIGTERM), 0);
  EXPECT_EQ(box.WaitExit(tray, 30000), 0);
  const std::string terminal = ReadFile(stderr_path);
  EXPECT_NE(terminal.find("ERROR: startup PZ failed..."), std::string::npos) << terminal;
  EXPECT_EQ(terminal.find("DEBUG:"), std::string::npos) << terminal;
  EXPECT_EQ(terminal.find("INFO:"), std::string::npos) << terminal;
  EXPECT_NE(box.TrayLog().find("DEBUG: startup PZ...."), std::string::npos);
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A layout attribute that no control reads changes nothing on screen, so the tray says so as a
// warning: once in its log and once on its terminal, however many controls carry it. Here the
// exit confirmation's three buttons carry one.
TEST(TrayTerminalTest, AnAttributeNoControlReadsIsAWarningOfTheLogAndTheTerminal) {
  SuiteSandbox box;
  // The tray's window is found through the sandbox's runtime folder.
  ::setenv("XDG_RUNTIME_DIR", box.Env()["XDG_RUNTIME_DIR"].c_str(), 1);
  ASSERT_TRUE(box.StartHub());
  box.InstallFake("tools/PZdum");
  box.CopyProgram("PZTrayRes.zip", "skin");
  std::string layout = ReadFile(PZTRAY_SKIN_SOURCE "/confirm.xml");
  ASSERT_EQ(Occurrences(layout, "<Button "), 3u);
  for (size_t at = layout.find("<Button "); at != std::string::npos;
       at = layout.find("<Button ", at + 1))
    layout.insert(at + 8, "colour=\"#FF0000FF\" ");
  const std::string stage = box.suite() + "/../confirm.xml";
  ASSERT_TRUE(vtest::WriteFile(stage, layout));
  platform::ProcessHandle zip;
  ASSERT_TRUE(platform::CreateProcess(
      "/bin/sh", {"-c", "exec zip -q -j \"$0\" \"$1\"", box.suite() + "/skin/PZTrayRes.zip", stage},
      {}, &zip));
  ASSERT_EQ(box.WaitExit(zip), 0);

  const std::string stderr_path = box.suite() + "/../tray.stderr";
  auto tray = box.StartTray({}, {}, stderr_path);
  platform::HWND window = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (window = platform::FindWindow("PZTRAY", nullptr)); }, 30000))
      << box.TrayLog();
  ASSERT_TRUE(platform::PostMessage(window, platform::WM_COMMAND, 32779, 0));  // menu: exit
  ASSERT_TRUE(WaitFor([&] { return platform::FindWindow("ConfirmWndClass", nullptr); }, 30000));
  ASSERT_EQ(::kill(tray.pid, SIGTERM), 0);
  EXPECT_EQ(box.WaitExit(tray, 30000), 0);

  const std::string warning =
      "WARNING: ui: warning: ButtonUI does not know the attribute \"colour\"; it changes nothing";
  EXPECT_EQ(Occurrences(box.TrayLog(), warning), 1u) << box.TrayLog();
  const std::string terminal = ReadFile(stderr_path);
  EXPECT_EQ(Occurrences(terminal, warning), 1u) << terminal;
  EXPECT_EQ(Occurrences(terminal, "does not know the attribute"), 1u) << terminal;
}

}  // namespace
