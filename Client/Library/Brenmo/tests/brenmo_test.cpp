// The built library loaded from a folder laid out as the suite's dll/ and unloaded again
// per case; calls run on worker threads, joined before the unload.
#include "Brenmo.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <queue>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "brenmo_fixture.h"
#include "brenmo_log.h"
#include "fakeprog_record.h"
#include "files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

using namespace brenmo_testing;
namespace fs = std::filesystem;

// ---- configuration ------------------------------------------------------------------------

TEST_F(BrenmoTest, ConfigurationItems) {
  // Picks the seam function that reads the item and so how its value is turned into text; the
  // comparison itself is on strings for all three kinds.
  enum Kind { kInt, kBool, kStr };
  struct Case {
    const char* what;
    const char* file;
    int id;
    Kind kind;
    const char* expected;  // decimal for ints, "1"/"0" for booleans
  };
  // Each row is a small file holding one parsing rule. 99999999999 exceeds the 32-bit limit
  // 2147483647, so the item falls back to 64, while a readable 0 is kept. "[ param ]" does not
  // count as "[param]", so its 32 is ignored and 64 comes back.
  const Case cases[] = {
      {"number with a unit", "[param]\nmp3_rate = 96 kbps\n", 6, kInt, "96"},
      {"no digits", "[param]\nmp3_rate = abc\n", 6, kInt, "64"},
      {"zero is taken as read", "[param]\nmp3_rate = 0\n", 6, kInt, "0"},
      {"outside 32 bits", "[param]\nmp3_rate = 99999999999\n", 6, kInt, "64"},
      {"negative bound", "[param]\nsil_lbound_val = -3\n", 4, kInt, "-3"},
      {"space hash comment",
       "[param]\nlame_mp3_to_wav_decode_str = --decode --quiet # my options\n", 10, kStr,
       "--decode --quiet"},
      {"hash without blank stays", "[log]\npath = ../logs#old\n", 0, kStr, "../logs#old"},
      {"slash comment", "[log]\npath = ../logs // old\n", 0, kStr, "../logs"},
      {"tab marker first", "[param]\nlame_mp3_to_wav_decode_str = 1 # a\t# b\n", 10, kStr, "1 # a"},
      {"FALSE", "[param]\ndelete_temp_file = FALSE\n", 3, kBool, "0"},
      {"True", "[param]\ndelete_temp_file = True\n", 3, kBool, "1"},
      {"1 is not true", "[param]\ndelete_temp_file = 1\n", 3, kBool, "0"},
      {"empty value", "[param]\ndelete_temp_file =\n", 3, kBool, "0"},
      {"missing key", "[param]\nmp3_rate = 8\n", 3, kBool, "1"},
      {"blanks in brackets", "[ param ]\nmp3_rate = 32\n", 6, kInt, "64"},
      {"repeated key", "[param]\ndivied_part = 4\ndivied_part = 8\n", 7, kInt, "8"},
      {"empty value keeps default text", "[param]\nlame_mp3_to_wav_decode_str =\n", 10, kStr,
       " --decode "},
      {"comments only: load fails, defaults", "# mp3_rate = 8\n; x = 1\n", 6, kInt, "64"},
      {"commented key under a section is a key", "[param]\n#x = 1\nmp3_rate = 16\r\n", 6, kInt,
       "16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The file has to be in place before Load, because the kernel reads its configuration while
    // the library is being loaded.
    Config(c.file);
    Load(true);
    std::string got;
    OnThread([&] {
      if (c.kind == kInt) {
        // The function is looked up again in each round, since a pointer from the previous load is
        // dead after Unload. The seam seeds its value with -12345, so an item nobody filled in
        // could not pass for the default 64.
        got = std::to_string(Fn<int (*)(int)>("BrenmoSeam_IntItem")(c.id));
      } else if (c.kind == kBool) {
        got = std::to_string(Fn<int (*)(int)>("BrenmoSeam_BoolItem")(c.id));
      } else {
        char out[512] = {};
        // The seam refuses a text that does not fit with its terminator and leaves the buffer
        // alone; the zeroed array then yields an empty string, which matches no expected text.
        Fn<int (*)(int, char*, int)>("BrenmoSeam_StrItem")(c.id, out, sizeof out);
        got = out;
      }
    });
    EXPECT_EQ(got, c.expected);
    // Unloading inside the loop makes the next case read its own file instead of keeping the items
    // of this one.
    Unload();
  }
}

TEST_F(BrenmoTest, WithoutConfigurationResultsComeAndNothingIsLogged) {
  // The capture spans the load alone: with no configuration there is no log file, and the failure
  // to read it is reported on standard output.
  testing::internal::CaptureStdout();
  Load(false);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(
      out.find("brenmo_knl::initknl | read config file error:" + (dll_ / "Brenmo.cfg").string()),
      std::string::npos)
      << out;
  auto get = Fn<int (*)(const char*, char*, int*)>("GetKnlParam");
  auto set = Fn<int (*)(const char*, const char*)>("SetKnlParam");
  OnThread([&] {
    char text[8] = "zz";
    // "64" needs two characters and a terminator, so 3 is the smallest capacity that works. On
    // success the variable is overwritten with the length without the terminator, here 2.
    int capacity = 3;
    EXPECT_EQ(get("mp3_rate", text, &capacity), 0);
    EXPECT_STREQ(text, "64");
    EXPECT_EQ(capacity, 2);
    // One byte short: the call must refuse without touching the text or the capacity, hence the
    // fresh "zz" to compare with.
    capacity = 2;
    std::strcpy(text, "zz");
    EXPECT_EQ(get("mp3_rate", text, &capacity), BRENMO_INVALID_PARAM);
    EXPECT_STREQ(text, "zz");
    EXPECT_EQ(capacity, 2);
    // A number below the permitted range and a text without digits are both refused, and so is a
    // known name in the wrong case. "128kbps" passes because the leading digits are taken, which
    // the read below confirms as "128".
    EXPECT_EQ(set("divied_part", "0"), BRENMO_INVALID_PARAM);
    EXPECT_EQ(set("divied_part", "abc"), BRENMO_INVALID_PARAM);
    EXPECT_EQ(set("MP3_RATE", "128"), BRENMO_INVALID_PARAM);
    EXPECT_EQ(set("mp3_rate", "128kbps"), 0);
    // The capacity is both input and output, so it still holds 2 from the refused call and must be
    // raised before "128" and its terminator can fit.
    capacity = 8;
    EXPECT_EQ(get("mp3_rate", text, &capacity), 0);
    EXPECT_STREQ(text, "128");
  });
  Unload();
  // Checked after the unload so that messages written while closing are covered too.
  EXPECT_FALSE(fs::exists(root_ / "log"));
}

// ---- temporary files ---------------------------------------------------------------------

TEST_F(BrenmoTest, CleanUpDeletesOnlyTheCallingThreadsFiles) {
  VerboseConfig();
  Load(true);
  std::string kept, cleaned, later;
  {
    Worker a;  // stays alive, so its thread id is not reused by the second thread
    a.Run([&] { kept = MakeTmp(".wav", false); });
    // The file is registered before the export frame cleans up, so a cleaning call deletes the
    // very file it has just made.
    OnThread([&] { cleaned = MakeTmp(".mp3", true); });
    EXPECT_TRUE(fs::exists(kept)) << "another thread's clean-up took it";
    EXPECT_FALSE(fs::exists(cleaned));
    EXPECT_EQ(fs::path(kept).parent_path(), dll_ / "temp");
    EXPECT_EQ(fs::path(cleaned).extension(), ".mp3");
    // Cleaning covers whatever the thread has registered so far, so this one call removes both the
    // earlier file and its own.
    a.Run([&] { later = MakeTmp(".wav", true); });  // the thread's next cleaning call
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(later));
  }
  // A file registered by a call that does not clean goes at unload.
  OnThread([&] { kept = MakeTmp(".wav", false); });
  // The thread that registered the file has finished by now; its end alone deletes nothing.
  EXPECT_TRUE(fs::exists(kept));
  Unload();
  EXPECT_FALSE(fs::exists(kept));
}

