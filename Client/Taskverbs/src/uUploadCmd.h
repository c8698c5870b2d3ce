#pragma once
// Uploads: through the upload tool "pushora.exe" ("taskverbs_upload", with its reports
// coming back as "taskverbs_uploadcallback"), and through the upload bus client Sendling
// ("taskverbs_uploadbydll"), whose results go to every peer of the hub as "upload".
#include <string>

#include "taskverbs/CmdInterface.h"
#include "uCommUtil.h"

namespace taskverbs {

// Argument {"uploadurl", "filepath", "id", "filename", "account", "bookcode", "unit",
// "token", "course", "restype", "ressource", "reservedata"[, "metadata"]}. Result: empty.
class TCmdUpload : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdUpload)
 public:
  explicit TCmdUpload(const std::u16string& CmdArgs)
      : TCmdBase("TCmdUpload", CmdArgs), FParam(CmdArgs) {}
  std::u16string Execute() override;

 private:
  std::u16string FUploadUrl, FFilePath, FFileID, FFileName, FUserName, FBookCode, FBookUnit, FToken,
      FBookCourse, FMetadata, FResType, FResSource, FReserveData, FParam;
};

// Any argument; event "uploadcallback" with it. Result: empty.
class TCmdUploadCallback : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdUploadCallback)
 public:
  explicit TCmdUploadCallback(const std::u16string& CmdArgs)
      : TCmdBase("TCmdUploadCallback", CmdArgs), args(CmdArgs) {}
  std::u16string Execute() override;

 private:
  std::u16string args;
};

// Argument "file|query parameters". Result: empty. Fewer than two items throw.
class TCmdUploadByDll : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdUploadByDll)
 public:
  explicit TCmdUploadByDll(const std::u16string& CmdArgs)
      : TCmdBase("TCmdUploadByDll", CmdArgs), args(CmdArgs) {}
  std::u16string Execute() override;

 private:
  std::u16string args;
  TStringList cmdParse;
};

// Sendling's callback: sends "uploaddllcall|<code>|<text>" as logic action "upload" to
// "all" through a short-lived hub connection.
extern "C" void OnSendlingResult(int code, const char* text);

// Set once Sendling was initialised (also when that failed; it is not retried).
bool UploadModuleReady();

}  // namespace taskverbs
