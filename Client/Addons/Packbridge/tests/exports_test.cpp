// SyncZipFiles and UnZipFiles on real files in a temporary folder; archives are read back with
// libzip and, for the name flags, byte by byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Packbridge.h"
#include "files.h"
#include "platform/process.h"
#include "shared_data_zip.h"
#include "temp_dir.h"

namespace {

// MD5 of the small contents the cases use.
const std::string kMd5Alpha = "2c1743a391305fbf367df8e4f069f9f9";
const std::string kMd5Beta = "987bcab01b929eb2c07877b224215c92";
const std::string kMd5Gamma = "05b048d7242cb7b8b57cfa3b1d65ecea";
const std::string kGbkZhongwen = "\xD6\xD0\xCE\xC4";  // 中文
// When libzip cannot open a file, UnZipFiles hands back libzip's own error number, so these two
// stand beside the module's four-digit codes.
constexpr int kNoZipArchive = 19;                     // libzip's ZIP_ER_NOZIP
constexpr int kInconsistentArchive = 21;              // libzip's ZIP_ER_INCONS

// lstat looks at the name itself, so a dangling link also counts as existing and a stray link left
// by an extraction is not missed.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

timespec MTime(const std::string& path) {
  struct stat st;
  stat(path.c_str(), &st);
  return st.st_mtim;
}

// Moves the modification time and leaves the access time alone through UTIME_OMIT. The rows shift
// by 100 seconds, which stays visible even in zip's two-second time steps.
void ShiftMTime(const std::string& path, int seconds) {
  timespec times[2] = {{0, UTIME_OMIT}, MTime(path)};
  times[1].tv_sec += seconds;
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

struct Entry {
  std::string name;  // raw bytes
  std::string comment;
  std::string data;
};

std::vector<Entry> ReadArchive(const std::string& path) {
  std::vector<Entry> entries;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!archive) return entries;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    Entry entry;
    // Raw, since libzip would otherwise turn a name not flagged UTF-8 into UTF-8 by its own guess
    // and hide the GBK bytes under test.
    entry.name = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
    zip_uint32_t length = 0;
    const char* comment = zip_file_get_comment(archive, i, &length, ZIP_FL_ENC_RAW);
    if (comment) entry.comment.assign(comment, length);
    zip_stat_t st;
    zip_stat_index(archive, i, 0, &st);
    entry.data.resize(st.size);
    zip_file_t* file = zip_fopen_index(archive, i, 0);
    if (file) {
      zip_fread(file, &entry.data[0], st.size);
      zip_fclose(file);
    }
    entries.push_back(entry);
  }
  zip_discard(archive);
  return entries;
}

// Keyed by raw name, so comparisons ignore the entries' order; of two entries with one name the
// later wins.
std::map<std::string, std::string> Contents(const std::string& path) {
  std::map<std::string, std::string> contents;
  for (const Entry& entry : ReadArchive(path)) contents[entry.name] = entry.data;
  return contents;
}

// The UTF-8 flag (general purpose bit 11) of each name in the central directory, read by hand.
std::map<std::string, bool> Utf8Flags(const std::string& path) {
  std::map<std::string, bool> flags;
  std::string bytes = vtest::ReadFile(path);
  auto u16 = [&](size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos && at + 46 <= bytes.size();
       at = bytes.find("PK\x01\x02", at + 4)) {
    // In a central header the flags are at offset 8, the name's length at 28 and the name at 46;
    // bit 11 is 0x800.
    flags[bytes.substr(at + 46, u16(at + 28))] = (u16(at + 8) & 0x800) != 0;
  }
  return flags;
}

