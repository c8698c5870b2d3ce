#pragma once
// The record store: records are written as lines of the record files and read back in
// batches after the saved upload position.
#include <json/json.h>

#include <memory>
#include <string>

#include "Position.h"

namespace eventwell {

// Answers of Read besides a batch.
inline constexpr const char kNoRecord[] = "no record";

class LogAccess {
 public:
  virtual ~LogAccess() = default;
  virtual bool Clean() = 0;
  virtual bool IsDatabase() { return false; }
  virtual std::string Read(int max_records) = 0;
  virtual std::string ReadAll() = 0;
  virtual void Write(Json::Value record) = 0;
  virtual void Commit() = 0;
  // True when the position moved.
  virtual bool Advance() = 0;
};

class FileLogAccess : public LogAccess {
 public:
  FileLogAccess();

  bool Clean() override;
  // The next batch of at most `max_records` records: "[" rec ", " rec "]"; kNoRecord when
  // the current file has no further record; "" when there is nothing to read yet (the
  // current file is the newest) or the file cannot be read.
  std::string Read(int max_records) override;
  std::string ReadAll() override;
  // One record as one INFO line of any length: compact JSON, UTF-8 unescaped, ending in "\n".
  void Write(Json::Value record) override;
  void Commit() override;
  bool Advance() override;

  // Only files of this application ("<app>.") are ever deleted by Clean.
  void SetRecordFilePrefix(const std::string& prefix) { record_prefix_ = prefix; }

  std::unique_ptr<FilePosition> position;
  int count = 0;
  bool finished = false;

 private:
  std::string record_prefix_;
};

// Compact JSON text of a record followed by "\n"; thread-safe.
std::string RecordText(const Json::Value& record);

}  // namespace eventwell
