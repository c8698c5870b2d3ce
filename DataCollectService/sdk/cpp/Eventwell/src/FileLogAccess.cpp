/*
 * Stores usage records as log lines and hands them back as JSON array batches for upload. Read
 * collects records after the position and notes in count and finished how far it came, without
 * moving the position. Advance then moves it in memory, and Commit deletes old files and saves it.
 * A caller therefore calls Advance once a batch has been dealt with; without it, Read starts from
 * the same line again. Write goes through RecordFileLogger, and the two sides meet in the record
 * directory.
 */
#include <glog/logging.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "Config.h"
#include "LineFile.h"
#include "LogAccess.h"
#include "RecordFileLogger.h"
#include "UsageKeys.h"
#include "platform/json_depth.h"

namespace eventwell {
namespace {

Json::CharReader& RecordReader() {
  thread_local std::unique_ptr<Json::CharReader> reader = [] {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }();
  return *reader;
}

bool ParsesAsJson(const std::string& text) {
  Json::Value value;
  std::string errors;
  // Record files are written by other processes too; JsonCpp recurses per nesting level.
  return platform::JsonNestingWithin(text) &&
         RecordReader().parse(text.data(), text.data() + text.size(), &value, &errors);
}

// The record of a record line: the text from the "{" of the first "] {" on.
bool RecordOfLine(const std::string& line, std::string* record) {
  // The log prefix ends in "] " and a record starts with "{", so the first match is the border
  // between them even when the JSON contains "] {" later. For 'a.cpp:12] {"n":1}' the record is
  // '{"n":1}'.
  size_t marker = line.find("] {");
  if (marker == std::string::npos) return false;
  *record = line.substr(marker + 2);
  return true;
}

// Compares device and inode, so links and different spellings of one directory match. A path that
// cannot be examined counts as different, and Clean then deletes nothing.
bool SameDirectory(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

std::string RecordText(const Json::Value& record) {
  thread_local std::unique_ptr<Json::StreamWriter> writer = [] {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
  }();
  std::ostringstream out;
  writer->write(record, &out);
  out << '\n';
  return out.str();
}

FileLogAccess::FileLogAccess() : position(std::make_unique<FilePosition>()) {}

void FileLogAccess::Write(Json::Value record) {
  std::string text = RecordText(record);
  // A quiet host's records would wait in the newest file, which is never read; starting
  // a new file once the current one is old enough lets the uploader take them.
  RecordFileLogger::Instance().RollIfOlderThan(time(nullptr), RecordFileAgeLimitSeconds());
  RecordFileLogger::Instance().WriteRecordLine(__FILE__, __LINE__, text);
}

std::string FileLogAccess::Read(int max_records) {
  const std::string dir = position->GetDir();
  const std::string name = position->GetFilename();
  long long skip = static_cast<long long>(position->lineno) + 1;
  if (name.empty()) {
    LOG(INFO) << "path"
              << "no file to read";
    return std::string();
  }
  LineFile in(dir + name);
  if (!in.is_open()) {
    LOG(INFO) << "Can not open " << name;
    return std::string();
  }
  // A file with no successor may still be written to, so it is left alone until a newer one
  // exists.
  if (position->NextFile(name).empty()) {
    LOG(INFO) << "no next file";
    return std::string();
  }

  std::string batch = "[";
  count = 0;
  int wanted = max_records;
  std::string line;
  std::string record;
  while (in.ReadLine(&line)) {
    // The test comes after the read, so a batch filled by the file's last line still reaches the
    // end of file and can mark the file finished.
    if (wanted < 1) break;
    // With lineno 2, skip starts at 3 and drops to 2 and 1 for the consumed lines; the third line
    // brings it to 0 and is taken.
    if (--skip > 0) continue;
    // Counts lines, not records: headers and plain log messages must move the position too.
    ++count;
    if (!RecordOfLine(line, &record)) continue;
    if (ParsesAsJson(record)) {
      batch += record;
      batch += ", ";
      --wanted;
    }
  }
  bool end_of_file = in.AtEnd();
  std::string result;
  if (batch.size() < 3) {
    result = kNoRecord;
  } else {
    batch.resize(batch.size() - 2);
    batch += "]";
    result = std::move(batch);
  }
  finished = end_of_file && !position->NextFile(name).empty();
  return result;
}

std::string FileLogAccess::ReadAll() {
  const std::string dir = position->GetDir();
  const std::string name = position->GetFilename();
  if (name.empty()) return std::string();
  LineFile in(dir + name);
  if (!in.is_open()) {
    LOG(WARNING) << "Can not open " << name;
    return std::string();
  }
  std::string batch = "[";
  std::string line;
  std::string record;
  while (in.ReadLine(&line)) {
    // Unlike in Read, a line without the marker is tried whole. The saved line number is ignored
    // as well, and the current file is read even when it is the newest.
    if (!RecordOfLine(line, &record)) record = line;
    if (ParsesAsJson(record)) {
      batch += record;
      batch += ", ";
    }
  }
  if (batch.size() < 3) return kNoRecord;
  batch.resize(batch.size() - 2);
  return batch + "]";
}

bool FileLogAccess::Advance() {
  if (finished) {
    std::string current = position->GetFilename();
    std::string next = position->NextFile(current);
    if (next.empty()) return false;
    position->filename = next;
    position->lineno = 0;
    finished = false;
    return true;
  }
  if (count <= 0) return false;
  position->lineno += count;
  count = 0;
  return true;
}

void FileLogAccess::Commit() {
  Clean();
  position->Save(position->GetDir(), position->GetFilename(), position->lineno);
}

bool FileLogAccess::Clean() {
  bool ok = false;
  std::vector<std::string> names = position->ListRecordFiles(&ok);
  if (!ok) return false;
  // Deleting is confined to this application's record files in the configured record
  // directory, whatever a setting or the position file names.
  const std::string dir = position->GetDir();
  if (record_prefix_.empty() || !SameDirectory(dir, ConfiguredRecordDir())) return true;
  const std::string current = position->GetFilename();
  std::vector<std::string> passed;
  for (const std::string& name : names) {
    if (name < current) passed.push_back(name);
  }
  if (passed.size() < 5) return true;
  // The names are sorted, so passed runs from oldest to newest and its last four entries stay.
  // With seven passed files, indexes 0 to 2 are candidates for deletion.
  for (size_t i = 0; i + 4 < passed.size(); ++i) {
    const std::string& name = passed[i];
    if (name.compare(0, record_prefix_.size(), record_prefix_) != 0) continue;
    std::string path = dir + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
  }
  return true;
}

}  // namespace eventwell
