#pragma once
// Fixture files for tests: SQLite databases and zip archives.
#include <string>
#include <utility>
#include <vector>

namespace tvtest {

// Runs `sql` on the database `file` (created if missing); failures fail the test.
void Sql(const std::string& file, const std::string& sql);

// Writes a zip at `path` with the (name, content) entries; a name ending in "/" adds a folder.
void MakeZip(const std::string& path,
             const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace tvtest
