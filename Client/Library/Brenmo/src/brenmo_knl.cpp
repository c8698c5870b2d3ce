/*
 * Sets up and tears down the single kernel object that the audio operations share. Construction
 * finds the folders, loads the configuration and then the codec library, and finally reads the two
 * configurable values; destruction releases the codec and then deletes leftover temporary files.
 * In between, operations make temporary names, register them under their thread and have them
 * removed by a cleanup on that same thread. One mutex guards this registry and the two values.
 */
#include "brenmo_knl.h"

#include <sys/stat.h>

#include <cstdio>
#include <new>

#include "logger/logger.h"
#include "lw.h"
#include "lw_cfg.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

constexpr int kModNotFound = 126;   // ERROR_MOD_NOT_FOUND
constexpr int kProcNotFound = 127;  // ERROR_PROC_NOT_FOUND

}  // namespace

int wavoc_loader::load(const std::string& folder, const std::string& name) {
  if (library) return 0;
  library = platform::Library::Load(name, folder);
  if (!library) return kModNotFound;
  // Both functions are needed before an object is made, since unload could not destroy it without
  // the second.
  create = library->Function<CreateWavocFn>("CreateWavoc");
  destroy = library->Function<DestroyWavocFn>("DestroyWavoc");
  if (!create || !destroy) {
    unload();
    return kProcNotFound;
  }
  int result = create(&object);
  if (result == 0 && !object) result = lw::kFailed;
  if (result == 0) result = object->initialize();
  // Any failure resets the loader completely, so a later load starts afresh. If initialize fails,
  // uninitialize is still called on the object.
  if (result != 0) unload();
  return result;
}

// The library must go last, because the object's code and `destroy` live in it. Clearing the
// pointers makes a second call, such as the destructor's, do nothing.
void wavoc_loader::unload() {
  if (object) {
    object->uninitialize();
    if (destroy) destroy(object);
  }
  object = nullptr;
  create = nullptr;
  destroy = nullptr;
  library.reset();
}

brenmo_knl& brenmo_knl::instance() {
  // Made inside the library's load; its destruction runs at unload, after the naming lock's
  // and before the configuration's (which the kernel creates first).
  static brenmo_knl knl;
  return knl;
}

// The result of initknl is not kept. If it failed, the object exists all the same and wavoc()
// returns null, so users of the codec must test for that.
brenmo_knl::brenmo_knl() {
  initknl();
  log_trace("brenmo_knl::brenmo_knl | ()");
}

brenmo_knl::~brenmo_knl() {
  log_trace("brenmo_knl::~brenmo_knl | ()");
  finitknl();
}

int brenmo_knl::initknl() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    pending_.clear();
  }
  lib_dir_ = lw::full_path(lw::module_dir());
  if (!lib_dir_.empty() && lib_dir_.back() != '/') lib_dir_ += '/';
  temp_dir_ = lib_dir_ + "temp";
  struct stat st;
  if (stat(temp_dir_.c_str(), &st) != 0) mkdir(temp_dir_.c_str(), 0755);  // a failure shows later

  std::string cfg_path = lib_dir_ + "Brenmo.cfg";
  if (!special_cfg_item::instance().load(cfg_path)) {
    std::printf("brenmo_knl::initknl | read config file error:%s\n", cfg_path.c_str());
    std::fflush(stdout);
    return lw::kFailed;
  }
  log_trace("brenmo_knl::initknl | initialize kernel success!");

  wavoc_.reset(new (std::nothrow) wavoc_loader);
  int error = wavoc_ ? wavoc_->load(lib_dir_, "wavoc.dll") : -1;
  if (error != 0) {
    std::string path = lib_dir_ + "wavoc.dll";
    log_error("brenmo_knl::initknl | WvInitialize(%s) error:%d[0X%x]", path.c_str(), error,
              static_cast<unsigned>(error));
    return lw::kFailed;
  }
  // Called for their side effect: each stores its configured value now, so later calls need not
  // look it up.
  mp3_rate();
  divied_part();
  return 0;
}

