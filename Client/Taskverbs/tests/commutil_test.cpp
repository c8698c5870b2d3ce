// The routines the commands share: texts, code lists, files and folders, processes, HTTP.
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "fakeprog_record.h"
#include "platform/process.h"
#include "platform/text.h"
#include "test_support.h"
#include "uCommUtil.h"
#include "uJsonUtil.h"
#include "uNetUtil.h"
#include "uShellUtil.h"
#include "wait_for.h"

using namespace taskverbs;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

namespace {

// Tests the helpers that the commands share, from text conversion up to processes and HTTP. The
// text tests are mostly tables of input and expected output kept in UTF-8, with U16 and U8
// converting on the way in and out. The file tests work in a temp folder and look at the disk
// afterwards, also at what must stay untouched when a call fails. The process tests run renamed
// copies of a helper program or real shell commands, and poll with a limit for results that arrive
// later. The network tests talk to a small HTTP server that the fixture runs on the loopback
// address.
std::string U8(const std::u16string& s) { return ToUtf8(s); }
std::u16string U16(const std::string& s) { return FromUtf8(s); }

// ---- texts ---------------------------------------------------------------------------------

struct SplitCase {
  std::string text, sep;
  std::vector<std::string> items;
};

TEST(TextRoutines, SplitText) {
  // A text with n separators gives n + 1 items, empty ones included, so "|" gives two. The empty
  // text is the exception and gives none.
  const SplitCase cases[] = {
      {"", "|", {}},
      {"|", "|", {"", ""}},
      {"a|b|", "|", {"a", "b", ""}},
      {"abc", "|", {"abc"}},
      {"aXYbxyc", "xy", {"a", "b", "c"}},  // letter case ignored
      {"a||b", "|", {"a", "", "b"}},
      {"中|文", "|", {"中", "文"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& item : SplitText(U16(c.text), U16(c.sep))) got.push_back(U8(item));
    EXPECT_EQ(got, c.items) << "text " << c.text;
  }
  // The single-character form keeps the same rules for a trailing separator and for empty text.
  std::vector<std::string> by_char;
  for (const auto& item : SplitByChar(u"a|b|", u'|')) by_char.push_back(U8(item));
  EXPECT_THAT(by_char, ElementsAre("a", "b", ""));
  EXPECT_TRUE(SplitByChar(u"", u'|').empty());
}

// The whole text must be a signed 32-bit decimal: no blank, no other base, no overflow.
TEST(TextRoutines, StrToIntTakesOnlyWholeDecimals) {
  // The smallest value is written as a subtraction because 2147483648 does not fit an int, so its
  // negation would not be an int literal.
  const std::pair<std::string, int> numbers[] = {{"0", 0},
                                                 {"42", 42},
                                                 {"-12", -12},
                                                 {"+7", 7},
                                                 {"007", 7},
                                                 {"2147483647", 2147483647},
                                                 {"-2147483648", -2147483647 - 1}};
  for (const auto& [text, value] : numbers) EXPECT_EQ(StrToInt(U16(text)), value) << text;
  // Overflow must raise invalid_argument like any other bad text; std::stoi would raise
  // out_of_range for it and would also accept " 5" and "5 ".
  for (const char* text : {"", "-", "+", " 5", "\t5", "5 ", "1e3", "0x10", "2147483648",
                           "-2147483649", "99999999999999999999", "4五"})
    EXPECT_THROW(StrToInt(U16(text)), std::invalid_argument) << text;
}

TEST(TextRoutines, ReplacePositionsAndStrip) {
  // Matching ignores letter case, also beyond ASCII: in "AbAB" both "Ab" and "AB" match "ab",
  // which gives "xx", and "ÀÉ" matches "àé". An empty search text changes nothing.
  struct Replace {
    std::string s, old_text, new_text, out;
  } replaces[] = {
      {"AbAB", "ab", "x", "xx"},
      {"aaa", "a", "aa", "aaaaaa"},  // inserted text is not searched again
      {"abc", "", "x", "abc"},
      {"ÀÉ àé", "àé", "-", "- -"},
  };
  for (const auto& r : replaces)
    EXPECT_EQ(U8(ReplaceAllText(U16(r.s), U16(r.old_text), U16(r.new_text))), r.out) << r.s;

  // Positions count from 1 and 0 means not found, so the last slash of "a/b/c" is at 4.
  EXPECT_EQ(LastPos(u"/", u"a/b/c"), 4);
  EXPECT_EQ(LastPos(u"x", u"a/b/c"), 0);
  // An empty search text gives the length of the text, not 0.
  EXPECT_EQ(LastPos(u"", u"abc"), 3);
  EXPECT_EQ(CharPos(u'b', u"abcb"), 2);
  EXPECT_EQ(CharPos(u'z', u"abc"), 0);
  // Both positions are inclusive: 2 to 4 removes b, c and d.
  EXPECT_EQ(U8(DeleteRange(u"abcdef", 2, 4)), "aef");

  struct Strip {
    std::string s, sep, out;
  } strips[] = {
      {"c:/a/b.mp3???", "?", "c:/a/b.mp3"},
      {"a?b?c", "?", "a?b"},
      {"a?b??", "?", "a?b"},
      {"abc", "?", "abc"},
      {"x--y----", "--", "x--y"},
  };
  for (const auto& s : strips)
    EXPECT_EQ(U8(StripTrailingSeparator(U16(s.s), U16(s.sep))), s.out) << s.s;

  // The second argument chooses words or digits.
  EXPECT_EQ(U8(BoolToText(true, true)), "true");
  EXPECT_EQ(U8(BoolToText(false, true)), "false");
  EXPECT_EQ(U8(BoolToText(true, false)), "1");
  EXPECT_EQ(U8(BoolToText(false, false)), "0");
}

TEST(TextRoutines, Base64AndBytes) {
  // Each UTF-16 unit is taken as one byte, so U+00FF U+00FE encodes the bytes FF FE and gives
  // "//4=".
  const std::pair<std::u16string, std::string> cases[] = {
      {u"", ""}, {u"a", "YQ=="}, {u"ab", "YWI="}, {u"abc", "YWJj"}, {u"\u00ff\u00fe", "//4="},
  };
  for (const auto& c : cases) EXPECT_EQ(U8(EncodeBase64Text(c.first)), c.second);
  // A unit that does not fit one byte is refused, not cut down or turned into UTF-8.
  EXPECT_THROW(EncodeBase64Text(u"中"), std::invalid_argument);

  const std::string gbk = platform::Utf8ToAnsi("中文");
  EXPECT_EQ(U8(BytesToText(gbk)), "中文");
  // A leading UTF-8 mark is dropped, but the bytes after it are still read as ANSI.
  EXPECT_EQ(U8(BytesToText("\xEF\xBB\xBF" + gbk)), "中文");
  // Two of the three mark bytes are no mark and are converted like ordinary ANSI text.
  EXPECT_EQ(U8(BytesToText("\xEF\xBB")), U8(platform::MultiByteToWideChar(0, "\xEF\xBB")));
  EXPECT_EQ(U8(BytesToText("")), "");
}

TEST(TextRoutines, CodeLists) {
  EXPECT_EQ(U8(DecodeCodeList(u"97|98|99", u'|')), "abc");
  EXPECT_EQ(U8(DecodeCodeList(u"20013&25991", u'&')), "中文");
  EXPECT_EQ(U8(DecodeCodeList(u"", u'|')), "");
  EXPECT_EQ(U8(EncodeCodeList(u"a/中", u'|')), "97|47|20013");
  // Every item must be a whole number that fits one UTF-16 unit, so 70000 fails because it is
  // above 65535. "97|" fails on its empty last item, although a wholly empty list is valid.
  for (const char16_t* bad : {u"97|x", u"97|", u"70000", u"-1", u"9 7"})
    EXPECT_THROW(DecodeCodeList(bad, u'|'), std::invalid_argument) << U8(bad);
}

TEST(TextRoutines, JsonUtil) {
  TJsonDocument doc;
  ParseJson(
      u"{\"n\":5,\"s\":\"x\",\"t\":\"12\",\"bad\":\"1x\",\"f\":1.5,\"b\":true,"
      u"\"o\":{\"k\":[1,\"\u4e2d\u6587\"]}}",
      doc);
  EXPECT_EQ(TJsonUtil::GetInt(doc, u"n", 0), 5);
  // The default is for a missing member only. A string holding a whole decimal is converted, while
  // "1x" and 1.5 throw instead of giving the default.
  EXPECT_EQ(TJsonUtil::GetInt(doc, u"missing", 7), 7);
  EXPECT_EQ(TJsonUtil::GetInt(doc, u"t", 0), 12);
  EXPECT_THROW(TJsonUtil::GetInt(doc, u"bad", 0), std::runtime_error);
  EXPECT_THROW(TJsonUtil::GetInt(doc, u"f", 0), std::runtime_error);
  EXPECT_EQ(U8(TJsonUtil::GetString(doc, u"s", u"d")), "x");
  EXPECT_EQ(U8(TJsonUtil::GetString(doc, u"missing", u"d")), "d");
  // A number asked for as a string comes back as its JSON text.
  EXPECT_EQ(U8(TJsonUtil::GetString(doc, u"n", u"d")), "5");
  // An object member comes back as its JSON text: exactly its characters, not its bytes.
  EXPECT_EQ(U8(TJsonUtil::GetString(doc, u"o", u"d")), "{\"k\":[1,\"\u4e2d\u6587\"]}");
  EXPECT_THROW(ParseJson(u"{nope", doc), std::runtime_error);

  EXPECT_EQ(U8(TJsonUtil::GetArrJson(u"files", {u"a", u"b"})), "{\"files\":[\"a\",\"b\"]}");
  EXPECT_EQ(U8(TJsonUtil::ToAdjTJSONString(u"a\\b\"c")), "\"a\\\\b\\\"c\"");
  // A true value is written as 1 here, and the backslash in the string is doubled.
  EXPECT_EQ(U8(TJsonUtil::ToJson({u"b", u"n", u"d", u"s"},
                                 {true, int64_t{3}, 2.5, std::u16string(u"p\\q")})),
            "{\"b\":1,\"n\":3,\"d\":2.5,\"s\":\"p\\\\q\"}");
  // Without values the result is the empty text, not an empty object.
  EXPECT_EQ(U8(TJsonUtil::ToJson({u"a"}, {})), "");
  EXPECT_EQ(U8(VariantsToJson({u"b", u"s"}, {false, std::u16string(u"a\"b")})),
            "{\"b\":false,\"s\":\"a\"b\"}");
}

// ---- files ---------------------------------------------------------------------------------

class FileRoutines : public tvtest::TempDirTest {
 protected:
  std::u16string P(const std::string& name) { return U16(dir_ / name); }
};

TEST_F(FileRoutines, ReadUtf8TextFileEndsEveryLineWithCrLf) {
  // A lone CR, a lone LF and the pair each end one line, a leading UTF-8 mark is dropped and an
  // unfinished last line gets its ending. "a\n\n" is two lines, the second empty, and no third is
  // added.
  const std::pair<std::string, std::string> cases[] = {
      {"a\nb", "a\r\nb\r\n"},
      {"a\r\nb\r\n", "a\r\nb\r\n"},
      {"\xEF\xBB\xBF"
       "x\ry",
       "x\r\ny\r\n"},
      {"a\n\n", "a\r\n\r\n"},
      {"", ""},
      {"中文", "中文\r\n"},
  };
  for (const auto& c : cases) {
    tvtest::WriteFile(dir_ / "t.txt", c.first);
    // Starts with old content so that the empty file proves the output is overwritten, not just
    // left alone.
    std::u16string text = u"old";
    ReadUtf8TextFile(P("t.txt"), text);
    EXPECT_EQ(U8(text), c.second);
  }
  // A missing file is no error and leaves the caller's text unchanged.
  std::u16string kept = u"kept";
  ReadUtf8TextFile(P("missing.txt"), kept);
  EXPECT_EQ(U8(kept), "kept");
}

TEST_F(FileRoutines, WriteTextFiles) {
  WriteUtf8TextFile(P("u.txt"), u"中文\r\n");
  EXPECT_EQ(tvtest::ReadFile(dir_ / "u.txt"), "中文\r\n");
  EXPECT_TRUE(WriteAnsiTextFile(P("a.txt"), u"中文"));
  EXPECT_EQ(tvtest::ReadFile(dir_ / "a.txt"), platform::Utf8ToAnsi("中文"));
  // Neither writer creates missing folders; both report the failure by throwing.
  EXPECT_THROW(WriteUtf8TextFile(P("no/such/dir/u.txt"), u"x"), std::runtime_error);
  EXPECT_THROW(WriteAnsiTextFile(P("no/such/dir/a.txt"), u"x"), std::runtime_error);
}

// The text writers replace a file only with whole new content: a full disk leaves the old
// text, a FIFO is refused unopened, a link's file gets the text and the link stays.
TEST_F(FileRoutines, TextWritersKeepTheOldFileUntilTheNewOneIsWhole) {
  const std::string old = "old text";
  // In UTF-8 this is 64 KB, well above the 4096 bytes allowed below, so the write cannot finish.
  const std::u16string big(64 * 1024, u'x');
  tvtest::WriteFile(dir_ / "full.txt", old);
  // The size limit applies to a whole process and its lowered hard limit cannot normally be raised
  // again, so a child takes it and the test process keeps its own.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A file system with room for only a few KB, in a child of its own.
    signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write beyond the limit returns an error instead of killing the
    // child, so the writer gets the chance to throw.
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      WriteUtf8TextFile(P("full.txt"), big);
    } catch (const std::runtime_error&) {
      // Leaves at once, without running the fixture's destructor or any further tests in the
      // child. Exit code 0 means the expected exception came, 1 that the writer returned normally.
      _exit(0);
    }
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(tvtest::ReadFile(dir_ / "full.txt"), old);

  ASSERT_EQ(mkfifo((dir_ / "fifo.txt").c_str(), 0600), 0);
  // With a reader present, a writer that did open the FIFO would get through instead of blocking,
  // and its byte would show up here. O_NONBLOCK lets this open return although there is no writer.
  const int reader = open((dir_ / "fifo.txt").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_THROW(WriteAnsiTextFile(P("fifo.txt"), u"x"), std::runtime_error);
  char byte;
  // Zero or an error both mean that no byte was written.
  EXPECT_LE(read(reader, &byte, 1), 0);
  close(reader);

  tvtest::WriteFile(dir_ / "linked.txt", old);
  fs::create_symlink(dir_ / "linked.txt", dir_ / "link.txt");
  WriteUtf8TextFile(P("link.txt"), u"new");
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.txt"));
  EXPECT_EQ(tvtest::ReadFile(dir_ / "linked.txt"), "new");

  std::vector<std::string> names;  // and no temporary left beside them
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    const std::string name = entry.path().filename();
    // Looks for ".txt" anywhere in the name, so a temporary named after its target with something
    // appended is caught too.
    if (name.find(".txt") != std::string::npos) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("fifo.txt", "full.txt", "link.txt", "linked.txt"));
}

TEST_F(FileRoutines, FindFilesTreeListsSubfoldersFirst) {
  fs::create_directories(dir_ / "tree/s");
  fs::create_directories(dir_ / "tree/.hidden");
  tvtest::WriteFile(dir_ / "tree/f", "1");
  tvtest::WriteFile(dir_ / "tree/s/g", "2");
  tvtest::WriteFile(dir_ / "tree/.hidden/h", "3");
  tvtest::WriteFile(dir_ / "tree/.dotfile", "4");
  fs::create_directory_symlink(dir_ / "tree/s",
                               dir_ / "tree/folderlink");  // neither walked nor listed
  TStringList list;
  std::u16string err;
  ASSERT_TRUE(FindFilesTree(P("tree"), true, list, u"*.*", err));
  std::vector<std::string> got;
  for (const auto& p : list) got.push_back(U8(p));
  // The first entry stays out of the sort, so the test still proves that the subfolder's file
  // comes before the files of the folder itself.
  std::sort(got.begin() + 1, got.end());  // files of one folder come in listing order
  // The hidden folder is not walked, yet a hidden file in a visible folder is listed. "f" has no
  // dot and still matches "*.*".
  EXPECT_THAT(got, ElementsAre(dir_ / "tree/s/g", dir_ / "tree/.dotfile", dir_ / "tree/f"));

  list.clear();
  // A trailing slash on the folder is accepted, and finding no match still counts as success.
  ASSERT_TRUE(FindFilesTree(P("tree/"), false, list, u"*.TXT", err));
  EXPECT_TRUE(list.empty());
  // Masks ignore letter case, and "*.*" matches names without a dot as well.
  EXPECT_TRUE(MatchesMask(u"Book.TXT", u"*.txt"));
  EXPECT_TRUE(MatchesMask(u"noext", u"*.*"));
  EXPECT_FALSE(MatchesMask(u"a.txt", u"?.doc"));
}

TEST_F(FileRoutines, DeleteDirTreeNeverFollowsLinks) {
  fs::create_directories(dir_ / "del/sub");
  fs::create_directories(dir_ / "outside");
  tvtest::WriteFile(dir_ / "del/sub/a", "a");
  tvtest::WriteFile(dir_ / "outside/keep", "k");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "del/link");
  // The link inside the folder is removed as a link: the folder it names keeps its file, and the
  // whole tree can still go.
  EXPECT_TRUE(DeleteDirTree(P("del"), u"*.*"));
  EXPECT_FALSE(fs::exists(dir_ / "del"));
  EXPECT_TRUE(fs::exists(dir_ / "outside/keep"));
  EXPECT_FALSE(DeleteDirTree(P("missing"), u"*.*"));
}

