#pragma once
// Downloads: "taskverbs_download" prepares names and folders, fetches the thumbnail and the
// photo, registers the download and starts the download tool for the main file;
// "taskverbs_canceldownload" ends that tool.
#include <string>
#include <vector>

#include "taskverbs/CmdInterface.h"

namespace taskverbs {

// Text routines of the download commands.
std::u16string UrlWithoutQuery(const std::u16string& Url);
std::u16string UrlFileName(const std::u16string& Url);
std::u16string FileExtOf(const std::u16string& Text);
std::u16string CleanFileName(const std::u16string& Name);
std::u16string TrimChar(const std::u16string& Text, char16_t C);
// A path a page may name below the module's folder: relative, without "." or ".." parts
// and without a drive; "\" and "/" both separate.
bool IsSafeRelativePath(const std::u16string& Path);

// Starts the download tool "<host>/plugins/62/bin/tools/fetchora.exe" for one file and
// does not wait for it. Starting a process does not block, so it happens at once rather
// than on a thread that a host ending right afterwards could cut short.
class TFileDownloader {
 public:
  std::u16string SourceFileUrl;
  std::u16string SaveFileName;  // relative to <host>/plugins/62/bin/
  std::u16string FileID;
  std::u16string SourcePage;
  void Start();
  // The tool's arguments.
  static std::vector<std::string> FetchoraArgs(const std::u16string& FileID,
                                               const std::u16string& SourceFileUrl,
                                               const std::string& SavePath,
                                               const std::u16string& SourcePage);
};

// Argument: {"file", "id", "title", "thumbnail", "savepath", "sourcepage"[, "photo",
// "extension", "dbpath", "moreparam", "filesavename", "thumbnailsavename"]} plus the
// package record. Result: empty. A missing member, or a save path or name that would leave
// the module's folder, throws before anything starts.
class TCmdDownload : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdDownload)
 public:
  explicit TCmdDownload(const std::u16string& CmdArgs)
      : TCmdBase("TCmdDownload", CmdArgs), FRawData(CmdArgs) {}
  std::u16string Execute() override;

 private:
  std::u16string FFileUrl, FFileID, FFileTitle, FThumbnailUrl, FPhotoUrl, FSourcePage, FFileExt,
      FRawData, FFileSavePath, FFileSaveName, FThumbnailSaveName, thumbnailFullPath_pre;
};

// Argument: the download id. "true" when it is not registered or its tool was ended;
// "false" when its tool is unknown or not one this module started, or could not be ended.
class TCmdCancelDownload : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdCancelDownload)
 public:
  explicit TCmdCancelDownload(const std::u16string& CmdArgs)
      : TCmdBase("TCmdCancelDownload", CmdArgs), FFileID(CmdArgs) {}
  std::u16string Execute() override;

 private:
  std::u16string FFileID;
};

}  // namespace taskverbs