TEST_F(BrenmoTest, DeleteTempFileFalseKeepsFilesPastUnload) {
  // The setting has to hold at both points where files are deleted, the end of a cleaning call and
  // the unload; one file is made for each.
  VerboseConfig("delete_temp_file = false\n");
  Load(true);
  std::string cleaned, uncleaned;
  OnThread([&] {
    cleaned = MakeTmp(".wav", true);
    uncleaned = MakeTmp(".wav", false);
  });
  Unload();
  EXPECT_TRUE(fs::exists(cleaned));
  EXPECT_TRUE(fs::exists(uncleaned));
}

TEST_F(BrenmoTest, AFailedDeletionIsPendingAndRetriedAtUnload) {
  VerboseConfig();
  Load(true);
  // The seam matches by substring against the whole path, so the test depends on temporary files
  // having "temp_" in theirs.
  Fn<void (*)(const char*)>("BrenmoSeam_FailDeletes")("temp_");
  std::string name;
  OnThread([&] { name = MakeTmp(".wav", true); });
  EXPECT_TRUE(fs::exists(name));
  EXPECT_NE(Log().find(name + " can't be delete."), std::string::npos) << Log();
  // Null lifts the refusal. This must come before Unload, or the retry would be refused as well
  // and the file would stay.
  Fn<void (*)(const char*)>("BrenmoSeam_FailDeletes")(nullptr);
  Unload();
  EXPECT_FALSE(fs::exists(name));
}