// An archive made with libzip as another program would: names as given (libzip flags those
// it takes for UTF-8), stored or deflated.
void MakeArchive(const std::string& path,
                 const std::vector<std::pair<std::string, std::string>>& items,
                 bool stored = false) {
  // A failed ASSERT leaves only this helper, and the calling test goes on, marked as failed.
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const auto& item : items) {
    if (!item.first.empty() && item.first.back() == '/') {
      ASSERT_GE(zip_dir_add(archive, item.first.c_str(), 0), 0);
      continue;
    }
    // The buffer is borrowed, not copied: libzip reads it in zip_close, so items must live until
    // then. zip_file_add takes over the source when it succeeds.
    zip_source_t* source = zip_source_buffer(archive, item.second.data(), item.second.size(), 0);
    zip_int64_t index = zip_file_add(archive, item.first.c_str(), source, 0);
    ASSERT_GE(index, 0) << item.first;
    // Stored data is as long as its text, which the case with the false size in ExtractionFailures
    // relies on.
    if (stored) zip_set_file_compression(archive, index, ZIP_CM_STORE, 0);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

// Each test gets its own folder: data holds a.txt with "alpha" and sub/b.txt with "beta", out is
// empty, and archive_ names a file that does not exist until a sync makes it.
class PackbridgeTest : public ::testing::Test {
 protected:
  vtest::TempDir temp_{"packbridge_test"};
  void SetUp() override {
    dir_ = temp_.path();
    // With an empty path the cases would work in /data at the root; a fatal failure in SetUp keeps
    // the test body from running.
    ASSERT_FALSE(temp_.path().empty());
    folder_ = dir_ + "/data";
    archive_ = dir_ + "/out/pack.zip";
    mkdir(folder_.c_str(), 0755);
    mkdir((folder_ + "/sub").c_str(), 0755);
    mkdir((dir_ + "/out").c_str(), 0755);
    vtest::WriteFile(folder_ + "/a.txt", "alpha");
    vtest::WriteFile(folder_ + "/sub/b.txt", "beta");
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // The module reports on standard output, so it is captured around the call and given to the
  // caller who asks. Each capture must be fetched before the next begins.
  int Sync(const std::string& folder, const std::string& archive, std::string* printed = nullptr) {
    ::testing::internal::CaptureStdout();
    int code = SyncZipFiles(folder.c_str(), archive.c_str());
    std::string out = ::testing::internal::GetCapturedStdout();
    if (printed) *printed = out;
    return code;
  }

  int UnZip(const std::string& archive, const std::string& folder) {
    return UnZipFiles(archive.c_str(), folder.c_str());
  }

  std::string dir_, folder_, archive_;
};

TEST_F(PackbridgeTest, NewArchiveHoldsEveryFileWithItsMd5) {
  std::string printed;
  ASSERT_EQ(Sync(folder_, archive_, &printed), 0);
  EXPECT_EQ(printed, "");
  std::vector<Entry> entries = ReadArchive(archive_);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "a.txt");
  EXPECT_EQ(entries[0].comment, kMd5Alpha);
  EXPECT_EQ(entries[0].data, "alpha");
  EXPECT_EQ(entries[1].name, "sub\\b.txt");
  EXPECT_EQ(entries[1].comment, kMd5Beta);
  EXPECT_EQ(entries[1].data, "beta");
  // Another reader agrees, check sums included.
  EXPECT_EQ(platform::RunAndWait("unzip", {"-tqq", archive_}, platform::StartOptions()), 0);
}

// Each row begins with a synced folder and archive of its own, applies its change, syncs again and
// compares the contents, the output and whether the archive was written at all.
TEST_F(PackbridgeTest, LaterSyncsFollowTheFolder) {
  struct Row {
    const char* what;
    std::function<void(const std::string& folder)> change;
    std::map<std::string, std::string> expected;
    bool archive_untouched;
    const char* printed;  // one "0" per deleted entry
  };
  const std::vector<Row> rows = {
      {"unchanged",
       [](const std::string&) {},
       {{"a.txt", "alpha"}, {"sub\\b.txt", "beta"}},
       true,
       ""},
      {"time touched only",
       [](const std::string& f) { ShiftMTime(f + "/a.txt", 100); },
       {{"a.txt", "alpha"}, {"sub\\b.txt", "beta"}},
       true,
       ""},
      // Same size and time: not looked at, as designed; the MD5 is only read when times differ.
      {"other bytes, same size and time",
       [](const std::string& f) {
         // Both texts have five bytes, so with the old time put back only the content differs, and
         // the archive keeps "alpha".
         timespec before = MTime(f + "/a.txt");
         vtest::WriteFile(f + "/a.txt", "ALPHA");
         timespec times[2] = {{0, UTIME_OMIT}, before};
         utimensat(AT_FDCWD, (f + "/a.txt").c_str(), times, 0);
       },
       {{"a.txt", "alpha"}, {"sub\\b.txt", "beta"}},
       true,
       ""},
      {"changed file",
       [](const std::string& f) {
         // Five bytes again, so the size gives nothing away: the shifted time leads to the MD5,
         // and the MD5 to a replacement. Replacing deletes the old entry, hence the one "0".
         vtest::WriteFile(f + "/a.txt", "gamma");
         ShiftMTime(f + "/a.txt", 100);
       },
       {{"a.txt", "gamma"}, {"sub\\b.txt", "beta"}},
       false,
       "0"},
      {"deleted file",
       [](const std::string& f) { unlink((f + "/sub/b.txt").c_str()); },
       {{"a.txt", "alpha"}},
       false,
       "0"},
      {"renamed a.txt to A.txt",
       [](const std::string& f) { rename((f + "/a.txt").c_str(), (f + "/A.txt").c_str()); },
       {{"A.txt", "alpha"}, {"sub\\b.txt", "beta"}},
       false,
       "0"},
      {"new file in a new folder",
       [](const std::string& f) {
         mkdir((f + "/new").c_str(), 0755);
         vtest::WriteFile(f + "/new/c.txt", "gamma");
       },
       {{"a.txt", "alpha"}, {"sub\\b.txt", "beta"}, {"new\\c.txt", "gamma"}},
       false,
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The row's index names its folder and archive, 0 and 0.zip for the first, and the archive
    // lies beside the folder so that it is not among the files synced.
    std::string folder = dir_ + "/" + std::to_string(&row - rows.data());
    std::string archive = folder + ".zip";
    mkdir(folder.c_str(), 0755);
    mkdir((folder + "/sub").c_str(), 0755);
    vtest::WriteFile(folder + "/a.txt", "alpha");
    vtest::WriteFile(folder + "/sub/b.txt", "beta");
    ASSERT_EQ(Sync(folder, archive), 0);
    std::string bytes_before = vtest::ReadFile(archive);
    // Back-date the archive so that a rewrite shows in its time.
    timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, archive.c_str(), old_times, 0);

    row.change(folder);
    std::string printed;
    EXPECT_EQ(Sync(folder, archive, &printed), 0);
    EXPECT_EQ(printed, row.printed);
    EXPECT_EQ(Contents(archive), row.expected);
    // Untouched means the same bytes and the old time: a rewrite with identical bytes would still
    // show in the time.
    EXPECT_EQ(vtest::ReadFile(archive) == bytes_before && MTime(archive).tv_sec == 1000000000,
              row.archive_untouched);
    for (const Entry& entry : ReadArchive(archive)) {
      if (entry.data == "gamma") {
        EXPECT_EQ(entry.comment, kMd5Gamma) << entry.name;
      }
    }
  }
}

TEST_F(PackbridgeTest, TrailingSeparatorGivesTheSameNames) {
  for (std::string suffix : {"/", "\\"}) {
    // to_string gives the character's code, 47 for "/" and 92 for the backslash, which keeps
    // separators out of the archive's name.
    std::string archive = dir_ + "/out/trailing" + std::to_string(suffix[0]) + ".zip";
    ASSERT_EQ(Sync(folder_ + suffix, archive), 0);
    EXPECT_EQ(Contents(archive),
              (std::map<std::string, std::string>{{"a.txt", "alpha"}, {"sub\\b.txt", "beta"}}));
  }
  // "\" separates in the paths given, as "/" does.
  std::string windows_style = dir_ + "\\data";
  ASSERT_EQ(Sync(windows_style, dir_ + "\\out\\windows.zip"), 0);
  EXPECT_EQ(Contents(dir_ + "/out/windows.zip").size(), 2u);
}

TEST_F(PackbridgeTest, NamesAreStoredInGbkAndComeBack) {
  vtest::WriteFile(folder_ + "/中文.txt", "zhong");
  vtest::WriteFile(folder_ + "/一.txt", "yi");   // GBK D2 BB, which reads as UTF-8 too
  vtest::WriteFile(folder_ + "/😀.txt", "none");  // no GBK for it
  std::string printed;
  ASSERT_EQ(Sync(folder_, archive_, &printed), 0);
  // A file whose name GBK cannot hold is reported and left out, and the sync still succeeds.
  EXPECT_EQ(printed, folder_ + "/😀.txt can't be named in the archive\n");
  std::map<std::string, bool> flags = Utf8Flags(archive_);
  // The GBK bytes D6 D0 are not UTF-8, as D0 cannot continue a sequence, so that name is stored
  // unflagged. D2 BB would pass for UTF-8, so 一.txt is stored in UTF-8 with the flag set, and a
  // reader cannot mistake it.
  EXPECT_EQ(flags, (std::map<std::string, bool>{{"a.txt", false},
                                                {"sub\\b.txt", false},
                                                {kGbkZhongwen + ".txt", false},
                                                {"一.txt", true}}));
  // The names compare equal next time: nothing is rewritten.
  std::string bytes = vtest::ReadFile(archive_);
  ASSERT_EQ(Sync(folder_, archive_, &printed), 0);
  EXPECT_EQ(vtest::ReadFile(archive_), bytes);

  ASSERT_EQ(UnZip(archive_, dir_ + "/back"), 0);
  EXPECT_EQ(vtest::ReadFile(dir_ + "/back/中文.txt"), "zhong");
  EXPECT_EQ(vtest::ReadFile(dir_ + "/back/一.txt"), "yi");
  EXPECT_EQ(vtest::ReadFile(dir_ + "/back/sub/b.txt"), "beta");
}

TEST_F(PackbridgeTest, RefusesBeforeAnyChange) {
  vtest::WriteFile(dir_ + "/out/text.txt", "not an archive");
  mkdir((dir_ + "/out/folder.zip").c_str(), 0755);
  // Opening a pipe to read blocks until someone writes, so the test would hang if the sync opened
  // it before looking at its type.
  mkfifo((dir_ + "/out/pipe.zip").c_str(), 0644);
  struct Row {
    std::string folder, archive;
    int expected;
  };
  // 1001 is a missing folder, 1002 an archive path whose folder is missing or not given, 1003 an
  // existing target that is not an archive. The second row has both faults and gets 1002, so the
  // archive's folder is checked first.
  const std::vector<Row> rows = {
      {dir_ + "/missing", archive_, 1001},
      {dir_ + "/missing", dir_ + "/nowhere/pack.zip", 1002},
      {folder_, dir_ + "/nowhere/pack.zip", 1002},
      {folder_, "pack.zip", 1002},
      {folder_, dir_ + "/out/text.txt", 1003},
      {folder_, dir_ + "/out/folder.zip", 1003},
      {folder_, dir_ + "/out/pipe.zip", 1003},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Sync(row.folder, row.archive), row.expected) << row.folder << " -> " << row.archive;
  }
  EXPECT_EQ(vtest::ReadFile(dir_ + "/out/text.txt"), "not an archive");
  EXPECT_FALSE(Exists(archive_));
  EXPECT_FALSE(Exists(dir_ + "/nowhere"));
}

