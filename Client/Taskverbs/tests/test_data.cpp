/*
 * Builds the SQLite databases and zip archives that tests use as input, through the sqlite3 and
 * libzip C interfaces, reporting errors only as gtest failures.
 */
#include "test_data.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zip.h>

namespace tvtest {

// A failed ASSERT returns from this helper alone, so the calling test goes on.
void Sql(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

void MakeZip(const std::string& path,
             const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const auto& [name, content] : entries) {
    if (!name.empty() && name.back() == '/') {
      ASSERT_GE(zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8), 0) << name;
      continue;
    }
    // The entries outlive zip_close, so the archive reads the content in place.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    ASSERT_NE(source, nullptr);
    // A successful add hands the source over to the archive, so it is not freed here.
    ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE), 0)
        << name;
  }
  ASSERT_EQ(zip_close(archive), 0);
}

}  // namespace tvtest
