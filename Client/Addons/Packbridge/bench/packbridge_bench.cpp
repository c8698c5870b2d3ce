// Packbridge beside Debian's zip and unzip on one generated tree (2,000 files, 64 MB): the first
// sync against `zip -r`, an unchanged re-sync against the first, extraction against `unzip`.
// Usage: packbridge_bench [work folder]   (default: a new folder under /tmp)
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Packbridge.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

constexpr int kFiles = 2000;
constexpr size_t kTotalBytes = 64u << 20;

// Timed on the steady clock, so a change of the system time during a run cannot bend a figure.
double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Text-like data that deflate has work to do on: words from a small list, some random bytes.
void MakeTree(const std::string& root) {
  static const char* kWords[] = {"lesson ", "answer ", "class ", "board ",   "teacher ",
                                 "page ",   "\n",      "1234 ",  "chapter ", "note "};
  // The fixed seed gives the same tree on each run, so figures from different runs can be
  // compared.
  std::mt19937 random(42);
  // Whole division: 67,108,864 / 2,000 gives 33,554 bytes a file, so the tree is 864 bytes short
  // of the full 64 MB.
  size_t per_file = kTotalBytes / kFiles;
  for (int i = 0; i < kFiles; ++i) {
    // 20 and 7 share no factor, so the pairs repeat after 140 files: file 0 and file 140 both land
    // in part0/sub0, and each folder gets 14 or 15 files.
    std::string folder = root + "/part" + std::to_string(i % 20) + "/sub" + std::to_string(i % 7);
    platform::CreateDirectories(folder);
    std::string data;
    data.reserve(per_file);
    while (data.size() < per_file) {
      // About one step in eight adds a single random byte, the others a whole word.
      if (random() % 8 == 0) {
        data.push_back(static_cast<char>(random()));
      } else {
        data += kWords[random() % 10];
      }
    }
    // The last word may overshoot the size; the cut makes all files equally long.
    data.resize(per_file);
    // The temporary stream closes at the end of the statement, so the file is written out before
    // any timing starts.
    std::ofstream(folder + "/file" + std::to_string(i) + ".txt", std::ios::binary) << data;
  }
}

// The time includes starting the shell. A failing command is only reported on stderr; its time
// still counts in the ratios.
double RunShell(const std::string& command) {
  auto start = std::chrono::steady_clock::now();
  int code = platform::RunAndWait("/bin/sh", {"-c", command}, platform::StartOptions());
  double took = Seconds(start);
  if (code != 0) std::fprintf(stderr, "'%s' ended with %d\n", command.c_str(), code);
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  std::string work;
  if (argc > 1) {
    work = argv[1];
    platform::CreateDirectories(work);
  } else {
    // mkdtemp writes the folder's real name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/packbridge_bench.XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    work = pattern;
  }
  std::string tree = work + "/tree";
  MakeTree(tree);
  std::printf("tree: %d files, %zu MB in %s\n", kFiles, kTotalBytes >> 20, tree.c_str());

  double zip_time = RunShell("cd '" + tree + "' && zip -r -q '" + work + "/zip.zip' .");

  std::string archive = work + "/sync.zip";
  auto start = std::chrono::steady_clock::now();
  int first_code = SyncZipFiles(tree.c_str(), archive.c_str());
  double first = Seconds(start);
  struct stat before, after;
  stat(archive.c_str(), &before);

  start = std::chrono::steady_clock::now();
  int again_code = SyncZipFiles(tree.c_str(), archive.c_str());
  double again = Seconds(start);
  stat(archive.c_str(), &after);
  // A rewrite could give the same size, so the modification time is compared down to the
  // nanosecond as well.
  bool untouched = before.st_size == after.st_size &&
                   before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
                   before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;

  // Both extractors unpack the archive made by SyncZipFiles, so they face the same entries.
  double unzip_time = RunShell("unzip -q -o '" + archive + "' -d '" + work + "/unzip' 2>/dev/null");
  start = std::chrono::steady_clock::now();
  int extract_code = UnZipFiles(archive.c_str(), (work + "/ours").c_str());
  double extract = Seconds(start);

  std::printf("zip -r        %.3f s\n", zip_time);
  std::printf("first sync    %.3f s (code %d)  ratio %.2f  (at most 1.50)\n", first, first_code,
              first / zip_time);
  std::printf("re-sync       %.3f s (code %d)  ratio %.3f (at most 0.10), archive %s\n", again,
              again_code, again / first, untouched ? "untouched" : "REWRITTEN");
  std::printf("unzip         %.3f s\n", unzip_time);
  std::printf("UnZipFiles    %.3f s (code %d)  ratio %.2f  (at most 2.00)\n", extract, extract_code,
              extract / unzip_time);
  // With zip at 2.0 s the first sync may take 3.0 s; if it takes that long, the re-sync may take
  // 0.3 s.
  bool within = first_code == 0 && again_code == 0 && extract_code == 0 && untouched &&
                first <= 1.5 * zip_time && again <= 0.1 * first && extract <= 2.0 * unzip_time;
  std::printf("%s\n", within ? "within the figures" : "OUTSIDE the figures");
  // Only the folder made here is removed; one named by the caller stays.
  if (argc <= 1) platform::RunAndWait("/bin/rm", {"-rf", work}, platform::StartOptions());
  return within ? 0 : 1;
}
