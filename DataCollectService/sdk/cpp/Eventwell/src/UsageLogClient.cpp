/*
 * Turns usage events into JSON records for a store and, when an address is configured, starts the
 * thread that uploads them. SetUp loads the configuration, points glog at the record files and
 * creates the store and the uploader; without a store, records are dropped at the last step. An
 * event goes from writeLogWithMap through the kActions table to its builder, which adds any fixed
 * members and hands over to WriteRecord. The builders are public too, but a direct call skips the
 * filling in of missing keys.
 */
#include "UsageLogClient.h"

#include <glog/logging.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "Config.h"
#include "RecordFileLogger.h"
#include "UpLoader.h"
#include "UsageKeys.h"
#include "UsageTimestamp.h"
#include "platform/text.h"

namespace eventwell {
namespace {

// Absolute against the working directory, "\" read as a separator.
std::string AbsolutePath(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // With an error code the call does not throw; on failure the path is used as given, apart from
  // its separators.
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  // Normalising works on the text alone: "/data/app/../rec" becomes "/data/rec" without a look at
  // the disk.
  return ec ? path : absolute.lexically_normal().string();
}

// An empty path becomes "/", the root folder, so the caller has to reject an empty setting first.
std::string WithFinalSeparator(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

void SetUpRecordLogging(const std::string& prefix, int time_interval) {
  static const char kProgramName[] = "";  // glog keeps the pointer
  // glog aborts the process when it is initialised twice, and the host may have done it already.
  if (!google::IsGoogleLoggingInitialized()) google::InitGoogleLogging(kProgramName);
  // glog counts this limit in megabytes.
  FLAGS_max_log_size = 1;
  FLAGS_time_interval = time_interval;
  // No buffering time: each line goes to the file when it is logged, not some seconds later.
  FLAGS_logbufsecs = 0;
  RecordFileLogger::Instance().SetPrefix(prefix);
  google::SetLogDestination(google::GLOG_INFO, prefix.c_str());
  // An empty destination switches off the separate file for this severity.
  google::SetLogDestination(google::GLOG_ERROR, "");
  google::SetLogDestination(google::GLOG_WARNING, "");
  // A "<name>.INFO" link in the record directory would sort among the record files.
  for (google::LogSeverity severity :
       {google::GLOG_INFO, google::GLOG_WARNING, google::GLOG_ERROR, google::GLOG_FATAL}) {
    google::SetLogSymlink(severity, "");
  }
}

}  // namespace

UsageLogClient::UsageLogClient() = default;

// Stop comes before join, or the join would wait for a loop that does not end. The join comes
// before the members are destroyed, because the thread runs on the object that uploader owns.
UsageLogClient::~UsageLogClient() {
  if (uploader) uploader->Stop();
  if (uploader_thread_.joinable()) uploader_thread_.join();
  // Records that waited for room are written now or counted as lost, never dropped unsaid.
  if (initialized) RecordFileLogger::Instance().FlushAtRelease();
}

// A failed set-up leaves the flag false, so a later call tries again from the beginning.
void UsageLogClient::initialize(const std::string& cfg_path) {
  if (initialized) return;
  initialized = SetUp(cfg_path);
}

// True means that events can be accepted, not that they will be uploaded: an empty or unusable
// address still gives true.
bool UsageLogClient::SetUp(const std::string& cfg_path) {
  Config& config = Config::Instance();
  // The configuration object is shared by the whole process, so values from an earlier set-up have
  // to go first.
  config.Reset();
  config.path = AbsolutePath(cfg_path);
  if (config.Load() == -1) {
    LOG(ERROR) << "read config file error";
    return false;
  }

  std::string configured_dir = config.Get(kStorageBaseDir);
  if (configured_dir.empty()) {
    LOG(ERROR) << "storage.basedir is empty";
    return false;
  }
  // The records must lie inside the directory whether or not the setting ends in a
  // separator.
  const std::string base_dir = WithFinalSeparator(AbsolutePath(configured_dir));
  // Stored back so that later readers of the shared configuration get the same absolute folder as
  // the logger.
  config.Set(kStorageBaseDir, base_dir);
  if (config.Has(kStorageNextPosition) && !config.Get(kStorageNextPosition).empty()) {
    config.Set(kStorageNextPosition, AbsolutePath(config.Get(kStorageNextPosition)));
  }
  struct stat st;
  if (::stat(base_dir.c_str(), &st) != 0) {
    // Creates the last folder only; when its parent is missing, this fails and so does the set-up.
    if (::mkdir(base_dir.c_str(), 0775) != 0) {
      // Saved at once, since the logging below may change errno.
      const int error = errno;
      LOG(ERROR) << "can not create " << base_dir << ": " << std::strerror(error);
      // A full disk is no reason to keep no records: they wait in memory, and the folder is
      // made with the first record file that finds room.
      if (error != ENOSPC && error != EDQUOT) return false;
    }
  } else if (!S_ISDIR(st.st_mode)) {
    LOG(ERROR) << base_dir << " is not a directory";
    return false;
  }

  std::string application = config.Get(kClientApp);
  // With the folder "/rec/" and the name "a/b", the files would land in "/rec/a/" and no longer
  // start with the prefix given to the store.
  if (application.find('/') != std::string::npos) {
    LOG(ERROR) << "ekp.logcenter.client.app must not hold '/'";
    return false;
  }
  app = application;

  // For the folder "/rec/" and the application "shop" the prefix is "/rec/shop."; the store gets
  // just "shop.", without the folder.
  SetUpRecordLogging(base_dir + app + ".", AtoiSaturated(config.Get(kUploadTimeInterval)));

  const std::string storage_type = config.Get(kStorageType);
  // Passed on to UpLoader. For "db" logAccess stays empty, so WriteRecord discards each record.
  int store_kind = 0;
  if (storage_type == "file") {
    auto store = std::make_shared<FileLogAccess>();
    store->SetRecordFilePrefix(app + ".");
    logAccess = store;
  } else if (storage_type == "db") {
    store_kind = 1;
  } else {
    LOG(ERROR) << "StorageType error";
    return false;
  }

  // No address is the setting for keeping the records here: no uploader, nothing said.
  const std::string server_url = config.Get(kServerUrl);
  if (server_url.empty()) return true;
  std::string host;
  std::string service_path;
  int port = 0;
  if (!SplitServerUrl(server_url, &host, &port, &service_path)) {
    // Records are still kept; they go out once a usable address is configured.
    return true;
  }
  uploader = std::make_unique<UpLoader>(store_kind, host, port, service_path, &config, app + ".");
  try {
    uploader_thread_ = std::thread(&UpLoader::Run, uploader.get());
  } catch (const std::system_error& e) {
    // Both objects are released, so that the failed set-up accepts no records and a later one
    // starts afresh.
    LOG(ERROR) << "can not start the uploader: " << e.what();
    uploader.reset();
    logAccess.reset();
    return false;
  }
  return true;
}

// "host:8080/a/b/" gives the host "host", the port 8080 and the path "a/b", without a leading
// slash. The outputs are written as parsing goes on, so they count only when the result is true.
bool SplitServerUrl(const std::string& url, std::string* host, int* port, std::string* path) {
  std::string text = url;
  if (!text.empty() && text.back() == '/') text.pop_back();
  size_t scheme_end = text.find("://");
  // An address without a scheme is taken as plain HTTP.
  if (scheme_end != std::string::npos) {
    std::string scheme = platform::ToLowerAscii(text.substr(0, scheme_end));
    if (scheme != "http") {
      // The client speaks plain HTTP; sending the records in the clear to port 80 of an
      // https address is not what the setting asks for.
      LOG(ERROR) << "upload url scheme not supported: " << scheme << "; nothing is uploaded";
      return false;
    }
    text.erase(0, scheme_end + 3);
  }
  size_t slash = text.find('/');
  std::string host_part = slash == std::string::npos ? text : text.substr(0, slash);
  *path = slash == std::string::npos ? std::string() : text.substr(slash + 1);
  // The path was cut off first, so a colon inside it is not mistaken for the start of a port.
  size_t colon = host_part.find(':');
  *host = colon == std::string::npos ? host_part : host_part.substr(0, colon);
  if (host->empty()) {
    LOG(ERROR) << "upload url names no host: " << url << "; nothing is uploaded";
    return false;
  }
  std::string port_text = colon == std::string::npos ? "80" : host_part.substr(colon + 1);
  *port = AtoiSaturated(port_text);
  // Checked while still an int: 70000 is refused here instead of being cut down to a different
  // 16-bit port.
  if (*port <= 0 || *port > 65535) {
    LOG(ERROR) << "upload url port out of range: " << port_text << "; nothing is uploaded";
    return false;
  }
  return true;
}

// "a/b" gives "/a/b/upload_log". An empty path first becomes "/", then loses that slash again and
// gives "/upload_log"; the insertion also ensures that back() has a character to read.
std::string UploadRequestPath(const std::string& service_path) {
  std::string path = service_path;
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (path.back() == '/') path.pop_back();
  return path + "/upload_log";
}

namespace {

using Builder = void (UsageLogClient::*)(std::string, UsageFieldMap);

// The initializer_list does not own its elements. It works here because the table lives for the
// whole run and keeps them alive with it.
struct ActionEntry {
  const char* word;
  std::initializer_list<const char*> keys;
  Builder builder;
};

// A new action needs a row here with its word, the keys its record must hold and its builder; a
// word without a row is rejected as unknown.
const ActionEntry kActions[] = {
    {kLogin, {}, &UsageLogClient::writeLogin},
    {kLogout, {}, &UsageLogClient::writeLogout},
    {kEnter, {kModule}, &UsageLogClient::writeEnter},
    {kQuit, {kModule}, &UsageLogClient::writeQuit},
    {kTrigger, {kModule}, &UsageLogClient::writeTrigger},
    {kShare, {kModule, kResourceId, kTarget}, &UsageLogClient::writeShare},
    {kSave, {kModule, kResourceId, kTarget}, &UsageLogClient::writeSave},
    {kDownload, {kModule, kResourceId}, &UsageLogClient::writeDownload},
    {kUpload, {kModule, kResourceId, kTarget}, &UsageLogClient::writeUpload},
    {kPreview, {kModule, kResourceId, kTarget}, &UsageLogClient::writePreview},
    {kComment, {kModule, kResourceId, kTarget}, &UsageLogClient::writeComment},
    {kRate, {kModule, kResourceId}, &UsageLogClient::writeRate},
    {kOpen, {kModule, kResourceId}, &UsageLogClient::writeOpen},
    {kInstall,
     {kModule, kResourceId, kClientVersion, kMac, kCpu, kOs, kRam, kDisk, kResolution, kClientId},
     &UsageLogClient::writeInstall},
};

}  // namespace

// Indexing the map adds a missing key with an empty value and leaves a present one alone. So
// "enter" without fields yields empty session_id, product, user_id and module, and extra fields
// from the host are kept.
void UsageLogClient::writeLogWithMap(std::string type, UsageFieldMap fields) {
  // Every key the dispatcher reads is in the record, empty when the host left it out.
  fields[kSessionId];
  fields[kProduct];
  fields[kUserId];
  for (const ActionEntry& entry : kActions) {
    // Compares the whole text and its case, so "Login" does not match "login".
    if (type != entry.word) continue;
    for (const char* key : entry.keys) fields[key];
    (this->*entry.builder)(app, std::move(fields));
    return;
  }
  LOG(ERROR) << "function error";
}

void UsageLogClient::WriteRecord(const char* action, Members fixed, UsageFieldMap fields) {
  Json::Value record(Json::objectValue);
  record[kAction] = action;
  for (const auto& member : fixed) record[member.first] = member.second;
  record[kTimestamp] = makeUsageTimestamp();
  for (const auto& field : fields) record[field.first] = field.second;
  // Without a store the finished record is silently dropped.
  if (logAccess) logAccess->Write(std::move(record));
}

// The application name is unused here, but the parameter stays: the builders share one signature
// so that the table can point to them.
void UsageLogClient::writeLogin(std::string, UsageFieldMap fields) {
  WriteRecord(kLogin, {{kResult, ""}, {kVersion, "1.0.0.1"}}, std::move(fields));
}
// For the application "shop" the param member is "shop,,xxxxxx", unless the host sends its own.
void UsageLogClient::writeLogout(std::string app_name, UsageFieldMap fields) {
  WriteRecord(kLogout, {{kResult, ""}, {kParam, app_name + ",," + "xxxxxx"}}, std::move(fields));
}
void UsageLogClient::writeEnter(std::string, UsageFieldMap fields) {
  WriteRecord(kEnter, {}, std::move(fields));
}
void UsageLogClient::writeQuit(std::string, UsageFieldMap fields) {
  WriteRecord(kQuit, {}, std::move(fields));
}
// The param member is present but empty unless the host fills it.
void UsageLogClient::writeTrigger(std::string, UsageFieldMap fields) {
  WriteRecord(kTrigger, {{kParam, ""}}, std::move(fields));
}
void UsageLogClient::writeShare(std::string, UsageFieldMap fields) {
  WriteRecord(kShare, {}, std::move(fields));
}
void UsageLogClient::writeSave(std::string, UsageFieldMap fields) {
  WriteRecord(kSave, {}, std::move(fields));
}
void UsageLogClient::writeDownload(std::string, UsageFieldMap fields) {
  WriteRecord(kDownload, {}, std::move(fields));
}
void UsageLogClient::writeUpload(std::string, UsageFieldMap fields) {
  WriteRecord(kUpload, {}, std::move(fields));
}
void UsageLogClient::writePreview(std::string, UsageFieldMap fields) {
  WriteRecord(kPreview, {}, std::move(fields));
}
void UsageLogClient::writeComment(std::string, UsageFieldMap fields) {
  WriteRecord(kComment, {}, std::move(fields));
}
void UsageLogClient::writeRate(std::string, UsageFieldMap fields) {
  WriteRecord(kRate, {}, std::move(fields));
}
void UsageLogClient::writeOpen(std::string, UsageFieldMap fields) {
  WriteRecord(kOpen, {}, std::move(fields));
}
// Collects nothing about the machine itself: values such as mac, cpu and ram are what the host
// passed in.
void UsageLogClient::writeInstall(std::string, UsageFieldMap fields) {
  WriteRecord(kInstall, {}, std::move(fields));
}

}  // namespace eventwell