int brenmo_knl::finitknl() {
  log_trace("brenmo_knl::finitknl | ()");
  release_wavoc();
  bool delete_temp_file = true;
  special_cfg_item::instance().get_bool_item(lw::kItemDeleteTempFile, delete_temp_file);
  if (delete_temp_file) {
    std::lock_guard<std::mutex> guard(lock_);
    if (lw::del_tmp_file(pending_) != 0)
      log_warning("brenmo_knl::finitknl | delete temp file error");
    for (const auto& [tid, names] : tmp_files_) {
      if (lw::del_tmp_file(names) != 0)
        log_warning("brenmo_knl::finitknl | delete temp file error");
    }
  }
  return 0;
}

void brenmo_knl::release_wavoc() { wavoc_.reset(); }

// Only builds a name; the file is neither created nor registered, so the caller passes the name to
// put_tmp_file.
std::string brenmo_knl::make_tmp_name(const std::string& folder, const std::string& ext) {
  std::string unique = lw::make_unique_name(lw::unique_name_lock::instance());
  if (folder.empty()) return temp_dir_ + "/temp_" + unique + ext;
  std::string dir = folder;
  lw::normalize_path(dir);
  return dir + (!dir.empty() && dir.back() == '/' ? "temp_" : "/temp_") + unique + ext;
}

int brenmo_knl::put_tmp_file(const std::string& tmp_file) {
  log_trace("brenmo_knl::put_tmp_file | (tmp_file:%s).", tmp_file.c_str());
  uint32_t tid = static_cast<uint32_t>(platform::GetCurrentThreadId());
  std::lock_guard<std::mutex> guard(lock_);
  // Keyed by thread, so that one thread's cleanup cannot delete files another is still using.
  tmp_files_[tid].push_back(tmp_file);
  return 0;
}

int brenmo_knl::clean_tmp_file() {
  log_trace("brenmo_knl::clean_tmp_file | ");
  bool delete_temp_file = true;
  special_cfg_item::instance().get_bool_item(lw::kItemDeleteTempFile, delete_temp_file);
  if (!delete_temp_file) return 0;
  uint32_t tid = static_cast<uint32_t>(platform::GetCurrentThreadId());
  std::lock_guard<std::mutex> guard(lock_);
  auto it = tmp_files_.find(tid);
  if (it == tmp_files_.end()) return 0;
  for (const std::string& name : it->second) {
    // A file may already be gone, for example deleted as a join's input.
    if (!platform::FileExists(name)) continue;
    if (!lw::delete_file(name)) {
      log_warning("brenmo_knl::clean_tmp_file | %s can't be delete.", name.c_str());
      pending_.push_back(name);
    }
  }
  it->second.clear();
  return 0;
}

// A stored value below 1 means not yet read, so setting 0 brings the configured value back. Takes
// lock_, which is not recursive, so it must not be called with the lock held.
int brenmo_knl::value(int* stored, int item, int def) {
  std::lock_guard<std::mutex> guard(lock_);
  if (*stored < 1) {
    int read = -1;
    special_cfg_item::instance().get_int_item(item, read);
    *stored = read > 0 ? read : def;
  }
  return *stored;
}

int brenmo_knl::mp3_rate() {
  log_trace("brenmo_knl::mp3_rate() | ");
  return value(&mp3_rate_, lw::kItemMp3Rate, 64);
}

void brenmo_knl::mp3_rate(int new_rate) {
  log_trace("brenmo_knl::mp3_rate(new_rate:%d) | ", new_rate);
  std::lock_guard<std::mutex> guard(lock_);
  mp3_rate_ = new_rate;
}

int brenmo_knl::divied_part() {
  log_trace("brenmo_knl::divied_part() | ");
  return value(&divied_part_, lw::kItemDiviedPart, 10);
}

void brenmo_knl::divied_part(int new_rate) {
  log_trace("brenmo_knl::divied_part(new_rate:%d) | ", new_rate);
  std::lock_guard<std::mutex> guard(lock_);
  divied_part_ = new_rate;
}
