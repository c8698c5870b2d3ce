// The tray's own files under AppData (its two line logs and the work-area record) against
// names planted before it starts: a link to another file, a hard link, a FIFO. The real tray
// still starts, ends in order on SIGTERM, and what the planted name leads to stays as it was.
// And with its log open, warnings and errors still reach the terminal, the window kit's too.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "files.h"
#include "hub_peer.h"
#include "platform/paths.h"
#include "platform/window.h"
#include "suite_sandbox.h"
#include "wait_for.h"

namespace {

using vtest::Exists;
using vtest::HubPeer;
using vtest::ReadFile;
using vtest::SuiteSandbox;
using vtest::WaitFor;

const char kExit[] =
    R"({"type":"logic","action":"exit","from":"tray","to":"all","id":0,"data":""})";
const char kVictim[] = "the victim's own bytes\n";

enum class Plant { kSymlink, kHardLink, kFifo };

struct PlantCase {
  const char* name;
  const char* file;  // in <AppData>/vantrel
  Plant plant;
  bool log;  // a line log: the tray says on its terminal that it was refused
};

std::ostream& operator<<(std::ostream& out, const PlantCase& c) { return out << c.name; }

// The kind of thing a name is, without following it.
mode_t KindOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

class TrayPlantedFileTest : public ::testing::TestWithParam<PlantCase> {};

TEST_P(TrayPlantedFileTest, StartsStopsAndLeavesWhatItNamesAlone) {
  const PlantCase& c = GetParam();
  SuiteSandbox box;
  ASSERT_TRUE(box.StartHub());
  box.InstallFake("tools/PZdum");
  box.CopyProgram("PZTrayRes.zip", "skin");
  box.CopyProgram("nw");
  ASSERT_TRUE(platform::CreateDirectories(box.AppDataVantrel()));
  const std::string planted = box.AppDataVantrel() + "/" + c.file;
  const std::string victim = box.suite() + "/../victim.txt";
  ASSERT_TRUE(vtest::WriteFile(victim, kVictim));
  switch (c.plant) {
    case Plant::kSymlink:
      ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
      break;
    case Plant::kHardLink:
      ASSERT_EQ(::link(victim.c_str(), planted.c_str()), 0);
      break;
    case Plant::kFifo:
      ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
      break;
  }
  const mode_t kind = KindOf(planted);

  HubPeer eb(box.port());
  ASSERT_TRUE(eb.Open());
  ASSERT_TRUE(eb.Register("eb"));
  const std::string stderr_path = box.suite() + "/../tray.stderr";
  auto tray = box.StartTray({}, {}, stderr_path);
  // Started: the front end it started has registered.
  const std::string pz_flag = box.suite() + "/pzrun.flag";
  ASSERT_TRUE(WaitFor([&] { return Exists(pz_flag); }, 30000)) << ReadFile(stderr_path);
  ASSERT_EQ(::kill(tray.pid, SIGTERM), 0);
  EXPECT_EQ(box.WaitExit(tray, 30000), 0) << ReadFile(stderr_path);
  EXPECT_FALSE(eb.WaitForText({kExit}).empty());
  EXPECT_FALSE(Exists(pz_flag));

  EXPECT_EQ(ReadFile(victim), kVictim);
  if (c.log) {
    // A refused log is left as it was, and the tray says so where a person sees it.
    EXPECT_EQ(KindOf(planted), kind);
    EXPECT_NE(ReadFile(stderr_path).find("cannot open " + planted), std::string::npos)
        << ReadFile(stderr_path);
  } else if (c.plant != Plant::kHardLink) {
    EXPECT_EQ(KindOf(planted), kind);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, TrayPlantedFileTest,
    ::testing::Values(PlantCase{"SolutionSymlink", "solution.json", Plant::kSymlink, false},
                      PlantCase{"SolutionHardLink", "solution.json", Plant::kHardLink, false},
                      PlantCase{"SolutionFifo", "solution.json", Plant::kFifo, false},
                      PlantCase{"TrayLogSymlink", "PZTray.log", Plant::kSymlink, true},
                      PlantCase{"TrayLogHardLink", "PZTray.log", Plant::kHardLink, true},
                      PlantCase{"TrayLogFifo", "PZTray.log", Plant::kFifo, true},
                      PlantCase{"ClientLogSymlink", "websocket_client.log", Plant::kSymlink, true},
                      PlantCase{"ClientLogHardLink", "websocket_client.log", Plant::kHardLink,
                                true},
                      PlantCase{"ClientLogFifo", "websocket_client.log", Plant::kFifo, true}),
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