TEST_F(FileRoutines, CopyDirTreeKeepsExistingFiles) {
  fs::create_directories(dir_ / "src/sub");
  tvtest::WriteFile(dir_ / "src/a", "new a");
  tvtest::WriteFile(dir_ / "src/sub/b", "b");
  fs::create_directories(dir_ / "dst");
  tvtest::WriteFile(dir_ / "dst/a", "old a");
  // The link points back at its own parent, so following it would never end. It is left out of the
  // copy.
  fs::create_directory_symlink(dir_ / "src", dir_ / "src/loop");  // must not copy forever
  // A link planted where a copy would go, naming a file not there yet: nothing is made there.
  tvtest::WriteFile(dir_ / "src/c", "c");
  fs::create_symlink(dir_ / "outside", dir_ / "dst/c");
  // Skipping files that already exist in the target does not count as failure.
  EXPECT_TRUE(CopyDirTree(P("src"), P("dst")));
  EXPECT_FALSE(fs::exists(dir_ / "dst/loop"));
  EXPECT_FALSE(fs::exists(dir_ / "outside"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "dst/c"));
  EXPECT_EQ(tvtest::ReadFile(dir_ / "dst/a"), "old a");
  EXPECT_EQ(tvtest::ReadFile(dir_ / "dst/sub/b"), "b");
  // A missing source is found out before the target folder is made.
  EXPECT_FALSE(CopyDirTree(P("nothing"), P("made")));
  EXPECT_FALSE(fs::exists(dir_ / "made"));
}

