// One 60-byte piece cut out of sparse stores of growing size, the piece at the store's end:
// the time and the growth of the peak resident memory of each cut, each in a process of its own.
// Usage: lorestash_bench [work folder]   (default: a new folder under /tmp)
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "Lorestash.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

// A store of `size` bytes, all holes but its header, its one entry (1, 2, 3) and the piece
// at its end.
bool MakeStore(const std::string& path, uint64_t size, const std::string& piece) {
  std::string head("LSTASH1\0", 8);
  auto le = [&head](uint32_t v) {
    for (int i = 0; i < 4; ++i) head.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  for (uint32_t v : {1u, 1u, 2u, 3u, static_cast<uint32_t>(size - piece.size()),
                     static_cast<uint32_t>(piece.size())})
    le(v);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << head;
  out.seekp(static_cast<std::streamoff>(size - piece.size()));
  out << piece;
  return static_cast<bool>(out);
}

long PeakKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  std::string work = argc > 1 ? argv[1] : "";
  if (work.empty()) {
    char pattern[] = "/tmp/lorestash_bench.XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    work = pattern;
  }
  platform::CreateDirectories(work);
  const std::string piece(60, 'p');
  std::printf("%12s %12s %16s %s\n", "store MB", "seconds", "peak growth MB", "piece");
  for (uint64_t mb : {64, 512, 3072}) {
    const std::string store = work + "/store.lst";
    if (!MakeStore(store, mb << 20, piece)) {
      std::fprintf(stderr, "cannot write %s\n", store.c_str());
      return 1;
    }
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      const long before = PeakKb();
      const auto start = std::chrono::steady_clock::now();
      const bool ok = ExtractMp3(platform::Utf8ToUtf16(store).c_str(),
                                 platform::Utf8ToUtf16(work + "/out/").c_str(), 1, 2, 3) != 0;
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("%12llu %12.4f %16.1f %s\n", static_cast<unsigned long long>(mb), seconds,
                  (PeakKb() - before) / 1024.0, ok ? "cut" : "FAILED");
      std::fflush(stdout);
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    unlink(store.c_str());
  }
  return 0;
}
