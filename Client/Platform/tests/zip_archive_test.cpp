// OpenZipArchive on real files in a temporary folder: what it opens, and the archives from
// outside it refuses.
#include "platform/zip_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "files.h"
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
      {"shared.zip", ZIP_ER_INCONS}, {"bomb.zip", ZIP_ER_INCONS}, {"text.zip", ZIP_ER_NOZIP},
      {"pipe.zip", ZIP_ER_INVAL},    {"folder.zip", ZIP_ER_INVAL}, {"missing.zip", ZIP_ER_NOENT},
  };
  for (const Row& row : rows) {
    int error = 0;
    EXPECT_EQ(platform::OpenZipArchive(dir / row.name, &error), nullptr) << row.name;
    EXPECT_EQ(error, row.error) << row.name;
  }
  EXPECT_EQ(platform::OpenZipArchive(dir / "missing.zip", nullptr), nullptr);
}

}  // namespace
