/*
 * Keeps one SQLite connection and turns query results into JSON or a single text. Connect selects
 * the file, and the statement methods then work on FDb; without a connection they do nothing or
 * return an empty result. Both readers, OpenSql and FirstParams, pick a kind for a column and let
 * ColumnText convert the value. SQLite errors become ESqliteError, except in Connect and
 * TableExists, which answer false. No method locks by itself, so a caller holds GDbLock from
 * Connect through its last statement.
 */
#include "uSqliteService.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <memory>

#include "uCommUtil.h"
#include "uJsonUtil.h"

namespace taskverbs {

namespace {

// How a column's values are written: by its declared type, or by the kind of its value in
// the first row when it has none (an expression).
enum class TColKind { kInteger, kFloat, kBlob, kText };

// The match is exact and case-sensitive: "INTEGER" is kInteger, while "INT", "integer" and
// "VARCHAR(20)" fall to kText, where SQLite does the conversion to text.
TColKind KindOfDeclType(const char* decl) {
  const std::string t = decl;
  if (t == "INTEGER" || t == "BOOLEAN") return TColKind::kInteger;
  if (t == "NUMERIC" || t == "FLOAT" || t == "DOUBLE" || t == "REAL") return TColKind::kFloat;
  if (t == "BLOB") return TColKind::kBlob;
  return TColKind::kText;
}

// NULL lands in the default branch together with text.
TColKind KindOfValue(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return TColKind::kInteger;
    case SQLITE_FLOAT:
      return TColKind::kFloat;
    case SQLITE_BLOB:
      return TColKind::kBlob;
    default:
      return TColKind::kText;
  }
}

// The value's text; NULL is the empty text.
std::string ColumnText(sqlite3_stmt* stmt, int col, TColKind kind) {
  // The type has to be asked before any column is converted, since SQLite leaves it undefined
  // after a conversion.
  if (sqlite3_column_type(stmt, col) == SQLITE_NULL) return std::string();
  switch (kind) {
    case TColKind::kInteger:
      return std::to_string(static_cast<long long>(sqlite3_column_int64(stmt, col)));
    case TColKind::kFloat: {
      char buf[64];
      // Fifteen significant digits hide the binary rounding tail: 0.1 + 0.2 is written "0.3", and
      // 2.0 is written "2".
      std::snprintf(buf, sizeof buf, "%.15g", sqlite3_column_double(stmt, col));
      return buf;
    }
    case TColKind::kBlob: {
      // SQLite returns a null pointer for a zero-length blob. The explicit length keeps zero bytes
      // inside the data.
      const void* p = sqlite3_column_blob(stmt, col);
      const int n = sqlite3_column_bytes(stmt, col);
      return p ? std::string(static_cast<const char*>(p), n) : std::string();
    }
    case TColKind::kText:
    default: {
      // The text is fetched before its length, because the fetch may convert the value and the
      // length must be that of the converted UTF-8.
      const unsigned char* p = sqlite3_column_text(stmt, col);
      const int n = sqlite3_column_bytes(stmt, col);
      return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
    }
  }
}

using TStmtPtr = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

// The message is copied into the exception before unwinding finalizes the statement, so later
// SQLite calls cannot replace it.
[[noreturn]] void RaiseSqlite(sqlite3* db) { throw ESqliteError(sqlite3_errmsg(db)); }

// Prepares the first statement of `sql`.
TStmtPtr Prepare(sqlite3* db, const std::string& sql) {
  // Text after the first statement is not run: "select 1; select 2" yields only the first. Blank
  // or comment-only text succeeds in SQLite with a null statement, hence the separate check below.
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, &tail) != SQLITE_OK)
    RaiseSqlite(db);
  if (!stmt) throw ESqliteError("empty statement");
  return TStmtPtr(stmt, &sqlite3_finalize);
}

// SQLite numbers parameters from 1, so params[0] goes to the first '?'. SQLITE_TRANSIENT makes
// SQLite copy each text. Parameters left unbound are NULL, and a surplus one is an error.
void Bind(sqlite3* db, sqlite3_stmt* stmt, const std::vector<std::string>& params) {
  for (size_t i = 0; i < params.size(); ++i) {
    if (sqlite3_bind_text(stmt, static_cast<int>(i + 1), params[i].data(),
                          static_cast<int>(params[i].size()), SQLITE_TRANSIENT) != SQLITE_OK)
      RaiseSqlite(db);
  }
}

std::u16string LowerAscii(const std::string& s) {
  std::string out = s;
  // The cast to unsigned char is required: tolower is undefined for the negative values that UTF-8
  // bytes can have as plain char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return FromUtf8(out);
}

}  // namespace

std::u16string SqlJsonString(const std::u16string& s) { return QuoteJsonString(s, true); }

TSqliteDb::~TSqliteDb() { Close(); }

void TSqliteDb::Close() {
  if (FDb) {
    // Clearing FDb makes a repeated Close, such as the destructor's after DisConnect, do nothing.
    sqlite3_close_v2(FDb);
    FDb = nullptr;
  }
}

