// Times the library's join, cut, resample and mix on 10-minute files, in process, beside SoX
// doing the same as a process; best of 5 each, and the ratio Brenmo / SoX.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Brenmo.h"

namespace fs = std::filesystem;
extern char** environ;

namespace {

// Appends the low `bytes` bytes of v, least significant first, as RIFF fields need: Le(s, 16000,
// 4) adds 80 3E 00 00.
void Le(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// `seconds` of a tone with a little noise, PCM 16-bit.
void WriteWav(const fs::path& path, uint32_t rate, uint32_t channels, int seconds, double freq) {
  const uint64_t frames = uint64_t(rate) * seconds;
  // Two bytes a sample: 600 s at 44.1 kHz stereo is 26,460,000 frames and 105,840,000 bytes, well
  // inside the 32-bit size fields.
  const uint32_t data = static_cast<uint32_t>(frames * channels * 2);
  std::string head = "RIFF";
  // The RIFF size leaves out the first 8 bytes of the file, so it is 36 header bytes plus the
  // data.
  Le(head, 36 + data, 4);
  head += "WAVEfmt ";
  Le(head, 16, 4);
  Le(head, 1, 2);
  Le(head, channels, 2);
  Le(head, rate, 4);
  Le(head, rate * channels * 2, 4);
  Le(head, channels * 2, 2);
  Le(head, 16, 2);
  head += "data";
  Le(head, data, 4);
  std::ofstream out(path, std::ios::binary);
  out << head;
  // The fixed seed gives the same noise in each file and each run, so timings from different runs
  // are for identical input.
  std::minstd_rand noise(7);
  std::vector<int16_t> block;
  for (uint64_t i = 0; i < frames; ++i) {
    // The noise term lies between -200 and 200, so the peak is about 9200 and the cast to int16_t
    // can't overflow.
    int16_t v = static_cast<int16_t>(9000 * std::sin(2 * M_PI * freq * double(i) / rate) +
                                     int(noise() % 401) - 200);
    for (uint32_t c = 0; c < channels; ++c) block.push_back(v);
    if (block.size() >= 65536) {
      out.write(reinterpret_cast<const char*>(block.data()), block.size() * 2);
      block.clear();
    }
  }
  // Writes what is left below the flush threshold of 65536 samples; without it the file would be
  // shorter than its header states.
  out.write(reinterpret_cast<const char*>(block.data()), block.size() * 2);
}

// Takes the minimum, since other load on the machine can only add time. The first failed run ends
// the series with -1, which no real duration can be.
double BestOf5(const std::function<bool()>& run) {
  double best = 1e30;
  for (int i = 0; i < 5; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!run()) return -1;
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// Runs `argv` with its output discarded; true for exit status 0.
bool RunProcess(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // posix_spawn needs argv to end with a null pointer.
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // args[0] is used as a path, without a search through PATH.
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  // Waiting here puts the child's whole life, start-up included, into the time BestOf5 measures,
  // and reaps it.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  const fs::path root = fs::temp_directory_path() / ("brenmo_bench_" + std::to_string(getpid()));
  const fs::path dll = root / "dll", data = root / "data";
  fs::create_directories(dll);
  fs::create_directories(data);
  fs::copy_file(BRENMO_PATH, dll / "libBrenmo.so");
  fs::copy_file(WAVOC_PATH, dll / "libwavoc.so");
  // The temporary stream closes the file at the end of the statement, so the configuration is
  // complete before dlopen, which already builds the kernel.
  std::ofstream(dll / "Brenmo.cfg") << "[log]\npath = ../log\n[param]\n";

  std::printf("making 10-minute fixtures ...\n");
  const fs::path a = data / "a16.wav", b = data / "b16.wav", cd = data / "cd44.wav";
  WriteWav(a, 16000, 1, 600, 440);
  WriteWav(b, 16000, 1, 600, 660);
  WriteWav(cd, 44100, 2, 600, 1000);

  // RTLD_NOW binds the library's functions here, so that no lazy binding falls into the first
  // timed call.
  void* lib = dlopen((dll / "libBrenmo.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "cannot load the library: %s\n", dlerror());
    return 1;
  }
  auto combin = reinterpret_cast<decltype(&CombinAutio)>(dlsym(lib, "CombinAutio"));
  auto cut = reinterpret_cast<decltype(&CutAudio)>(dlsym(lib, "CutAudio"));
  auto mix = reinterpret_cast<decltype(&MixtureAutio)>(dlsym(lib, "MixtureAutio"));
  const std::string out = (data / "out.wav").string(), sox_out = (data / "sox.wav").string();
  const std::string sa = a.string(), sb = b.string(), scd = cd.string();
  const FileMethod half{0, 50.0f, 1}, whole{0, 100.0f, 1};

  struct Row {
    const char* what;
    std::function<bool()> brenmo;
    std::vector<std::string> sox;
  };
  const std::string sox = SOX_PATH;
  const Row rows[] = {
      {"join (CombinAutio, normalising)",
       [&] { return combin(sa.c_str(), sb.c_str(), out.c_str(), 0, 0) == 0; },
       {sox, sa, sb, sox_out}},
      {"cut (CutAudio 50%)",
       [&] { return cut(sa.c_str(), out.c_str(), &half) == 0; },
       {sox, sa, sox_out, "trim", "0", "300"}},
      {"resample (CutAudio 100% of 44.1 kHz stereo)",
       [&] { return cut(scd.c_str(), out.c_str(), &whole) == 0; },
       {sox, scd, "-r", "16000", "-c", "1", sox_out}},
      {"mix (MixtureAutio 50%)",
       [&] { return mix(sa.c_str(), sb.c_str(), out.c_str(), 50, 0) == 0; },
       {sox, "-m", "-v", "1", sa, "-v", "0.5", sb, sox_out}},
  };
  int status = 0;
  std::printf("%-46s %10s %10s %8s\n", "operation", "Brenmo s", "SoX s", "ratio");
  for (const Row& row : rows) {
    double ours = BestOf5(row.brenmo);
    // An empty SOX_PATH or a failing SoX only costs the comparison; a failing Brenmo call makes
    // the exit status 1 and shows as -1.000.
    double theirs = sox.empty() ? -1 : BestOf5([&] { return RunProcess(row.sox); });
    if (ours < 0) status = 1;
    if (theirs > 0 && ours >= 0)
      std::printf("%-46s %10.3f %10.3f %8.2f\n", row.what, ours, theirs, ours / theirs);
    else
      std::printf("%-46s %10.3f %10s %8s\n", row.what, ours, "n/a", "n/a");
  }
  dlclose(lib);
  fs::remove_all(root);
  return status;
}
