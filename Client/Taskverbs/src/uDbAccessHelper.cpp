/*
 * Writes download records into Books and Resources by an update-or-insert scheme. The add methods
 * first parse the package record, which may throw, then take GDbLock, connect to the given file,
 * count rows with the key and run one of two statements. The small helpers Connect, Exists and
 * Exec turn database exceptions into a TLog line and false, so only record errors leave as
 * exceptions. The lock spans connecting and writing because other code shares the same connection.
 */
#include "uDbAccessHelper.h"

#include <ctime>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "uCommUtil.h"
#include "uGlobalVars.h"
#include "uJsonUtil.h"
#include "uLog.h"
#include "uSqliteService.h"

namespace taskverbs {

namespace {

using TParams = std::vector<std::string>;

void LogError(const std::exception& e) {
  TLog::log(std::string("error Class : ") + "TDbAccessHelper" + " errorMessage : " + e.what());
}

// Local time, not UTC. The text has 19 characters plus the NUL, which fits the buffer; with the
// year first, text order follows time order.
std::string DownloadDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

// A member of the package record as text; a missing member throws.
std::string RawText(const TJsonValue& obj, const char16_t* name) {
  // Tested apart from the read, since the empty default given to GetString would otherwise hide a
  // missing member.
  if (!obj.IsObject() || !obj.HasMember(name))
    throw std::runtime_error("package record lacks \"" + ToUtf8(name) + "\"");
  return ToUtf8(TJsonUtil::GetString(obj, name, u""));
}

void ParseRecord(const std::u16string& rawData, TJsonDocument& doc) {
  ParseJson(rawData, doc);
  // Valid JSON such as an array or a number is refused here, before any member is looked up.
  if (!doc.IsObject()) throw std::runtime_error("package record is not a JSON object");
}

// Whether `sql` (a count with one parameter) finds a row; errors are logged and count as
// "no".
bool Exists(const std::string& sql, const std::string& key) {
  try {
    // The count arrives as text and must be a number from end to end: "3" gives 3, while "3x"
    // stops after one character and throws, as does an empty text. All of these end in the handler
    // below.
    const std::string value = GSqliteDb().FirstParams(sql, {key});
    size_t used = 0;
    const long long n = std::stoll(value, &used);
    if (used != value.size()) throw std::invalid_argument("'" + value + "' is not a number");
    return n > 0;
  } catch (const std::exception& e) {
    LogError(e);
    // After an error the add methods therefore go on to their insert.
    return false;
  }
}

// The values bind to the question marks by position, so their order must follow the statement's
// text.
bool Exec(const std::string& sql, const TParams& params) {
  try {
    GSqliteDb().ExecParams(sql, params);
    return true;
  } catch (const std::exception& e) {
    LogError(e);
    return false;
  }
}

// Gives false both when the service refuses and when it throws; only the throw is logged here.
bool Connect(const std::u16string& dbPath) {
  try {
    return GSqliteDb().Connect(dbPath);
  } catch (const std::exception& e) {
    LogError(e);
    return false;
  }
}

}  // namespace

// BinPath is initialised before the body runs, so TLog already has its file when a method logs an
// error.
TDbAccessHelper::TDbAccessHelper() : BinPath(HostBinDir() + "log/SqlLog.log") {
  TLog::SetDefaultPath(BinPath);
}

bool TDbAccessHelper::AddBook(const std::u16string& id, const std::u16string& filepath,
                              const std::u16string& title, const std::u16string& thumbnail,
                              const std::u16string& rawData, const std::u16string& dbPath) {
  TJsonDocument doc;
  // Parsing comes before the lock and the connection, so a bad record throws with the database
  // untouched.
  ParseRecord(rawData, doc);
  const std::string publisher = RawText(doc, u"publisher"), grade = RawText(doc, u"grade"),
                    subject = RawText(doc, u"subject"), volumn = RawText(doc, u"volumn"),
                    license = RawText(doc, u"license"), userId = RawText(doc, u"userId"),
                    fileSize = RawText(doc, u"fileSize"), bookCode = RawText(doc, u"bookCode");
  const std::string date = DownloadDate();
  // The check and the write run on one connection: nobody may switch it in between.
  std::lock_guard<std::recursive_mutex> lock(GDbLock());
  if (!Connect(dbPath)) return false;
  // The book is recognised by bookCode, not by id: a new download of the same code updates its row
  // and replaces the id.
  const bool exists = Exists("select count(*) from Books where bookCode=?", bookCode);
  // isNew and showOrder are left out, so an existing row keeps its values. Thirteen values are
  // bound, with fileSize before date and bookCode last for the where clause.
  if (exists)
    return Exec(
        "update Books set title=?,file=?,thumbnail=?,publisher=?,grade=?,subject=?,volumn=?,"
        "id=?,license=?,userId=?,fileSize=?,downloadDate=? where bookCode=?",
        {ToUtf8(title), ToUtf8(filepath), ToUtf8(thumbnail), publisher, grade, subject, volumn,
         ToUtf8(id), license, userId, fileSize, date, bookCode});
  // A new row starts with isNew and showOrder at '1'. Those two are literals, so 15 columns take
  // 13 values, and here date comes before fileSize.
  return Exec(
      "insert into Books(id,title,file,thumbnail,publisher,grade,subject,volumn,bookCode,"
      "license,isNew,showOrder,userId,downloadDate,fileSize) "
      "values(?,?,?,?,?,?,?,?,?,?,'1','1',?,?,?)",
      {ToUtf8(id), ToUtf8(title), ToUtf8(filepath), ToUtf8(thumbnail), publisher, grade, subject,
       volumn, bookCode, license, userId, date, fileSize});
}

bool TDbAccessHelper::UpdateBook(const std::u16string& id, const std::u16string& bookCode,
                                 const std::u16string& dbPath) {
  std::lock_guard<std::recursive_mutex> lock(GDbLock());
  if (!Connect(dbPath)) return false;
  // An unknown bookCode changes no row and still gives true, since Exec reports only errors.
  return Exec("update Books set id=? where bookCode=?", {ToUtf8(id), ToUtf8(bookCode)});
}

bool TDbAccessHelper::SetBookMTBK(const std::u16string& id, const std::u16string& bookCode,
                                  const std::u16string& /*filepath*/,
                                  const std::u16string& dbPath) {
  std::lock_guard<std::recursive_mutex> lock(GDbLock());
  if (!Connect(dbPath)) return false;
  // Like UpdateBook, but the id goes into the license column and the row's own id stays.
  return Exec("update Books set license=? where bookCode=?", {ToUtf8(id), ToUtf8(bookCode)});
}

bool TDbAccessHelper::AddResource(const std::u16string& id, const std::u16string& filepath,
                                  const std::u16string& title, const std::u16string& thumbnail,
                                  const std::u16string& rawData, const std::u16string& dbPath) {
  TJsonDocument doc;
  ParseRecord(rawData, doc);
  const std::string description = RawText(doc, u"description");
  // Called only for its exception when the member is absent.
  RawText(doc, u"keywords");  // required, not stored
  const std::string unit = RawText(doc, u"unit"), course = RawText(doc, u"course"),
                    category = RawText(doc, u"category"), extension = RawText(doc, u"extension"),
                    fileSize = RawText(doc, u"fileSize");
  const std::string date = DownloadDate();
  std::lock_guard<std::recursive_mutex> lock(GDbLock());
  if (!Connect(dbPath)) return false;
  // Resources are recognised by id, unlike books.
  const bool exists = Exists("select count(*) from Resources where id=?", ToUtf8(id));
  // The columns a resource has no value for are reset to empty, so an updated row ends up like a
  // freshly inserted one.
  if (exists)
    return Exec(
        "update Resources set title=?,file=?,thumbnail=?,grade='',subject='',volumn='',unit=?,"
        "course=?,description=?,bookCode='',category=?,extension=?,fileSize=?,downloadDate=?,"
        "reserve1='',reserve2='' where id=?",
        {ToUtf8(title), ToUtf8(filepath), ToUtf8(thumbnail), unit, course, description, category,
         extension, fileSize, date, ToUtf8(id)});
  // The six empty literals must stay in line with their columns: 17 columns take 11 bound values.
  return Exec(
      "insert into Resources(id,title,file,thumbnail,grade,subject,volumn,unit,course,"
      "description,bookCode,category,extension,fileSize,downloadDate,reserve1,reserve2) "
      "values(?,?,?,?,'','','',?,?,?,'',?,?,?,?,'','')",
      {ToUtf8(id), ToUtf8(title), ToUtf8(filepath), ToUtf8(thumbnail), unit, course, description,
       category, extension, fileSize, date});
}

}  // namespace taskverbs
