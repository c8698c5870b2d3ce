// Database commands and the book database writer against real SQLite files.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "fake_host.h"
#include "planted.h"
#include "platform/paths.h"
#include "test_data.h"
#include "test_support.h"
#include "uCommUtil.h"
#include "uDBMgr.h"
#include "uDbAccessHelper.h"
#include "uLog.h"
#include "uSqliteService.h"

namespace {

using taskverbs::FromUtf8;
using taskverbs::TCmdBase;
using taskverbs::TCmdClassType;
using taskverbs::ToUtf8;

// Runs a command as the host does: create, execute, free.
std::string Exec(TCmdClassType cls, const std::string& args) {
  // For the WithCon commands Create itself reads the arguments and can throw, so an exception may
  // leave this helper before there is a command to free. Once one exists, the unique_ptr frees it
  // even if Execute throws.
  std::unique_ptr<TCmdBase> cmd(cls->Create(FromUtf8(args)));
  std::string result = ToUtf8(cmd->Execute());
  // A non-fatal check: a command still marked as running fails the test, but its result is
  // returned and compared all the same.
  EXPECT_FALSE(cmd->IsInCmd());
  return result;
}

using tvtest::Sql;

// Builds the argument the WithCon commands take. Control characters such as line breaks are not
// escaped, so a statement passed here must not hold them, or the text would no longer be valid
// JSON.
std::string JsonArg(const std::string& db, const std::string& sql) {
  auto esc = [](const std::string& s) {
    std::string o;
    for (char c : s) {
      // The escape goes in front and the character itself follows unchanged, so a"b becomes a\"b.
      if (c == '"' || c == '\\') o += '\\';
      o += c;
    }
    return o;
  };
  return "{\"dbfile\":\"" + esc(db) + "\",\"sqlstr\":\"" + esc(sql) + "\"}";
}

class DbTest : public tvtest::TempDirTest {
 protected:
  DbTest() : host_(dir_.path()), db_(dir_ / "book.db") {
    // The connection is global and outlives a fixture, so it is dropped at both ends;
    // StatementsOnTheCurrentConnection relies on starting without one.
    taskverbs::GSqliteDb().DisConnect();
    // The rows cover what the JSON writer has to handle: slash, quote, backslash, line break, tab,
    // a control character, a Chinese character, NULLs, and a blob whose bytes 68 69 read "hi".
    Sql(db_,
        "create table t(id INTEGER, price REAL, name TEXT, pic BLOB, flag BOOLEAN, note TEXT);"
        "insert into t values(1, 2.5, 'a/b\"c\\d', x'6869', 1, NULL);"
        "insert into t values(2, 0.1, 'line1\nline2\t\x01', NULL, 0, '中');");
  }
  // Runs before the members and the base class are destroyed, so the database and the log are
  // closed before the temporary directory is given up.
  ~DbTest() override {
    taskverbs::GSqliteDb().DisConnect();
    taskverbs::TLog::closeLog();
  }
  tvtest::ScopedHost host_;
  std::string db_;
};

TEST_F(DbTest, OpenSqlWritesEveryRowAsStringsWithItsEscaping) {
  ASSERT_EQ(Exec(taskverbs::TCmdConnectDb::Class(), db_), "1");
  EXPECT_EQ(
      Exec(taskverbs::TCmdOpenSql::Class(),
           "select ID, price, name, pic, flag, note, id*10 as Calc from t order by id"),
      R"({"data":[)"
      R"({"id":"1","price":"2.5","name":"a\/b\"c\\d","pic":"hi","flag":"1","note":"","calc":"10"},)"
      R"({"id":"2","price":"0.1","name":"line1\nline2\t\u0001","pic":"","flag":"0","note":"\u4e2d","calc":"20"}]})");
  // No match still gives a data array, so a caller can tell an empty result from a failed query,
  // which gives no text at all.
  EXPECT_EQ(Exec(taskverbs::TCmdOpenSql::Class(), "select * from t where id = 99"),
            R"({"data":[]})");
  // A failing query: logged, empty result.
  EXPECT_EQ(Exec(taskverbs::TCmdOpenSql::Class(), "select nosuchcolumn from t"), "");
}

