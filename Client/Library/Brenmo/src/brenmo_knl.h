#pragma once
// The kernel behind every export: one per loaded library, made at load and destroyed at
// unload. It holds the library and temporary folders, the per-thread temporary files, the
// two kernel values and the codec library.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/library.h"
#include "wavoc.h"

// The codec library "wavoc.dll" and its object; all empty until loaded.
struct wavoc_loader {
  std::unique_ptr<platform::Library> library;
  Wavoc* object = nullptr;
  CreateWavocFn create = nullptr;
  DestroyWavocFn destroy = nullptr;

  ~wavoc_loader() { unload(); }
  // 0 (also when already loaded), a Windows error code, or the object's own failure.
  int load(const std::string& folder, const std::string& name);
  void unload();
};

class brenmo_knl {
 public:
  static brenmo_knl& instance();
  ~brenmo_knl();
  brenmo_knl(const brenmo_knl&) = delete;
  brenmo_knl& operator=(const brenmo_knl&) = delete;

  int initknl();
  int finitknl();

  const std::string& lib_dir() const { return lib_dir_; }  // ends with '/'
  std::string temp_dir() const { return temp_dir_; }
  // A new temporary name in `folder` (empty: the kernel's temporary folder).
  std::string make_tmp_name(const std::string& folder, const std::string& ext);
  // Registers a file for deletion after the calling thread's current export; 0.
  int put_tmp_file(const std::string& tmp_file);
  // Deletes the calling thread's registered files; those that resist wait for unload. 0.
  int clean_tmp_file();

  int mp3_rate();
  void mp3_rate(int new_rate);
  int divied_part();
  void divied_part(int new_rate);

  Wavoc* wavoc() const { return wavoc_ ? wavoc_->object : nullptr; }
  void release_wavoc();

 private:
  brenmo_knl();
  int value(int* stored, int item, int def);

  std::string lib_dir_;
  std::string temp_dir_;
  std::mutex lock_;  // the registry and the kernel values
  std::map<uint32_t, std::vector<std::string>> tmp_files_;
  std::vector<std::string> pending_;
  int mp3_rate_ = 0;
  int divied_part_ = 0;
  std::unique_ptr<wavoc_loader> wavoc_;
};