bool TSqliteDb::Connect(const std::u16string& ADbFile) {
  // Both conditions matter: FDbFile keeps the requested name after a failed open, and only the
  // null FDb makes the next call with that name try again.
  if (FDb && FDbFile == ADbFile) return true;
  FDbFile = ADbFile;
  Close();
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(ToUtf8(ADbFile).c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it must still be closed.
    if (db) sqlite3_close_v2(db);
    return false;
  }
  // A file that is not a database is only found out by reading it.
  if (sqlite3_exec(db, "select count(*) from sqlite_master", nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    sqlite3_close_v2(db);
    return false;
  }
  FDb = db;
  return true;
}

void TSqliteDb::DisConnect() {
  FDbFile.clear();
  Close();
}

void TSqliteDb::ExecSql(const std::u16string& SqlStr) {
  if (!FDb) return;
  char* err = nullptr;
  // Runs the statements in turn and stops at the first error. Those already completed stay in
  // effect unless the text opened a transaction.
  if (sqlite3_exec(FDb, ToUtf8(SqlStr).c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    // The message is copied before err, which SQLite allocated, is freed.
    const std::string msg = err ? err : sqlite3_errmsg(FDb);
    sqlite3_free(err);
    throw ESqliteError(msg);
  }
}

// Each value is written as a JSON string, numbers included, with NULL as "". One row with ID 5 and
// a NULL Name gives {"data":[{"id":"5","name":""}]}; no rows give {"data":[]}.
std::u16string TSqliteDb::OpenSql(const std::u16string& SqlStr) {
  if (!FDb) return u"";
  TStmtPtr stmt = Prepare(FDb, ToUtf8(SqlStr));
  const int cols = sqlite3_column_count(stmt.get());
  std::vector<std::u16string> names(cols);
  std::vector<TColKind> kinds(cols, TColKind::kText);
  // Marks columns without a declared type, such as count(*), whose kind must wait for the first
  // row.
  std::vector<bool> by_value(cols, false);
  for (int c = 0; c < cols; ++c) {
    const char* name = sqlite3_column_name(stmt.get(), c);
    names[c] = SqlJsonString(LowerAscii(name ? name : ""));
    const char* decl = sqlite3_column_decltype(stmt.get(), c);
    if (decl)
      kinds[c] = KindOfDeclType(decl);
    else
      by_value[c] = true;
  }
  std::u16string out = u"{\"data\":[";
  bool first_row = true;
  for (;;) {
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) RaiseSqlite(FDb);
    // The kind found here holds for the remaining rows too; a NULL in the first row makes the
    // column text throughout.
    if (first_row) {
      for (int c = 0; c < cols; ++c)
        if (by_value[c]) kinds[c] = KindOfValue(sqlite3_column_type(stmt.get(), c));
    } else {
      out += u',';
    }
    first_row = false;
    out += u'{';
    for (int c = 0; c < cols; ++c) {
      if (c) out += u',';
      out += names[c];
      out += u':';
      out += SqlJsonString(FromUtf8(ColumnText(stmt.get(), c, kinds[c])));
    }
    out += u'}';
  }
  out += u"]}";
  return out;
}

std::string TSqliteDb::OpenSqlAndGetFirst(const std::u16string& SqlStr) {
  if (!FDb) return std::string();
  return FirstParams(ToUtf8(SqlStr), {});
}

// Steps once and drops any further rows when the statement is finalized on return. A NULL value
// and a missing row both give the empty text, so callers cannot tell them apart.
std::string TSqliteDb::FirstParams(const std::string& sql, const std::vector<std::string>& params) {
  if (!FDb) return std::string();
  TStmtPtr stmt = Prepare(FDb, sql);
  Bind(FDb, stmt.get(), params);
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_DONE) return std::string();
  if (rc != SQLITE_ROW) RaiseSqlite(FDb);
  if (sqlite3_column_count(stmt.get()) < 1) return std::string();
  const char* decl = sqlite3_column_decltype(stmt.get(), 0);
  const TColKind kind =
      decl ? KindOfDeclType(decl) : KindOfValue(sqlite3_column_type(stmt.get(), 0));
  return ColumnText(stmt.get(), 0, kind);
}

void TSqliteDb::ExecParams(const std::string& sql, const std::vector<std::string>& params) {
  if (!FDb) return;
  TStmtPtr stmt = Prepare(FDb, sql);
  Bind(FDb, stmt.get(), params);
  int rc;
  // Rows the statement returns are discarded; stepping on to SQLITE_DONE is what completes it.
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) RaiseSqlite(FDb);
}

bool TSqliteDb::TableExists(const std::u16string& ATableName) {
  if (!FDb) return false;
  try {
    // count(*) has no declared type, so its integer value is written as "0" when nothing matches.
    // The name is bound, not pasted into the SQL, and compared with letter case.
    return FirstParams("select count(*) from sqlite_master where type='table' and name=?",
                       {ToUtf8(ATableName)}) != "0";
  } catch (const ESqliteError&) {
    return false;
  }
}

TSqliteDb& GSqliteDb() {
  static TSqliteDb db;
  return db;
}

// Recursive, so a thread already holding the lock may call code that takes it again.
std::recursive_mutex& GDbLock() {
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace taskverbs