TEST_F(PackbridgeTest, AFolderThatCannotBeListedChangesNothing) {
  ASSERT_EQ(Sync(folder_, archive_), 0);
  std::string bytes = vtest::ReadFile(archive_);
  // A folder deeper than any path can name cannot be listed, whoever runs the test.
  int fd = open((folder_ + "/sub").c_str(), O_DIRECTORY | O_RDONLY);
  std::string part(200, 'd');
  // 25 names of 200 bytes with their separators come to 5025 bytes, beyond Linux's limit of 4096
  // for a path. Each level is therefore made and opened relative to the handle of the one above.
  for (int level = 0; level < 25 && fd >= 0; ++level) {
    mkdirat(fd, part.c_str(), 0755);
    int next = openat(fd, part.c_str(), O_DIRECTORY | O_RDONLY);
    close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0);
  close(fd);
  unlink((folder_ + "/a.txt").c_str());  // would delete its entry, were the sync to go on
  // The listing must be complete before an entry is deleted; otherwise files not reached would
  // look like deleted ones.
  EXPECT_EQ(Sync(folder_, archive_), 1100);
  EXPECT_EQ(vtest::ReadFile(archive_), bytes);
}

TEST_F(PackbridgeTest, TakesOnlyFilesAndNeverTheArchiveItself) {
  mkfifo((folder_ + "/pipe").c_str(), 0644);
  // This link leads back to the folder itself; a walk that followed it would meet sub again and
  // again.
  symlink("..", (folder_ + "/sub/loop").c_str());
  symlink("a.txt", (folder_ + "/link.txt").c_str());
  symlink("missing", (folder_ + "/dangling").c_str());
  std::string inner = folder_ + "/pack.zip";
  ASSERT_EQ(Sync(folder_, inner), 0);
  ASSERT_EQ(Sync(folder_, inner), 0);  // now the archive is in the folder it mirrors
  EXPECT_EQ(Contents(inner),
            (std::map<std::string, std::string>{
                {"a.txt", "alpha"}, {"link.txt", "alpha"}, {"sub\\b.txt", "beta"}}));
}