TEST_F(DbTest, StatementsOnTheCurrentConnection) {
  // Without any connection: execsql still answers "true", queries answer nothing.
  EXPECT_EQ(Exec(taskverbs::TCmdExecSql::Class(), "delete from t"), "true");
  // Empty text also answers a query that matches no row, as for id 9 below, so this answer does
  // not tell the two cases apart.
  EXPECT_EQ(Exec(taskverbs::TCmdOpenSqlAndGetFirst::Class(), "select count(*) from t"), "");

  ASSERT_EQ(Exec(taskverbs::TCmdConnectDb::Class(), db_), "1");
  EXPECT_EQ(Exec(taskverbs::TCmdConnectDb::Class(), db_), "1");  // already open
  EXPECT_EQ(Exec(taskverbs::TCmdExecSql::Class(), "insert into t(id, name) values(3, '书')"),
            "true");
  // With a connection the answer follows the statement's outcome, so "true" means success here,
  // unlike in the unconnected call above.
  EXPECT_EQ(Exec(taskverbs::TCmdExecSql::Class(), "insert into nosuchtable values(1)"), "false");
  EXPECT_EQ(Exec(taskverbs::TCmdOpenSqlAndGetFirst::Class(), "select name from t where id = 3"),
            "书");
  EXPECT_EQ(Exec(taskverbs::TCmdOpenSqlAndGetFirst::Class(), "select name from t where id = 9"),
            "");
  // The Chinese literal has to survive the conversion to UTF-16 and back to match the stored note.
  // Row 2 alone matches: the other notes are NULL, which equals nothing in SQL.
  EXPECT_EQ(
      Exec(taskverbs::TCmdOpenSqlAndGetFirst::Class(), "select count(*) from t where note = '中'"),
      "1");
}

// SQLite's ordinary open creates a missing file, so each command that takes a path is tried on
// one, even with a statement that would build a table, before the file's absence is checked.
TEST_F(DbTest, ConnectNeverCreatesADatabase) {
  const std::string missing = dir_ / "missing.db";
  EXPECT_EQ(Exec(taskverbs::TCmdConnectDb::Class(), missing), "0");
  EXPECT_EQ(Exec(taskverbs::TCmdExecSqlWithCon::Class(), JsonArg(missing, "create table x(a)")),
            "false");
  EXPECT_EQ(Exec(taskverbs::TCmdOpenSqlWithCon::Class(), JsonArg(missing, "select 1")), "");
  EXPECT_EQ(Exec(taskverbs::TCmdGetFirstWithCon::Class(), JsonArg(missing, "select 1")), "");
  EXPECT_FALSE(platform::FileExists(missing));
  // A file that is not a database does not connect either.
  tvtest::WriteFile(dir_ / "notadb.db", "this is not a database file, just some text......");
  // SQLite reads a file's header at the first access rather than at open, so answering "0" here
  // takes more than a successful open call.
  EXPECT_EQ(Exec(taskverbs::TCmdConnectDb::Class(), dir_ / "notadb.db"), "0");
}