TEST_F(BrenmoTest, NamesOfEightThreadsInTwoProcessesDiffer) {
  VerboseConfig();
  Load(true);
  Unload();  // the library copy is in place; each process loads it on its own
  constexpr int kThreads = 4, kNames = 250;
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      void* lib = dlopen((dll_ / "libBrenmo.so").c_str(), RTLD_NOW | RTLD_LOCAL);
      auto name = lib ? reinterpret_cast<int (*)(char*, int)>(dlsym(lib, "BrenmoSeam_UniqueName"))
                      : nullptr;
      // An assertion failing in the child would not reach the parent's test result, so trouble is
      // reported through the exit code, which the parent checks.
      if (!name) _exit(2);
      // One list per thread, so the threads append without a lock; the lists are read after the
      // joins.
      std::vector<std::string> names[kThreads];
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
          for (int i = 0; i < kNames; ++i) {
            char out[256];
            name(out, sizeof out);
            names[t].push_back(out);
          }
        });
      for (auto& t : threads) t.join();
      std::ofstream out(root_ / ("names" + std::to_string(p)));
      for (auto& list : names)
        for (auto& n : list) out << n << "\n";
      // _exit runs no destructors and flushes no streams, so names still buffered would be lost
      // without this close.
      out.close();
      // Leaves without running the exit handlers and stream buffers inherited from the parent,
      // which would otherwise act twice.
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    // Both children must have ended before their name files are read, or the lists could be
    // incomplete.
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<std::string> all;
  size_t count = 0;
  // Four digits, five groups of two and three groups of one or more, as in
  // 2001_02_03_04_05_06_7_8_9. regex_match requires the whole line to fit, so a cut or merged line
  // fails.
  const std::regex shape(R"(\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d_\d+_\d+_\d+)");
  for (int p = 0; p < 2; ++p) {
    std::istringstream in(vtest::ReadFile(root_ / ("names" + std::to_string(p))));
    for (std::string line; std::getline(in, line); ++count) {
      EXPECT_TRUE(std::regex_match(line, shape)) << line;
      all.insert(line);
    }
  }
  // 2 processes x 4 threads x 250 names = 2000. Without this check, missing names would go
  // unnoticed, as the comparison with the set finds repeats alone.
  EXPECT_EQ(count, 2u * kThreads * kNames);
  EXPECT_EQ(all.size(), count) << "a name came twice";
}

// ---- outside programs and joins -----------------------------------------------------------

