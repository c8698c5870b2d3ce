#pragma once
// Database commands: statements and queries of the pages on the module's one connection.
// Every command holds GDbLock for all of its work.
#include <string>

#include "taskverbs/CmdInterface.h"

namespace taskverbs {

// "taskverbs_connectdb": argument the database file; "1" when it exists and is open.
class TCmdConnectDb : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdConnectDb)
 public:
  explicit TCmdConnectDb(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string FDbFile;
};

// The statement or query is the whole argument; the current connection is used.
class TCmdSqlAction : public TCmdBase {
 public:
  std::u16string Execute() override;

 protected:
  TCmdSqlAction(const char* AClassName, const std::u16string& CmdArgs);
  std::u16string FSqlStr;
};

// "taskverbs_execsql": "true", or "false" when the statement failed.
class TCmdExecSql : public TCmdSqlAction {
  TASKVERBS_CMD_CLASS(TCmdExecSql)
 public:
  explicit TCmdExecSql(const std::u16string& CmdArgs) : TCmdSqlAction("TCmdExecSql", CmdArgs) {}
  std::u16string Execute() override;
};

// "taskverbs_opensql": {"data":[...]}, empty without a connection or on error.
class TCmdOpenSql : public TCmdSqlAction {
  TASKVERBS_CMD_CLASS(TCmdOpenSql)
 public:
  explicit TCmdOpenSql(const std::u16string& CmdArgs) : TCmdSqlAction("TCmdOpenSql", CmdArgs) {}
  std::u16string Execute() override;
};

// "taskverbs_opensqlandgetfirst": the first value of the first row, or empty.
class TCmdOpenSqlAndGetFirst : public TCmdSqlAction {
  TASKVERBS_CMD_CLASS(TCmdOpenSqlAndGetFirst)
 public:
  explicit TCmdOpenSqlAndGetFirst(const std::u16string& CmdArgs)
      : TCmdSqlAction("TCmdOpenSqlAndGetFirst", CmdArgs) {}
  std::u16string Execute() override;
};

// The *WithCon commands: argument {"dbfile": path, "sqlstr": statement}; they switch the
// connection to an existing file first. A missing member throws from the constructor.
class TCmdWithConBase : public TCmdBase {
 public:
 protected:
  TCmdWithConBase(const char* AClassName, const std::u16string& CmdArgs);
  // Under GDbLock: whether FDbFile exists and the connection is on it.
  bool ConnectExisting();
  std::u16string FDbFile;
  std::u16string FSqlStr;
};

// "taskverbs_execsqlwithcon": "true", else "false".
class TCmdExecSqlWithCon : public TCmdWithConBase {
  TASKVERBS_CMD_CLASS(TCmdExecSqlWithCon)
 public:
  explicit TCmdExecSqlWithCon(const std::u16string& CmdArgs)
      : TCmdWithConBase("TCmdExecSqlWithCon", CmdArgs) {}
  std::u16string Execute() override;
};

// "taskverbs_opensqlwithcon": the JSON text, else empty.
class TCmdOpenSqlWithCon : public TCmdWithConBase {
  TASKVERBS_CMD_CLASS(TCmdOpenSqlWithCon)
 public:
  explicit TCmdOpenSqlWithCon(const std::u16string& CmdArgs)
      : TCmdWithConBase("TCmdOpenSqlWithCon", CmdArgs) {}
  std::u16string Execute() override;
};

// "taskverbs_getfirstwithcon": the first value, else empty.
class TCmdGetFirstWithCon : public TCmdWithConBase {
  TASKVERBS_CMD_CLASS(TCmdGetFirstWithCon)
 public:
  explicit TCmdGetFirstWithCon(const std::u16string& CmdArgs)
      : TCmdWithConBase("TCmdGetFirstWithCon", CmdArgs) {}
  std::u16string Execute() override;
};

}  // namespace taskverbs
