/*
 * Turns a page's JSON request into a running download and can end it again. TCmdDownload::Execute
 * reads the request, settles the file and thumbnail names, creates the folder, fetches the
 * pictures, registers the item and starts the tool, in that order. The text routines shape those
 * names, and IsSafeRelativePath decides which paths below the module's folder are accepted.
 * TCmdGlobalVariables is the shared state: it holds the items by id and the ids of started
 * processes, and TCmdCancelDownload needs both to end a tool.
 */
#include "uDownloadCmd.h"

#include <memory>
#include <stdexcept>

#include "platform/paths.h"
#include "platform/process.h"
#include "uCmdGlobalVariables.h"
#include "uCommUtil.h"
#include "uGlobalVars.h"
#include "uJsonUtil.h"
#include "uLogger.h"
#include "uNetUtil.h"

namespace taskverbs {

namespace {

// Only absence throws: a member that is present but empty passes, so Execute handles an empty
// title or save path itself.
std::u16string RequiredString(const TJsonValue& obj, const char16_t* name) {
  if (!obj.IsObject()) throw std::runtime_error("the argument is not a JSON object");
  if (!obj.HasMember(name)) throw std::runtime_error("member \"" + ToUtf8(name) + "\" not found");
  return TJsonUtil::GetString(obj, name, u"");
}

// An optional member; absent or unreadable gives the empty text.
std::u16string OptionalString(const TJsonValue& obj, const char16_t* name) {
  try {
    return TJsonUtil::GetString(obj, name, u"");
  } catch (const std::exception&) {
    return u"";
  }
}

// Strips every character up to U+0020 from both ends, so control characters go along with spaces.
// Text made only of blanks ends with b == e and gives the empty text.
std::u16string TrimBlanks(const std::u16string& s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] <= u' ') ++b;
  while (e > b && s[e - 1] <= u' ') --e;
  return s.substr(b, e - b);
}

void RequireSafe(const std::u16string& path, const char* what) {
  if (!IsSafeRelativePath(path))
    throw std::runtime_error(std::string(what) + " \"" + ToUtf8(path) +
                             "\" leaves the module's folder");
}

}  // namespace

std::u16string UrlWithoutQuery(const std::u16string& Url) {
  // A "?" in the first position does not count as the start of a query, so such a text comes back
  // whole.
  const size_t q = Url.find(u'?');
  return (q != std::u16string::npos && q >= 1) ? Url.substr(0, q) : Url;
}

std::u16string UrlFileName(const std::u16string& Url) {
  const std::u16string u = UrlWithoutQuery(Url);
  const size_t sep = u.find_last_of(u"\\/");
  return sep == std::u16string::npos ? u : u.substr(sep + 1);
}

// Takes what follows the last dot, without the dot: "a.tar.gz" gives "gz". Text without a dot
// comes back whole rather than empty.
std::u16string FileExtOf(const std::u16string& Text) {
  const size_t dot = Text.rfind(u'.');
  return dot == std::u16string::npos ? Text : Text.substr(dot + 1);
}

// Both separators are among the removed characters, so the result is a single path part:
// "a/b:c.mp3" becomes "abc.mp3". Dots stay, so ".." survives and callers still check the joined
// path.
std::u16string CleanFileName(const std::u16string& Name) {
  static const std::u16string kRemoved = u"\\/:*?\"<>|,";
  std::u16string out;
  for (char16_t c : Name)
    if (kRemoved.find(c) == std::u16string::npos) out += c;
  return out;
}

std::u16string TrimChar(const std::u16string& Text, char16_t C) {
  size_t b = 0, e = Text.size();
  while (b < e && Text[b] == C) ++b;
  while (e > b && Text[e - 1] == C) --e;
  return Text.substr(b, e - b);
}

bool IsSafeRelativePath(const std::u16string& Path) {
  if (Path.empty()) return false;
  if (Path[0] == u'/' || Path[0] == u'\\' || Path.find(u':') != std::u16string::npos) return false;
  size_t pos = 0;
  // "<=" lets the empty part after a trailing separator be looked at too; empty parts are
  // accepted. For "a\..\b" the parts are "a" and then "..", which ends the check with false. The
  // last part sets pos to size + 1 and so ends the loop.
  while (pos <= Path.size()) {
    size_t end = Path.find_first_of(u"\\/", pos);
    if (end == std::u16string::npos) end = Path.size();
    const std::u16string part = Path.substr(pos, end - pos);
    if (part == u"." || part == u"..") return false;
    pos = end + 1;
  }
  return true;
}

