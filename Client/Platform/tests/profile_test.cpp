/*
 * Checks INI file reading and writing against exact results: the returned length, the raw buffer
 * bytes and the bytes left in the file. The fixture gives each test a settings.ini path in its own
 * folder, and tables of cases are put through GetPrivateProfileString, GetPrivateProfileInt or
 * WritePrivateProfileString. The read table runs twice over one sample text, once with LF and once
 * with CRLF line ends. Later tests cover GBK names, files left by dead writers, file mode,
 * symbolic links and parallel threads.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace {

// Each test gets its own temporary folder.
class ProfileTest : public ::testing::Test {
 protected:
  vtest::TempDir temp_{"vantrel-profile-test"};
  void SetUp() override {
    dir_ = temp_.path();
    // An empty path means no folder was made; going on would turn file_ into "/settings.ini" at
    // the root of the disk.
    ASSERT_FALSE(temp_.path().empty());
    file_ = dir_ + "/settings.ini";
  }

  // Binary mode keeps LF and CRLF as given. Old content is truncated, and the temporary stream
  // closes at the end of the statement, so the bytes are in the file before the next call.
  void Write(const std::string& content) { std::ofstream(file_, std::ios::binary) << content; }
  // Returns the raw bytes. A file that cannot be opened gives an empty string, the same as an
  // empty file.
  std::string Read() const {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string dir_, file_;
};

// kReadCases and the integer test are written against this text, so a section or key added here
// can also change the expected listings and lengths.
const char kSample[] =
    "; leading comment\n"
    "orphan=before any section\n"
    "[General]\n"
    "Name = Alice  \n"
    "Quoted=\"  spaced  \"\n"
    "Single='x'\n"
    "Half=\"abc\n"
    "Inner=a\"b\"c\n"
    "Empty=\n"
    "NoEquals\n"
    "; Commented=1\n"
    "Number=  42abc\n"
    "Negative=-17\n"
    "Words=abc\n"
    "QuotedNumber=\"12\"\n"
    "Big=99999999999\n"
    "dup=first\n"
    "dup=second\n"
    "\n"
    "[general]\n"
    "Other=in the second general\n"
    "[Empty Section]\n"
    "  [ Spaced ]  \n"
    " Key With Space = v \n";

// Expects text with bare '\n' only; an existing "\r\n" would come out as "\r\r\n".
std::string WithCrlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

struct ReadCase {
  const char* section;  // nullptr: list sections
  const char* key;      // nullptr: list keys
  const char* default_value;
  uint32_t size;
  std::string expected;  // the buffer up to and including the returned length's terminator(s)
  uint32_t returned;
};

// Returned lengths leave out the last terminator. The full section list is 7+1, 13+1 and 6+1
// bytes, so 29, with one more NUL to close it. A list that does not fit returns size - 2: for size
// 12, "General", a NUL and "Em" make 10 bytes, and two NULs fill the rest. A single value is cut
// to size - 1, so size 3 leaves "Al" and one NUL.
const ReadCase kReadCases[] = {
    {"General", "Name", "d", 64, "Alice", 5},
    {"GENERAL", "name", "d", 64, "Alice", 5},
    {"General", "Quoted", "d", 64, "  spaced  ", 10},
    {"General", "Single", "d", 64, "x", 1},
    {"General", "Half", "d", 64, "\"abc", 4},
    {"General", "Inner", "d", 64, "a\"b\"c", 5},
    {"General", "Empty", "d", 64, "", 0},
    {"General", "NoEquals", "d", 64, "d", 1},
    {"General", "; Commented", "d", 64, "d", 1},
    {"General", "dup", "d", 64, "first", 5},
    {"General", "Other", "d", 64, "d", 1},  // only the first section of a name counts
    {"General", "Missing", "def  \t ", 64, "def", 3},
    {"General", "Missing", nullptr, 64, "", 0},
    {"Nowhere", "Name", "dflt", 64, "dflt", 4},
    {"", "orphan", "d", 64, "d", 1},
    {"Spaced", "Key With Space", "d", 64, "v", 1},
    {" spaced ", " key with space ", "d", 64, "v", 1},
    {"General", "Name", "d", 3, "Al", 2},
    {"General", "Name", "d", 1, "", 0},
    {"General", "Missing", "defaultvalue", 4, "def", 3},
    {nullptr, "ignored", "d", 64, std::string("General\0Empty Section\0Spaced\0\0", 30), 29},
    {nullptr, nullptr, "d", 12, std::string("General\0Em\0\0", 12), 10},
    {nullptr, nullptr, "d", 2, std::string("\0\0", 2), 0},
    {"Spaced", nullptr, "d", 64, std::string("Key With Space\0\0", 16), 15},
    {"General", nullptr, "d", 20, std::string("Name\0Quoted\0Single\0\0", 20), 18},
    {"Empty Section", nullptr, "d", 64, std::string("\0\0", 2), 0},
    {"Nowhere", nullptr, "d", 64, std::string("\0\0", 2), 0},
};

// The parameter is true for CRLF line ends and false for LF.
class ProfileReadTest : public ProfileTest, public ::testing::WithParamInterface<bool> {};

// Both line endings share one table of results, so a '\r' that stuck to a value or a name would
// fail the CRLF run.
TEST_P(ProfileReadTest, FollowsTheWindowsReturnRules) {
  Write(GetParam() ? WithCrlf(kSample) : std::string(kSample));
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(std::string(c.section ? c.section : "(null)") + " / " +
                 (c.key ? c.key : "(null)") + " size " + std::to_string(c.size));
    // The 8 extra bytes lie beyond the size passed to the call, and the first of them is checked
    // as a guard. The '#' filling also makes a terminator that was never written show up.
    std::vector<char> buffer(c.size + 8, '#');
    uint32_t got = platform::GetPrivateProfileString(c.section, c.key, c.default_value,
                                                     buffer.data(), c.size, file_);
    EXPECT_EQ(got, c.returned);
    std::string expected = c.expected;
    // String rows hold the text alone, so their NUL is added here: "Alice" has 5 characters and
    // returns 5, which gives 6 bytes to compare. List rows already carry both NULs, 30 bytes
    // against a returned 29, and are left alone.
    if (expected.size() == c.returned) expected += '\0';
    EXPECT_EQ(std::string(buffer.data(), expected.size()), expected);
    EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer";
  }
}

INSTANTIATE_TEST_SUITE_P(LineEndings, ProfileReadTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Crlf" : "Lf"; });

// The default, 99 here, stands in for a value that is absent or empty; a value without leading
// digits gives 0 instead. So "abc" yields 0, "Empty=" yields 99, and a line without '=' counts as
// absent. "42abc" stops at 42, quotes come off before the digits are read, and a number too large
// for an int is held at INT_MAX.
TEST_F(ProfileTest, IntegersTakeTheLeadingDigits) {
  Write(kSample);
  struct Case {
    const char* key;
    int expected;
  };
  const Case cases[] = {{"Number", 42},   {"Negative", -17}, {"Words", 0},     {"QuotedNumber", 12},
                        {"Big", INT_MAX}, {"Empty", 99},     {"NoEquals", 99}, {"Missing", 99}};
  for (const Case& c : cases)
    EXPECT_EQ(platform::GetPrivateProfileInt("general", c.key, 99, file_), c.expected) << c.key;
  EXPECT_EQ(platform::GetPrivateProfileInt("General", "Name", 5, dir_ + "/missing.ini"), 5);
}

TEST_F(ProfileTest, MissingFileAndNullBufferReadSafely) {
  const std::string missing = dir_ + "/missing.ini";
  EXPECT_EQ(platform::GetPrivateProfileString("S", "K", "fallback", missing), "fallback");
  char buffer[4] = {'#', '#', '#', '#'};
  // A null section asks for the section list, which is empty for a missing file: two NULs are
  // written and 0 is returned.
  EXPECT_EQ(platform::GetPrivateProfileString(nullptr, nullptr, nullptr, buffer, 4, missing), 0u);
  EXPECT_EQ(std::string(buffer, 2), std::string("\0\0", 2));
  EXPECT_EQ(platform::GetPrivateProfileString("S", "K", "d", nullptr, 10, missing), 0u);
  EXPECT_EQ(platform::GetPrivateProfileString("S", "K", "d", buffer, 0, missing), 0u);
  // The list call had 4 bytes to use but may fill only the two it needs, and the call with size 0
  // may write nothing.
  EXPECT_EQ(buffer[2], '#');
}

// One write with the whole file before and after it. A null value deletes the key, and a null key
// deletes the section.
struct WriteCase {
  const char* what;
  std::string before;
  const char* section;
  const char* key;
  const char* value;
  std::string after;
};

// A replaced line is written anew as key=value, so "Path = old " loses its blanks and becomes
// "Path=new". Added lines take the line ending the file already uses. A last line without an
// ending gets one first, otherwise "x=1" and "z=3" would run together.
const WriteCase kWriteCases[] = {
    {"replace keeps the file's key spelling and every other line",
     "; top\n[App]\n; note\nPath = old \nOther=1\n", "app", "path", "new",
     "; top\n[App]\n; note\nPath=new\nOther=1\n"},
    {"new key goes after the section's last line, before the blank separator",
     "[A]\nx=1\n\n[B]\ny=2\n", "A", "z", "3", "[A]\nx=1\nz=3\n\n[B]\ny=2\n"},
    {"new key in the last section of a file without final newline", "[A]\nx=1", "A", "z", "3",
     "[A]\nx=1\nz=3\n"},
    {"new section at the end", "[A]\nx=1\n", "B", "k", "v", "[A]\nx=1\n[B]\nk=v\n"},
    {"CRLF files stay CRLF", "[A]\r\nx=1\r\n", "B", "k", "v", "[A]\r\nx=1\r\n[B]\r\nk=v\r\n"},
    {"the first of duplicate keys changes", "[A]\nk=1\nk=2\n", "A", "K", "9", "[A]\nk=9\nk=2\n"},
    {"empty value", "[A]\nk=1\n", "A", "k", "", "[A]\nk=\n"},
    {"delete a key", "[A]\nk=1\nj=2\n", "A", "K", nullptr, "[A]\nj=2\n"},
    {"delete a missing key changes nothing", "[A]\nk=1\n", "A", "nope", nullptr, "[A]\nk=1\n"},
    {"delete every section of the name", "[A]\nk=1\n[B]\nb=1\n[a]\nk=2\n", "a", nullptr, nullptr,
     "[B]\nb=1\n"},
    {"keys before the first section are not the section's", "k=0\n[A]\n", "A", "k", "1",
     "k=0\n[A]\nk=1\n"},
    {"a byte-order mark stays in front", "\xEF\xBB\xBF[A]\nk=1\n", "A", "k", "2",
     "\xEF\xBB\xBF[A]\nk=2\n"},
};

TEST_F(ProfileTest, WritesChangeOnlyWhatTheyMust) {
  for (const WriteCase& c : kWriteCases) {
    // Overwrites what the previous row left, so the rows do not depend on their order.
    Write(c.before);
    EXPECT_TRUE(platform::WritePrivateProfileString(c.section, c.key, c.value, file_)) << c.what;
    EXPECT_EQ(Read(), c.after) << c.what;
  }
}

TEST_F(ProfileTest, WrittenValuesReadBack) {
  // The file does not exist yet, so this first write also has to create it.
  ASSERT_TRUE(platform::WritePrivateProfileString("Net", "Host", "example.org", file_));
  ASSERT_TRUE(platform::WritePrivateProfileString("Net", "Port", "8080", file_));
  // The quotes are stored as part of the value and one pair is taken off when reading. That is how
  // the outer blanks survive; unquoted they would be trimmed.
  ASSERT_TRUE(platform::WritePrivateProfileString("Net", "Title", "\"  padded  \"", file_));
  EXPECT_EQ(platform::GetPrivateProfileString("net", "host", "", file_), "example.org");
  EXPECT_EQ(platform::GetPrivateProfileInt("NET", "PORT", 0, file_), 8080);
  EXPECT_EQ(platform::GetPrivateProfileString("Net", "Title", "", file_), "  padded  ");
}

// The refused texts would read back as something else: a line break starts a new line, '=' in a
// key moves the split, a leading ';' makes a comment, a leading '[' makes a header, and ']' ends a
// section name early. An empty key or a null section gives the value no place to go.
TEST_F(ProfileTest, RefusesWritesThatWouldBreakTheFile) {
  Write("[A]\nk=1\n");
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {nullptr, "k", "v"}, {"A", "k", "two\nlines"}, {"A", "a=b", "v"}, {"A", "", "v"},
      {"A", ";k", "v"},    {"A", "[k]", "v"},        {"A]", "k", "v"},  {"A\r\n[B", "k", "v"},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(platform::WritePrivateProfileString(c.section, c.key, c.value, file_))
        << (c.section ? c.section : "(null)") << " / " << c.key;
  // Checked once after the loop: a refused write that still touched the file would show up here.
  EXPECT_EQ(Read(), "[A]\nk=1\n");

  // Missing folders are not created for a write; it fails.
  EXPECT_FALSE(platform::WritePrivateProfileString("A", "k", "v", dir_ + "/no/such/dir.ini"));
  // Deleting from a file that is not there succeeds without making one.
  EXPECT_TRUE(platform::WritePrivateProfileString("A", "k", nullptr, dir_ + "/absent.ini"));
  EXPECT_TRUE(platform::WritePrivateProfileString("A", nullptr, nullptr, dir_ + "/absent.ini"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/absent.ini"));
}

// GBK names: a two-byte character whose second byte is an ASCII letter or ']' is one
// character, neither folded nor split; ASCII letters around it still fold. In a file that
// starts with a UTF-8 byte-order mark the names are UTF-8.
TEST_F(ProfileTest, GbkNamesFoldOnlyTheirAsciiLetters) {
  // 0x81 is a GBK lead byte, so each string is a single character. The second bytes are also ASCII
  // 'A', 'a' and ']', which a byte-by-byte reader would fold or take for the end of a header.
  const std::string upper = "\x81\x41", lower = "\x81\x61", bracket = "\x81\x5D";
  // The UTF-8 literals are split after \xAD because a hex escape would swallow the letter that
  // follows. Read as GBK, those bytes would pair as E4 B8 and AD 41; the 'A' would then be a
  // second byte and no longer match 'a'.
  struct Case {
    const char* what;
    std::string file, section, key;
    const char* expected;  // "" when the lookup must miss
  } cases[] = {
      {"the same GBK section", "[" + upper + "]\nk=1\n", upper, "k", "1"},
      {"another GBK section whose trail byte differs in case", "[" + upper + "]\nk=1\n", lower, "k",
       ""},
      {"another GBK key whose trail byte differs in case", "[S]\n" + upper + "=1\n", "S", lower,
       ""},
      {"ASCII letters after a GBK character fold", "[" + upper + "B]\nK=1\n", upper + "b", "k",
       "1"},
      {"a GBK section holding 0x5D", "[" + bracket + "]\nk=1\n", bracket, "k", "1"},
      {"a GBK section holding 0x5D, then a comment", "[" + bracket + "] ; note\nk=1\n", bracket,
       "k", "1"},
      {"UTF-8 names after a byte-order mark",
       "\xEF\xBB\xBF[\xE4\xB8\xAD"
       "A]\nk=1\n",
       "\xE4\xB8\xAD"
       "a",
       "K", "1"},
  };
  for (const Case& c : cases) {
    Write(c.file);
    EXPECT_EQ(platform::GetPrivateProfileString(c.section, c.key, "", file_), c.expected) << c.what;
  }

  // Writes: the two characters are two sections; a section named with 0x5D is no ']'.
  Write("");
  ASSERT_TRUE(platform::WritePrivateProfileString(upper.c_str(), "k", "up", file_));
  ASSERT_TRUE(platform::WritePrivateProfileString(lower.c_str(), "k", "low", file_));
  ASSERT_TRUE(platform::WritePrivateProfileString(bracket.c_str(), "k", "b", file_));
  EXPECT_EQ(Read(), "[" + upper + "]\nk=up\n[" + lower + "]\nk=low\n[" + bracket + "]\nk=b\n");
  EXPECT_EQ(platform::GetPrivateProfileString(upper, "k", "", file_), "up");
  EXPECT_EQ(platform::GetPrivateProfileString(lower, "k", "", file_), "low");
  EXPECT_EQ(platform::GetPrivateProfileString(bracket, "k", "", file_), "b");
  char names[64];
  // Three names of two bytes, each with its NUL, make 9; the NUL that closes the list is not
  // counted.
  ASSERT_EQ(platform::GetPrivateProfileString(nullptr, nullptr, "", names, sizeof names, file_),
            9u);
  EXPECT_EQ(std::string(names, 9), upper + '\0' + lower + '\0' + bracket + '\0');
  // Here a real ']' follows the two-byte character, so the header could not be read back as this
  // name.
  EXPECT_FALSE(platform::WritePrivateProfileString((bracket + "]").c_str(), "k", "v", file_));
}

// A writer killed between writing its temporary file and renaming it leaves the file behind;
// the next write removes it.
TEST_F(ProfileTest, TemporaryFilesOfKilledWritersAreRemoved) {
  Write("[A]\nk=1\n");
  // The child exists only to supply the id of a process that has ended.
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  // _exit leaves without running the exit handlers or flushing the output buffers copied from the
  // test program.
  if (writer == 0) _exit(0);
  // Until it is waited for, an ended child remains a zombie and its id still counts as in use.
  ASSERT_EQ(waitpid(writer, nullptr, 0), writer);
  const std::string stale = file_ + ".tmp" + std::to_string(writer) + "-Xy12Zw";
  // The parent process outlives the test, so this file could belong to a write still going on and
  // must stay.
  const std::string live = file_ + ".tmp" + std::to_string(getppid()) + "-Xy12Zw";
  std::ofstream(stale) << "[A]\nk=half";
  std::ofstream(live) << "[A]\nk=half";
  ASSERT_TRUE(platform::WritePrivateProfileString("A", "k", "2", file_));
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_EQ(Read(), "[A]\nk=2\n");
}

// Since a write ends in a rename, neither property comes for free: renaming onto the link's own
// path would replace the link with a plain file, and the new file would carry its own mode instead
// of 0640.
TEST_F(ProfileTest, WritesKeepTheFileModeAndFollowLinks) {
  Write("[A]\nk=1\n");
  ASSERT_EQ(chmod(file_.c_str(), 0640), 0);
  const std::string link = dir_ + "/link.ini";
  ASSERT_EQ(symlink(file_.c_str(), link.c_str()), 0);
  ASSERT_TRUE(platform::WritePrivateProfileString("A", "k", "2", link));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(Read(), "[A]\nk=2\n");
  struct stat st {};
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A write changes one key but replaces the whole file, so overlapping writers could drop each
// other's keys. Threads 0 and 2 share section Even, 1 and 3 share Odd, and all 160 keys must be
// there at the end.
TEST_F(ProfileTest, ConcurrentWritersLoseNothing) {
  constexpr int kThreads = 4, kKeys = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the thread runs; file_ outlives the
    // threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kKeys; ++i) {
        std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
        // The result is not checked here. A lost key shows in the loop below as -1, a number no
        // thread writes.
        platform::WritePrivateProfileString(t % 2 ? "Odd" : "Even", key.c_str(),
                                            std::to_string(i).c_str(), file_);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kKeys; ++i)
      EXPECT_EQ(
          platform::GetPrivateProfileInt(
              t % 2 ? "Odd" : "Even", "k" + std::to_string(t) + "_" + std::to_string(i), -1, file_),
          i);
}

}  // namespace
