/*
 * Starts uploads by two routes and passes their results on. TCmdUpload copies a JSON argument into
 * a TFileUploader and starts it, and TCmdUploadCallback raises an event with its own argument.
 * TCmdUploadByDll starts the bus client on first use and gives it a file with query text;
 * OnSendlingResult reports outcomes over a hub connection of its own. The ready flag and its mutex
 * are the only state the commands share here.
 */
#include "uUploadCmd.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "PZmcCli/PZmcCli.h"
#include "Sendling.h"
#include "platform/paths.h"
#include "uCmdGlobalVariables.h"
#include "uFileUploader.h"
#include "uJsonUtil.h"
#include "uLogger.h"

namespace taskverbs {

namespace {

// Atomic so that UploadModuleReady can read it without g_init_mu; the mutex makes the test, the
// initialisation and the set one step.
std::atomic<bool> g_upload_module_ready{false};
std::mutex g_init_mu;

// A missing member throws with its name, so an incomplete argument ends the command before an
// upload starts.
std::u16string RequiredString(const TJsonValue& obj, const char16_t* name) {
  if (!obj.IsObject()) throw std::runtime_error("the argument is not a JSON object");
  if (!obj.HasMember(name)) throw std::runtime_error("member \"" + ToUtf8(name) + "\" not found");
  return TJsonUtil::GetString(obj, name, u"");
}

void Ignore(const char*) {}

}  // namespace

bool UploadModuleReady() { return g_upload_module_ready; }

std::u16string TCmdUpload::Execute() {
  TDoneGuard done(FIsInCmd);
  TJsonDocument doc;
  ParseJson(FParam, doc);
  FUploadUrl = RequiredString(doc, u"uploadurl");
  FFilePath = RequiredString(doc, u"filepath");
  FFileID = RequiredString(doc, u"id");
  FFileName = RequiredString(doc, u"filename");
  FUserName = RequiredString(doc, u"account");
  FBookCode = RequiredString(doc, u"bookcode");
  FBookUnit = RequiredString(doc, u"unit");
  FToken = RequiredString(doc, u"token");
  FBookCourse = RequiredString(doc, u"course");
  FResType = RequiredString(doc, u"restype");
  FResSource = RequiredString(doc, u"ressource");
  FReserveData = RequiredString(doc, u"reservedata");
  try {
    // The one optional member: any failure to read it counts as empty metadata.
    FMetadata = TJsonUtil::GetString(doc, u"metadata", u"");
  } catch (const std::exception&) {
    FMetadata.clear();
  }
  // A missing file ends quietly with the same empty result as a started upload, so the caller
  // cannot tell the two apart.
  if (!platform::FileExists(NativePath(FFilePath))) return u"";

  // The values travel as separate arguments, so quotes inside them need no escaping.
  TFileUploader uploader;
  uploader.UploadUrl = FUploadUrl;
  uploader.FilePath = FFilePath;
  uploader.FileID = FFileID;
  uploader.FileName = FFileName;
  uploader.UserName = FUserName;
  uploader.BookCode = FBookCode;
  uploader.BookUnit = FBookUnit;
  uploader.Token = FToken;
  uploader.BookCourse = FBookCourse;
  uploader.Metadata = FMetadata;
  uploader.ResType = FResType;
  uploader.ResSource = FResSource;
  uploader.ReserveData = FReserveData;
  uploader.Start();
  return u"";
}

std::u16string TCmdUploadCallback::Execute() {
  TDoneGuard done(FIsInCmd);
  RaiseScriptEvent(u"uploadcallback", args);
  return u"";
}

std::u16string TCmdUploadByDll::Execute() {
  TDoneGuard done(FIsInCmd);
  cmdParse = SplitText(args, u"|");
  {
    // Concurrent first calls wait here, so initialisation runs once. It comes before the item
    // count check, so even a malformed argument triggers it.
    std::lock_guard<std::mutex> lock(g_init_mu);
    if (!g_upload_module_ready) {
      if (KelmUmInitialize(0, &OnSendlingResult) != 0)
        LoggerError("%s: the upload bus client did not start", ClassName());
      g_upload_module_ready = true;
    }
  }
  if (cmdParse.size() < 2) throw std::runtime_error("taskverbs_uploadbydll needs \"file|params\"");
  // For "a.txt|path=/x" the file is "a.txt" and the query ends in "&format=json&path=/x". Items
  // after the second are ignored.
  cmdParse[1] = u"method=pan.file.add&version=1.0&format=json&" + cmdParse[1];
  // Paths and texts are UTF-8 on this system, as the bus and the service take them.
  KelmUmUpload(NativePath(cmdParse[0]).c_str(), ToUtf8(cmdParse[1]).c_str());
  return u"";
}

extern "C" void OnSendlingResult(int code, const char* text) {
  // A null text becomes an empty last part: code 0 gives "uploaddllcall|0|".
  const std::string data = "uploaddllcall|" + std::to_string(code) + "|" + (text ? text : "");
  PZmcHandle client = PZmcClientCreate(&Ignore, &Ignore);
  if (!client) return;
  if (PZmcClientOpen(client, HubUrl().c_str()) == PZMC_OK)
    PZmcClientSend(client, "upload", "all", data.c_str());
  PZmcClientClose(client);
  PZmcClientDestroy(client);
}

}  // namespace taskverbs