std::vector<std::string> TFileDownloader::FetchoraArgs(const std::u16string& FileID,
                                                       const std::u16string& SourceFileUrl,
                                                       const std::string& SavePath,
                                                       const std::u16string& SourcePage) {
  // -h carries a number nothing in the download road sets.
  return {"-h", "0",      "-i", ToUtf8(FileID),     "-u", ToUtf8(SourceFileUrl),
          "-d", SavePath, "-s", ToUtf8(SourcePage), "-w", HubUrl(),
          "-p", "eb"};
}

void TFileDownloader::Start() {
  const std::string tool = HostBinDir() + "tools/fetchora.exe";
  const std::string save = HostBinDir() + NativePath(SaveFileName);
  platform::StartOptions options;
  options.hidden = true;
  platform::ProcessHandle handle;
  std::string error;
  if (platform::CreateProcess(tool, FetchoraArgs(FileID, SourceFileUrl, save, SourcePage), options,
                              &handle, &error))
    TCmdGlobalVariables().AddStartedProcess(handle.pid);
  else
    LoggerError("TFileDownloader cannot start %s: %s", tool.c_str(), error.c_str());
}

std::u16string TCmdDownload::Execute() {
  TDoneGuard done(FIsInCmd);
  TJsonDocument doc;
  ParseJson(FRawData, doc);
  FFileUrl = RequiredString(doc, u"file");
  FFileID = RequiredString(doc, u"id");
  // Dots go first, then blanks, so that blanks the dots were hiding are removed as well: "..Intro
  // .." becomes "Intro " and then "Intro".
  FFileTitle = TrimBlanks(TrimChar(RequiredString(doc, u"title"), u'.'));
  FThumbnailUrl = RequiredString(doc, u"thumbnail");
  FFileSavePath = RequiredString(doc, u"savepath");
  FSourcePage = RequiredString(doc, u"sourcepage");
  FPhotoUrl = OptionalString(doc, u"photo");
  // The id steps in before the cleaning, so it loses forbidden characters just as a title does.
  if (FFileTitle.empty()) FFileTitle = FFileID;
  FFileTitle = CleanFileName(FFileTitle);
  FFileExt = OptionalString(doc, u"extension");
  const std::u16string dbpath = OptionalString(doc, u"dbpath");
  const std::u16string moreparam = OptionalString(doc, u"moreparam");

  // With "moreparam" both names are required and taken with the extension they carry. Without it
  // "filesavename" is a bare name that gets the URL's extension ("lesson" with ".../a.mp3" gives
  // "lesson.mp3"), and the thumbnail's name comes from its URL further down.
  if (!moreparam.empty()) {
    FFileSaveName = RequiredString(doc, u"filesavename");
    FThumbnailSaveName = RequiredString(doc, u"thumbnailsavename");
  } else {
    FFileSaveName = doc.HasMember(u"filesavename")
                        ? RequiredString(doc, u"filesavename") + u"." + FileExtOf(FFileUrl)
                        : u"";
    FThumbnailSaveName.clear();
  }

  // An empty save path is the module's folder itself.
  if (!FFileSavePath.empty()) RequireSafe(FFileSavePath, "save path");
  // An empty folder must not add the "/": a leading slash would make IsSafeRelativePath reject the
  // name.
  auto in_folder = [this](const std::u16string& name) {
    return FFileSavePath.empty() ? name : FFileSavePath + u"/" + name;
  };
  const std::string folder = HostBinDir() + NativePath(FFileSavePath);
  platform::CreateDirectories(folder);

  // Names are cleaned before the folder is put in front, since cleaning the joined path would
  // strip the folder's own slashes.
  if (!FFileSaveName.empty())
    FFileSaveName = in_folder(CleanFileName(FFileSaveName));
  else if (!FFileExt.empty())
    FFileSaveName = in_folder(FFileTitle + u"." + FFileExt);
  else
    FFileSaveName = in_folder(FFileTitle + u"." + FileExtOf(FFileUrl));
  // The extension has not been through CleanFileName when the name is built from the title, so the
  // whole path is checked: title "a" with extension "/../../b" has a ".." part and throws here,
  // before any fetch.
  RequireSafe(FFileSaveName, "file name");

  if (!FThumbnailSaveName.empty())
    FThumbnailSaveName = in_folder(CleanFileName(FThumbnailSaveName));
  else if (!FThumbnailUrl.empty())
    FThumbnailSaveName = in_folder(CleanFileName(UrlFileName(FThumbnailUrl)));
  // A thumbnail is optional, so an unacceptable name drops it instead of failing the download.
  if (!FThumbnailSaveName.empty() && !IsSafeRelativePath(FThumbnailSaveName))
    FThumbnailSaveName.clear();

  const std::u16string bin = FromUtf8(HostBinDir());
  if (!FThumbnailSaveName.empty() && !FThumbnailUrl.empty()) {
    thumbnailFullPath_pre = bin + FThumbnailSaveName;
    try {
      if (!HttpGetToFile(FThumbnailUrl, bin + in_folder(u"thumbnail.jpg")))
        FThumbnailSaveName.clear();
      // The path was stored before the first fetch, so this one still has its target when that
      // fetch failed and cleared the name. Either failure leaves the item without a thumbnail
      // name.
      if (!HttpGetToFile(FThumbnailUrl, thumbnailFullPath_pre)) FThumbnailSaveName.clear();
    } catch (const std::exception& e) {
      LoggerError("%s cmd execute Error, msg: %s", ClassName(), e.what());
      FThumbnailSaveName.clear();
    }
  }
  if (!FPhotoUrl.empty()) {
    try {
      HttpGetToFile(FPhotoUrl, bin + in_folder(u"photo.jpg"));
    } catch (const std::exception& e) {
      LoggerError("%s cmd execute Error, msg: %s", ClassName(), e.what());
    }
  }

  auto item = std::make_unique<TDownloadItem>();
  item->Id = FFileID;
  item->FileSaveName = FFileSaveName;
  item->Title = FFileTitle;
  item->ThumbnailSaveName = FThumbnailSaveName;
  item->DbPath = dbpath;
  item->RawData = FRawData;
  // Registered before the tool starts, so that its reports, which carry this id, can find the
  // item. The registry owns the item from here on.
  TCmdGlobalVariables().AddDownloadItem(FFileID, std::move(item));

  TFileDownloader downloader;
  downloader.SourceFileUrl = FFileUrl;
  downloader.FileID = FFileID;
  downloader.SourcePage = FSourcePage;
  downloader.SaveFileName = FFileSaveName;
  downloader.Start();
  return u"";
}

std::u16string TCmdCancelDownload::Execute() {
  TDoneGuard done(FIsInCmd);
  TCmdGlobalVariables registry;
  const auto item = registry.GetDownloadItem(FFileID);
  // An id that is not registered has nothing left to end, which counts as cancelled.
  if (!item) return u"true";
  if (item->DownloaderHandler.empty()) return u"false";
  size_t used = 0;
  const std::string text = ToUtf8(item->DownloaderHandler);
  const int pid = std::stoi(text, &used);
  // stoi stops at the first non-digit, so "123abc" would pass as 123; comparing the consumed
  // length (3) with the size (6) catches it.
  if (used != text.size()) throw std::invalid_argument("'" + text + "' is not a process id");
  // Only a tool this module started: the id came from a report anybody could send.
  if (pid <= 0 || !registry.IsStartedProcess(pid)) return u"false";
  if (platform::IsProcessAlive(pid) && !platform::TerminateProcess(pid)) return u"false";
  // Both entries go only once the process is gone; an earlier "false" keeps them, so the cancel
  // can be repeated. The system may reuse a process id, so a stale one must not stay recorded.
  registry.RemoveStartedProcess(pid);
  registry.RemoveDownloadItem(FFileID);
  return u"true";
}

}  // namespace taskverbs
