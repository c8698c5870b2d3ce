// Eventwell's configuration file ("eventwell.cfg"), its saved upload position and a record
// file, the three files it reads back that other processes (or a crash) may have left in
// any state. The input is cut at NUL bytes into the three texts.
#include <glog/logging.h>
#include <sys/stat.h>

#include "Config.h"
#include "FuzzSupport.h"
#include "LogAccess.h"
#include "UsageKeys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string records = [] {
    FLAGS_minloglevel = google::GLOG_FATAL;  // the readers log every refusal
    std::string dir = vantrel_fuzz::TempFolder() + "/records/";
    ::mkdir(dir.c_str(), 0700);
    return dir;
  }();
  vantrel_fuzz::Parts parts(data, size);
  eventwell::Config& config = eventwell::Config::Instance();
  config.Reset();
  config.path = vantrel_fuzz::WriteTempFile("eventwell.cfg", parts.Next());
  config.Load();
  config.Set(eventwell::kStorageBaseDir, records);
  config.Set(eventwell::kStorageNextPosition,
             vantrel_fuzz::WriteTempFile("position.json", parts.Next()));
  vantrel_fuzz::WriteTempFile("records/pz.1", parts.Next());
  vantrel_fuzz::WriteTempFile("records/pz.2", "");

  eventwell::FileLogAccess store;
  store.SetRecordFilePrefix("pz.");
  store.Read(4);
  store.ReadAll();
  return 0;
}
