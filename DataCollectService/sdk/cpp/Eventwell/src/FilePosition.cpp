/*
 * Restores the upload position from its JSON file, puts the record files in reading order and
 * saves the position again. The constructor needs the configuration to be loaded, since the
 * position file's name and the record directory come from it. dir and filename may stay empty,
 * which stands for the configured directory and the oldest file; GetDir and GetFilename resolve
 * this when called. NextFile lists the directory afresh, so files that appeared or vanished in the
 * meantime are taken into account.
 */
#include <dirent.h>
#include <glog/logging.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>

#include "Config.h"
#include "LineFile.h"
#include "Position.h"
#include "UsageKeys.h"
#include "platform/file_write.h"
#include "platform/json_depth.h"

namespace eventwell {
namespace {

// Both spell the same directory; a position written by another configuration does not.
bool SameDirectory(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ec;
  // The directories themselves are compared, so links and spellings with "." match; an error, such
  // as a missing directory, counts as different.
  bool same = std::filesystem::equivalent(a, b, ec);
  return !ec && same;
}

// A record file name is one path component.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// A negative line count would spoil the sum in Advance: -5 plus 3 consumed lines gives -2 instead
// of 3.
long AtolClamped(const std::string& text) {
  int value = AtoiSaturated(text);
  return value < 0 ? 0 : value;
}

}  // namespace

std::string ConfiguredRecordDir() { return Config::Instance().Get(kStorageBaseDir); }

FilePosition::FilePosition() {
  file = Config::Instance().Get(kStorageNextPosition);
  LineFile in(file);
  if (!in.is_open()) return;
  std::string first_line;
  in.ReadLine(&first_line);

  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!platform::JsonNestingWithin(first_line) ||
      !reader->parse(first_line.data(), first_line.data() + first_line.size(), &root, &errors) ||
      !root.isObject()) {
    return;
  }
  auto text_of = [&root](const char* name) -> std::string {
    const Json::Value& member = root[name];
    if (member.isNull() || member.isArray() || member.isObject()) return std::string();
    return member.asString();
  };
  if (root["path"].isArray() || root["path"].isObject() || root["filename"].isArray() ||
      root["filename"].isObject() || root["lineno"].isArray() || root["lineno"].isObject()) {
    return;
  }
  dir = text_of("path");
  filename = text_of("filename");
  lineno = static_cast<int>(AtolClamped(text_of("lineno")));
  LOG(INFO) << dir << filename;

  struct stat st;
  bool usable = (dir.empty() || SameDirectory(dir, ConfiguredRecordDir())) &&
                IsPlainName(filename) && ::stat((dir + filename).c_str(), &st) == 0 &&
                S_ISREG(st.st_mode);
  if (!usable) ResetPosition();
}

void FilePosition::ResetPosition() {
  dir.clear();
  filename.clear();
  lineno = 0;
}

std::string FilePosition::GetDir() const { return dir.empty() ? ConfiguredRecordDir() : dir; }

std::vector<std::string> FilePosition::ListRecordFiles(bool* ok) const {
  std::vector<std::string> names;
  std::string directory = GetDir();
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) {
    LOG(ERROR) << "can not open log dir.";
    *ok = false;
    return names;
  }
  while (dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Sub-directories and links are no record files; one of them as the current file
    // would stop the upload for good.
    struct stat st;
    if (::lstat((directory + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back(std::move(name));
  }
  ::closedir(listing);
  // The time stamps in the names have a fixed width, so for one prefix byte order follows the
  // local start times. A name with "-0001" comes after the one without a suffix because it merely
  // extends it.
  std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned
  *ok = true;
  return names;
}

// The oldest name is not stored in filename, so the directory is listed again on each call until
// Advance sets one.
std::string FilePosition::GetFilename() const {
  if (!filename.empty()) return filename;
  bool ok = false;
  std::vector<std::string> names = ListRecordFiles(&ok);
  return names.empty() ? std::string() : names.front();
}

std::string FilePosition::NextFile(const std::string& current) const {
  bool ok = false;
  std::vector<std::string> names = ListRecordFiles(&ok);
  // The current file need not exist any more: with files "a" and "c", "b" leads to "c", and "c"
  // leads to "". A directory that cannot be listed also gives "".
  auto next = std::upper_bound(names.begin(), names.end(), current);
  return next == names.end() ? std::string() : *next;
}

void FilePosition::Save(const std::string& directory, const std::string& name,
                        int line_number) const {
  if (file.empty()) return;
  Json::Value root(Json::objectValue);
  root["path"] = directory;
  root["filename"] = name;
  root["lineno"] = std::to_string(line_number);
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  std::string text = Json::writeString(builder, root) + "\n";

  // Replaced whole, so readers and crashes meet the old position or the new; a failure keeps
  // the old one.
  platform::ReplaceOptions options;
  options.mode = 0664;
  platform::ReplaceFile(file, text, options);
}

}  // namespace eventwell
