// Recording through the Micrelle stand-in (silence from the null sound input) and MP3 pieces
// cut out of a resource store through the Lorestash stand-in.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "Tonekit.h"
#include "platform/text.h"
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

// A store with the entries (7, 3, 1) and (7, 4, 0), run from a folder of its own.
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
    le(2);
    for (uint32_t v : {7u, 3u, 1u, 52u, static_cast<uint32_t>(a.size())}) le(v);
    for (uint32_t v :
         {7u, 4u, 0u, static_cast<uint32_t>(52 + a.size()), static_cast<uint32_t>(b.size())})
      le(v);
    store += a + b;
    tvtest::WriteFile(dir_ / "book store.lst", store);
  }
  ~ExtractMp3Test() override {
    SetMediaLibraryDir("");
    if (chdir(old_cwd_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << old_cwd_;
  }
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
