#pragma once
// Usage monitoring through the usage-log library Eventwell (unit uMonitorPlat).
#include "taskverbs/CmdInterface.h"

namespace taskverbs {

// "taskverbs_monitorstart": the path of the usage-log configuration ("eventwell.cfg").
class TCmdMonitorStart : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdMonitorStart)
 public:
  explicit TCmdMonitorStart(const std::u16string& CmdArgs)
      : TCmdBase("TCmdMonitorStart", CmdArgs), FParam(CmdArgs) {}
  std::u16string Execute() override;

 private:
  std::u16string FParam;
};

// "taskverbs_monitorsend": "action|module|session id|user id|product", one usage record.
// Fewer than five items throw and nothing is logged.
class TCMdMonitorSend : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCMdMonitorSend)
 public:
  explicit TCMdMonitorSend(const std::u16string& CmdArgs)
      : TCmdBase("TCMdMonitorSend", CmdArgs), FParam(CmdArgs) {}
  std::u16string Execute() override;

 private:
  std::u16string FParam;
};

// "taskverbs_monitorstop": releases the library's state.
class TCMdMonitorStop : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCMdMonitorStop)
 public:
  explicit TCMdMonitorStop(const std::u16string& CmdArgs)
      : TCmdBase("TCMdMonitorStop", CmdArgs), FParam(CmdArgs) {}
  std::u16string Execute() override;

 private:
  std::u16string FParam;
};

}  // namespace taskverbs