TEST_F(PackbridgeTest, LinksOutOfTheFolderAreNotFollowed) {
  vtest::WriteFile(dir_ + "/secret", "outside");
  // The folder itself reached through a link: what lies inside stays inside.
  ASSERT_EQ(symlink(folder_.c_str(), (dir_ + "/via").c_str()), 0);
  symlink((dir_ + "/secret").c_str(), (folder_ + "/absolute").c_str());
  symlink("../secret", (folder_ + "/relative").c_str());
  symlink("../../secret", (folder_ + "/sub/deeper").c_str());
  symlink("../a.txt", (folder_ + "/sub/up.txt").c_str());  // out of sub, still in the folder
  // The target's text runs through via and does not begin with folder_, yet it resolves to
  // sub/b.txt inside. Only a check on resolved paths takes it.
  symlink((dir_ + "/via/sub/b.txt").c_str(), (folder_ + "/around.txt").c_str());
  std::string printed;
  ASSERT_EQ(Sync(dir_ + "/via", archive_, &printed), 0);
  EXPECT_EQ(Contents(archive_), (std::map<std::string, std::string>{{"a.txt", "alpha"},
                                                                    {"around.txt", "beta"},
                                                                    {"sub\\b.txt", "beta"},
                                                                    {"sub\\up.txt", "alpha"}}));
  for (const char* name : {"/absolute", "/relative", "/sub/deeper"})
    EXPECT_NE(printed.find(name + std::string(" links outside the folder")), std::string::npos)
        << printed;
  EXPECT_EQ(vtest::ReadFile(dir_ + "/secret"), "outside");
}