TEST_F(DbTest, WithConCommandsSwitchTheConnection) {
  const std::string other = dir_ / "other.db";
  Sql(other, "create table o(v TEXT); insert into o values('other')");
  // Starts on a database without table o, so the value "other" can come only from a switch to the
  // second file.
  ASSERT_EQ(Exec(taskverbs::TCmdConnectDb::Class(), db_), "1");
  EXPECT_EQ(Exec(taskverbs::TCmdGetFirstWithCon::Class(), JsonArg(other, "select v from o")),
            "other");
  // The current connection moved with it.
  EXPECT_EQ(Exec(taskverbs::TCmdOpenSql::Class(), "select v from o"),
            R"({"data":[{"v":"other"}]})");
  // Moves the connection back to the first database; the row is read again further down to show
  // that the update reached it.
  EXPECT_EQ(Exec(taskverbs::TCmdExecSqlWithCon::Class(),
                 JsonArg(db_, "update t set name = 'x' where id = 1")),
            "true");
  EXPECT_EQ(Exec(taskverbs::TCmdExecSqlWithCon::Class(), JsonArg(db_, "update nope set a=1")),
            "false");
  EXPECT_EQ(
      Exec(taskverbs::TCmdOpenSqlWithCon::Class(), JsonArg(db_, "select name from t where id = 1")),
      R"({"data":[{"name":"x"}]})");
  EXPECT_EQ(Exec(taskverbs::TCmdGetFirstWithCon::Class(),
                 JsonArg(db_, "select name from t where id = 42")),
            "");
}

TEST_F(DbTest, WithConArgumentsAreChecked) {
  // The cases are no text, no JSON, JSON that is not an object, either member missing, and a
  // member of the wrong type.
  for (const char* bad : {"", "not json", "[1,2]", R"({"dbfile":"x"})", R"({"sqlstr":"x"})",
                          R"({"dbfile":1,"sqlstr":"select 1"})"}) {
    for (TCmdClassType cls :
         {taskverbs::TCmdExecSqlWithCon::Class(), taskverbs::TCmdOpenSqlWithCon::Class(),
          taskverbs::TCmdGetFirstWithCon::Class()}) {
      // Create alone has to throw, so a badly formed argument never gets as far as Execute. Should
      // Create return a command instead, delete frees it and the expectation fails.
      EXPECT_ANY_THROW(delete cls->Create(FromUtf8(bad))) << cls->ClassName << " " << bad;
    }
  }
}

// ---- the book database ----

class BookDbTest : public DbTest {
 protected:
  BookDbTest() : book_db_(dir_ / "books.db") {
    // The tables have no key or unique constraint, so a second insert for the same book would
    // succeed and show up as an extra row. The tests compare whole results and so notice it.
    Sql(book_db_,
        "create table Books(id, title, file, thumbnail, publisher, grade, subject, volumn,"
        " bookCode, license, isNew, showOrder, userId, downloadDate, fileSize);"
        "create table Resources(id, title, file, thumbnail, grade, subject, volumn, unit, course,"
        " description, bookCode, category, extension, fileSize, downloadDate, reserve1,"
        " reserve2)");
  }
  // The lock is held across both calls, so another thread that honours it cannot move the shared
  // connection between Connect and OpenSql. Connecting on each call makes the query independent of
  // the database used last.
  std::string Query(const std::string& sql) {
    std::lock_guard<std::recursive_mutex> lock(taskverbs::GDbLock());
    EXPECT_TRUE(taskverbs::GSqliteDb().Connect(FromUtf8(book_db_)));
    return ToUtf8(taskverbs::GSqliteDb().OpenSql(FromUtf8(sql)));
  }
  // Both arguments are pasted in without escaping and must not contain quotes or backslashes.
  // fileSize is a number here while the other members are strings; a query later shows it as
  // "1024".
  static std::u16string Book(const std::string& code, const std::string& publisher) {
    return FromUtf8(R"({"publisher":")" + publisher +
                    R"(","grade":"7","subject":"math","volumn":"1","license":"L",)"
                    R"("userId":"u1","fileSize":1024,"bookCode":")" +
                    code + R"("})");
  }
  std::string book_db_;
  taskverbs::TDbAccessHelper helper_;
};

