/*
 * Turns the reports of a running download into database records, page events and package
 * extractions. TCmdDownloadCallback takes a "|" separated report and looks up the matching
 * download in TCmdGlobalVariables, while TCmdDownloadCallback2 gets its data as JSON and acts only
 * on a completed download. Packages from two source pages go to TUnzipThread, which extracts on a
 * worker thread and registers itself meanwhile, so that TCmdCheckUnzip can report how many are
 * running. One mutex lets the extractions run one after another.
 */
#include "uDownloadCallbackCmd.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/paths.h"
#include "uCmdGlobalVariables.h"
#include "uCommUtil.h"
#include "uDbAccessHelper.h"
#include "uDownloadCmd.h"
#include "uFileMgr.h"
#include "uGlobalVars.h"
#include "uJsonUtil.h"
#include "uLogger.h"
#include "uScriptEvent.h"
#include "uWorkerThreads.h"

namespace taskverbs {

namespace {

std::mutex& GUnzipLock() {
  // Statics made after load go before the unload joins the extractions.
  static std::mutex* lock = KeptUntilUnload(new std::mutex);
  return *lock;
}

std::u16string DoubleBackslashes(const std::u16string& s) {
  return ReplaceAllText(s, u"\\", u"\\\\");
}

bool EndsWith(const std::u16string& s, const std::u16string& tail) {
  // The size test comes first so that the subtraction can't wrap around. The comparison is exact,
  // so "A.MTBK" does not end with "mtbk".
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::u16string ProgressText(double progress) {
  char buf[64];
  // This format drops trailing zeros: 0.5 gives "0.5" and the completion mark 2.0 gives "2", the
  // text TCmdDownloadCallback2 compares with.
  std::snprintf(buf, sizeof buf, "%.15g", progress);
  return FromUtf8(buf);
}

double SteadySeconds() {
  // Only differences between two readings mean anything; setting the system clock does not disturb
  // them.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// "<folder two levels up>/" of a package path: cut before its last "/", then after the "/"
// before that.
std::string PackageTarget(const std::string& package) {
  // "/h/bin/res/K1/K1.mtbk" is cut to "/h/bin/res/K1" and then to "/h/bin/res/". With fewer than
  // two slashes the result is empty.
  std::string dir =
      package.substr(0, package.rfind('/') == std::string::npos ? 0 : package.rfind('/'));
  const size_t up = dir.rfind('/');
  return up == std::string::npos ? std::string() : dir.substr(0, up + 1);
}

std::u16string RequiredString(const TJsonValue& obj, const char16_t* name) {
  if (!obj.IsObject()) throw std::runtime_error("not a JSON object");
  if (!obj.HasMember(name)) throw std::runtime_error("member \"" + ToUtf8(name) + "\" not found");
  return TJsonUtil::GetString(obj, name, u"");
}

}  // namespace

bool ExtractPackage(const std::string& ZipPath, const std::string& TargetDir) {
  // Held for the whole extraction, so a caller waits here while another package is being unpacked,
  // whether by a worker or by a direct call.
  std::lock_guard<std::mutex> lock(GUnzipLock());
  const int code = ExtractZipFile(ZipPath, TargetDir);
  if (code != 0) LoggerError("ExtractPackage %s: failed (%d)", ZipPath.c_str(), code);
  return code == 0;
}

void TUnzipThread::Start() {
  // The worker gets copies and never touches this object, which callers keep as a local that may
  // be gone before the extraction ends.
  std::string package = TebkFilePath, target = TebkFileParentPath;
  std::u16string id = ID;
  TInvokeScriptEvent hook = OnInvokeScriptEvent;
  StartWorkerThread("TUnzipThread", [package, target, id, hook] {
    const size_t slash = package.rfind('/');
    // A dot counts only inside the file name: "/r/K1.mtbk" gives "K1", but in "/a.b/pkg" the dot
    // stands before the name and the event carries an empty text.
    const size_t dot = package.rfind('.');
    const size_t from = slash == std::string::npos ? 0 : slash + 1;
    const std::u16string name = (dot != std::string::npos && dot >= from)
                                    ? FromUtf8(package.substr(from, dot - from))
                                    : u"";
    RaiseScriptEvent(hook, EncodeScriptEvent(u"mtbkunzip_begin", name));
    TCmdGlobalVariables registry;
    registry.AddUnzipItem(id, id);
    // The result is not passed on: the end event follows a failed extraction too and tells only
    // that the work is over.
    ExtractPackage(package, target);
    registry.RemoveUnzipItem(id);
    RaiseScriptEvent(hook, EncodeScriptEvent(u"mtbkunzip_end", name));
  });
}

std::u16string TCmdDownloadCallback::Execute() {
  TDoneGuard done(FIsInCmd);
  const TStringList items = SplitText(FParam, u"|");
  // Exactly five items are expected, and any other count is ignored. The first item is not used.
  if (items.size() != 5) return u"";
  const std::u16string& id = items[1];
  const std::u16string& progress_text = items[2];
  const std::u16string& source_page = items[3];

  const std::string number = ToUtf8(progress_text);
  size_t used = 0;
  double progress = std::stod(number, &used);  // not a number: thrown to the host
  // stod stops at the first character it can't use: "12abc" gives 12 with `used` 2 of 5, which is
  // rejected here.
  if (used != number.size()) throw std::invalid_argument("'" + number + "' is not a number");
  progress /= 100;

  TCmdGlobalVariables registry;
  registry.SetDownloaderHandler(id, items[4]);
  const std::optional<TDownloadItem> item = registry.GetDownloadItem(id);
  if (!item) return u"";

  // Compared as text, so only "100" completes a download; "100.0" is ordinary progress of 1.
  const bool completed = progress_text == u"100";
  // Reports that bring no advance are dropped, except completion and "-1". A NaN fails the
  // comparison and is dropped as well.
  if (!(progress > item->PreviousProgress || completed)) {
    if (progress_text != u"-1") return u"";
  }

  TJsonDocument data;
  data.SetObject();
  auto& alloc = data.GetAllocator();
  auto add_text = [&](const char16_t* name, const std::u16string& value) {
    data.AddMember(TJsonValue(name, alloc),
                   TJsonValue(value.c_str(), static_cast<rapidjson::SizeType>(value.size()), alloc),
                   alloc);
  };
  std::optional<TUnzipThread> unzip;

  if (completed) {
    progress = 2.0;  // the completion mark
    const std::u16string file = DoubleBackslashes(item->FileSaveName);
    const std::u16string thumb = DoubleBackslashes(item->ThumbnailSaveName);
    const std::u16string dbpath = DoubleBackslashes(item->DbPath);
    TJsonDocument raw_obj(&alloc);
    // Parsed before the first database call, so malformed raw data throws while the records are
    // still unchanged.
    ParseJson(item->RawData, raw_obj);
    TDbAccessHelper helper;
    const std::string bin = HostBinDir();
    if (EndsWith(file, u"mtbk")) {
      const std::string package = bin + NativePath(file);
      const std::string target = PackageTarget(package);
      // For these two pages the package is recorded and its extraction left to a worker; for
      // others it is unpacked right here, before the page hears of the completion, and no record
      // is written.
      if (source_page == u"booklibres" || source_page == u"resupdate") {
        helper.SetBookMTBK(id, RequiredString(raw_obj, u"bookCode"), file, dbpath);
        unzip.emplace();
        unzip->TebkFilePath = package;
        unzip->TebkFileParentPath = target;
        unzip->ID = id;
        unzip->OnInvokeScriptEvent = FInvokeScriptEvent;
      } else {
        ExtractPackage(package, target);
      }
    } else if (EndsWith(file, u".book2")) {
      // The tool may report before the file is in place.
      if (!platform::FileExists(bin + NativePath(file)))
        std::this_thread::sleep_for(std::chrono::seconds(5));
      if (source_page == u"bookupdate")
        helper.UpdateBook(id, RequiredString(raw_obj, u"bookCode"), dbpath);
      else
        helper.AddBook(id, file, item->Title, thumb, item->RawData, dbpath);
    } else {
      helper.AddResource(id, file, item->Title, thumb, item->RawData, dbpath);
    }
    add_text(u"file", file);
    add_text(u"thumbnail", thumb);
    data.AddMember(u"rawData", TJsonValue(raw_obj, alloc), alloc);
    registry.RemoveDownloadItem(id);
  }
  registry.SetCurrentProgress(id, progress);
  add_text(u"id", id);
  add_text(u"sourcepage", source_page);
  add_text(u"progress", ProgressText(progress));

  const double now = SteadySeconds();
  // Events within a millisecond of the last one are held back, though the registry already has
  // their progress. The completion mark 2.0 is not below 1, so it gets through.
  const bool too_soon = FLastUpdateTime > 0 && now - FLastUpdateTime <= 0.001 && progress < 1;
  if (!std::isnan(progress) && !too_soon) {
    InvokeScript(kScriptEventFunction, EncodeScriptEvent(u"file_download", data));
    FLastUpdateTime = now;
  }
  // The extraction starts once the page has the completion, so its events follow it.
  if (unzip) unzip->Start();
  return u"";
}

std::u16string TCmdDownloadCallback2::Execute() {
  TDoneGuard done(FIsInCmd);
  TJsonDocument doc;
  ParseJson(FParam, doc);
  const std::u16string id = RequiredString(doc, u"id");
  const std::u16string progress = RequiredString(doc, u"progress");
  const std::u16string source_page = RequiredString(doc, u"sourcepage");
  const std::u16string file = RequiredString(doc, u"file");
  const std::u16string thumbnail = RequiredString(doc, u"thumbnail");
  if (!doc.HasMember(u"rawData") || !doc[u"rawData"].IsObject())
    throw std::runtime_error("member \"rawData\" is not an object");
  const TJsonValue& raw = doc[u"rawData"];
  const std::u16string book_code = RequiredString(raw, u"bookCode");
  const std::u16string dbpath = RequiredString(raw, u"dbpath");
  const std::u16string title = RequiredString(raw, u"title");
  const std::u16string raw_text = WriteEventJson(raw);
  // Comes after all members were read, so an incomplete report throws even when its progress would
  // be ignored.
  if (progress != u"2") return u"";
  // The path comes from the argument and is appended to the host's folder, so it is checked before
  // the database or the disk is touched.
  if (!IsSafeRelativePath(file))
    throw std::runtime_error("file \"" + ToUtf8(file) + "\" leaves the module's folder");

  TDbAccessHelper helper;
  if (EndsWith(file, u"mtbk")) {
    // A package from another source page changes nothing here.
    if (source_page == u"booklibres" || source_page == u"resupdate") {
      helper.SetBookMTBK(id, book_code, file, dbpath);
      TUnzipThread unzip;
      unzip.TebkFilePath = HostBinDir() + NativePath(file);
      unzip.TebkFileParentPath = PackageTarget(unzip.TebkFilePath);
      unzip.ID = id;
      unzip.OnInvokeScriptEvent = FInvokeScriptEvent;
      unzip.Start();
    }
  } else if (EndsWith(file, u".book2")) {
    if (source_page == u"bookupdate")
      helper.UpdateBook(id, book_code, dbpath);
    else
      helper.AddBook(id, file, title, thumbnail, raw_text, dbpath);
  } else {
    helper.AddResource(id, file, title, thumbnail, raw_text, dbpath);
  }
  return u"";
}

std::u16string TCmdCheckUnzip::Execute() {
  TDoneGuard done(FIsInCmd);
  // The items were added through other TCmdGlobalVariables objects, so this count relies on their
  // state being shared.
  return FromUtf8(std::to_string(TCmdGlobalVariables().CountUnzipItem()));
}

}  // namespace taskverbs
