// Recording through the Micrelle stand-in (silence from the null sound input) and MP3 pieces
// cut out of a resource store through the Lorestash stand-in.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tonekit.h"
#include "missing_tool.h"
#include "platform/text.h"
#include "pulse_server.h"
#include "scoped_env.h"
#include "test_support.h"
#include "uCmdMp3.h"
#include "uCmdRecord.h"
#include "uMediaLibs.h"

namespace {

using namespace taskverbs;
using ::testing::ElementsAre;

std::u16string RunCmd(TCmdClassType cls, const std::string& args) {
  std::unique_ptr<TCmdBase> cmd(cls->Create(platform::Utf8ToUtf16(args)));
  std::u16string result = cmd->Execute();
  EXPECT_FALSE(cmd->IsInCmd());
  return result;
}

class RecordCommandTest : public tvtest::TempDirTest {};

TEST_F(RecordCommandTest, RecordsIntoWavAndMp3AndReportsLibraryCodes) {
  struct Case {
    std::string name;
    std::string magic;
  };
  for (const Case& c : {Case{"take.wav", "RIFF"}, Case{"take.mp3", ""}}) {
    const std::string path = dir_ / c.name;
    EXPECT_EQ(RunCmd(TCmdStartRecord::Class(), path), u"0");
    EXPECT_EQ(RunCmd(TCmdStartRecord::Class(), path), u"-1") << "one recording at a time";
    usleep(150 * 1000);  // let some input arrive; the length is not checked
    EXPECT_EQ(RunCmd(TCmdStopRecord::Class(), ""), u"0");
    const std::string bytes = tvtest::ReadFile(path);
    ASSERT_FALSE(bytes.empty()) << c.name;
    if (!c.magic.empty()) {
      EXPECT_EQ(bytes.substr(0, 4), c.magic);
    } else {  // an MP3 frame header
      ASSERT_GE(bytes.size(), 2u);
      EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
      EXPECT_EQ(static_cast<unsigned char>(bytes[1]) & 0xE0, 0xE0);
    }
  }
  EXPECT_EQ(RunCmd(TCmdStopRecord::Class(), ""), u"-1");
  EXPECT_EQ(RunCmd(TCmdStartRecord::Class(), ""), u"-2");
}

// A recording's output is a regular file (or a link to one), put in place whole: a FIFO, a
// link to one, or a folder is refused before anything records, and nothing opens it (an open
// of a FIFO would wait for a reader for ever).
TEST_F(RecordCommandTest, RecordingOutputsThatAreNoRegularFileAreRefusedUnopened) {
  const std::string fifo = dir_ / "pipe", folder = dir_ / "folder", file = dir_ / "kept.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(symlink(fifo.c_str(), (dir_ / "to-pipe").c_str()), 0);
  ASSERT_EQ(symlink(file.c_str(), (dir_ / "to-file.wav").c_str()), 0);
  struct Case {
    std::string path;
    bool records;
  } cases[] = {
      {fifo, false}, {dir_ / "to-pipe", false}, {folder, false}, {dir_ / "to-file.wav", true}};
  // Both recorders: the command's Micrelle and Tonekit's own.
  auto micrelle = [](const std::string& path) {
    if (RunCmd(TCmdStartRecord::Class(), path) != u"0") return false;
    return RunCmd(TCmdStopRecord::Class(), "") == u"0";
  };
  auto tonekit = [](const std::string& path) {
    if (sndRecord(platform::Utf8ToUtf16(path).c_str(), 0, nullptr) != 0) return false;
    usleep(100 * 1000);
    sndStop();
    return true;
  };
  for (const auto& record : {std::function<bool(const std::string&)>(micrelle),
                             std::function<bool(const std::string&)>(tonekit)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      tvtest::WriteFile(file, "old");
      auto done = std::async(std::launch::async, [&] { return record(c.path); });
      if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the recorder opened the FIFO";
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // lets it go on
        done.wait();
        close(reader);
        continue;
      }
      EXPECT_EQ(done.get(), c.records);
      struct stat st;
      ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
      EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO stays";
      ASSERT_EQ(lstat((dir_ / "to-file.wav").c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays";
      EXPECT_EQ(tvtest::ReadFile(file).substr(0, 4), c.records ? "RIFF" : "old");
    }
  }
}

using Recorder = std::function<std::string(const std::string& path)>;

// The two recorders, started on `path`: the command's Micrelle and Tonekit's own. Their
// answers as text.
const struct {
  const char* name;
  Recorder start;
} kRecorders[] = {
    {"Micrelle",
     [](const std::string& path) {
       return platform::Utf16ToUtf8(RunCmd(TCmdStartRecord::Class(), path));
     }},
    {"Tonekit",
     [](const std::string& path) {
       return std::to_string(sndRecord(platform::Utf8ToUtf16(path).c_str(), 0, nullptr));
     }},
};

void StopRecorders() {
  RunCmd(TCmdStopRecord::Class(), "");
  sndStop();
}

// The names in `dir` other than `except`, sorted.
std::vector<std::string> Names(const std::string& dir, const std::string& except) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename() != except) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Without a sound input (no server, or one without a source to record from) neither recorder
// starts: both answer -3, and the old file stays with nothing left beside it. The default
// setting records no silence in place of a server that does not answer.
TEST_F(RecordCommandTest, WithoutASoundInputTheOldFileStays) {
  if (!vtest::PulseServer::Installed()) VTEST_MISSING_TOOL("PulseAudio");
  const std::string pulse = dir_ / "pulse", takes = dir_ / "takes";
  ASSERT_EQ(mkdir(pulse.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(takes.c_str(), 0700), 0);
  vtest::PulseServer server(pulse);
  ASSERT_TRUE(server.ok()) << server.error();
  ASSERT_EQ(server.Ctl({"unload-module", "module-null-sink"}), 0);  // its monitor was the source
  vtest::ScopedEnv env(server.Env());
  const struct {
    const char* what;
    std::optional<std::string> sound;  // VANTREL_SOUND; none: unset, the default
    std::string server;
  } cases[] = {
      {"no sound server, the default setting", std::nullopt, "unix:" + dir_ / "nobody-here"},
      {"no sound server", "pulse", "unix:" + dir_ / "nobody-here"},
      {"a server without a source", "pulse", server.address()}};
  for (const auto& c : cases) {
    vtest::ScopedEnv sound("VANTREL_SOUND", c.sound);
    vtest::ScopedEnv address("PULSE_SERVER", c.server);
    for (const auto& recorder : kRecorders) {
      SCOPED_TRACE(std::string(c.what) + ", " + recorder.name);
      const std::string take = takes + "/take.wav";
      tvtest::WriteFile(take, "old");
      EXPECT_EQ(recorder.start(take), "-3");
      StopRecorders();
      EXPECT_EQ(tvtest::ReadFile(take), "old");
      EXPECT_EQ(Names(takes, "take.wav"), std::vector<std::string>());
    }
  }
}

// A recorder killed mid-take leaves its temporary beside the output; the next recording there
// removes it. A live recorder's temporary, and names only like a temporary, stay.
TEST_F(RecordCommandTest, TheNextRecordingSweepsWhatAKilledRecorderLeft) {
  const std::string takes = dir_ / "takes", take = takes + "/take.wav";
  ASSERT_EQ(mkdir(takes.c_str(), 0700), 0);
  for (const auto& recorder : kRecorders) {
    SCOPED_TRACE(recorder.name);
    // A recorder in a process of its own, stopped where it stands mid-take.
    auto recording_child = [&] {
      int ready[2];
      EXPECT_EQ(pipe(ready), 0);
      const pid_t child = fork();
      if (child == 0) {
        const std::string said = recorder.start(take);
        _exit(write(ready[1], said.data(), said.size()) > 0 ? (pause(), 0) : 1);
      }
      close(ready[1]);
      char said[8] = {};
      EXPECT_GT(read(ready[0], said, sizeof said - 1), 0);
      close(ready[0]);
      EXPECT_STREQ(said, "0");
      return child;
    };
    const pid_t alive = recording_child();
    const pid_t killed = recording_child();
    kill(killed, SIGKILL);
    waitpid(killed, nullptr, 0);
    const std::string dead = std::to_string(killed), live = std::to_string(alive);
    const std::vector<std::string> look_alike = {
        "take.wav.tmp" + dead + "-AbC12", "take.wav.tmp" + dead + "-AbC1234",
        "take.wav.tmp" + dead + "_AbC123", "take.wav.tmp" + dead + "-AbC123.bak",
        "other.wav.tmp" + dead + "-AbC123"};
    for (const std::string& name : look_alike) tvtest::WriteFile(takes + "/" + name, "x");
    std::vector<std::string> before = Names(takes, "take.wav");
    auto of = [&](const std::string& pid) {
      return std::count_if(before.begin(), before.end(), [&](const std::string& name) {
        return name.rfind("take.wav.tmp" + pid + "-", 0) == 0 && name.size() == 12 + pid.size() + 7;
      });
    };
    EXPECT_EQ(of(dead), 1) << "the killed recorder left its temporary";
    EXPECT_EQ(of(live), 1);

    EXPECT_EQ(recorder.start(take), "0");
    StopRecorders();
    EXPECT_EQ(tvtest::ReadFile(take).substr(0, 4), "RIFF");
    std::vector<std::string> expected = look_alike;
    for (const std::string& name : before)
      if (name.rfind("take.wav.tmp" + live + "-", 0) == 0 && name.size() == 12 + live.size() + 7)
        expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(takes, "take.wav"), expected);

    kill(alive, SIGKILL);
    waitpid(alive, nullptr, 0);
    std::filesystem::remove_all(takes);
    ASSERT_EQ(mkdir(takes.c_str(), 0700), 0);
  }
}

// A store with the entries (7, 3, 1), (7, 4, 0) and (7, 5, 0), run from a folder of its own.
class ExtractMp3Test : public tvtest::TempDirTest {
 protected:
  ExtractMp3Test() {
    char buffer[4096];
    old_cwd_ = getcwd(buffer, sizeof buffer) ? buffer : "/";
    EXPECT_EQ(chdir(dir_.path().c_str()), 0);
    SetMediaLibraryDir(LORESTASH_DIR);
    std::string store("LSTASH1\0", 8);
    auto le = [&store](uint32_t v) {
      for (int i = 0; i < 4; ++i) store.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const std::string a = "ID3-piece-a", b = "ID3-piece-b";
    le(3);
    const uint32_t pieces = 12 + 3 * 20;
    for (uint32_t v : {7u, 3u, 1u, pieces, static_cast<uint32_t>(a.size())}) le(v);
    for (uint32_t v :
         {7u, 4u, 0u, static_cast<uint32_t>(pieces + a.size()), static_cast<uint32_t>(b.size())})
      le(v);
    for (uint32_t v : {7u, 5u, 0u, static_cast<uint32_t>(pieces + a.size() + b.size()),
                       static_cast<uint32_t>(large_.size())})
      le(v);
    store += a + b + large_;
    tvtest::WriteFile(dir_ / "book store.lst", store);
  }
  ~ExtractMp3Test() override {
    SetMediaLibraryDir("");
    if (chdir(old_cwd_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << old_cwd_;
  }
  const std::string large_ = std::string(64 * 1024, 'L');  // (7, 5, 0): more than a full disk takes
  std::string old_cwd_;
};

TEST_F(ExtractMp3Test, WritesThePieceIntoTheTempFolder) {
  const std::string store = "\"" + (dir_ / "book store.lst") + "\"";
  const std::u16string result = RunCmd(TCmdExtractMp3::Class(), store + "|7|3|1");
  const std::string temp = dir_.path() + "\\temp\\";
  EXPECT_EQ(result, platform::Utf8ToUtf16(temp + "7_3.mp3"));
  EXPECT_EQ(tvtest::ReadFile(dir_ / "temp/7_3.mp3"), "ID3-piece-a");
  EXPECT_EQ(RunCmd(TCmdExtractMp3::Class(), store + " | 7 | 4 | 0"),
            platform::Utf8ToUtf16(temp + "7_4.mp3"));
  EXPECT_EQ(RunCmd(TCmdExtractMp3::Class(), store + "|7|9|0"), u"") << "no such entry";
}

// The piece replaces the output whole, and only a regular file there: a link at the output is
// refused and the file it names kept, a second name of the old output keeps the old content, a
// FIFO is refused without being waited on, and a full disk leaves the old output as it was.
TEST_F(ExtractMp3Test, TheOutputIsReplacedWholeAndOnlyAsARegularFile) {
  const std::string store = "\"" + (dir_ / "book store.lst") + "\"";
  const std::string temp = dir_ / "temp", other = dir_ / "other";
  ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
  enum class Plant { kLink, kHardLink, kFifo, kFullDisk };
  struct Case {
    const char* what;
    Plant plant;
    const char* entry;
    bool extracted;
    std::string output, kept;  // afterwards: the output, and the other file
  } cases[] = {
      {"a link to another file", Plant::kLink, "|7|3|1", false, "<link>", "other"},
      {"a second name of the old output", Plant::kHardLink, "|7|3|1", true, "ID3-piece-a", "other"},
      {"a FIFO", Plant::kFifo, "|7|3|1", false, "<fifo>", "other"},
      {"a full disk", Plant::kFullDisk, "|7|5|0", false, "other", "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = std::string(c.entry).substr(1, 3);
    const std::string output = temp + "/" + name.replace(1, 1, "_") + ".mp3";
    unlink(output.c_str());
    tvtest::WriteFile(other, "other");
    switch (c.plant) {
      case Plant::kLink:
        ASSERT_EQ(symlink(other.c_str(), output.c_str()), 0);
        break;
      case Plant::kHardLink:
        ASSERT_EQ(link(other.c_str(), output.c_str()), 0);
        break;
      case Plant::kFifo:
        ASSERT_EQ(mkfifo(output.c_str(), 0600), 0);
        break;
      case Plant::kFullDisk:
        ASSERT_EQ(link(other.c_str(), output.c_str()), 0);
        break;
    }
    const std::u16string expected =
        c.extracted
            ? platform::Utf8ToUtf16(dir_.path() + "\\temp\\" + output.substr(temp.size() + 1))
            : u"";
    if (c.plant == Plant::kFullDisk) {
      EXPECT_TRUE(tvtest::InChildOnAFullDisk(
          [&] { return RunCmd(TCmdExtractMp3::Class(), store + c.entry) == expected; }));
    } else {
      auto done = std::async(std::launch::async,
                             [&] { return RunCmd(TCmdExtractMp3::Class(), store + c.entry); });
      if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the extraction opened the FIFO";
        const int reader = open(output.c_str(), O_RDONLY | O_NONBLOCK);  // lets it go on
        done.wait();
        close(reader);
      } else {
        EXPECT_EQ(done.get(), expected);
      }
    }
    struct stat st;
    ASSERT_EQ(lstat(output.c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode)    ? "<link>"
              : S_ISFIFO(st.st_mode) ? "<fifo>"
                                     : tvtest::ReadFile(output),
              c.output);
    EXPECT_EQ(tvtest::ReadFile(other), c.kept);
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(temp))
    if (entry.path().filename().string().find(".tmp") != std::string::npos)
      left.push_back(entry.path().filename());
  EXPECT_TRUE(left.empty()) << left.front();
}

// Only the piece is read: one at the end of a 1 GB store (all holes but its header and the
// piece) is cut with a small part of that in memory.
TEST_F(ExtractMp3Test, APieceOfABigStoreIsReadAlone) {
  const std::string store = dir_ / "big.lst", piece = "ID3-the-last-piece";
  const uint32_t size = 1u << 30;
  std::string head("LSTASH1\0", 8);
  for (uint32_t v : {1u, 7u, 6u, 0u, static_cast<uint32_t>(size - piece.size()),
                     static_cast<uint32_t>(piece.size())})
    for (int i = 0; i < 4; ++i) head.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  tvtest::WriteFile(store, head);
  ASSERT_EQ(truncate(store.c_str(), size - piece.size()), 0);
  {
    std::ofstream out(store, std::ios::binary | std::ios::app);
    out << piece;
  }
  const std::u16string expected = platform::Utf8ToUtf16(dir_.path() + "\\temp\\7_6.mp3");
  EXPECT_TRUE(tvtest::InChildWithinMemory(
      64u << 20, [&] { return RunCmd(TCmdExtractMp3::Class(), store + "|7|6|0") == expected; }));
  EXPECT_EQ(tvtest::ReadFile(dir_ / "temp/7_6.mp3"), piece);
}

TEST_F(ExtractMp3Test, AnArgumentThatDoesNotSplitIntoFourItemsDoesNothing) {
  // Unquoted, the blank in the path splits it: five items.
  EXPECT_EQ(RunCmd(TCmdExtractMp3::Class(), (dir_ / "book store.lst") + "|7|3|1"), u"");
  EXPECT_EQ(RunCmd(TCmdExtractMp3::Class(), "a|1|2"), u"");
  EXPECT_ANY_THROW(RunCmd(TCmdExtractMp3::Class(), "a|1|x|2"));
}

TEST(SplitDelimitedTextTest, FollowsTheVclRules) {
  EXPECT_THAT(SplitDelimitedText(u"a|b c||\"d|e \"\"f\"\"\"|", u'|'),
              ElementsAre(u"a", u"b", u"c", u"", u"d|e \"f\"", u""));
  EXPECT_THAT(SplitDelimitedText(u"  x  ", u'|'), ElementsAre(u"x"));
  EXPECT_TRUE(SplitDelimitedText(u"", u'|').empty());
}

}  // namespace
