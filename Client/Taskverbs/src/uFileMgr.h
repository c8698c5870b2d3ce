#pragma once
// File commands of the pages: read, write, append, copy, rename, delete, list and measure
// files, write the credential file shared with the front end, unpack zip files and save the
// page's screen captures.
#include <string>
#include <utility>
#include <vector>

#include "taskverbs/CmdInterface.h"

namespace taskverbs {

// "taskverbs_readfile": the file's lines joined with CR LF (one after the last), or empty.
class TCmdReadFile : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdReadFile)
 public:
  explicit TCmdReadFile(const std::u16string& CmdArgs);
  std::u16string Execute() override;
  using TCmdBase::Stop;
  void Stop() {}  // reading cannot be stopped

 private:
  std::u16string fileName;
};

// "taskverbs_savefile": "path|content", written as UTF-8; "true" when the file exists then.
class TCmdSaveFile : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdSaveFile)
 public:
  explicit TCmdSaveFile(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 protected:
  TCmdSaveFile(const char* AClassName, const std::u16string& CmdArgs);
  std::u16string fileName;
  std::u16string fileContent;
};

// "taskverbs_savefilevaldria": "path&codes", the content as a code list ("|"), so the
// content may hold any character.
class TCmdSaveFile_valdria : public TCmdSaveFile {
  TASKVERBS_CMD_CLASS(TCmdSaveFile_valdria)
 public:
  explicit TCmdSaveFile_valdria(const std::u16string& CmdArgs);
};

// "taskverbs_savefileappent": "path|line"; appends the line and CR LF to an existing file.
class TCmdSaveFileAppend : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdSaveFileAppend)
 public:
  explicit TCmdSaveFileAppend(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string fileName;
  std::u16string fileContent;
};

// "taskverbs_savebaseimage": a data URL; its picture goes to plugins/62/bin/temp/imagecap/
// and the page hears "snapview" with the file's path.
class TCmdSaveH5CapToBook : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdSaveH5CapToBook)
 public:
  explicit TCmdSaveH5CapToBook(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string fileContent;
};

// "taskverbs_fileexists": "true" for an existing file (not a folder).
class TCmdFileExists : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdFileExists)
 public:
  explicit TCmdFileExists(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string fileName;
};

// "taskverbs_deletefile": the path as a code list ("|").
class TCmdDeleteFile : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdDeleteFile)
 public:
  explicit TCmdDeleteFile(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string fileName;
};

// "taskverbs_filerename": "old|new"; never replaces an existing target.
class TCmdFileRename : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdFileRename)
 public:
  explicit TCmdFileRename(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string oldname;
  std::u16string newname;
};

// "taskverbs_batfilecopy": a code list of {"files":[{"oriname":..,"newname":..},..]}; each
// copy is tried up to three times. "false" when a copy failed in the end.
class TCmdBatFileCopy : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdBatFileCopy)
 public:
  explicit TCmdBatFileCopy(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::vector<std::pair<std::u16string, std::u16string>> files;  // source -> target, in order
};

// "taskverbs_filetimeget": "yyyy/mm/dd,hh:mm:ss|yyyy/mm/dd,hh:mm:ss" (creation, last write),
// local time; empty for a path that does not exist.
class TCmdFileTimeGet : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdFileTimeGet)
 public:
  explicit TCmdFileTimeGet(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string _filePath;
};

// "taskverbs_filewrite": "name|value" into the credential file "security.cr".
class TCmdFileWirte : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdFileWirte)
 public:
  explicit TCmdFileWirte(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string args;
};

// "taskverbs_getpicsize": "width|height" of a JPEG picture; another file throws.
class TCmdGetPicSize : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdGetPicSize)
 public:
  explicit TCmdGetPicSize(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string _picPath;
};

// "taskverbs_filesizeget": the size in bytes, "0" when there is no such file.
class TCmdFileSizeGet : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdFileSizeGet)
 public:
  explicit TCmdFileSizeGet(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string _filePath;
};

// "taskverbs_fileunzip": "zip|folder"; 0 when everything was extracted, else the zip
// error code.
class TCmdFileUnzip : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdFileUnzip)
 public:
  explicit TCmdFileUnzip(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string _filePath;
};

// "taskverbs_searchfolder": the subfolder names of a folder path that ends with a separator.
class TCmdFolderIter : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdFolderIter)
 public:
  explicit TCmdFolderIter(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string _filePath;
};

// "taskverbs_searchfile": "folder/|pattern"; names of the matching files and folders.
class TCmdFileIter : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdFileIter)
 public:
  explicit TCmdFileIter(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string _filePath;
  std::u16string _ext;
};

// The credential file shared with the front end: "<AppData>/vantrel/security.cr", the same
// folder the tray cleans at exit.
std::string CredentialFileFolder();
std::string CredentialFilePath();

// Zip extraction as the file and package commands use it: entries keep their folder names
// and replace existing files; an entry that would land outside `target` is refused, and so is
// a whole package whose entries share their data (ZIP_ER_INCONS). 0 on success, else a libzip
// error code (ZIP_ER_*).
int ExtractZipFile(const std::string& zip_path, const std::string& target);

// The names of `dir` (UTF-8, with its trailing separator) matching the Windows mask, without
// "." and "..", in the order Windows file systems list them (by name, letter case ignored).
std::vector<std::string> ListFolderNames(const std::string& dir, const std::u16string& mask);

}  // namespace taskverbs
