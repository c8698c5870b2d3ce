// The built library loaded from a folder laid out as the suite's dll/ and unloaded again
// per case; calls run on worker threads, joined before the unload.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <queue>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Brenmo.h"
#include "fakeprog_record.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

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
    unsetenv("BRENMO_TEST_FAIL_DELETE");
    fs::remove_all(root_);
  }

  void Config(const std::string& text) { WriteAll(dll_ / "Brenmo.cfg", text); }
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
  std::string Log() { return ReadAll(root_ / "log" / "Brenmo.log"); }

  fs::path root_, dll_;
  void* handle_ = nullptr;
};

// ---- configuration ------------------------------------------------------------------------

TEST_F(BrenmoTest, ConfigurationItems) {
  enum Kind { kInt, kBool, kStr };
  struct Case {
    const char* what;
    const char* file;
    int id;
    Kind kind;
    const char* expected;  // decimal for ints, "1"/"0" for booleans
  };
  const Case cases[] = {
      {"number with a unit", "[param]\nmp3_rate = 96 kbps\n", 6, kInt, "96"},
      {"no digits", "[param]\nmp3_rate = abc\n", 6, kInt, "64"},
      {"zero is taken as read", "[param]\nmp3_rate = 0\n", 6, kInt, "0"},
      {"outside 32 bits", "[param]\nmp3_rate = 99999999999\n", 6, kInt, "64"},
      {"negative bound", "[param]\nsil_lbound_val = -3\n", 4, kInt, "-3"},
      {"space hash comment", "[param]\nlame_mp3_to_wav_decode_str = --decode --quiet # my options\n",
       10, kStr, "--decode --quiet"},
      {"hash without blank stays", "[log]\npath = ../logs#old\n", 0, kStr, "../logs#old"},
      {"slash comment", "[log]\npath = ../logs // old\n", 0, kStr, "../logs"},
      {"tab marker first", "[param]\nlame_mp3_to_wav_decode_str = 1 # a\t# b\n", 10, kStr, "1 # a"},
      {"FALSE", "[param]\ndelete_temp_file = FALSE\n", 3, kBool, "0"},
      {"True", "[param]\ndelete_temp_file = True\n", 3, kBool, "1"},
      {"1 is not true", "[param]\ndelete_temp_file = 1\n", 3, kBool, "0"},
      {"empty value", "[param]\ndelete_temp_file =\n", 3, kBool, "0"},
      {"missing key", "[param]\nmp3_rate = 8\n", 3, kBool, "1"},
      {"blanks in brackets", "[ param ]\nmp3_rate = 32\n", 6, kInt, "64"},
      {"repeated key", "[param]\ndivied_part = 4\ndivied_part = 8\n", 7, kInt, "8"},
      {"empty value keeps default text", "[param]\nlame_mp3_to_wav_decode_str =\n", 10, kStr,
       " --decode "},
      {"comments only: load fails, defaults", "# mp3_rate = 8\n; x = 1\n", 6, kInt, "64"},
      {"commented key under a section is a key", "[param]\n#x = 1\nmp3_rate = 16\r\n", 6, kInt,
       "16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Config(c.file);
    Load(true);
    std::string got;
    OnThread([&] {
      if (c.kind == kInt) {
        got = std::to_string(Fn<int (*)(int)>("BrenmoSeam_IntItem")(c.id));
      } else if (c.kind == kBool) {
        got = std::to_string(Fn<int (*)(int)>("BrenmoSeam_BoolItem")(c.id));
      } else {
        char out[512] = {};
        Fn<int (*)(int, char*, int)>("BrenmoSeam_StrItem")(c.id, out, sizeof out);
        got = out;
      }
    });
    EXPECT_EQ(got, c.expected);
    Unload();
  }
}

TEST_F(BrenmoTest, WithoutConfigurationResultsComeAndNothingIsLogged) {
  testing::internal::CaptureStdout();
  Load(false);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("brenmo_knl::initknl | read config file error:" + (dll_ / "Brenmo.cfg").string()),
            std::string::npos)
      << out;
  auto get = Fn<int (*)(const char*, char*, int*)>("GetKnlParam");
  auto set = Fn<int (*)(const char*, const char*)>("SetKnlParam");
  OnThread([&] {
    char text[8] = "zz";
    int capacity = 3;
    EXPECT_EQ(get("mp3_rate", text, &capacity), 0);
    EXPECT_STREQ(text, "64");
    EXPECT_EQ(capacity, 2);
    capacity = 2;
    std::strcpy(text, "zz");
    EXPECT_EQ(get("mp3_rate", text, &capacity), BRENMO_INVALID_PARAM);
    EXPECT_STREQ(text, "zz");
    EXPECT_EQ(capacity, 2);
    EXPECT_EQ(set("divied_part", "0"), BRENMO_INVALID_PARAM);
    EXPECT_EQ(set("divied_part", "abc"), BRENMO_INVALID_PARAM);
    EXPECT_EQ(set("MP3_RATE", "128"), BRENMO_INVALID_PARAM);
    EXPECT_EQ(set("mp3_rate", "128kbps"), 0);
    capacity = 8;
    EXPECT_EQ(get("mp3_rate", text, &capacity), 0);
    EXPECT_STREQ(text, "128");
  });
  Unload();
  EXPECT_FALSE(fs::exists(root_ / "log"));
}

}  // namespace