TEST_F(PackbridgeTest, ExtractsEntriesMakingTheirFolders) {
  std::string archive = dir_ + "/in.zip";
  // Only sub has a folder entry; win and deep must be made from the file's name. The GBK name is
  // stored unflagged and the "é" name flagged as UTF-8, so both ways of reading names are used.
  MakeArchive(archive, {{"sub/", ""},
                        {"sub/b.txt", "beta"},
                        {"win\\deep\\c.txt", "gamma"},
                        {"empty.txt", ""},
                        {kGbkZhongwen + ".txt", "zhong"},
                        {"é.txt", "utf"}});
  for (const std::string& out : {dir_ + "/out1", dir_ + "/out2/"}) {
    ASSERT_EQ(UnZip(archive, out), 0) << out;
    std::string base = out.back() == '/' ? out : out + "/";
    EXPECT_EQ(vtest::ReadFile(base + "sub/b.txt"), "beta");
    EXPECT_EQ(vtest::ReadFile(base + "win/deep/c.txt"), "gamma");
    EXPECT_TRUE(Exists(base + "empty.txt"));
    EXPECT_EQ(vtest::ReadFile(base + "中文.txt"), "zhong");
    EXPECT_EQ(vtest::ReadFile(base + "é.txt"), "utf");
  }
  EXPECT_EQ(Contents(archive).size(), 6u);  // the archive is left as it was
}

