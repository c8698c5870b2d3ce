#pragma once
// The module's one SQLite connection, switched between database files on demand.
//
// GDbLock guards every use of GSqliteDb: the connection may be switched or closed by a
// command on another host thread (or a download callback) at any moment.
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace taskverbs {

// An error SQLite reported, with its message.
class ESqliteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TSqliteDb {
 public:
  TSqliteDb() = default;
  ~TSqliteDb();
  TSqliteDb(const TSqliteDb&) = delete;
  TSqliteDb& operator=(const TSqliteDb&) = delete;

  // True at once when ADbFile is the open file (exact comparison); otherwise closes the
  // connection and opens ADbFile (SQLite creates a missing file). False on any error, then
  // no connection is open.
  bool Connect(const std::u16string& ADbFile);
  void DisConnect();
  bool Connected() const { return FDb != nullptr; }
  const std::u16string& DbFile() const { return FDbFile; }

  // Runs the statement(s); throws ESqliteError. Without a connection: nothing.
  void ExecSql(const std::u16string& SqlStr);
  // {"data":[{"col":"value",...},...]}; empty without a connection; throws ESqliteError.
  std::u16string OpenSql(const std::u16string& SqlStr);
  // The first column of the first row as the bytes of its text (UTF-8), empty when there
  // is no row or no connection; throws ESqliteError.
  std::string OpenSqlAndGetFirst(const std::u16string& SqlStr);
  bool TableExists(const std::u16string& ATableName);

  // Statements with bound parameters (texts, UTF-8) for the module's own writers.
  void ExecParams(const std::string& sql, const std::vector<std::string>& params);
  std::string FirstParams(const std::string& sql, const std::vector<std::string>& params);

 private:
  void Close();

  std::u16string FDbFile;
  sqlite3* FDb = nullptr;
};

// The module-wide connection (created with the module, closed at unload) and its lock.
TSqliteDb& GSqliteDb();
std::recursive_mutex& GDbLock();

// The text of a JSON string value as OpenSql writes it: '"', '\' and '/' escaped, \b \t \n
// \f \r, every other UTF-16 unit below 32 or above 127 as \u and four lower-case hex digits.
std::u16string SqlJsonString(const std::u16string& s);

}  // namespace taskverbs
