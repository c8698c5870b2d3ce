// Records written per second through eventwell_writelogwithmap, on one thread and on
// three (the tray writes from three). Checks afterwards that every record reached the
// record files. Diagnostics on standard error are sent to /dev/null while it runs.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "eventwell/eventwell.h"

namespace fs = std::filesystem;

// Counts record lines in the files directly inside `dir`. A record is recognised by the end of its
// line prefix followed by its first member, so other lines in the files are not counted.
static long CountRecordLines(const fs::path& dir) {
  long records = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("] {\"action\"") != std::string::npos) ++records;
    }
  }
  return records;
}

static double Run(int threads, int per_thread) {
  // The clock covers starting and joining the threads as well as the writes.
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // `t` is captured by value, since the loop changes it while the thread runs.
    workers.emplace_back([per_thread, t] {
      for (int i = 0; i < per_thread; ++i) {
        // Built anew for every record because the call consumes the map, so the measured rate
        // includes building it.
        UsageFieldMap fields{{"module", "05112"},
                             {"client_id", "C0FFEE-1234"},
                             {"session_id", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXY"},
                             {"product", "pz"},
                             {"app", "pz"},
                             {"pz_app", "05"},
                             {"pz_version", "3.2.1." + std::to_string(t)},
                             {"user_id", "teacher-" + std::to_string(i)}};
        eventwell_writelogwithmap("trigger", std::move(fields));
      }
    });
  }
  for (auto& w : workers) w.join();
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return threads * per_thread / took.count();
}

int main(int argc, char** argv) {
  int per_thread = argc > 1 ? std::atoi(argv[1]) : 200000;
  // The process id keeps two benchmarks running at once out of each other's files.
  fs::path dir = fs::temp_directory_path() / ("eventwell-bench-" + std::to_string(getpid()));
  fs::create_directories(dir / "records");
  {
    // The inner block closes the file, and so flushes it, before eventwell_initialize reads it.
    // The server address is this machine itself, so the upload does not go out to a network.
    std::ofstream cfg(dir / "eventwell.cfg");
    cfg << "storage.type=file\nstorage.basedir=" << (dir / "records").string() << "/\n"
        << "storage.nextPosition=" << (dir / "position").string() << "\n"
        << "upload.time.interval=6\nupload.log.number=50\n"
        << "ekp.logcenter.server.url=http://127.0.0.1:1/svc\nekp.logcenter.client.app=pz\n";
  }
  // Keeps a copy of the real standard error, so that it can be put back after the run.
  int saved_stderr = dup(2);
  int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 2);
  eventwell_initialize((dir / "eventwell.cfg").string().c_str());
  double one = Run(1, per_thread);
  // Splits the same work over three threads: with the default 200000 each writes 66666.
  double three = Run(3, per_thread / 3);
  // Stops the uploader before the files are counted, and while its last messages still go to
  // /dev/null.
  eventwell_destroy();
  dup2(saved_stderr, 2);

  // Repeats the rounding of the division above: 200000 + 3 * 66666 = 399998, not 400000.
  long expected = per_thread + 3L * (per_thread / 3);
  long found = CountRecordLines(dir / "records");
  long files = std::distance(fs::directory_iterator(dir / "records"), fs::directory_iterator());
  std::printf("records per second, 1 thread:  %.0f\n", one);
  std::printf("records per second, 3 threads: %.0f\n", three);
  std::printf("records written %ld, found in %ld record files %ld%s\n", expected, files, found,
              found == expected ? "" : "  (MISMATCH)");
  fs::remove_all(dir);
  // A lost or surplus record makes the exit code 1, so a script can notice it without reading the
  // output.
  return found == expected ? 0 : 1;
}