TEST_F(FileRoutines, DiskFree) {
  EXPECT_GT(GetDiskFreeMB(U16(dir_.path())), 0);
  // An unknown folder gives 0 instead of an exception.
  EXPECT_EQ(GetDiskFreeMB(P("no/such/folder")), 0);
}

// ---- processes -----------------------------------------------------------------------------

class ProcessRoutines : public tvtest::TempDirTest {
 protected:
  // A copy of fakeprog under a name no other test uses.
  std::string Copy(const std::string& stem) {
    // Killing goes by name, so the name has to be unique: the process id separates test processes
    // running side by side, the counter separates copies made within one test.
    name_ = stem + std::to_string(getpid()) + "x" + std::to_string(counter_++);
    fs::copy_file(FAKEPROG_PATH, dir_ / name_);
    fs::permissions(dir_ / name_, fs::perms::owner_all);
    return dir_ / name_;
  }
  std::string name_;
  int counter_ = 0;
};

TEST_F(ProcessRoutines, FindAndKillByName) {
  const std::string prog = Copy("tvkill");
  platform::StartOptions options;
  // Keeps the child running well beyond the lookups; the kill below ends it early.
  options.env["FAKEPROG_SLEEP_MS"] = "60000";
  platform::ProcessHandle child;
  ASSERT_TRUE(platform::CreateProcess(prog, {}, options, &child));
  // The platform lists the process once it runs its own image.
  for (int i = 0; i < 500 && FindProcessByName(U16("C:\\x\\" + name_ + ".exe")) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Only the file-name part counts, letter case and ".exe" aside.
  for (const std::string& form :
       {name_, name_ + ".EXE", "c:\\tools\\" + name_ + ".exe", "/elsewhere/" + name_})
    EXPECT_EQ(FindProcessByName(U16(form)), child.pid) << form;
  // The whole name must match, not just its beginning; 0 means no such process.
  EXPECT_EQ(FindProcessByName(U16(name_ + "x")), 0);
  EXPECT_TRUE(KillProcessByName(U16("c:\\tools\\" + name_ + ".exe")));
  // Checked without a wait, so the kill may return only when the process can no longer be found.
  EXPECT_EQ(FindProcessByName(U16(name_)), 0);
  EXPECT_FALSE(KillProcessByName(U16(name_)));
  EXPECT_FALSE(KillProcessByName(u""));
}

TEST_F(ProcessRoutines, RunConsoleCommandCollectsBothStreams) {
  fs::create_directories(dir_ / "work");
  // Preset to show that the output replaces the old text instead of being added to it.
  std::u16string out = u"stale";
  // Both streams end up in one text in the order they were written, pwd proves the working folder,
  // and the last echo takes quotes and Chinese through the shell unchanged.
  RunConsoleCommand(u"echo out; echo err 1>&2; pwd; echo '中文 \"q\"'", U16(dir_ / "work"), out);
  EXPECT_EQ(U8(out), "out\nerr\n" + dir_ / "work" + "\n中文 \"q\"\n");

  // The limit of 200 runs out during the sleep, so the echo behind it never runs. The call returns
  // normally with empty output.
  RunConsoleCommand(u"sleep 30; echo never", U16(dir_.path()), out, 200);
  EXPECT_EQ(U8(out), "");

  // What the command started ends with it.
  RunConsoleCommand(u"sh -c 'echo $$ >pid; exec sleep 30'; echo never", U16(dir_.path()), out, 500);
  EXPECT_EQ(U8(out), "");
  // The inner shell writes its own process id and then becomes sleep through exec, which keeps the
  // id, so the file names the sleeping process.
  const int sleeper = std::atoi(vtest::ReadFile(dir_ / "pid").c_str());
  // Stops the test if the file was missing or empty, since atoi then gives 0 and kill with 0 would
  // signal the test's own process group.
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(vtest::WaitFor([&] { return !platform::IsProcessAlive(sleeper); }, 10000));
  // Clears up if the wait above failed, so that no sleeper stays behind.
  if (platform::IsProcessAlive(sleeper)) ::kill(sleeper, SIGKILL);
}

TEST_F(ProcessRoutines, ShellOpenFileStartsThePrograms) {
  // A name of blanks only and a missing file are both answered with false, not with an exception.
  EXPECT_FALSE(ShellOpenFile(u"  ", u"", 1));
  EXPECT_FALSE(ShellOpenFile(U16(dir_ / "missing"), u"", 1));
  const std::string prog = Copy("tvopen");
  const std::string record = dir_ / "record.txt";
  // ShellOpenFile takes no environment, so the variable is set in this process for the child to
  // inherit. It is removed right after the start so that later children do not record.
  setenv("FAKEPROG_RECORD", record.c_str(), 1);
  EXPECT_TRUE(ShellOpenFile(U16(prog), u"one \"two three\"", 1));
  unsetenv("FAKEPROG_RECORD");
  std::vector<fakeprog::Record> records;
  // The call does not wait for the program, so the record is polled for up to 500 times 10 ms,
  // about five seconds.
  for (int i = 0; i < 500 && records.empty(); ++i) {
    records = fakeprog::ParseRecords(tvtest::ReadFile(record));
    if (records.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(records.size(), 1u);
  // The quoted part arrives as one argument, without its quotes.
  EXPECT_THAT(records[0].args(), ElementsAre("one", "two three"));
}

TEST_F(ProcessRoutines, IePathFallsBackToTheDriveList) {
  // Points the registry at a path in the temp folder where nothing was written, so the result does
  // not depend on the machine.
  setenv("VANTREL_REGISTRY", (dir_ / "registry").c_str(), 1);
  // No IE here: every drive is tried and the last one is the answer.
  EXPECT_EQ(U8(GetIEPath()), "Z:\\Program Files\\Internet Explorer\\IEXPLORE.EXE");
  unsetenv("VANTREL_REGISTRY");
  EXPECT_FALSE(IsWow64());
}

// ---- network -------------------------------------------------------------------------------

class Handler : public Poco::Net::HTTPRequestHandler {
 public:
  void handleRequest(Poco::Net::HTTPServerRequest& request,
                     Poco::Net::HTTPServerResponse& response) override {
    // Compared together with the query, so a client that drops "?v=1" gets the 404.
    if (request.getURI() == "/book.jpg?v=1") {
      response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
      static const std::string kPicture = "picture bytes";
      response.sendBuffer(kPicture.data(), kPicture.size());  // framed by its length
    } else {
      response.setStatus(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
      // The error answer has a body too, so a client that stored it would spoil the file that the
      // 404 test checks.
      response.send() << "not here";
    }
  }
};

class Factory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  Poco::Net::HTTPRequestHandler* createRequestHandler(
      const Poco::Net::HTTPServerRequest&) override {
    // The server deletes the handler once the request is done.
    return new Handler;
  }
};

class NetRoutines : public tvtest::TempDirTest {
 protected:
  // Port 0 lets the system pick a free port. The server takes ownership of the factory and shares
  // the parameters, so neither is deleted here.
  NetRoutines()
      : socket_(Poco::Net::SocketAddress("127.0.0.1", 0)),
        server_(new Factory, socket_, new Poco::Net::HTTPServerParams) {
    server_.start();
    base_ = "http://127.0.0.1:" + std::to_string(socket_.address().port());
  }
  ~NetRoutines() override {
    server_.stop();
    // The probe is shared by the whole process, so it is reset to keep the lambda of one test out
    // of the next.
    SetConnectedStateProbe(nullptr);
  }
  // A port nothing listens on.
  std::string ClosedUrl() {
    // Binding to port 0 yields a number that was free a moment ago; after the close a connection
    // to it is refused.
    Poco::Net::ServerSocket s(Poco::Net::SocketAddress("127.0.0.1", 0));
    std::string url = "http://127.0.0.1:" + std::to_string(s.address().port()) + "/";
    s.close();
    return url;
  }
  // Declared before server_, which is constructed from it; members are initialized in this order.
  Poco::Net::ServerSocket socket_;
  Poco::Net::HTTPServer server_;
  std::string base_;
};

TEST_F(NetRoutines, HttpGetToFile) {
  EXPECT_TRUE(HttpGetToFile(U16(base_ + "/book.jpg?v=1"), U16(dir_ / "a.jpg")));
  EXPECT_EQ(tvtest::ReadFile(dir_ / "a.jpg"), "picture bytes");

  tvtest::WriteFile(dir_ / "b.jpg", "old");
  // An error status and a refused connection both give false, and neither creates or changes the
  // target file.
  EXPECT_FALSE(HttpGetToFile(U16(base_ + "/missing"), U16(dir_ / "b.jpg")));
  EXPECT_EQ(tvtest::ReadFile(dir_ / "b.jpg"), "old");  // kept: nothing whole replaced it
  EXPECT_FALSE(HttpGetToFile(U16(ClosedUrl()), U16(dir_ / "c.jpg")));
  EXPECT_FALSE(fs::exists(dir_ / "c.jpg"));
  // A target that cannot be written throws, which sets a local fault apart from a failed download.
  EXPECT_THROW(HttpGetToFile(U16(base_ + "/book.jpg?v=1"), U16(dir_ / "no/dir/d.jpg")),
               std::runtime_error);
}

TEST_F(NetRoutines, CheckInternet) {
  SetConnectedStateProbe([] { return false; });
  EXPECT_EQ(CheckInternet(U16(base_ + "/")), 2);  // the server is not even tried
  // With the probe saying connected, the server decides: 0 when it answers, 1 when it cannot be
  // reached. 2 is left for the probe saying no.
  SetConnectedStateProbe([] { return true; });
  EXPECT_EQ(CheckInternet(U16(base_ + "/")), 0);
  EXPECT_EQ(CheckInternet(U16(ClosedUrl())), 1);
}

}  // namespace
