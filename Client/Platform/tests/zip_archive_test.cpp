// OpenZipArchive and ExtractZip on real files in a temporary folder: what they open, the
// archives from outside they refuse, and where entries may land.
#include "platform/zip_archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "platform/text.h"
#include "platform/zip_extract.h"
#include "shared_data_zip.h"
#include "temp_dir.h"

namespace {

TEST(ZipArchiveTest, OpensAnArchiveWithItsEntries) {
  vtest::TempDir dir("zip-archive");
  vtest::WriteFile(dir / "one.zip", vtest::SharedDataZip(1, std::string(4096, 'a')));
  // Small entries sharing their data stay within the file's size; they are read.
  vtest::WriteFile(dir / "small.zip", vtest::SharedDataZip(2, "tiny"));
  for (const char* name : {"one.zip", "small.zip"}) {
    int error = -1;
    zip_t* archive = platform::OpenZipArchive(dir / name, &error);
    ASSERT_NE(archive, nullptr) << name << " " << error;
    zip_file_t* entry = zip_fopen_index(archive, 0, 0);
    ASSERT_NE(entry, nullptr) << name;
    char first = 0;
    EXPECT_EQ(zip_fread(entry, &first, 1), 1);
    zip_fclose(entry);
    zip_discard(archive);
  }
}

TEST(ZipArchiveTest, RefusesWhatIsNoArchiveOrSharesItsData) {
  vtest::TempDir dir("zip-archive");
  vtest::WriteFile(dir / "shared.zip", vtest::SharedDataZip(2, std::string(4096, 'a')));
  vtest::WriteFile(dir / "bomb.zip", vtest::SharedDataZip(200, std::string(4096, 'b')));
  vtest::WriteFile(dir / "text.zip", "not an archive");
  ASSERT_EQ(mkfifo((dir / "pipe.zip").c_str(), 0600), 0);  // no writer: opening it would hang
  ASSERT_EQ(mkdir((dir / "folder.zip").c_str(), 0700), 0);
  struct Row {
    std::string name;
    int error;
  };
  const std::vector<Row> rows = {
      {"shared.zip", ZIP_ER_INCONS}, {"bomb.zip", ZIP_ER_INCONS},  {"text.zip", ZIP_ER_NOZIP},
      {"pipe.zip", ZIP_ER_INVAL},    {"folder.zip", ZIP_ER_INVAL}, {"missing.zip", ZIP_ER_NOENT},
  };
  for (const Row& row : rows) {
    int error = 0;
    EXPECT_EQ(platform::OpenZipArchive(dir / row.name, &error), nullptr) << row.name;
    EXPECT_EQ(error, row.error) << row.name;
  }
  EXPECT_EQ(platform::OpenZipArchive(dir / "missing.zip", nullptr), nullptr);
}

TEST(ZipEntryPathTest, KeepsNamesInsideTheFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.txt", "a.txt"},
      {"sub/b.txt", "sub/b.txt"},
      {"win\\deep\\c.txt", "win/deep/c.txt"},
      {"./a//b/./c", "a/b/c"},
      {"sub/", "sub/"},  // a folder entry stays one
      {"sub\\", "sub/"},
      {"a..b/c..", "a..b/c.."},
      {"C", "C"},
      {"../x", ""},
      {"..\\x", ""},
      {"a/../../x", ""},
      {"a/..", ""},
      {"..", ""},
      {"/etc/x", ""},
      {"\\etc\\x", ""},
      {"C:x", ""},
      {"C:\\x", ""},
      {"", ""},
      {".", ""},
      {"./", ""},
      {"//", ""},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(platform::ZipEntryPath(name), want) << name;
}

using vtest::ReadFile;
using vtest::WriteFile;

// An entry to write: its name's bytes, whether libzip flags the name UTF-8, its content.
struct Item {
  std::string name;
  bool utf8_flag;
  std::string data;
};

void WriteArchive(const std::string& path, const std::vector<Item>& items) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const Item& item : items) {
    const zip_flags_t encoding = item.utf8_flag ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437;
    if (!item.name.empty() && item.name.back() == '/') {
      ASSERT_GE(zip_dir_add(archive, item.name.c_str(), encoding), 0) << item.name;
      continue;
    }
    zip_source_t* source = zip_source_buffer(archive, item.data.data(), item.data.size(), 0);
    ASSERT_GE(zip_file_add(archive, item.name.c_str(), source, encoding), 0) << item.name;
  }
  ASSERT_EQ(zip_close(archive), 0);
}

