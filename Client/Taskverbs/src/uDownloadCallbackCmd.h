#pragma once
// Download progress and completion: "file_download" events for the page, the book database
// record on completion, and extraction of "mtbk" packages with "mtbkunzip_begin" and
// "mtbkunzip_end" events.
#include <string>

#include "taskverbs/CmdInterface.h"

namespace taskverbs {

// Extracts every entry of the zip file into TargetDir (folders kept, files overwritten),
// one package at a time. Entries whose names are absolute or climb out with ".." are
// skipped. Errors are logged and swallowed; false when anything went wrong.
bool ExtractPackage(const std::string& ZipPath, const std::string& TargetDir);

// Argument "x|id|progress|sourcepage|handler" from the download tool. Result: empty.
class TCmdDownloadCallback : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdDownloadCallback)
 public:
  explicit TCmdDownloadCallback(const std::u16string& CmdArgs)
      : TCmdBase("TCmdDownloadCallback", CmdArgs), FParam(CmdArgs) {}
  std::u16string Execute() override;
  const std::u16string& Param() const { return FParam; }

 private:
  std::u16string FParam;
  double FLastUpdateTime = 0;  // steady-clock seconds of the last event; 0 before
};

// Argument {"id", "progress", "sourcepage", "file", "thumbnail", "rawData"}: a completion
// ("progress" "2") whose record the page supplies. Result: empty.
class TCmdDownloadCallback2 : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdDownloadCallback2)
 public:
  explicit TCmdDownloadCallback2(const std::u16string& CmdArgs)
      : TCmdBase("TCmdDownloadCallback2", CmdArgs), FParam(CmdArgs) {}
  std::u16string Execute() override;

 private:
  std::u16string FParam;
};

// "taskverbs_checkunzip": the number of package extractions in progress.
class TCmdCheckUnzip : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdCheckUnzip)
 public:
  explicit TCmdCheckUnzip(const std::u16string& CmdArgs)
      : TCmdBase("TCmdCheckUnzip", CmdArgs), FParam(CmdArgs) {}
  std::u16string Execute() override;
  const std::u16string& Param() const { return FParam; }

 private:
  std::u16string FParam;
};

// Extracts one package on a thread of its own, announcing it with script events through
// the hook copied from the command. Start hands everything to the thread.
class TUnzipThread {
 public:
  std::string TebkFilePath;
  std::string TebkFileParentPath;
  std::u16string ID;
  TInvokeScriptEvent OnInvokeScriptEvent;
  void Start();
};

}  // namespace taskverbs