TEST_F(BookDbTest, AddBookInsertsThenUpdatesKeepingItsFlags) {
  const std::u16string db = FromUtf8(book_db_);
  ASSERT_TRUE(
      helper_.AddBook(u"7", u"books/a.book2", u"Algebra", u"books/a.jpg", Book("B1", "P1"), db));
  EXPECT_EQ(Query("select id, title, file, publisher, fileSize, isNew, showOrder from Books"),
            R"({"data":[{"id":"7","title":"Algebra","file":"books\/a.book2","publisher":"P1",)"
            R"("filesize":"1024","isnew":"1","showorder":"1"}]})");
  {
    std::lock_guard<std::recursive_mutex> lock(taskverbs::GDbLock());
    // Sets values that differ from the 1 and 1 an insert writes, so the next AddBook would reveal
    // itself if it reset them.
    taskverbs::GSqliteDb().ExecSql(u"update Books set isNew = '0', showOrder = '5'");
  }
  // The id is new but the book code is the same: rows are matched by code, so this updates the row
  // and changes its id from 7 to 8.
  ASSERT_TRUE(helper_.AddBook(u"8", u"books/b.book2", u"Algebra 2", u"", Book("B1", "P2"), db));
  EXPECT_EQ(Query("select id, title, publisher, isNew, showOrder from Books"),
            R"({"data":[{"id":"8","title":"Algebra 2","publisher":"P2","isnew":"0",)"
            R"("showorder":"5"}]})");
  ASSERT_TRUE(helper_.UpdateBook(u"9", u"B1", db));
  // The first argument goes into the license column of the row with this book code, and the id set
  // just before stays.
  ASSERT_TRUE(helper_.SetBookMTBK(u"dl-1", u"B1", u"ignored", db));
  EXPECT_EQ(Query("select id, license from Books"), R"({"data":[{"id":"9","license":"dl-1"}]})");
}

TEST_F(BookDbTest, ValuesAreStoredAsGivenEvenWithQuotesOrColumnNames) {
  const std::u16string db = FromUtf8(book_db_);
  // Both kinds of quotes would end an SQL literal early if the title were pasted into the
  // statement, so it has to be passed as a value.
  ASSERT_TRUE(helper_.AddBook(u"1", u"f", u"say \"hi\" 'there'", u"t", Book("B1", "P"), db));
  // A book code that equals a column name matches only itself.
  ASSERT_TRUE(helper_.AddBook(u"2", u"f2", u"t2", u"", Book("bookCode", "P"), db));
  // Taken as a column name, the second code would compare the column with itself and match the
  // first book, which would then be updated. Two rows show that it was inserted instead.
  EXPECT_EQ(Query("select id, title from Books order by id"),
            R"({"data":[{"id":"1","title":"say \"hi\" 'there'"},{"id":"2","title":"t2"}]})");
}

TEST_F(BookDbTest, AddResourceInsertsThenUpdates) {
  const std::u16string db = FromUtf8(book_db_);
  // The record has no bookCode, and the query below shows that this is accepted and stored as
  // empty text.
  const std::u16string raw =
      FromUtf8(R"({"description":"d","keywords":"k","unit":"u1","course":"c1","category":"video",)"
               R"("extension":"mp4","fileSize":"99"})");
  ASSERT_TRUE(helper_.AddResource(u"r1", u"res/a.mp4", u"Clip", u"", raw, db));
  // Resources are matched by id: the second call with r1 leaves one row, carrying the later title
  // and file.
  ASSERT_TRUE(helper_.AddResource(u"r1", u"res/b.mp4", u"Clip 2", u"", raw, db));
  EXPECT_EQ(Query("select id, title, file, unit, extension, bookCode, reserve1 from Resources"),
            R"({"data":[{"id":"r1","title":"Clip 2","file":"res\/b.mp4","unit":"u1",)"
            R"("extension":"mp4","bookcode":"","reserve1":""}]})");
}

