/*
 * Runs the pages' database commands against the one connection that GSqliteDb() gives, with each
 * Execute holding GDbLock while it works. Exceptions raised inside the try blocks are logged and
 * become the command's failure text. The plain commands use whatever file the connection is on,
 * while the WithCon commands parse JSON in their constructor and move the connection first. They
 * do not move it back, so a later plain command works on that file.
 */
#include "uDBMgr.h"

#include <exception>
#include <mutex>

#include "platform/paths.h"
#include "uCommUtil.h"
#include "uJsonUtil.h"
#include "uLogger.h"
#include "uSqliteService.h"

namespace taskverbs {

namespace {

void LogCmdError(const char* cls, const char* msg) {
  LoggerError("%s cmd execute Error, msg: %s", cls, msg);
}

// The type checks come first because RapidJSON's FindMember and GetString require an object and a
// string.
std::u16string RequiredString(const TJsonValue& obj, const char16_t* name) {
  if (!obj.IsObject()) throw std::runtime_error("the argument is not a JSON object");
  auto it = obj.FindMember(name);
  if (it == obj.MemberEnd()) throw std::runtime_error("member \"" + ToUtf8(name) + "\" not found");
  if (!it->value.IsString())
    throw std::runtime_error("member \"" + ToUtf8(name) + "\" is not a string");
  // The explicit length keeps text that holds a NUL character whole.
  return std::u16string(it->value.GetString(), it->value.GetStringLength());
}

bool DbFileExists(const std::u16string& path) { return platform::FileExists(ToUtf8(path)); }

}  // namespace

// ---- TCmdConnectDb ----

TCmdConnectDb::TCmdConnectDb(const std::u16string& CmdArgs)
    : TCmdBase("TCmdConnectDb", CmdArgs), FDbFile(CmdArgs) {}

std::u16string TCmdConnectDb::Execute() {
  TDoneGuard done(FIsInCmd);
  // Failure is the starting value: a missing file answers "0" without a log line, an exception
  // answers "0" with one.
  std::u16string result = u"0";
  try {
    std::lock_guard<std::recursive_mutex> lock(GDbLock());
    if (DbFileExists(FDbFile) && GSqliteDb().Connect(FDbFile)) result = u"1";
  } catch (const std::exception& e) {
    LogCmdError(ClassName(), e.what());
  }
  return result;
}

// ---- TCmdSqlAction and the commands on the current connection ----

TCmdSqlAction::TCmdSqlAction(const char* AClassName, const std::u16string& CmdArgs)
    : TCmdBase(AClassName, CmdArgs), FSqlStr(CmdArgs) {}

std::u16string TCmdSqlAction::Execute() {
  FIsInCmd = false;
  return u"";
}

std::u16string TCmdExecSql::Execute() {
  TCmdSqlAction::Execute();
  TDoneGuard done(FIsInCmd);
  try {
    // The lock lives inside the try block, so unwinding releases it before the handler writes to
    // the log.
    std::lock_guard<std::recursive_mutex> lock(GDbLock());
    // Only an exception counts as failure; the number of rows touched plays no part in the answer.
    GSqliteDb().ExecSql(FSqlStr);
    return u"true";
  } catch (const std::exception& e) {
    LogCmdError(ClassName(), e.what());
    return u"false";
  }
}

std::u16string TCmdOpenSql::Execute() {
  TCmdSqlAction::Execute();
  TDoneGuard done(FIsInCmd);
  std::u16string result;
  try {
    std::lock_guard<std::recursive_mutex> lock(GDbLock());
    result = GSqliteDb().OpenSql(FSqlStr);
  } catch (const std::exception& e) {
    // The result is still empty here, so the page cannot tell an error from an empty answer; the
    // log can.
    LogCmdError(ClassName(), e.what());
  }
  return result;
}

std::u16string TCmdOpenSqlAndGetFirst::Execute() {
  TCmdSqlAction::Execute();
  TDoneGuard done(FIsInCmd);
  std::u16string result;
  try {
    std::lock_guard<std::recursive_mutex> lock(GDbLock());
    result = FromUtf8(GSqliteDb().OpenSqlAndGetFirst(FSqlStr));
  } catch (const std::exception& e) {
    LogCmdError(ClassName(), e.what());
  }
  return result;
}

// ---- the *WithCon commands ----

TCmdWithConBase::TCmdWithConBase(const char* AClassName, const std::u16string& CmdArgs)
    : TCmdBase(AClassName, CmdArgs) {
  TJsonDocument doc;
  ParseJson(CmdArgs, doc);
  // Read before "sqlstr", so when both are missing the error names "dbfile".
  FDbFile = RequiredString(doc, u"dbfile");
  FSqlStr = RequiredString(doc, u"sqlstr");
}

bool TCmdWithConBase::ConnectExisting() {
  // For a missing file Connect is not called, so the connection stays where it was.
  return DbFileExists(FDbFile) && GSqliteDb().Connect(FDbFile);
}

std::u16string TCmdExecSqlWithCon::Execute() {
  TDoneGuard done(FIsInCmd);
  std::u16string result = u"false";
  try {
    std::lock_guard<std::recursive_mutex> lock(GDbLock());
    // The statement must not run when this fails, or it would hit the previously connected file.
    if (ConnectExisting()) {
      GSqliteDb().ExecSql(FSqlStr);
      result = u"true";
    }
  } catch (const std::exception& e) {
    LogCmdError(ClassName(), e.what());
  }
  return result;
}

std::u16string TCmdOpenSqlWithCon::Execute() {
  TDoneGuard done(FIsInCmd);
  std::u16string result;
  try {
    std::lock_guard<std::recursive_mutex> lock(GDbLock());
    if (ConnectExisting()) result = GSqliteDb().OpenSql(FSqlStr);
  } catch (const std::exception& e) {
    LogCmdError(ClassName(), e.what());
  }
  return result;
}

std::u16string TCmdGetFirstWithCon::Execute() {
  TDoneGuard done(FIsInCmd);
  std::u16string result;
  try {
    std::lock_guard<std::recursive_mutex> lock(GDbLock());
    // This query's value comes back as UTF-8 and is converted, whereas OpenSql's result is
    // returned as it comes.
    if (ConnectExisting()) result = FromUtf8(GSqliteDb().OpenSqlAndGetFirst(FSqlStr));
  } catch (const std::exception& e) {
    LogCmdError(ClassName(), e.what());
  }
  return result;
}

}  // namespace taskverbs
