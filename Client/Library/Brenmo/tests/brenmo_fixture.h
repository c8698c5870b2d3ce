#pragma once
// The built library loaded from a folder laid out as the suite's dll/ and unloaded again per
// case; calls run on worker threads, joined before the unload.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "files.h"

namespace fs = std::filesystem;

namespace brenmo_testing {

// A thread that runs the jobs given to it, so a test can keep one thread id across calls.
class Worker {
 public:
  Worker() : thread_([this] { Loop(); }) {}
  ~Worker() {
    Run(nullptr);
    thread_.join();
  }
  // Runs `job` on the worker and waits for it; null ends the worker.
  void Run(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = job ? std::move(job) : std::function<void()>([this] { stop_ = true; });
    pending_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return !pending_; });
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      cv_.wait(lock, [this] { return pending_; });
      job_();
      pending_ = false;
      cv_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::function<void()> job_;
  bool pending_ = false;
  bool stop_ = false;
  std::thread thread_;
};

template <class F>
void OnThread(F f) {
  std::thread(f).join();
}

class BrenmoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) /
            ("brenmo_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    dll_ = root_ / "dll";
    fs::create_directories(dll_);
    fs::copy_file(WAVOC_PATH, dll_ / "libwavoc.so");
  }
  void TearDown() override {
    Unload();
    fs::remove_all(root_);
  }

  void Config(const std::string& text) { vtest::WriteFile(dll_ / "Brenmo.cfg", text); }
  // A configuration that logs every level.
  void VerboseConfig(const std::string& extra_param = "", const std::string& extra_log = "") {
    Config("[log]\npath = ../log\nlevel = 255\n" + extra_log + "\n[param]\n" + extra_param);
  }

  void Load(bool seam) {
    fs::path lib = dll_ / "libBrenmo.so";
    if (!fs::exists(lib)) fs::copy_file(seam ? BRENMO_SEAM_PATH : BRENMO_PATH, lib);
    handle_ = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void Unload() {
    if (!handle_) return;
    dlclose(handle_);
    handle_ = nullptr;
    // Really gone, so its destructors ran.
    void* still = dlopen((dll_ / "libBrenmo.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr) << "the library stayed loaded";
    if (still) dlclose(still);
  }
  template <class F>
  F Fn(const char* name) {
    void* p = dlsym(handle_, name);
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<F>(p);
  }
  std::string MakeTmp(const char* ext, bool clean) {
    char out[4096] = {};
    EXPECT_EQ(Fn<int (*)(const char*, int, char*, int)>("BrenmoSeam_MakeTmp")(ext, clean, out,
                                                                              sizeof out),
              0);
    return out;
  }
  std::string Log() { return vtest::ReadFile(root_ / "log" / "Brenmo.log"); }

  fs::path root_, dll_;
  void* handle_ = nullptr;
};

}  // namespace brenmo_testing