TEST_F(BookDbTest, FailuresAreLoggedOrThrown) {
  const std::u16string db = FromUtf8(book_db_);
  // A record that lacks a member, or is not an object: thrown to the caller.
  EXPECT_ANY_THROW(helper_.AddBook(u"1", u"f", u"t", u"", u"{\"publisher\":\"p\"}", db));
  // An empty array is valid JSON, so parsing alone does not let a record through.
  EXPECT_ANY_THROW(helper_.AddResource(u"1", u"f", u"t", u"", u"[]", db));
  // A database without the tables: false, and the error is in the SQL log.
  const std::string empty_db = dir_ / "empty.db";
  // A real database with an unrelated table lets the connection succeed, so the failure comes from
  // the statement.
  Sql(empty_db, "create table other(a)");
  EXPECT_FALSE(helper_.AddBook(u"1", u"f", u"t", u"", Book("B", "P"), FromUtf8(empty_db)));
  EXPECT_EQ(helper_.BinPath, host_.bin_dir() + "log/SqlLog.log");
  // Closed before reading, so the check does not depend on when the log writes out its lines.
  taskverbs::TLog::closeLog();
  const std::string log = tvtest::ReadFile(helper_.BinPath);
  EXPECT_THAT(log, ::testing::HasSubstr("  Log error Class : TDbAccessHelper errorMessage : "));
  EXPECT_THAT(log, ::testing::HasSubstr("no such table: Books"));
}

}  // namespace

// The SQL log's name planted with a link, a link to nothing, a hard link or a FIFO: the error
// it would log reaches the caller as an I/O error at once (a FIFO would otherwise hold the
// writer, and the database lock with it, for good), and what the name leads to stays as it
// was.
TEST_F(BookDbTest, APlantedSqlLogIsRefusedAtOnceAndLeftAsItIs) {
  const std::string empty_db = dir_ / "empty.db";
  Sql(empty_db, "create table other(a)");
  // Two places a planted name can lead to: one whose content must not change and one that must not
  // come into being.
  const std::string victim = dir_ / "victim.txt", nowhere = dir_ / "nowhere.txt";
  ASSERT_TRUE(platform::CreateDirectories(platform::DirName(helper_.BinPath)));
  for (vtest::Planted planted : vtest::kEveryPlanted) {
    SCOPED_TRACE(vtest::PlantedName(planted));
    // Closes what an earlier round may have left open, so the next error has to open the log by
    // its name and meet the planted entry.
    taskverbs::TLog::closeLog();
    tvtest::WriteFile(victim, "victim");
    ASSERT_TRUE(vtest::Plant(helper_.BinPath, planted, victim, nowhere));
    const mode_t kind = vtest::KindOf(helper_.BinPath);
    // Runs on its own thread because opening a FIFO for writing blocks until a reader appears. The
    // outcome is reduced to a word, so a plain failure, a refusal and another runtime error can be
    // told apart.
    auto added = std::async(std::launch::async, [&] {
      try {
        return helper_.AddBook(u"1", u"f", u"t", u"", Book("B", "P"), FromUtf8(empty_db)) ? "added"
                                                                                          : "false";
      } catch (const std::runtime_error& e) {
        return std::string(e.what()).find("cannot open the log file") != std::string::npos
                   ? "refused"
                   : "other error";
      }
    });
    // The future comes from std::async, so its destructor waits for the thread. Leaving the test
    // with the writer still blocked would hang there, hence the reader opened first.
    if (added.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // A reader lets a writer that waits on the FIFO go, so the test ends.
      const int reader = open(helper_.BinPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      // The reader stays open until the writer is through; closed earlier, it could leave the
      // writer waiting again.
      added.wait();
      if (reader >= 0) close(reader);
      FAIL() << "waited on the log";
    }
    EXPECT_STREQ(added.get(), "refused");
    // The entry must still be of the planted kind, which shows that it was not replaced by a
    // regular file.
    EXPECT_EQ(vtest::KindOf(helper_.BinPath), kind);
    EXPECT_EQ(tvtest::ReadFile(victim), "victim");
    EXPECT_FALSE(std::filesystem::exists(nowhere));
    // The database lock was let go.
    ASSERT_TRUE(helper_.AddBook(u"7", u"b", u"t", u"", Book("B7", "P"), FromUtf8(book_db_)));
  }
}
