#pragma once
// Handwriting recognition and pinyin lookup over the wrapper library penlorehcr, loaded from
// the module's folder on first use.
#include <string>

#include "taskverbs/CmdInterface.h"

namespace taskverbs {

// "taskverbs_hcr": the argument is penlorehcr's recognition request. Result
// {"ret":<init code> } when the engine did not start, else
// {"ret":0, "data":"<recognised text, JSON-escaped>"}.
class TCmdHcr : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdHcr)
 public:
  explicit TCmdHcr(const std::u16string& CmdArgs)
      : TCmdBase("TCmdHcr", CmdArgs), jsonParam(CmdArgs) {}
  std::u16string Execute() override;

 private:
  std::u16string jsonParam;
};

// "taskverbs_py2hz": the argument is a pinyin syllable; the result has the form above with
// the characters it can stand for.
class TCmdPy2HZ : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdPy2HZ)
 public:
  explicit TCmdPy2HZ(const std::u16string& CmdArgs) : TCmdBase("TCmdPy2HZ", CmdArgs), py(CmdArgs) {}
  std::u16string Execute() override;

 private:
  std::u16string py;
};

// {"ret":Code } or {"ret":Code, "data":"Text"} with Text escaped as a JSON string, passed
// through the ANSI code page (characters it cannot hold become '?').
std::u16string HcrResultText(int Code, const std::u16string& Text);

}  // namespace taskverbs
