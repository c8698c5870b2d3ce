// File commands over a temporary tree: writes, reads, copies, listings, sizes, the credential
// file, zip extraction and pictures.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>

#include "cmd_runner.h"
#include "platform/image.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "small_disk.h"
#include "test_data.h"
#include "test_support.h"
#include "uDesCipher.h"
#include "uFileMgr.h"
#include "uImageSaveCmd.h"

using namespace taskverbs;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using tvtest::CodeList;
using tvtest::InChildOnAFullDisk;
using tvtest::ReadFile;
using tvtest::RunCmd;
using tvtest::WriteFile;

namespace fs = std::filesystem;

namespace {

// Each test works below dir_, which the base class sets up before these members use it. The host's
// folder and VANTREL_APPDATA both point into it, so what the commands write for the module or the
// user lands in the test's own tree.
class FileCmdTest : public tvtest::TempDirTest {
 protected:
  FileCmdTest() : host_(dir_ / "host"), appdata_("VANTREL_APPDATA", dir_ / "appdata") {}
  // Looks at the name itself and does not follow a link, so a dangling link counts as existing and
  // a FIFO is not opened.
  bool Exists(const std::string& p) { return fs::exists(fs::symlink_status(p)); }
  tvtest::CmdHost host_;
  tvtest::ScopedEnv appdata_;
};

// ---- writes and reads ---------------------------------------------------------------------

TEST_F(FileCmdTest, SaveFileWritesUtf8AndRefusesBadPairs) {
  // SaveFile is not expected to create folders: this one is made first, while the "no/such" case
  // below has no parent folder and must answer "false".
  fs::create_directories(dir_ / "教材");
  struct Case {
    std::string args, result, file, content;
  } cases[] = {
      {dir_ / "a.txt" + "|hello", "true", dir_ / "a.txt", "hello"},
      {dir_ / "教材/第一课.txt" + "|你好\r\n世界", "true", dir_ / "教材/第一课.txt",
       "你好\r\n世界"},
      {dir_ / "empty.txt" + "|", "true", dir_ / "empty.txt", ""},
      // A "|" in the content makes more than two items: nothing is written.
      {dir_ / "b.txt" + "|x|y", "false", dir_ / "b.txt", "<none>"},
      {"   |content", "false", "", ""},
      {dir_ / "no/such/folder.txt" + "|x", "false", dir_ / "no/such/folder.txt", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(RunCmd(TCmdSaveFile::Class(), c.args), c.result);
    if (c.file.empty()) continue;
    if (c.content == "<none>")
      EXPECT_FALSE(Exists(c.file));
    else
      EXPECT_EQ(ReadFile(c.file), c.content);
  }
  // Replacing: the old content is gone.
  EXPECT_EQ(RunCmd(TCmdSaveFile::Class(), dir_ / "a.txt" + "|new"), "true");
  // "new" is shorter than "hello", so a write that did not cut the file would leave "newlo".
  EXPECT_EQ(ReadFile(dir_ / "a.txt"), "new");
}

TEST_F(FileCmdTest, SaveFileValdriaCarriesAnyCharacter) {
  // Holds both separators, "|" and "&". As a list of character codes neither appears literally in
  // the content part, so the argument still splits into a path and one content.
  const std::string content = "a|b&c 你好\n";
  EXPECT_EQ(RunCmd(TCmdSaveFile_valdria::Class(), dir_ / "v.txt" + "&" + CodeList(content)),
            "true");
  EXPECT_EQ(ReadFile(dir_ / "v.txt"), content);
  // The second "&" makes three items instead of two, which is answered with "false". On the next
  // bad input the split works but "abc" is no character code, and that raises an exception
  // instead.
  EXPECT_EQ(RunCmd(TCmdSaveFile_valdria::Class(), dir_ / "w.txt" + "&97&98"), "false");
  EXPECT_FALSE(Exists(dir_ / "w.txt"));
  EXPECT_THROW(RunCmd(TCmdSaveFile_valdria::Class(), dir_ / "x.txt" + "&97|abc"), std::exception);
}

// Append writes the text and then CR LF, with nothing in front. "first" has no line end, so "第二"
// joins it on the same line, while "third" starts a new one.
TEST_F(FileCmdTest, AppendNeedsAnExistingFileAndReadsBackAsLines) {
  EXPECT_EQ(RunCmd(TCmdSaveFileAppend::Class(), dir_ / "log.txt" + "|line"), "false");
  EXPECT_FALSE(Exists(dir_ / "log.txt"));

  WriteFile(dir_ / "log.txt", "first");
  EXPECT_EQ(RunCmd(TCmdSaveFileAppend::Class(), dir_ / "log.txt" + "|第二"), "true");
  EXPECT_EQ(RunCmd(TCmdSaveFileAppend::Class(), dir_ / "log.txt" + "|third"), "true");
  EXPECT_EQ(ReadFile(dir_ / "log.txt"), "first第二\r\nthird\r\n");
  EXPECT_EQ(RunCmd(TCmdReadFile::Class(), dir_ / "log.txt"), "first第二\r\nthird\r\n");
}

// The input mixes a bare LF, a CR LF and a last line without an end. Each of the three lines comes
// back ending in CR LF, so the answer can be longer than the file.
TEST_F(FileCmdTest, ReadFileJoinsLinesWithCrLfAndSkipsTheBom) {
  WriteFile(dir_ / "bom.txt",
            "\xEF\xBB\xBF"
            "一\nzwei\r\ndrei");
  EXPECT_EQ(RunCmd(TCmdReadFile::Class(), dir_ / "bom.txt"), "一\r\nzwei\r\ndrei\r\n");
  EXPECT_EQ(RunCmd(TCmdReadFile::Class(), dir_ / "missing.txt"), "");
  // A folder reads as empty text, the same answer as for a missing file, so a caller can't tell
  // these two from an empty file.
  EXPECT_EQ(RunCmd(TCmdReadFile::Class(), dir_.path()), "");
}

// ---- exists, delete, rename, copy ---------------------------------------------------------

TEST_F(FileCmdTest, ExistsAndDeleteTellFilesFromFolders) {
  // The folder is there to show that both commands act on files alone: it does not count as
  // existing, and deleting it must fail and leave it in place.
  fs::create_directories(dir_ / "folder");
  WriteFile(dir_ / "课本.pdf", "x");
  struct Case {
    std::string path, exists;
  } cases[] = {{dir_ / "课本.pdf", "true"}, {dir_ / "folder", "false"}, {dir_ / "none", "false"}};
  for (const Case& c : cases)
    EXPECT_EQ(RunCmd(TCmdFileExists::Class(), c.path), c.exists) << c.path;

  EXPECT_EQ(RunCmd(TCmdDeleteFile::Class(), CodeList(dir_ / "folder")), "false");
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
  EXPECT_EQ(RunCmd(TCmdDeleteFile::Class(), CodeList(dir_ / "课本.pdf")), "true");
  EXPECT_FALSE(Exists(dir_ / "课本.pdf"));
  // Deleting a file that is already gone answers "false". A code list with an item that is no
  // number is a malformed call and throws.
  EXPECT_EQ(RunCmd(TCmdDeleteFile::Class(), CodeList(dir_ / "课本.pdf")), "false");
  EXPECT_THROW(RunCmd(TCmdDeleteFile::Class(), "47|x|116"), std::exception);
}

// A taken target is tried first, while old.txt is still there, so that "false" can only come from
// keep.txt standing in the way. After the real move the same source is missing, and the last call
// lacks the second path.
TEST_F(FileCmdTest, RenameMovesButNeverReplaces) {
  WriteFile(dir_ / "old.txt", "old");
  WriteFile(dir_ / "keep.txt", "keep");
  EXPECT_EQ(RunCmd(TCmdFileRename::Class(), dir_ / "old.txt" + "|" + dir_ / "keep.txt"), "false");
  EXPECT_EQ(ReadFile(dir_ / "keep.txt"), "keep");
  EXPECT_EQ(RunCmd(TCmdFileRename::Class(), dir_ / "old.txt" + "|" + dir_ / "新.txt"), "true");
  EXPECT_EQ(ReadFile(dir_ / "新.txt"), "old");
  EXPECT_FALSE(Exists(dir_ / "old.txt"));
  EXPECT_EQ(RunCmd(TCmdFileRename::Class(), dir_ / "old.txt" + "|" + dir_ / "x.txt"), "false");
  EXPECT_EQ(RunCmd(TCmdFileRename::Class(), dir_ / "新.txt"), "false");
}

// A move to another volume (a file system of the test's own) copies, then removes the
// original. The copy is put in place only when whole and only where nothing stands, so a full
// disk leaves nothing behind and the same move succeeds once there is room; a link, a second
// name of a file or a FIFO at the new path stays as it was, and so does the original.
TEST_F(FileCmdTest, AMoveToAnotherVolumeIsWholeOrNothing) {
  const std::string small = dir_ / "small", source = dir_ / "source.bin";
  fs::create_directories(small);
  // The sizes decide the full-disk case: 48 KiB fits the 64 KiB volume alone, but not beside the
  // 40 KiB filler, as 88 KiB would be needed. Once the filler is removed the same move fits.
  const std::string content(48 * 1024, 'm');
  enum class Plant { kNothing, kRoomTaken, kLink, kHardLink, kFifo };
  struct Case {
    const char* what;
    Plant plant;
    // The expected text is the command's answer, then what became of the source, the new path and
    // "other", then the names of anything else on the volume. A partial copy left under a
    // temporary name would show after "beside".
    std::string report;
  } cases[] = {
      {"nothing there", Plant::kNothing, "true: source gone, new moved, other other, beside "},
      {"a full disk", Plant::kRoomTaken,
       "false: source whole, new none, other other, beside filler "
       "| again true: source gone, new moved, other other, beside "},
      {"a link to a file", Plant::kLink, "false: source whole, new link, other other, beside "},
      {"a second name of a file", Plant::kHardLink,
       "false: source whole, new other, other other, beside "},
      {"a FIFO", Plant::kFifo, "false: source whole, new fifo, other other, beside "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, since a successful move removes it.
    WriteFile(source, content);
    // The volume is looked at inside the callback, and the findings come out as one string that is
    // compared afterwards.
    const auto report = vtest::OnASmallDisk(small, "64k", [&] {
      const std::string to = small + "/moved.bin", other = small + "/other",
                        filler = small + "/filler";
      WriteFile(other, "other");
      switch (c.plant) {
        case Plant::kNothing:
          break;
        case Plant::kRoomTaken:
          WriteFile(filler, std::string(40 * 1024, 'f'));
          break;
        case Plant::kLink:
          symlink(other.c_str(), to.c_str());
          break;
        case Plant::kHardLink:
          link(other.c_str(), to.c_str());
          break;
        case Plant::kFifo:
          mkfifo(to.c_str(), 0600);
          break;
      }
      auto state = [&] {
        // The type comes from the name itself, without following a link. It also has to be tested
        // before any read of the new path: reading through the link would show the content of
        // "other", and opening a FIFO without a writer would block.
        const fs::file_type type = fs::symlink_status(to).type();
        std::string s = ": source " + std::string(!Exists(source)               ? "gone"
                                                  : ReadFile(source) == content ? "whole"
                                                                                : "changed");
        s += ", new ";
        if (type == fs::file_type::not_found)
          s += "none";
        else if (type == fs::file_type::symlink)
          s += "link";
        else if (type == fs::file_type::fifo)
          s += "fifo";
        else
          s += ReadFile(to) == content ? "moved" : ReadFile(to);
        s += ", other " + ReadFile(other) + ", beside ";
        // Directory order is unspecified, which does no harm here because at most one extra name,
        // the filler, is expected.
        for (const auto& entry : fs::directory_iterator(small)) {
          const std::string name = entry.path().filename();
          if (name != "moved.bin" && name != "other") s += name + " ";
        }
        return s;
      };
      const std::string args = source + "|" + to;
      std::string r = RunCmd(TCmdFileRename::Class(), args);
      r += state();
      if (c.plant == Plant::kRoomTaken) {
        // Frees the room and repeats the very same call, which shows that the failed attempt left
        // nothing that blocks a second one.
        unlink(filler.c_str());
        r += "| again " + RunCmd(TCmdFileRename::Class(), args);
        r += state();
      }
      return r;
    });
    // The skip returns from the whole test, so the remaining cases are not tried either.
    if (!report) GTEST_SKIP() << "no mount namespace here for a file system of the test's own";
    EXPECT_EQ(*report, c.report);
  }
}

TEST_F(FileCmdTest, BatchCopyOverwritesAndReportsAFailedCopy) {
  WriteFile(dir_ / "a", "A");
  WriteFile(dir_ / "b", "B");
  WriteFile(dir_ / "b2", "old");
  // Builds the request from pairs of old and new path, with a comma before each pair but the
  // first, and encodes it as character codes. The paths go in unescaped, so they must not contain
  // a quote or a backslash.
  auto json = [&](const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string j = "{\"files\":[";
    for (size_t i = 0; i < pairs.size(); ++i)
      j += (i ? "," : "") + std::string("{\"oriname\":\"") + pairs[i].first + "\",\"newname\":\"" +
           pairs[i].second + "\"}";
    return CodeList(j + "]}");
  };
  EXPECT_EQ(RunCmd(TCmdBatFileCopy::Class(),
                   json({{dir_ / "a", dir_ / "复制a"}, {dir_ / "b", dir_ / "b2"}})),
            "true");
  EXPECT_EQ(ReadFile(dir_ / "复制a"), "A");
  EXPECT_EQ(ReadFile(dir_ / "b2"), "B");
  // One missing source: the others are still copied, the answer says a copy failed.
  EXPECT_EQ(RunCmd(TCmdBatFileCopy::Class(),
                   json({{dir_ / "gone", dir_ / "g"}, {dir_ / "a", dir_ / "a3"}})),
            "false");
  EXPECT_EQ(ReadFile(dir_ / "a3"), "A");
  // The failed pair must not leave an empty target behind.
  EXPECT_FALSE(Exists(dir_ / "g"));
  // Naming the same source twice makes the request itself invalid: it throws even though the
  // targets differ, unlike a missing source, which answers "false".
  EXPECT_THROW(
      RunCmd(TCmdBatFileCopy::Class(), json({{dir_ / "a", dir_ / "x"}, {dir_ / "a", dir_ / "y"}})),
      std::exception);
  EXPECT_THROW(RunCmd(TCmdBatFileCopy::Class(), CodeList("not json")), std::exception);
}

// On a full disk a write, an append or a copy over an existing file answers "false" and
// leaves the file as it was; a FIFO at a copy's target is refused without being opened.
TEST_F(FileCmdTest, WritersKeepWhatStoodWhenTheNewContentCannotBeWhole) {
  const std::string old = "old";
  // All three commands have to write these 64 KiB, far more than the three bytes of "old", so a
  // write in place would visibly damage the file.
  const std::string big(64 * 1024, 'x');
  WriteFile(dir_ / "big", big);
  auto copy_json = [&](const std::string& from, const std::string& to) {
    return CodeList("{\"files\":[{\"oriname\":\"" + from + "\",\"newname\":\"" + to + "\"}]}");
  };
  struct Case {
    std::string name;
    TCmdClassType cls;
    std::string args;
  } cases[] = {
      {"save.txt", TCmdSaveFile::Class(), dir_ / "save.txt" + "|" + big},
      {"append.txt", TCmdSaveFileAppend::Class(), dir_ / "append.txt" + "|" + big},
      {"copy.txt", TCmdBatFileCopy::Class(), copy_json(dir_ / "big", dir_ / "copy.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ / c.name, old);
    // Only the command's answer is judged in the child. The file is read back here in the parent,
    // after the child has met the full disk.
    EXPECT_TRUE(InChildOnAFullDisk([&] { return RunCmd(c.cls, c.args) == "false"; }));
    EXPECT_EQ(ReadFile(dir_ / c.name), old);
  }

  const std::string fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // With O_NONBLOCK the open succeeds without a writer. Holding a reader also means that a copy
  // which did open the FIFO would not block but would send its bytes here.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(RunCmd(TCmdBatFileCopy::Class(), copy_json(dir_ / "big", fifo)), "false");
  char byte;
  // read gives 0 when no writer is there and -1 when one is but has sent nothing; a 1 would mean
  // that content went through the FIFO.
  EXPECT_LE(read(reader, &byte, 1), 0);
  close(reader);
  // Putting a finished copy in place by renaming would turn the FIFO into a regular file, so its
  // type is checked too.
  EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
  // Nor is a FIFO waited on as a copy's source.
  EXPECT_EQ(RunCmd(TCmdBatFileCopy::Class(), copy_json(fifo, dir_ / "from_fifo")), "false");
  EXPECT_FALSE(Exists(dir_ / "from_fifo"));

  // Neither the failed writes nor the refused copies may leave a temporary file in the folder.
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// ---- sizes and times ----------------------------------------------------------------------

TEST_F(FileCmdTest, SizeIsExactAbove4GiB) {
  const std::string big = dir_ / "big.eln";
  { std::ofstream out(big, std::ios::binary); }
  // The size is 5 * 1073741824 + 7 = 5368709127. Cut to 32 bits it would read 1073741831, so the
  // case catches a size that passes through a 32-bit value. The file must exist before truncate
  // can extend it, which is why the stream above is opened and closed first.
  ASSERT_EQ(truncate(big.c_str(), 5LL * 1024 * 1024 * 1024 + 7), 0);  // sparse: no disk used
  WriteFile(dir_ / "small", "12345");
  fs::create_directories(dir_ / "folder");
  struct Case {
    std::string path, size;
  } cases[] = {
      {big, "5368709127"}, {dir_ / "small", "5"}, {dir_ / "missing", "0"}, {dir_ / "folder", "0"}};
  // "0" stands for a missing file and for a folder as well as for an empty file, so the answer
  // alone does not prove that a file exists.
  for (const Case& c : cases) EXPECT_EQ(RunCmd(TCmdFileSizeGet::Class(), c.path), c.size) << c.path;
}

TEST_F(FileCmdTest, FileTimesAreLocalAndFormatted) {
  WriteFile(dir_ / "t.txt", "x");
  // Months count from 0 and years from 1900, so 2 is March and 121 is 2021.
  struct tm tm {};
  tm.tm_year = 2021 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 4;
  tm.tm_hour = 5;
  tm.tm_min = 6;
  tm.tm_sec = 7;
  // Lets mktime work out whether daylight saving applies, so the local hour stays 5 in whatever
  // time zone the test runs.
  tm.tm_isdst = -1;
  struct timespec times[2] = {{mktime(&tm), 0}, {mktime(&tm), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / "t.txt").c_str(), times, 0), 0);
  const std::string result = RunCmd(TCmdFileTimeGet::Class(), dir_ / "t.txt");
  // Of the two times in the answer only the second is compared with the value set above. The first
  // is checked for its shape alone, as utimensat sets just the access and modification times.
  EXPECT_THAT(result,
              ::testing::MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2},[0-9]{2}:[0-9]{2}:[0-9]{2}\\|"
                                      "2021/03/04,05:06:07"));
  EXPECT_EQ(RunCmd(TCmdFileTimeGet::Class(), dir_ / "missing"), "");
}

// ---- credential file ----------------------------------------------------------------------

TEST_F(FileCmdTest, CredentialFileIsEncryptedAndPrivate) {
  EXPECT_EQ(RunCmd(TCmdFileWirte::Class(), "token|张三abc"), "");
  // The path follows from VANTREL_APPDATA, which the fixture points into the temporary folder; the
  // command and CredentialFilePath have to agree on it.
  const std::string path = dir_ / "appdata/vantrel/security.cr";
  ASSERT_EQ(CredentialFilePath(), path);
  const std::string hex = ReadFile(path);
  EXPECT_THAT(hex, ::testing::MatchesRegex("[0-9A-F]+"));
  // DES works on blocks of 8 bytes, and each byte is written as two hex digits, so the length must
  // be a multiple of 16.
  EXPECT_EQ(hex.size() % 16, 0u);
  // The name and value are joined with "=" and encrypted as ANSI text, so the decrypted bytes are
  // converted to UTF-8 before comparing.
  EXPECT_EQ(platform::AnsiToUtf8(DecryptFromHex(hex, std::string(kDefaultCredentialKey))),
            "token=张三abc");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Owner read and write only; the mask strips the file type bits from st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_THROW(RunCmd(TCmdFileWirte::Class(), "only-a-name"), std::exception);
}

// ---- zip, listings, pictures --------------------------------------------------------------

using tvtest::MakeZip;

TEST_F(FileCmdTest, UnzipKeepsFoldersOverwritesAndStaysInsideTheTarget) {
  // The entry ending in "/" is a folder, and the file inside it shows that the path is kept. The
  // older top.txt in the target shows that extraction replaces existing files.
  MakeZip(dir_ / "book.zip", {{"章节/", ""}, {"章节/一.txt", "one"}, {"top.txt", "top"}});
  fs::create_directories(dir_ / "out");
  WriteFile(dir_ / "out/top.txt", "older");
  EXPECT_EQ(RunCmd(TCmdFileUnzip::Class(), dir_ / "book.zip" + "|" + dir_ / "out"), "0");
  EXPECT_EQ(ReadFile(dir_ / "out/章节/一.txt"), "one");
  EXPECT_EQ(ReadFile(dir_ / "out/top.txt"), "top");

  // From out2 the first entry would land in dir_ / "escaped.txt", which must not appear. The call
  // answers libzip's "invalid argument" code, yet ok.txt after it is still extracted: one refused
  // entry does not stop the rest. out2 is not created beforehand.
  MakeZip(dir_ / "evil.zip", {{"../escaped.txt", "x"}, {"ok.txt", "ok"}});
  EXPECT_EQ(RunCmd(TCmdFileUnzip::Class(), dir_ / "evil.zip" + "|" + dir_ / "out2"),
            std::to_string(ZIP_ER_INVAL));
  EXPECT_FALSE(Exists(dir_ / "escaped.txt"));
  EXPECT_EQ(ReadFile(dir_ / "out2/ok.txt"), "ok");

  // An archive that can't be opened gives the libzip error number as decimal text, whereas an
  // argument without a target folder throws.
  EXPECT_EQ(RunCmd(TCmdFileUnzip::Class(), dir_ / "none.zip" + "|" + dir_ / "out3"),
            std::to_string(ZIP_ER_NOENT));
  EXPECT_THROW(RunCmd(TCmdFileUnzip::Class(), dir_ / "book.zip"), std::exception);
}

TEST_F(FileCmdTest, SearchListsFoldersAndMatchingNames) {
  // The folders are made as b, A, 图片, yet A is expected first: the names come back sorted with
  // letter case ignored, which also puts D.XML between c.txt and e.
  fs::create_directories(dir_ / "tree/b");
  fs::create_directories(dir_ / "tree/A");
  fs::create_directories(dir_ / "tree/图片");
  WriteFile(dir_ / "tree/c.txt", "");
  WriteFile(dir_ / "tree/D.XML", "");
  WriteFile(dir_ / "tree/e", "");
  struct Case {
    std::string name;
    TCmdClassType cls;
    std::string args, result;
  } cases[] = {
      {"folders", TCmdFolderIter::Class(), dir_ / "tree/", "A|b|图片"},
      {"no separator: the parent is searched", TCmdFolderIter::Class(), dir_ / "tree", ""},
      {"missing folder", TCmdFolderIter::Class(), dir_ / "nothing/", ""},
      {"by extension, letter case ignored", TCmdFileIter::Class(), dir_ / "tree/|*.xml", "D.XML"},
      {"everything", TCmdFileIter::Class(), dir_ / "tree/|*.*", "A|b|c.txt|D.XML|e|图片"},
      {"no match", TCmdFileIter::Class(), dir_ / "tree/|*.png", ""},
      {"not a pair", TCmdFileIter::Class(), dir_ / "tree/", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RunCmd(c.cls, c.args), c.result) << c.name;
}

TEST_F(FileCmdTest, PictureSizeOfAJpegAndErrorsForOtherFiles) {
  // Width and height differ, so an answer with the two swapped would fail.
  platform::Bitmap32 bitmap(37, 21, 0xFF336699);
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(platform::EncodeJpeg(bitmap, 80, &jpeg));
  WriteFile(dir_ / "图.jpg", std::string(jpeg.begin(), jpeg.end()));
  EXPECT_EQ(RunCmd(TCmdGetPicSize::Class(), dir_ / "图.jpg"), "37|21");
  // Only the header is read: metadata before the frame and a large body do not matter.
  const std::string picture(jpeg.begin(), jpeg.end());
  // A metadata segment: the marker FF E1, then the length FF F0, or 65520, which counts its own
  // two bytes, so 65518 bytes follow. Three of them put the frame header almost 200 KB into the
  // file, so the reader has to step over segments by their length.
  std::string app1 = "\xFF\xE1\xFF\xF0" + std::string(0xFFF0 - 2, 'x');
  // The segments go right after the two-byte start marker, where the encoder's own segments would
  // otherwise begin.
  WriteFile(dir_ / "big.jpg", picture.substr(0, 2) + app1 + app1 + app1 + picture.substr(2) +
                                  std::string(5 << 20, '\0'));
  EXPECT_EQ(RunCmd(TCmdGetPicSize::Class(), dir_ / "big.jpg"), "37|21");

  // Files that are no JPEG, or no regular file at all (a FIFO without a writer would block an
  // open, /dev/zero never ends): an error, at once.
  WriteFile(dir_ / "fake.jpg", "not a picture");
  WriteFile(dir_ / "cut.jpg", picture.substr(0, 30));
  // Well-formed segments with no frame after them: the search for the size has to stop at the end
  // of the file.
  WriteFile(dir_ / "metadata-only.jpg", picture.substr(0, 2) + app1 + app1);
  ASSERT_EQ(mkfifo((dir_ / "fifo.jpg").c_str(), 0600), 0);
  for (const std::string& path :
       {dir_ / "fake.jpg", dir_ / "cut.jpg", dir_ / "metadata-only.jpg", dir_ / "missing.jpg",
        dir_ / "fifo.jpg", std::string("/dev/zero"), dir_.path()})
    EXPECT_THROW(RunCmd(TCmdGetPicSize::Class(), path), std::exception) << path;
}

TEST_F(FileCmdTest, ScreenCaptureIsSavedAndAnnounced) {
  tvtest::Events events;
  // "data:image/jpeg;base64," is 23 characters: the header ends at its comma.
  EXPECT_EQ(RunCmd(TCmdSaveH5CapToBook::Class(), "data:image/jpeg;base64,/9j/AAEC", events.Hook()),
            "true");
  const std::string folder = host_.bin_dir() + "temp/imagecap/";
  std::vector<std::string> saved;
  for (const auto& e : fs::directory_iterator(folder)) saved.push_back(e.path().string());
  // Exactly one file also means that no temporary one is left next to the picture.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_THAT(saved[0], ::testing::MatchesRegex(".*/[0-9]{14}\\.bmp"));
  // The decoded bytes are stored unchanged, although the name ends in .bmp. The explicit length of
  // 6 is needed because the data holds a zero byte, where a plain literal would end.
  EXPECT_EQ(ReadFile(saved[0]), std::string("\xFF\xD8\xFF\x00\x01\x02", 6));
  std::string escaped;
  // Each "/" of the path is expected as "\/" in the event, as JSON permits.
  for (char c : saved[0]) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
  // The quotes arrive with a backslash before them, so the event text is JSON already escaped for
  // use inside another string.
  EXPECT_THAT(events.Get(),
              ::testing::ElementsAre("{\\\"evt\\\":\\\"snapview\\\",\\\"data\\\":\\\"" + escaped +
                                     "\\\"}"));

  EXPECT_EQ(
      RunCmd(TCmdSaveH5CapToBook::Class(), "data:image/png;base64,@@not base64@@", events.Hook()),
      "false");
  // The count is still 1 from the first call: a picture that can't be decoded is not announced.
  EXPECT_EQ(events.Get().size(), 1u);
  // This command gives its fixed reply even to text that is no picture at all.
  EXPECT_EQ(RunCmd(TCmdSaveImageFromBase64::Class(), "anything"), "It is ok");
}

}  // namespace