TEST_F(BrenmoTest, DoCmdPassesEachNameAsOneArgumentAndJudgesByExitCode) {
  VerboseConfig();
  // The copy is called "lame" while the command below asks for "lame.exe"; a recorded run
  // therefore shows that the library finds the one for the other.
  fs::copy_file(FAKEPROG_PATH, dll_ / "lame");
  Load(true);
  fs::path record = root_ / "record";
  setenv("FAKEPROG_RECORD", record.c_str(), 1);
  const std::string program = "\"" + dll_.string() + "/lame.exe\"";
  auto do_cmd = Fn<int (*)(const char*, const char*, const char* const*, int)>("BrenmoSeam_DoCmd");
  struct Case {
    const char* what;
    const char* options;
    std::vector<std::string> files;
    const char* exit_code;
    int result;
    std::vector<std::string> argv;  // after argv[0]
  };
  // A relative name starting with a dash is expected with this folder in front, so the program
  // sees a path and cannot read "-h.mp3" as an option.
  const std::string d = dll_.string() + "/";
  // Option text is split at blanks, with quotes holding words together: --tt "two words" gives two
  // arguments. File names are not split or unquoted; each arrives as one argument, whatever blanks
  // or quotes it contains.
  const Case cases[] = {
      {"defaults of the decoding run",
       " --decode ",
       {"/a b/in.mp3", "/out.wav"},
       "0",
       0,
       {"--decode", "/a b/in.mp3", "/out.wav"}},
      {"quoted option text",
       " --resample 16 --tt \"two words\" -m m ",
       {"/x.mp3"},
       "0",
       0,
       {"--resample", "16", "--tt", "two words", "-m", "m", "/x.mp3"}},
      {"a quote in a name",
       "--decode",
       {"/q\"uote.mp3", "/o.wav"},
       "0",
       0,
       {"--decode", "/q\"uote.mp3", "/o.wav"}},
      {"a leading dash is no option",
       "--decode",
       {"-h.mp3", "/o.wav"},
       "0",
       0,
       {"--decode", d + "-h.mp3", "/o.wav"}},
      {"Chinese",
       "--decode",
       {"/录音 一.mp3", "/输出.wav"},
       "0",
       0,
       {"--decode", "/录音 一.mp3", "/输出.wav"}},
      {"exit 1 fails despite output",
       "--decode",
       {"/in.mp3", "/o.wav"},
       "1",
       BRENMO_FAILED,
       {"--decode", "/in.mp3", "/o.wav"}},
      {"exit -1 fails", "", {}, "-1", BRENMO_FAILED, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The record is removed for each case, so finding exactly one entry later proves that this
    // case started the program once.
    fs::remove(record);
    setenv("FAKEPROG_EXIT", c.exit_code, 1);
    // These pointers borrow from the strings in c.files, which outlive the call.
    std::vector<const char*> files;
    for (const std::string& f : c.files) files.push_back(f.c_str());
    int result = 0;
    OnThread([&] {
      result = do_cmd(program.c_str(), c.options, files.data(), static_cast<int>(files.size()));
    });
    EXPECT_EQ(result, c.result);
    auto records = fakeprog::ReadRecords(record.string());
    // Has to stop the test on a mismatch, because the next line reads the first record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].args(), c.argv);
  }
  unsetenv("FAKEPROG_EXIT");
  int missing = 0;
  // A null list is fine with a count of 0, as the seam then builds an empty range. A program that
  // cannot be started gives the same result as a failing exit code; the two log lines checked
  // below tell them apart.
  OnThread([&] { missing = do_cmd("\"/nonexistent/lame.exe\"", "", nullptr, 0); });
  EXPECT_EQ(missing, BRENMO_FAILED);
  unsetenv("FAKEPROG_RECORD");
  EXPECT_NE(Log().find("do_cmd | GetExitCodeProcess() :1[0x1]"), std::string::npos);
  EXPECT_NE(Log().find("do_cmd | ShellExecuteExA return error:"), std::string::npos);
}

TEST_F(BrenmoTest, CopyBinaryJoinsInProcess) {
  VerboseConfig();
  Load(true);
  auto copy = Fn<int (*)(const char*, const char*, const char*)>("BrenmoSeam_CopyBinary");
  // A blank and a semicolon would break up a shell command line; here they must pass as ordinary
  // parts of a file name.
  const fs::path a = root_ / "a b.wav", b = root_ / "b;rm.wav", out = root_ / "out.wav";
  auto run = [&](const std::string& x, const std::string& y, const std::string& z) {
    int r = 0;
    OnThread([&] { r = copy(x.c_str(), y.c_str(), z.c_str()); });
    return r;
  };
  vtest::WriteFile(a, "first");
  vtest::WriteFile(b, "-second");
  // Surrounding quotes, a trailing line end and a leading tab are all stripped before the names
  // are used.
  EXPECT_EQ(run("\"" + a.string() + "\"", "\"" + b.string() + "\"\r\n", "\t" + out.string()), 0);
  EXPECT_EQ(vtest::ReadFile(out), "first-second");
  // The target is also the first input, so it may not be emptied before it has been read;
  // otherwise the result would be "-second" alone.
  EXPECT_EQ(run(a.string(), b.string(), a.string()), 0) << "the new name may be an input";
  EXPECT_EQ(vtest::ReadFile(a), "first-second");
  EXPECT_EQ(run((root_ / "missing.wav").string(), b.string(), out.string()), 2);
  EXPECT_EQ(vtest::ReadFile(out), "first-second") << "a failed join leaves the target";
  EXPECT_EQ(run(a.string(), b.string(), (root_ / "no/such/dir/x.wav").string()), 2);
  // Runs after both successful and failed joins, so neither outcome may leave its work file in
  // this folder.
  for (auto& entry : fs::directory_iterator(root_))
    EXPECT_EQ(entry.path().string().find(".join-"), std::string::npos) << "work file left";
}

TEST_F(BrenmoTest, WholeFilesLoadAndSave) {
  VerboseConfig();
  Load(true);
  auto load = Fn<int (*)(const char*, int, int64_t*, char*, int)>("BrenmoSeam_LoadFile");
  auto save = Fn<int (*)(const char*, int64_t, const char*)>("BrenmoSeam_SaveFile");
  const fs::path data = root_ / "data.bin", empty = root_ / "empty.bin";
  vtest::WriteFile(empty, "");
  struct Case {
    const char* what;
    std::string name;  // empty: a null name
    // Nonzero selects the loader that takes the length as an upper limit on input; both loaders
    // hand back the number of bytes read.
    int leading;
    int64_t len;
    int result;
    int64_t len_after;
    std::string bytes;
  };
  // The length of 7 spans the zero byte in the middle, so saving must go by the given length and
  // not stop at "abc". The cases below read this file back.
  OnThread([&] { EXPECT_EQ(save("abc\0def", 7, data.c_str()), 0); });
  // The empty file starts with a length of 5 to show that the value is overwritten with 0. Asking
  // for 100 bytes of a 7-byte file succeeds and reports 7.
  const Case cases[] = {
      {"whole file", data.string(), 0, 0, 0, 7, std::string("abc\0def", 7)},
      {"empty file", empty.string(), 0, 5, 0, 0, ""},
      {"leading bytes", data.string(), 1, 2, 0, 2, "ab"},
      {"more than there is", data.string(), 1, 100, 0, 7, std::string("abc\0def", 7)},
      {"missing file", (root_ / "none").string(), 0, 0, BRENMO_OPEN_FAILED, 0, ""},
      {"a folder is no file", root_.string(), 0, 0, BRENMO_OPEN_FAILED, 0, ""},
      {"no name", "", 0, 0, BRENMO_NULL_NAME, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char out[256];
    // The seam copies one byte beyond the length. With the buffer full of 'z', the zero found
    // there must have come from the loader.
    std::memset(out, 'z', sizeof out);
    int64_t len = c.len;
    int result = -1;
    OnThread([&] {
      result = load(c.name.empty() ? nullptr : c.name.c_str(), c.leading, &len, out, sizeof out);
    });
    EXPECT_EQ(result, c.result);
    // Length and bytes are compared on success alone; the values in the failing rows are
    // placeholders.
    if (result != 0) continue;
    EXPECT_EQ(len, c.len_after);
    EXPECT_EQ(std::string(out, static_cast<size_t>(len)), c.bytes);
    EXPECT_EQ(out[len], '\0') << "one byte more, zero";
  }
  int unwritable = 0;
  OnThread([&] { unwritable = save("x", 1, (root_ / "no/such/x.bin").c_str()); });
  EXPECT_EQ(unwritable, BRENMO_OPEN_FAILED);
  EXPECT_NE(Log().find("LoadFile | cannot open file: \"" + (root_ / "none").string() + "\"."),
            std::string::npos);
}

// ---- the logger build ---------------------------------------------------------------------

std::string MtimeText(const std::string& path) { return log_file_mtime_text(path.c_str()); }

TEST_F(BrenmoTest, HeaderBlockByteForByte) {
  VerboseConfig();
  Load(false);
  // Unloading first puts the closing message into the log, which the last check of this test looks
  // for.
  Unload();
  std::string log = Log();
  std::smatch time;
  // The creation time cannot be predicted, so it is taken from the log and put into the expected
  // block. The match refers into the log string, which must stay unchanged while it is in use.
  ASSERT_TRUE(std::regex_search(log, time, std::regex("\tCreated-Time :    ([^\n]*)\n"))) << log;
  const fs::path lib = dll_ / "libBrenmo.so";
  const std::string exe = platform::ExePath();
  const int pid = getpid();
  char expected[8192];
  // The process number appears in decimal and in hex with at least four digits, for example 4660
  // (0x1234). The version is empty, so that line ends in a blank after the colon.
  std::snprintf(
      expected, sizeof expected,
      "=============================================================\n\tVantrel log file\n\t"
      "Subject :    %s\n\t%s-Time :    %s\n\tApplication: %s %s\n\tModule:      %s %s\n\t"
      "PID: %d (0x%04x) Version: %s\n"
      "=============================================================\n",
      "Brenmo log information", "Created", time[1].str().c_str(), exe.c_str(),
      MtimeText(exe).c_str(), lib.c_str(), MtimeText(lib.string()).c_str(), pid,
      static_cast<unsigned>(pid), "");
  EXPECT_EQ(log.substr(0, std::strlen(expected)), expected);
  EXPECT_NE(log.find("brenmo_knl::initknl | initialize kernel success!"), std::string::npos);
  EXPECT_NE(log.find("brenmo_knl::finitknl | ()"), std::string::npos)
      << "unload logs before closing";
}

TEST_F(BrenmoTest, Style256WritesNoHeaderBlock) {
  VerboseConfig("", "style = 256\n");
  Load(false);
  // An unknown name is enough to produce an error entry, giving the log some content to check
  // besides the absent block.
  OnThread([&] { Fn<int (*)(const char*, const char*)>("SetKnlParam")("nothing", "1"); });
  Unload();
  std::string log = Log();
  EXPECT_EQ(log.find("====="), std::string::npos) << log;
  EXPECT_NE(log.find("::SetKnlParam() | invalid param:nothing"), std::string::npos);
  // The doubled line end leaves an empty line after each handled call in this style.
  EXPECT_NE(log.find("::SetKnlParam() | one handle end.\n\n"), std::string::npos);
}

TEST_F(BrenmoTest, RollOverKeepsMaxcountRolledFiles) {
  Config("[log]\npath = ../log\nlevel = 2\nmaxsize = 81920\nmaxcount = 2\n[param]\n");
  fs::create_directories(root_ / "log");
  // Looks like a rolled log but carries another prefix, so it shows that old files are chosen for
  // removal by name.
  vtest::WriteFile(root_ / "log" / "Other_2020-01-01_00-00-00.log", "not ours");
  Load(false);
  auto set = Fn<int (*)(const char*, const char*)>("SetKnlParam");
  // The name has 201 characters and is repeated in each error entry, so 2000 calls write at least
  // 402000 bytes. At 81920 per file that forces at least four roll-overs, more than the two files
  // allowed to remain.
  const std::string name = "x" + std::string(200, 'y');
  OnThread([&] {
    for (int i = 0; i < 2000; ++i) set(name.c_str(), "1");  // about 5 file lengths of errors
  });
  Unload();
  int rolled = 0;
  for (auto& entry : fs::directory_iterator(root_ / "log")) {
    std::string file = entry.path().filename().string();
    // rfind with position 0 is a prefix test. The underscore keeps the current Brenmo.log out of
    // the count, so maxcount applies to rolled files and the current one comes on top.
    if (file.rfind("Brenmo_", 0) == 0 && entry.path().extension() == ".log") ++rolled;
  }
  EXPECT_EQ(rolled, 2);
  EXPECT_TRUE(fs::exists(root_ / "log" / "Other_2020-01-01_00-00-00.log"));
  EXPECT_TRUE(fs::exists(root_ / "log" / "Brenmo.log"));
}

}  // namespace
