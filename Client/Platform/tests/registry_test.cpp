/*
 * Exercises a registry kept in a text file: typed values, name matching, nested keys, error codes,
 * damaged input and several writers at once. The fixture points VANTREL_REGISTRY at a path in the
 * test's own folder, and the platform::Reg calls find their file through that variable, with no
 * handle passed between them. Some tests write through the API and read back, while others first
 * put raw text, a FIFO or leftover temporary files in place. Two tests start helper processes, to
 * write alongside this one or to be killed in the middle of a write.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "files.h"
#include "helpers/child.h"
#include "temp_dir.h"

namespace {

using platform::RegRoot;
// The branch the tests write to; the other two roots used here refuse ordinary writes.
constexpr RegRoot kUser = RegRoot::kCurrentUser;

// Each test gets its own registry file in its own temporary folder.
class RegistryTest : public ::testing::Test {
 protected:
  vtest::TempDir temp_{"vantrel-registry-test"};
  // The variable has to be set before a test's first registry call, or that call would use some
  // other file. Neither the file nor its config folder is made here, so the first write starts
  // from nothing.
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(temp_.path().empty());
    file_ = dir_ + "/config/registry";
    setenv("VANTREL_REGISTRY", file_.c_str(), 1);
  }

  // Puts raw text in place of the registry file, past the API, for content the API itself would
  // not write.
  void WriteFile(const std::string& content) { vtest::WriteFile(file_, content); }

  std::string dir_, file_;
};

TEST_F(RegistryTest, ValuesKeepTypeAndContent) {
  // Values are stored as lines of the form "name"=sz:"text", so these strings aim at the escaping.
  // A bare line break would split the line, an unescaped final backslash would hide the closing
  // quote, and the last string imitates the syntax itself. The index gives the value name, so
  // "plain" is s1.
  const std::vector<std::string> strings = {"",
                                            "plain",
                                            "with \"quotes\" and \\back\\slashes\\",
                                            "line\nbreak\r\ttab",
                                            "\x01\x7f control",
                                            "\xE4\xB8\xAD\xE6\x96\x87",
                                            "ends with backslash\\",
                                            "=sz:\"fake\""};
  for (size_t i = 0; i < strings.size(); ++i)
    ASSERT_EQ(
        platform::RegSetString(kUser, "Software\\Vantrel", "s" + std::to_string(i), strings[i]),
        platform::ERROR_SUCCESS);
  // 0x7fffffff and 0xffffffff lie at the signed and unsigned limits and would expose a number
  // passed through a signed int.
  const std::vector<uint32_t> numbers = {0, 1, 42, 0x7fffffff, 0xffffffff};
  for (size_t i = 0; i < numbers.size(); ++i)
    ASSERT_EQ(
        platform::RegSetDword(kUser, "Software\\Vantrel", "d" + std::to_string(i), numbers[i]),
        platform::ERROR_SUCCESS);

  for (size_t i = 0; i < strings.size(); ++i) {
    std::string got;
    uint32_t type = 0;
    EXPECT_EQ(platform::RegQueryString(kUser, "Software\\Vantrel", "s" + std::to_string(i), &got),
              platform::ERROR_SUCCESS);
    EXPECT_EQ(got, strings[i]);
    EXPECT_EQ(
        platform::RegQueryValueType(kUser, "Software\\Vantrel", "s" + std::to_string(i), &type),
        platform::ERROR_SUCCESS);
    EXPECT_EQ(type, platform::REG_SZ);
  }
  for (size_t i = 0; i < numbers.size(); ++i) {
    // 7 is not among the numbers written, so an output left untouched cannot pass for a result.
    uint32_t got = 7, type = 0;
    EXPECT_EQ(platform::RegQueryDword(kUser, "Software\\Vantrel", "d" + std::to_string(i), &got),
              platform::ERROR_SUCCESS);
    EXPECT_EQ(got, numbers[i]);
    platform::RegQueryValueType(kUser, "Software\\Vantrel", "d" + std::to_string(i), &type);
    EXPECT_EQ(type, platform::REG_DWORD);
  }

  // Asking for the other type is refused, and a set of the other type replaces the value.
  std::string text;
  uint32_t number = 0;
  // d1 holds the number 1 and s1 the text "plain"; neither is converted to the other type.
  EXPECT_EQ(platform::RegQueryString(kUser, "Software\\Vantrel", "d1", &text),
            platform::ERROR_UNSUPPORTED_TYPE);
  EXPECT_EQ(platform::RegQueryDword(kUser, "Software\\Vantrel", "s1", &number),
            platform::ERROR_UNSUPPORTED_TYPE);
  // Setting a value replaces its type along with its content, so s1 now answers as a number.
  ASSERT_EQ(platform::RegSetDword(kUser, "Software\\Vantrel", "s1", 5), platform::ERROR_SUCCESS);
  EXPECT_EQ(platform::RegQueryDword(kUser, "Software\\Vantrel", "s1", &number),
            platform::ERROR_SUCCESS);
  EXPECT_EQ(number, 5u);
}

// The second write differs from the first only in case and in its data. It has to update the same
// value, so "2" is read back while the listings still show "Version" and "Vantrel".
TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirFirstSpelling) {
  ASSERT_EQ(platform::RegSetString(kUser, "Software\\Vantrel\\Gantrel", "Version", "1"),
            platform::ERROR_SUCCESS);
  ASSERT_EQ(platform::RegSetString(kUser, "SOFTWARE\\VANTREL\\gantrel", "VERSION", "2"),
            platform::ERROR_SUCCESS);
  std::string value;
  EXPECT_EQ(platform::RegQueryString(kUser, "software\\vantrel\\GANTREL", "version", &value),
            platform::ERROR_SUCCESS);
  EXPECT_EQ(value, "2");

  std::vector<std::string> names;
  ASSERT_EQ(platform::RegEnumValueNames(kUser, "Software\\Vantrel\\Gantrel", &names),
            platform::ERROR_SUCCESS);
  EXPECT_EQ(names, std::vector<std::string>{"Version"});
  // names still holds "Version" from the call above; the result must replace the old content, not
  // add to it.
  ASSERT_EQ(platform::RegEnumSubkeys(kUser, "software", &names), platform::ERROR_SUCCESS);
  EXPECT_EQ(names, std::vector<std::string>{"Vantrel"});
  // A "/" is part of a name; doubled "\" collapse.
  ASSERT_EQ(platform::RegSetString(kUser, "Software\\\\Vantrel\\a/b", "", "default"),
            platform::ERROR_SUCCESS);
  // The doubled separator led to the existing Vantrel key, so a/b is listed beside Gantrel. The
  // value with the empty name was written only to bring that key into being.
  ASSERT_EQ(platform::RegEnumSubkeys(kUser, "Software\\Vantrel", &names), platform::ERROR_SUCCESS);
  EXPECT_EQ(names, (std::vector<std::string>{"Gantrel", "a/b"}));
}

TEST_F(RegistryTest, MissingKeysAndValuesGiveFileNotFound) {
  ASSERT_EQ(platform::RegSetString(kUser, "Software\\Present", "here", "x"),
            platform::ERROR_SUCCESS);
  std::string text;
  uint32_t number = 0;
  std::vector<std::string> names;
  // The calls run while the table is being built, in row order, and each row keeps only its result
  // code. They share the output variables, whose content is not looked at.
  struct Case {
    const char* what;
    long got;
  };
  const Case cases[] = {
      {"open missing key", platform::RegOpenKey(kUser, "Software\\Absent")},
      {"string in missing key", platform::RegQueryString(kUser, "Software\\Absent", "here", &text)},
      {"missing string", platform::RegQueryString(kUser, "Software\\Present", "gone", &text)},
      {"missing dword", platform::RegQueryDword(kUser, "Software\\Present", "gone", &number)},
      {"type of missing", platform::RegQueryValueType(kUser, "Software\\Present", "gone", &number)},
      {"delete missing value", platform::RegDeleteValue(kUser, "Software\\Present", "gone")},
      {"delete value of missing key", platform::RegDeleteValue(kUser, "Software\\Absent", "x")},
      {"delete missing key", platform::RegDeleteKey(kUser, "Software\\Absent")},
      {"enum values of missing key",
       platform::RegEnumValueNames(kUser, "Software\\Absent", &names)},
      {"enum subkeys of missing key", platform::RegEnumSubkeys(kUser, "Software\\Absent", &names)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, platform::ERROR_FILE_NOT_FOUND) << c.what;

  // The value does exist, so the error comes from the null output pointer and not from the lookup.
  EXPECT_EQ(platform::RegQueryString(kUser, "Software\\Present", "here", nullptr),
            platform::ERROR_INVALID_PARAMETER);
  // An empty path means the root itself, which cannot be deleted.
  EXPECT_EQ(platform::RegDeleteKey(kUser, ""), platform::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(platform::RegOpenKey(kUser, "Software\\Present"), platform::ERROR_SUCCESS);
  // Only Software\Present was written; its parent exists because a key brings its ancestors with
  // it.
  EXPECT_EQ(platform::RegOpenKey(kUser, "Software"), platform::ERROR_SUCCESS) << "a parent";
}

// Software\AB begins with the same characters as Software\A but is no child of it. Subtrees must
// therefore be matched by whole path parts: a plain prefix test would delete AB as well.
TEST_F(RegistryTest, KeysNestAndDeleteWithTheirSubtree) {
  ASSERT_EQ(platform::RegCreateKey(kUser, "Software\\A\\B\\C"), platform::ERROR_SUCCESS);
  ASSERT_EQ(platform::RegSetDword(kUser, "Software\\A\\B", "n", 1), platform::ERROR_SUCCESS);
  ASSERT_EQ(platform::RegSetDword(kUser, "Software\\AB", "n", 2), platform::ERROR_SUCCESS);
  std::vector<std::string> names;
  ASSERT_EQ(platform::RegEnumSubkeys(kUser, "Software\\A", &names), platform::ERROR_SUCCESS);
  // Only direct children are listed, so C, which lies under B, does not appear.
  EXPECT_EQ(names, std::vector<std::string>{"B"});

  // The path is given in another case, and the delete takes A together with B and C.
  ASSERT_EQ(platform::RegDeleteKey(kUser, "software\\a"), platform::ERROR_SUCCESS);
  EXPECT_EQ(platform::RegOpenKey(kUser, "Software\\A\\B\\C"), platform::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(platform::RegOpenKey(kUser, "Software\\A"), platform::ERROR_FILE_NOT_FOUND);
  uint32_t n = 0;
  EXPECT_EQ(platform::RegQueryDword(kUser, "Software\\AB", "n", &n), platform::ERROR_SUCCESS)
      << "a sibling sharing the name's start stays";
  EXPECT_EQ(n, 2u);
}

TEST_F(RegistryTest, MachineAndClassesBranchesAreReadOnly) {
  // The seeding calls are the way to fill these two roots, since the ordinary setters are refused
  // below.
  ASSERT_EQ(platform::RegSeedReadOnly(RegRoot::kLocalMachine, "SOFTWARE\\Vantrel", "Path", "/opt"),
            platform::ERROR_SUCCESS);
  ASSERT_EQ(platform::RegSeedReadOnlyDword(RegRoot::kClassesRoot, "vantrel", "Flags", 3),
            platform::ERROR_SUCCESS);
  // Both roots get the same calls although each was seeded with only one of the two keys. A write
  // to a key that is not there, such as vantrel under kLocalMachine, must still give
  // ERROR_ACCESS_DENIED and not ERROR_FILE_NOT_FOUND.
  for (RegRoot root : {RegRoot::kLocalMachine, RegRoot::kClassesRoot}) {
    EXPECT_EQ(platform::RegSetString(root, "SOFTWARE\\Vantrel", "Path", "/x"),
              platform::ERROR_ACCESS_DENIED);
    EXPECT_EQ(platform::RegSetDword(root, "vantrel", "Flags", 9), platform::ERROR_ACCESS_DENIED);
    EXPECT_EQ(platform::RegCreateKey(root, "New"), platform::ERROR_ACCESS_DENIED);
    EXPECT_EQ(platform::RegDeleteKey(root, "SOFTWARE"), platform::ERROR_ACCESS_DENIED);
    EXPECT_EQ(platform::RegDeleteValue(root, "vantrel", "Flags"), platform::ERROR_ACCESS_DENIED);
  }
  std::string path;
  uint32_t flags = 0;
  EXPECT_EQ(platform::RegQueryString(RegRoot::kLocalMachine, "software\\vantrel", "path", &path),
            platform::ERROR_SUCCESS);
  EXPECT_EQ(path, "/opt");
  EXPECT_EQ(platform::RegQueryDword(RegRoot::kClassesRoot, "vantrel", "Flags", &flags),
            platform::ERROR_SUCCESS);
  EXPECT_EQ(flags, 3u);
  EXPECT_EQ(platform::RegOpenKey(kUser, "SOFTWARE\\Vantrel"), platform::ERROR_FILE_NOT_FOUND)
      << "branches are separate";
}

TEST_F(RegistryTest, DamagedLinesAreSkippedAndDroppedOnTheNextWrite) {
  // Only a and g survive. b lacks its closing quote, c is not hexadecimal, d has nine digits where
  // eight fit, e has an unknown type and f an unknown escape. "A" repeats a in another case, and
  // the first one wins. h follows a header with an unknown root, so it must not fall back into
  // Good. Line ends are mixed on purpose.
  WriteFile(
      "\"orphan\"=sz:\"before any key\"\n"
      "[HKEY_CURRENT_USER\\Software\\Good]\r\n"
      "\"a\"=sz:\"kept\"\r\n"
      "\"b\"=sz:\"unterminated\n"
      "\"c\"=dword:xyz\n"
      "\"d\"=dword:123456789\n"
      "\"e\"=binary:00\n"
      "\"f\"=sz:\"bad \\q escape\"\n"
      "garbage without quotes\n"
      "\"g\"=dword:0000000A\n"
      "\"A\"=sz:\"duplicate\"\n"
      "[HKEY_NOWHERE\\x]\n"
      "\"h\"=sz:\"under a bad header\"\n"
      "[HKEY_CURRENT_USER\\Software\\Good\n"
      "\xff\xfe\x00 binary junk\n");
  std::vector<std::string> names;
  ASSERT_EQ(platform::RegEnumValueNames(kUser, "Software\\Good", &names), platform::ERROR_SUCCESS);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "g"}));
  std::string a;
  uint32_t g = 0;
  EXPECT_EQ(platform::RegQueryString(kUser, "Software\\Good", "a", &a), platform::ERROR_SUCCESS);
  EXPECT_EQ(a, "kept");
  EXPECT_EQ(platform::RegQueryDword(kUser, "Software\\Good", "g", &g), platform::ERROR_SUCCESS);
  // dword text is hexadecimal, so 0000000A reads as 10.
  EXPECT_EQ(g, 10u);

  // This write goes through the damaged file: the two good values must be carried over in order,
  // with the new one after them.
  ASSERT_EQ(platform::RegSetString(kUser, "Software\\Good", "new", "v"), platform::ERROR_SUCCESS);
  ASSERT_EQ(platform::RegEnumValueNames(kUser, "Software\\Good", &names), platform::ERROR_SUCCESS);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "g", "new"}));
}

// A registry that cannot be read (a FIFO in its place, a runaway file) reads as empty at
// once, and a write is refused rather than replacing what it could not read.
TEST_F(RegistryTest, UnreadableFileIsNeitherWaitedOnNorOverwritten) {
  struct Case {
    const char* what;
    // Returns void because ASSERT_EQ leaves its function with a plain return; a failure inside
    // ends only the lambda.
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      {"fifo", [](const std::string& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); }},
      {"huge",
       [](const std::string& f) {
         // The first line is valid, so a reader that took only the start of the file would find
         // Software\Big. The lookup below expects nothing at all.
         std::ofstream(f) << "[HKEY_CURRENT_USER\\Software\\Big]\n";
         // 64u << 20 is 67108864 bytes, or 64 MiB.
         std::filesystem::resize_file(f, 64u << 20);  // sparse, so cheap
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left, since mkfifo fails if the path exists; removing a
    // missing file is no error.
    std::filesystem::remove(file_);
    std::filesystem::create_directories(dir_ + "/config");
    c.make(file_);
    const auto before = std::filesystem::status(file_).type();
    // file_size reports an error for a FIFO, so size stays 0 there and the size check at the end
    // is skipped.
    const auto size =
        std::filesystem::is_regular_file(file_) ? std::filesystem::file_size(file_) : 0;
    std::vector<std::string> names;
    // Opening a FIFO for reading normally blocks until a writer appears, so this call would hang
    // if the file type were not taken into account.
    EXPECT_EQ(platform::RegEnumSubkeys(kUser, "Software", &names), platform::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(platform::RegSetString(kUser, "Software\\Big", "v", "x"),
              platform::ERROR_ACCESS_DENIED);
    // A write that replaced the file by renaming would leave a regular file where the FIFO was.
    EXPECT_EQ(std::filesystem::status(file_).type(), before);
    if (size) {
      EXPECT_EQ(std::filesystem::file_size(file_), size);
    }
  }
}

// The variable is looked at again on later calls, so data read from one file must not be served
// for another. Switching back finds the key again, which shows that the first file was left as it
// was.
TEST_F(RegistryTest, FollowsTheFileNamedInTheEnvironment) {
  ASSERT_EQ(platform::RegSetDword(kUser, "Software\\X", "v", 1), platform::ERROR_SUCCESS);
  setenv("VANTREL_REGISTRY", (dir_ + "/other").c_str(), 1);
  EXPECT_EQ(platform::RegOpenKey(kUser, "Software\\X"), platform::ERROR_FILE_NOT_FOUND);
  setenv("VANTREL_REGISTRY", file_.c_str(), 1);
  EXPECT_EQ(platform::RegOpenKey(kUser, "Software\\X"), platform::ERROR_SUCCESS);
}

// Three helpers and this process each store 60 numbers under one key. A write replaces the whole
// file, so a writer that worked from an outdated copy would wipe out values of the others.
TEST_F(RegistryTest, ConcurrentWritersFromSeveralProcessesLoseNothing) {
  constexpr int kPerWriter = 60;
  std::vector<std::unique_ptr<HelperChild>> writers;
  for (const char* prefix : {"p", "q", "r"})
    writers.push_back(std::make_unique<HelperChild>(
        std::vector<std::string>{"reg-write", std::to_string(kPerWriter), prefix}));
  // All helpers are waited for before this process begins, so that its own writes can overlap with
  // theirs.
  for (auto& writer : writers) ASSERT_TRUE(writer->WaitReady());
  for (int i = 0; i < kPerWriter; ++i)
    ASSERT_EQ(platform::RegSetDword(kUser, "Software\\VantrelTest", "t" + std::to_string(i),
                                    static_cast<uint32_t>(i)),
              platform::ERROR_SUCCESS);
  // The helpers have to finish before the count is taken; an exit code of 0 reports success.
  for (auto& writer : writers) EXPECT_EQ(writer->Join(), 0);

  std::vector<std::string> names;
  ASSERT_EQ(platform::RegEnumValueNames(kUser, "Software\\VantrelTest", &names),
            platform::ERROR_SUCCESS);
  // Four writers with 60 values each make 240.
  EXPECT_EQ(names.size(), 4u * kPerWriter);
  for (const char* prefix : {"p", "q", "r", "t"}) {
    for (int i = 0; i < kPerWriter; ++i) {
      // 0xdead lies outside the written range of 0 to 59, so an output left untouched shows.
      uint32_t value = 0xdead;
      EXPECT_EQ(platform::RegQueryDword(kUser, "Software\\VantrelTest", prefix + std::to_string(i),
                                        &value),
                platform::ERROR_SUCCESS)
          << prefix << i;
      EXPECT_EQ(value, static_cast<uint32_t>(i));
    }
  }
}

// A writer killed between writing its temporary file and renaming it leaves the file behind;
// the next write removes it once its writer is gone, and only such files.
TEST_F(RegistryTest, TemporaryFilesOfKilledWritersAreRemoved) {
  namespace fs = std::filesystem;
  // Creates the registry and its folder, and gives a value that has to survive the cleaning.
  ASSERT_EQ(platform::RegSetDword(kUser, "Software\\VantrelTest", "first", 1),
            platform::ERROR_SUCCESS);
  HelperChild writer({"reg-die-writing", file_});
  ASSERT_TRUE(writer.WaitReady());
  std::vector<fs::path> left;
  // The helper's file name is not known in advance, so it is found by its prefix; exactly one is
  // expected.
  for (const auto& entry : fs::directory_iterator(dir_ + "/config"))
    if (entry.path().filename().string().rfind("registry.tmp", 0) == 0)
      left.push_back(entry.path());
  ASSERT_EQ(left.size(), 1u);
  // Killed only after the listing, so the file is seen while its writer is alive and is an orphan
  // afterwards.
  writer.Kill();

  const std::string live = std::to_string(getppid());  // a process that outlives the test
  // A name is a candidate when registry.tmp is followed by a process id, a dash and a suffix. It
  // is removed if that process is gone or the file is old. The last three rows are old but do not
  // fit the pattern, so age alone must not condemn them.
  struct Case {
    std::string name;
    // True sets the file's time back by one hour.
    bool old;
    bool stays;
  } cases[] = {{left[0].filename().string(), false, false},        // its writer was killed
               {"registry.tmp" + live + "-aB3dE9", false, true},   // a live process: maybe writing
               {"registry.tmp" + live + "0-aB3dE9", true, false},  // older than any write takes
               {"registry.tmpx1-aB3dE9", true, true},              // not a writer's name
               {"registry.tmp1", true, true},
               {"other.tmp1-aB3dE9", true, true}};
  for (const Case& c : cases) {
    const fs::path path = dir_ + "/config/" + c.name;
    // The killed writer's own file is already there and is kept as it was left; only the made-up
    // names are created.
    if (!fs::exists(path)) std::ofstream(path) << "half";
    if (c.old) fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  // The cleaning happens as part of this ordinary write.
  ASSERT_EQ(platform::RegSetDword(kUser, "Software\\VantrelTest", "second", 2),
            platform::ERROR_SUCCESS);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir_ + "/config/" + c.name), c.stays) << c.name;
  uint32_t value = 0;
  EXPECT_EQ(platform::RegQueryDword(kUser, "Software\\VantrelTest", "first", &value),
            platform::ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
}

}  // namespace
