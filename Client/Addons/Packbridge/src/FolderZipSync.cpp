// A zip archive kept in step with a folder tree: new files added, vanished ones deleted,
// changed ones replaced, each entry carrying the MD5 of its file as comment so that a file
// whose time changed but whose bytes did not is left alone.
#include "FolderZipSync.h"

#include <sys/stat.h>

#include <unordered_set>

namespace packbridge {
namespace {

// Opens (or, when missing, starts in memory) the archive. Only a regular file is opened: a
// pipe or device there would hang libzip or never end.
zip_t* OpenArchive(const std::string& archive_path) {
  std::string path = UnixPath(archive_path);
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return nullptr;
  int error = 0;
  return zip_open(path.c_str(), ZIP_CREATE, &error);
}

}  // namespace

FolderZipSync::FolderZipSync(const std::string& folder_text, const std::string& archive_path)
    : folder(folder_text), archivePath(archive_path) {}

FolderZipSync::~FolderZipSync() {
  // Whatever did not reach the final close is dropped: a half-made update is never written.
  if (archive) zip_discard(archive);
}

int32_t FolderZipSync::Run() {
  result = kDone;
  if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  bool scanned = true;
  if (FolderExists(folder + "\\")) {
    scanned = Scan();
  } else {
    result = kNoFolder;
  }
  if (FolderExists(ParentFolder(archivePath))) {
    if (!ReadEntries()) result = kArchiveNotOpened;
  } else {
    result = kNoArchiveFolder;
  }
  if (result != kDone) return result;
  // A partial scan would delete the unseen files' entries: nothing is changed.
  if (!scanned) return kFailed;

  SortNames();
  archive = OpenArchive(archivePath);
  if (!archive) return kArchiveNotOpened;
  try {
    Compare();
    DeleteEntries();
    AddEntries();
    int closed = zip_close(archive);
    if (closed != 0) return kFailed;  // the destructor drops the changes
    archive = nullptr;
  } catch (...) {
    result = kFailed;
  }
  return result;
}

bool FolderZipSync::Scan() {
  std::string root = UnixPath(folder);
  // The archive may lie inside the folder; it is never added to itself.
  FileId archive_id;
  const FileId* skip = nullptr;
  struct stat st;
  if (stat(UnixPath(archivePath).c_str(), &st) == 0) {
    archive_id = {st.st_dev, st.st_ino};
    skip = &archive_id;
  }
  std::vector<ScannedFile> found;
  if (!ScanFolder(root, &found, skip)) return false;
  ZipNameGuess guess;
  for (const ScannedFile& file : found) {
    std::string relative = file.path.substr(root.size() + 1);
    std::string name;
    // A "\" inside a Linux file name would read as a folder in the entry name.
    if (relative.find('\\') != std::string::npos || !EntryNameOf(relative, &guess, &name)) {
      Print("%s can't be named in the archive\n", file.path.c_str());
      continue;
    }
    paths_.emplace(name, file.source);
    files.push_back(name);
  }
  return true;
}

bool FolderZipSync::ReadEntries() {
  archive = OpenArchive(archivePath);
  if (!archive) return false;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (name) entries.push_back(name);
  }
  zip_discard(archive);  // only read
  archive = nullptr;
  return true;
}

void FolderZipSync::SortNames() {
  std::unordered_set<std::string> in_archive(entries.begin(), entries.end());
  for (const std::string& name : files) (in_archive.count(name) ? common : toAdd).push_back(name);
  for (const std::string& name : entries)
    if (!paths_.count(name)) toDelete.push_back(name);
}

void FolderZipSync::Compare() {
  for (const std::string& name : common) {
    if (Unchanged(name)) continue;
    toDelete.push_back(name);
    toAdd.push_back(name);
  }
}

bool FolderZipSync::Unchanged(const std::string& name) {
  zip_int64_t index = zip_name_locate(archive, name.c_str(), ZIP_FL_ENC_RAW);
  zip_stat_t entry;
  zip_stat_init(&entry);
  if (index < 0 || zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &entry) != 0)
    return true;  // nothing to compare with: left alone
  const std::string& path = paths_.at(name);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;  // gone since the scan
  if (!(entry.valid & ZIP_STAT_SIZE) || static_cast<zip_uint64_t>(st.st_size) != entry.size)
    return false;
  // Zip times have two-second steps: the stored time may be one second before the file's.
  if ((entry.valid & ZIP_STAT_MTIME) &&
      (st.st_mtime == entry.mtime || st.st_mtime == entry.mtime + 1))
    return true;
  std::string md5 = FileMd5(path);
  if (md5.empty()) return true;  // unreadable now: the entry it has is kept
  zip_uint32_t length = 0;
  const char* comment = zip_file_get_comment(archive, static_cast<zip_uint64_t>(index), &length, 0);
  return comment && std::string(comment, length) == md5;
}

void FolderZipSync::DeleteEntries() {
  for (const std::string& name : toDelete) {
    zip_int64_t index = zip_name_locate(archive, name.c_str(), ZIP_FL_ENC_RAW);
    if (index >= 0) Print("%d", zip_delete(archive, static_cast<zip_uint64_t>(index)));
  }
}

void FolderZipSync::AddEntries() {
  for (const std::string& name : toAdd) {
    const std::string& path = paths_.at(name);
    zip_source_t* source = DeflateFileSource(archive, path, &deflate_);
    if (!source) continue;
    zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(source);
      continue;
    }
    std::string md5 = FileMd5(path);
    zip_file_set_comment(archive, static_cast<zip_uint64_t>(index), md5.data(),
                         static_cast<zip_uint16_t>(md5.size()), 0);
  }
}

}  // namespace packbridge
