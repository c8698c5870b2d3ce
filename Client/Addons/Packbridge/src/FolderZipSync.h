#pragma once
// The zip work behind Packbridge's exports: a folder mirrored into an archive, and extraction.
#include <sys/types.h>
#include <zip.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "DeflateFileSource.h"

namespace packbridge {

// Result codes of the exports.
constexpr int32_t kDone = 0;
constexpr int32_t kNoFolder = 1001;
constexpr int32_t kNoArchiveFolder = 1002;
constexpr int32_t kArchiveNotOpened = 1003;
constexpr int32_t kNoArchive = 1004;
constexpr int32_t kOutputNotCreated = 1005;
constexpr int32_t kEntryNotRead = 1006;
constexpr int32_t kFailed = 1100;

// The host reads these lines on its standard output; each is flushed at once.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "\" and "/" both separate in the texts callers give; the file system wants "/".
std::string UnixPath(const std::string& path);

// A folder, after any trailing separators are dropped; the empty text is none.
bool FolderExists(const std::string& path);

// The text up to and including its last separator; empty when it has none.
std::string ParentFolder(const std::string& path);

// The lowercase hex MD5 of a file's bytes; empty (and "<path> can't be opened" printed) when
// it cannot be read.
std::string FileMd5(const std::string& path);

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
};

struct ScannedFile {
  std::string path;    // dir + "/" + name: what the entry is named after
  std::string source;  // the file to read: `path`, or for a link the file it names
};

// Appends every regular file below `dir`, depth first, each folder's names in byte order.
// A symbolic link counts as the file it names when that lies inside `dir` (printed and left
// out otherwise), and a linked folder is not entered (it may lead back up). Pipes, sockets and
// devices are left out, as is the file `skip` names (the archive itself). False when a folder
// cannot be listed.
bool ScanFolder(const std::string& dir, std::vector<ScannedFile>* list,
                const FileId* skip = nullptr);

// Whether libzip takes a name's bytes for UTF-8, and so flags the entry as UTF-8 when it
// writes it. Many GBK names look like UTF-8 ("一" is D2 BB); only libzip's own reading tells
// exactly which, so names are tried on an archive in memory.
class ZipNameGuess {
 public:
  ZipNameGuess();
  ~ZipNameGuess();
  ZipNameGuess(const ZipNameGuess&) = delete;
  ZipNameGuess& operator=(const ZipNameGuess&) = delete;
  bool TakenAsUtf8(const std::string& raw);

 private:
  zip_t* scratch_ = nullptr;
};

// The entry name of a file: its path below the folder (UTF-8, "/" between the parts) with "\"
// between the parts, in the ANSI code page (GBK) as archives have always held it. A GBK name
// that libzip would flag as UTF-8 is stored as real UTF-8 instead, so every reader, this one
// too, gets the name right. False when GBK cannot hold the name.
bool EntryNameOf(const std::string& relative_path, ZipNameGuess* guess, std::string* entry_name);

// One SyncZipFiles call: scan, compare, update.
class FolderZipSync {
 public:
  FolderZipSync(const std::string& folder, const std::string& archive_path);
  ~FolderZipSync();  // an archive still open is discarded
  FolderZipSync(const FolderZipSync&) = delete;
  FolderZipSync& operator=(const FolderZipSync&) = delete;

  int32_t Run();

 private:
  bool Scan();
  bool ReadEntries();
  void SortNames();
  void Compare();
  bool Unchanged(const std::string& name);
  void DeleteEntries();
  void AddEntries();

  std::string folder;
  std::string archivePath;
  std::vector<std::string> common;
  std::vector<std::string> toAdd;
  std::vector<std::string> toDelete;
  std::vector<std::string> files;    // entry names of the folder's files, in scan order
  std::vector<std::string> entries;  // raw entry names of the archive, in index order
  std::unordered_map<std::string, std::string> paths_;  // entry name -> file path
  DeflateStream deflate_;                               // outlives the archive's close
  zip_t* archive = nullptr;
  int32_t result = kDone;
};

// UnZipFiles' work; exceptions are the caller's to catch.
int32_t UnZipArchive(const std::string& archive_path, const std::string& folder);

}  // namespace packbridge
