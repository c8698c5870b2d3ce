// The real hub's log file, tools/logs/PZmcServer.log, against what may stand at its name: a
// link to another file, a link to nothing, a hard link, a FIFO. The hub still listens and ends
// on SIGTERM, says on its standard error that the log is not written, and what the name leads
// to stays as it was. A log of its own carries on: last week's file goes to the archives at
// the start, and five archives stay.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "hub_testkit.h"
#include "planted.h"
#include "platform/paths.h"

namespace pzmc_test {
namespace {

using Clock = std::chrono::steady_clock;
using vtest::Exists;
using vtest::KindOf;
using vtest::ReadFile;

const char kVictim[] = "the victim's own bytes\n";
const char kStarted[] = "PZ Message Center Service start.";

struct PlantCase {
  const char* name;
  std::optional<vtest::Planted> plant;  // nothing: the hub makes its own log
  const char* reason;                   // what the warning says stands there
};

std::ostream& operator<<(std::ostream& out, const PlantCase& c) { return out << c.name; }

class HubLogPlantTest : public ::testing::TestWithParam<PlantCase> {};

// Starts the hub, which answers a client at once, and ends it with SIGTERM: exit code 0.
void ListenAndEndOnSigterm(HubProcess& hub) {
  const uint16_t port = PickFreePortPair();
  ASSERT_NE(port, 0);
  std::string error;
  const auto start = Clock::now();
  // The log's name is not read while the hub starts: a reader would meet its FIFO.
  ASSERT_TRUE(hub.StartOn(port, &error, /*expect_log=*/false)) << error;
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  RawClient client;
  ASSERT_TRUE(client.Open(port));
  EXPECT_EQ(client.Sync(), "");
  client.CloseSocket();
  ASSERT_EQ(::kill(hub.pid(), SIGTERM), 0);
  EXPECT_EQ(hub.WaitExit(10000), 0) << hub.ConsoleText();
}

TEST_P(HubLogPlantTest, ListensEndsOnSigtermAndLeavesWhatItNamesAlone) {
  const PlantCase& c = GetParam();
  HubProcess hub;
  const std::string log = hub.LogPath();
  ASSERT_TRUE(platform::CreateDirectories(platform::DirName(log)));
  const std::string victim = hub.suite_dir() + "/victim.txt";
  const std::string nowhere = hub.suite_dir() + "/nowhere.txt";
  ASSERT_TRUE(vtest::WriteFile(victim, kVictim));
  if (c.plant) {
    ASSERT_TRUE(vtest::Plant(log, *c.plant, victim, nowhere));
  }
  const mode_t kind = KindOf(log);

  ASSERT_NO_FATAL_FAILURE(ListenAndEndOnSigterm(hub));

  EXPECT_EQ(ReadFile(victim), kVictim);
  EXPECT_FALSE(Exists(nowhere)) << "made the file a dangling link names";
  EXPECT_EQ(KindOf(log), c.plant ? kind : S_IFREG);
  if (c.plant) {
    EXPECT_NE(hub.ConsoleText().find("Warning - Cannot open the log file " + log + ": " + c.reason +
                                     "; the log goes to the standard error only."),
              std::string::npos)
        << hub.ConsoleText();
    if (*c.plant == vtest::Planted::kHardLink) {
      struct stat st {};
      ASSERT_EQ(::stat(victim.c_str(), &st), 0);
      EXPECT_EQ(st.st_nlink, 2u);
    }
  } else {
    const std::string text = ReadFile(log);
    EXPECT_EQ(text.rfind("# Log file created/rotated ", 0), 0u) << text;
    EXPECT_NE(text.find(std::string("] Information - ") + kStarted + "\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("] Information - Signal 15 received, stopping.\n"), std::string::npos)
        << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, HubLogPlantTest,
    ::testing::Values(
        PlantCase{"Nothing", std::nullopt, ""},
        PlantCase{"Symlink", vtest::Planted::kSymlink, "a symbolic link stands at its name"},
        PlantCase{"DanglingSymlink", vtest::Planted::kDangling,
                  "a symbolic link stands at its name"},
        PlantCase{"HardLink", vtest::Planted::kHardLink,
                  "the file at its name has another name too (a hard link)"},
        PlantCase{"Fifo", vtest::Planted::kFifo, "not a regular file (a FIFO) stands at its name"}),
    [](const ::testing::TestParamInfo<PlantCase>& info) { return std::string(info.param.name); });

// A link planted at the log's folder, tools/logs, to a folder of someone else's or to nothing:
// the hub refuses the folder, says why, and listens and ends as before; nothing is made where
// the link leads and the link stays.
TEST(HubLogFolderTest, ALinkAtTheLogFolderIsRefusedAndItsTargetGetsNothing) {
  for (const bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "a link to nothing" : "a link to a folder");
    HubProcess hub;
    const std::string log = hub.LogPath();
    const std::string dir = platform::DirName(log);
    const std::string elsewhere = hub.suite_dir() + "/elsewhere";
    ASSERT_TRUE(platform::CreateDirectories(platform::DirName(dir)));
    if (!dangling) {
      ASSERT_TRUE(platform::CreateDirectories(elsewhere));
    }
    ASSERT_EQ(::symlink(elsewhere.c_str(), dir.c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(ListenAndEndOnSigterm(hub));

    EXPECT_NE(
        hub.ConsoleText().find("Warning - Cannot open the log file " + log + ": its folder " + dir +
                               " is a symbolic link; the log goes to the standard error "
                               "only."),
        std::string::npos)
        << hub.ConsoleText();
    EXPECT_EQ(KindOf(dir), S_IFLNK);
    if (dangling) {
      EXPECT_FALSE(Exists(elsewhere)) << "made the folder a dangling link names";
    } else {
      std::vector<std::string> names;
      if (DIR* folder = opendir(elsewhere.c_str())) {
        while (dirent* entry = readdir(folder))
          if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        closedir(folder);
      }
      EXPECT_TRUE(names.empty()) << ::testing::PrintToString(names);
    }
  }
}

// `when` by strftime's `format`, in UTC or in local time.
std::string TimeText(time_t when, const char* format, bool local) {
  struct tm tm;
  if (local)
    localtime_r(&when, &tm);
  else
    gmtime_r(&when, &tm);
  char text[64];
  strftime(text, sizeof text, format, &tm);
  return text;
}

// "Wednesday, 9 Dec 26 06:58:50 GMT", as the log dates the file in its first line.
std::string MarkDate(time_t when) {
  return TimeText(when, "%A, %-d %b %y %H:%M:%S GMT", /*local=*/false);
}

// "YYYYMMDDhhmmss" in local time, the start of an archive's time stamp.
std::string LocalSeconds(time_t when) { return TimeText(when, "%Y%m%d%H%M%S", /*local=*/true); }

std::vector<std::string> Archives(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* folder = opendir(dir.c_str())) {
    while (dirent* entry = readdir(folder)) {
      const std::string name = entry->d_name;
      if (name.rfind("PZmcServer.log.", 0) == 0) names.push_back(name);
    }
    closedir(folder);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(HubLogRotationTest, LastWeeksLogGoesToTheArchivesAndFiveStay) {
  HubProcess hub;
  const std::string log = hub.LogPath();
  const std::string dir = platform::DirName(log);
  ASSERT_TRUE(platform::CreateDirectories(dir));
  const time_t now = time(nullptr);
  const time_t last_week = now - 8 * 24 * 60 * 60;
  const std::string old_text = "# Log file created/rotated " + MarkDate(last_week) +
                               "\n[2020-01-01 00:00:00.000] Information - last week's line\n";
  ASSERT_TRUE(vtest::WriteFile(log, old_text));
  // Five archives of earlier weeks, the oldest first by their time of change.
  for (int i = 0; i < 5; ++i) {
    const std::string name = dir + "/PZmcServer.log.2020010" + std::to_string(i + 1) + "000000000";
    ASSERT_TRUE(vtest::WriteFile(name, "week " + std::to_string(i) + "\n"));
    const timeval times[2] = {{last_week - (10 - i) * 86400, 0}, {last_week - (10 - i) * 86400, 0}};
    ASSERT_EQ(utimes(name.c_str(), times), 0);
  }

  const time_t before = time(nullptr);
  std::string error;
  ASSERT_TRUE(hub.Start(&error)) << error;
  ASSERT_EQ(::kill(hub.pid(), SIGTERM), 0);
  EXPECT_EQ(hub.WaitExit(10000), 0) << hub.ConsoleText();

  // The new file is dated now and holds this run's lines.
  const std::string text = ReadFile(log);
  EXPECT_EQ(text.rfind("# Log file created/rotated ", 0), 0u) << text;
  EXPECT_EQ(text.find("last week's line"), std::string::npos) << text;
  EXPECT_NE(text.find(kStarted), std::string::npos) << text;

  // Last week's file, whole, under the time stamp of its rotation; the oldest archive went.
  const std::vector<std::string> archives = Archives(dir);
  ASSERT_EQ(archives.size(), 5u) << ::testing::PrintToString(archives);
  EXPECT_EQ(archives.front(), "PZmcServer.log.20200102000000000");
  const std::string newest = archives.back();
  ASSERT_EQ(newest.size(), std::string("PZmcServer.log.").size() + 17) << newest;
  const std::string stamp = newest.substr(newest.size() - 17, 14);
  EXPECT_GE(stamp, LocalSeconds(before)) << newest;
  EXPECT_LE(stamp, LocalSeconds(time(nullptr))) << newest;
  EXPECT_EQ(ReadFile(dir + "/" + newest), old_text);
}

}  // namespace
}  // namespace pzmc_test