TEST_F(PackbridgeTest, ExtractionFailures) {
  vtest::WriteFile(dir_ + "/text.zip", "not an archive");
  mkdir((dir_ + "/folder.zip").c_str(), 0755);
  MakeArchive(dir_ + "/up.zip", {{"ok.txt", "ok"}, {"../x.txt", "bad"}});
  MakeArchive(dir_ + "/up_made.zip", {{"../made/x.txt", "bad"}});
  MakeArchive(dir_ + "/backslash.zip", {{"..\\y.txt", "bad"}});
  MakeArchive(dir_ + "/absolute.zip", {{dir_ + "/abs.txt", "bad"}});
  // The leading "/" becomes a backslash: /tmp/t gives \tmp/t/abs2.txt, which is absolute once
  // separators are converted.
  MakeArchive(dir_ + "/absolute_backslash.zip", {{"\\" + dir_.substr(1) + "/abs2.txt", "bad"}});
  // An entry that says it is longer than its data.
  MakeArchive(dir_ + "/short.zip", {{"short.txt", std::string(100, 's')}}, true);
  std::string bytes = vtest::ReadFile(dir_ + "/short.zip");
  for (const char* signature : {"PK\x03\x04", "PK\x01\x02"}) {
    size_t header = bytes.find(signature);
    // The uncompressed size is at offset 22 in a local header and 24 in a central one, and the
    // third signature byte tells them apart. Its low byte goes from 100 to 150 in both, while 100
    // bytes of data remain, so the read ends early.
    size_t size_at = header + (signature[2] == 3 ? 22 : 24);
    bytes[size_at] = static_cast<char>(150);
  }
  vtest::WriteFile(dir_ + "/short.zip", bytes);
  // 64 entries sharing one copy of 64 KB: 4 MB from an archive of 66 KB.
  vtest::WriteFile(dir_ + "/shared.zip", vtest::SharedDataZip(64, std::string(64 * 1024, 's')));

  struct Row {
    std::string archive;
    int expected;
  };
  // 1004 means no regular file at the path, 1005 an output that could not be made, refused names
  // included, and 1006 an entry that could not be read; the remaining two are libzip's numbers
  // from opening.
  const std::vector<Row> rows = {
      {dir_ + "/missing.zip", 1004},       {dir_ + "/folder.zip", 1004},
      {dir_ + "/text.zip", kNoZipArchive}, {dir_ + "/up.zip", 1005},
      {dir_ + "/up_made.zip", 1005},       {dir_ + "/backslash.zip", 1005},
      {dir_ + "/absolute.zip", 1005},      {dir_ + "/absolute_backslash.zip", 1005},
      {dir_ + "/short.zip", 1006},         {dir_ + "/shared.zip", kInconsistentArchive},
  };
  for (const Row& row : rows) {
    // Neither x nor out exists at first. The extra level x gives names beginning with ".." a place
    // inside dir_ to land in, where the checks below would find them.
    std::string out = dir_ + "/x/out";
    EXPECT_EQ(UnZip(row.archive, out), row.expected) << row.archive;
  }
  EXPECT_EQ(vtest::ReadFile(dir_ + "/x/out/ok.txt"), "ok");  // what came before stays
  // shared.zip is refused while being opened, so no entry of it is written.
  EXPECT_FALSE(Exists(dir_ + "/x/out/f0"));
  for (const char* outside :
       {"/x/x.txt", "/x/made", "/x.txt", "/abs.txt", "/abs2.txt", "/y.txt", "/x/y.txt"}) {
    EXPECT_FALSE(Exists(dir_ + outside)) << outside;
  }
}

// Links planted in the destination before the extraction: the entry that would go through one
// is refused with 1005 and nothing outside the destination is made or changed.
TEST_F(PackbridgeTest, LinksInTheDestinationAreNotFollowed) {
  const std::string outside = dir_ + "/outside", out = dir_ + "/dest";
  mkdir(outside.c_str(), 0755);
  vtest::WriteFile(outside + "/victim.txt", "keep");
  const struct {
    const char* what;
    std::string link, target, entry;
  } rows[] = {
      {"a link to a folder outside", "pre", outside, "pre/planted.txt"},
      {"a link to a file outside", "page.txt", outside + "/victim.txt", "page.txt"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::system(("rm -rf '" + out + "'").c_str());
    mkdir(out.c_str(), 0755);
    ASSERT_EQ(symlink(row.target.c_str(), (out + "/" + row.link).c_str()), 0);
    MakeArchive(dir_ + "/planted.zip", {{row.entry, "planted"}});
    EXPECT_EQ(UnZip(dir_ + "/planted.zip", out), 1005);
    EXPECT_EQ(vtest::ReadFile(outside + "/victim.txt"), "keep");
    EXPECT_FALSE(Exists(outside + "/planted.txt"));
  }
}

TEST_F(PackbridgeTest, NullTextsAreEmpty) {
  // Two empty paths give 1002, not 1001, because the archive's folder is checked before the folder
  // to sync.
  EXPECT_EQ(SyncZipFiles(nullptr, nullptr), 1002);
  EXPECT_EQ(UnZipFiles(nullptr, nullptr), 1004);
}

}  // namespace