// libzip flags every name that reads as UTF-8; a tool that writes such bytes without the flag
// is played by writing a stand-in name of the same length and putting the bytes in after.
void MakeArchive(const std::string& path, std::vector<Item> items) {
  std::vector<std::pair<std::string, std::string>> patches;
  for (Item& item : items) {
    const bool ascii = std::all_of(item.name.begin(), item.name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const bool utf8 = platform::Utf16ToUtf8(platform::Utf8ToUtf16(item.name)) == item.name;
    if (item.utf8_flag || ascii || !utf8) continue;
    std::string stand_in = item.name;
    for (char& c : stand_in)
      if (static_cast<unsigned char>(c) >= 0x80) c = '\xFF';
    patches.emplace_back(stand_in, item.name);
    item.name = stand_in;
  }
  WriteArchive(path, items);
  std::string bytes = ReadFile(path);
  for (const auto& [stand_in, name] : patches)
    for (size_t at = bytes.find(stand_in); at != std::string::npos; at = bytes.find(stand_in, at))
      bytes.replace(at, stand_in.size(), name);
  vtest::WriteFile(path, bytes);
}

const std::string kGbkZhongwen = "\xD6\xD0\xCE\xC4";  // 中文
const std::string kGbkYi = "\xD2\xBB";                // 一, which reads as UTF-8 too (һ)

// Names as Windows tools write them (GBK, no flag), as UTF-8 tools write them (flagged, or
// not), and what each reading makes of them.
TEST(ZipEntryNameTest, TellsGbkFromUtf8) {
  vtest::TempDir dir("zip-archive");
  struct Row {
    Item item;
    const char* by_flag;     // utf8_by_content off
    const char* by_content;  // on
  };
  const std::vector<Row> rows = {
      {{"plain.txt", false, ""}, "plain.txt", "plain.txt"},
      {{kGbkZhongwen + ".txt", false, ""}, "中文.txt", "中文.txt"},
      {{"é.txt", true, ""}, "é.txt", "é.txt"},
      {{"一.txt", true, ""}, "一.txt", "一.txt"},
      {{kGbkYi + ".txt", false, ""}, "一.txt", "һ.txt"},
      {{"é.txt", false, ""}, "茅.txt", "é.txt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.by_flag);
    MakeArchive(dir / "names.zip", {row.item});  // one each: libzip keeps names unique
    int error = 0;
    zip_t* archive = platform::OpenZipArchive(dir / "names.zip", &error);
    ASSERT_NE(archive, nullptr) << error;
    EXPECT_EQ(platform::ZipEntryName(archive, 0, false), row.by_flag);
    EXPECT_EQ(platform::ZipEntryName(archive, 0, true), row.by_content);
    EXPECT_EQ(platform::ZipEntryName(archive, 1, true), "");
    zip_discard(archive);
  }
}

// Every entry that leads outside the folder is refused and reported, and nothing lands outside;
// the others are unpacked with their folders. Without a listener the first failure ends it.
TEST(ExtractZipTest, UnpacksInsideTheFolderOnly) {
  vtest::TempDir dir("zip-archive");
  const std::string abs_name = dir / "abs.txt";
  MakeArchive(dir / "in.zip", {{"sub/", false, ""},
                               {"sub/b.txt", false, "beta"},
                               {"../x.txt", false, "bad"},
                               {"win\\deep\\c.txt", false, "gamma"},
                               {abs_name, false, "bad"},
                               {"..\\made\\y.txt", false, "bad"},
                               {kGbkZhongwen + ".txt", false, "zhong"},
                               {"C:z.txt", false, "bad"},
                               {"empty.txt", false, ""}});
  int error = 0;
  zip_t* archive = platform::OpenZipArchive(dir / "in.zip", &error);
  ASSERT_NE(archive, nullptr) << error;

  std::vector<std::pair<zip_uint64_t, platform::ZipEntryFault>> failures;
  platform::ZipExtractOptions going_on;
  going_on.on_failure = [&](const platform::ZipEntryFailure& failure) {
    failures.emplace_back(failure.index, failure.fault);
    return true;
  };
  EXPECT_FALSE(platform::ExtractZip(archive, dir / "out", going_on));
  using Fault = platform::ZipEntryFault;
  EXPECT_EQ(failures, (std::vector<std::pair<zip_uint64_t, Fault>>{{2, Fault::kUnsafeName},
                                                                   {4, Fault::kUnsafeName},
                                                                   {5, Fault::kUnsafeName},
                                                                   {7, Fault::kUnsafeName}}));
  EXPECT_EQ(ReadFile(dir / "out/sub/b.txt"), "beta");
  EXPECT_EQ(ReadFile(dir / "out/win/deep/c.txt"), "gamma");
  EXPECT_EQ(ReadFile(dir / "out/中文.txt"), "zhong");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "out/empty.txt"));
  for (const char* outside : {"x.txt", "made", "abs.txt", "out/C:z.txt", "out/z.txt"})
    EXPECT_FALSE(std::filesystem::exists(dir / outside)) << outside;

  EXPECT_FALSE(platform::ExtractZip(archive, dir / "first"));
  EXPECT_TRUE(std::filesystem::exists(dir / "first/sub/b.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir / "first/win")) << "went on after a failure";
  zip_discard(archive);
}

// What stands at an entry's place decides: a file is overwritten, a FIFO or a link to a device
// is neither waited on nor written; damaged data is reported as such.
TEST(ExtractZipTest, OutputsAndDamagedEntries) {
  vtest::TempDir dir("zip-archive");
  MakeArchive(
      dir / "in.zip",
      {{"file.txt", false, "new"}, {"fifo.txt", false, "data"}, {"device.txt", false, "data"}});
  std::filesystem::create_directories(dir / "out");
  std::ofstream(dir / "out/file.txt") << "old, and longer";
  ASSERT_EQ(::mkfifo((dir / "out/fifo.txt").c_str(), 0600), 0);  // no reader: an open would hang
  ASSERT_EQ(::symlink("/dev/null", (dir / "out/device.txt").c_str()), 0);
  int error = 0;
  zip_t* archive = platform::OpenZipArchive(dir / "in.zip", &error);
  ASSERT_NE(archive, nullptr) << error;
  std::vector<platform::ZipEntryFault> faults;
  platform::ZipExtractOptions options;
  options.on_failure = [&](const platform::ZipEntryFailure& failure) {
    faults.push_back(failure.fault);
    return true;
  };
  EXPECT_FALSE(platform::ExtractZip(archive, dir / "out", options));
  zip_discard(archive);
  EXPECT_EQ(faults,
            std::vector<platform::ZipEntryFault>(2, platform::ZipEntryFault::kOutputNotCreated));
  EXPECT_EQ(ReadFile(dir / "out/file.txt"), "new");
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "out/fifo.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "out/device.txt"));

  // An entry that says it is longer than its data (stored, so the sizes are plain to change).
  {
    int err = 0;
    zip_t* made = zip_open((dir / "short.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(made, nullptr);
    const std::string data(100, 's');
    const zip_int64_t index =
        zip_file_add(made, "short.txt", zip_source_buffer(made, data.data(), data.size(), 0), 0);
    ASSERT_GE(index, 0);
    zip_set_file_compression(made, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    ASSERT_EQ(zip_close(made), 0);
  }
  std::string bytes = ReadFile(dir / "short.zip");
  for (const char* signature : {"PK\x03\x04", "PK\x01\x02"}) {
    const size_t header = bytes.find(signature);
    ASSERT_NE(header, std::string::npos);
    bytes[header + (signature[2] == 3 ? 22 : 24)] = static_cast<char>(150);
  }
  vtest::WriteFile(dir / "short.zip", bytes);
  archive = platform::OpenZipArchive(dir / "short.zip", &error);
  ASSERT_NE(archive, nullptr) << error;
  platform::ZipEntryFailure seen{0, "", platform::ZipEntryFault::kUnsafeName, 0};
  options.on_failure = [&](const platform::ZipEntryFailure& failure) {
    seen = failure;
    return false;
  };
  EXPECT_FALSE(platform::ExtractZip(archive, dir / "short", options));
  zip_discard(archive);
  EXPECT_EQ(seen.name, "short.txt");
  EXPECT_EQ(seen.fault, platform::ZipEntryFault::kNotRead);
}

// Links that stand in the folder before the extraction lead nowhere: an entry below a link to
// a folder elsewhere, or at a link to a file, is refused and nothing outside changes; a file
// that has a second name outside gets one of its own.
TEST(ExtractZipTest, LinksInTheFolderAreNotFollowed) {
  namespace fs = std::filesystem;
  vtest::TempDir dir("zip-archive");
  const fs::path out = dir / "out", outside = dir / "outside";
  fs::create_directories(outside);
  fs::create_directories(out / "deep");
  WriteFile(outside / "victim.txt", "keep");
  const struct {
    const char* entry;
    std::function<void()> plant;  // what stands in the folder before
    bool unpacked;
  } rows[] = {
      {"pre/planted.txt", [&] { fs::create_symlink("../outside", out / "pre"); }, false},
      {"deep/mid/new/planted.txt", [&] { fs::create_symlink(outside, out / "deep" / "mid"); },
       false},
      {"pre/made/", [] {}, false},
      {"file.txt", [&] { fs::create_symlink(outside / "victim.txt", out / "file.txt"); }, false},
      {"dangling.txt", [&] { fs::create_symlink(outside / "new.txt", out / "dangling.txt"); },
       false},
      {"hard.txt", [&] { fs::create_hard_link(outside / "victim.txt", out / "hard.txt"); }, true},
      {"deep/fine.txt", [] {}, true},
  };
  std::vector<Item> items;
  for (const auto& row : rows) {
    row.plant();
    items.push_back({row.entry, false, "new"});
  }
  MakeArchive(dir / "in.zip", items);
  int error = 0;
  zip_t* archive = platform::OpenZipArchive(dir / "in.zip", &error);
  ASSERT_NE(archive, nullptr) << error;
  std::vector<std::string> refused;
  platform::ZipExtractOptions options;
  options.on_failure = [&](const platform::ZipEntryFailure& failure) {
    EXPECT_EQ(failure.fault, platform::ZipEntryFault::kOutputNotCreated) << failure.name;
    refused.push_back(failure.name);
    return true;
  };
  EXPECT_FALSE(platform::ExtractZip(archive, out, options));
  zip_discard(archive);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.entry);
    const bool was_refused = std::count(refused.begin(), refused.end(), row.entry) == 1;
    EXPECT_NE(was_refused, row.unpacked);
    if (row.unpacked) {
      EXPECT_EQ(ReadFile(out / row.entry), "new");
    }
  }
  std::vector<std::string> there;
  for (const auto& entry : fs::recursive_directory_iterator(outside))
    there.push_back(entry.path().filename().string());
  EXPECT_EQ(there, std::vector<std::string>{"victim.txt"}) << "written outside the folder";
  EXPECT_EQ(ReadFile(outside / "victim.txt"), "keep");
  for (const char* link : {"pre", "deep/mid", "file.txt", "dangling.txt"})
    EXPECT_TRUE(fs::is_symlink(out / link)) << link;
}

}  // namespace
