#pragma once
// The library object behind the C exports: initialisation, the usage event dispatcher and
// the record builders.
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "LogAccess.h"

namespace eventwell {

using UsageFieldMap = std::map<std::string, std::string>;

class UpLoader;

class UsageLogClient {
 public:
  UsageLogClient();
  ~UsageLogClient();  // stops and joins the uploader

  // Reads the configuration at `cfg_path` and sets everything up; does nothing once
  // initialised. A configuration that cannot be used is logged and leaves the object
  // uninitialised, so that writes do nothing.
  void initialize(const std::string& cfg_path);

  // Dispatches one usage event to its builder; unknown words log "function error".
  void writeLogWithMap(std::string type, UsageFieldMap fields);

  void writeLogin(std::string app, UsageFieldMap fields);
  void writeLogout(std::string app, UsageFieldMap fields);
  void writeEnter(std::string app, UsageFieldMap fields);
  void writeQuit(std::string app, UsageFieldMap fields);
  void writeTrigger(std::string app, UsageFieldMap fields);
  void writeShare(std::string app, UsageFieldMap fields);
  void writeSave(std::string app, UsageFieldMap fields);
  void writeDownload(std::string app, UsageFieldMap fields);
  void writeUpload(std::string app, UsageFieldMap fields);
  void writePreview(std::string app, UsageFieldMap fields);
  void writeComment(std::string app, UsageFieldMap fields);
  void writeRate(std::string app, UsageFieldMap fields);
  void writeOpen(std::string app, UsageFieldMap fields);
  void writeInstall(std::string app, UsageFieldMap fields);

  std::unique_ptr<UpLoader> uploader;
  std::shared_ptr<LogAccess> logAccess;  // none before initialisation and for "db"
  std::string app;
  bool initialized = false;

 private:
  using Members = std::initializer_list<std::pair<const char*, std::string>>;
  void WriteRecord(const char* action, Members fixed, UsageFieldMap fields);
  bool SetUp(const std::string& cfg_path);

  std::thread uploader_thread_;
};

// Splits "ekp.logcenter.server.url" into host, port and service path. False (logged)
// for a URL the client cannot serve: a scheme other than http, no host, or a bad port.
// (An empty setting never gets here: it means no upload.)
bool SplitServerUrl(const std::string& url, std::string* host, int* port, std::string* path);

// The HTTP request path for a service path: "/" + path (one final "/" dropped) +
// "/upload_log".
std::string UploadRequestPath(const std::string& service_path);

}  // namespace eventwell
