// UploadService [--dest <folder>]: the stand-in upload service on the upload bus. The
// destination folder comes from --dest, else KELM_UPLOAD_DIR, else "KelmUploads" in Temp.
// Runs until SIGTERM or SIGINT, or until the process that started it ends.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "UploadService.h"
#include "platform/paths.h"

int main(int argc, char** argv) {
  // Ends with whoever started it (SIGTERM, the orderly stop below): a starter that dies
  // without stopping it, as a test killed at its time limit, leaves no stand-in holding
  // the bus ports for the next run.
  const pid_t starter = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != starter) return 1;
  upload_service::Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dest") == 0 && i + 1 < argc) {
      options.dest_dir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--dest <folder>]\n", argv[0]);
      return 2;
    }
  }
  if (options.dest_dir.empty()) {
    const char* env = std::getenv(upload_service::kDestEnv);
    options.dest_dir =
        env && *env ? env
                    : platform::JoinPath(platform::GetKnownFolder(platform::KnownFolder::kTemp),
                                         "KelmUploads");
  }

  // Block the stop signals before any thread starts, so only sigwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  upload_service::UploadService service(options);
  if (!service.Start()) return 1;
  std::fprintf(stderr, "UploadService: copying uploads into %s\n", options.dest_dir.c_str());
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  service.Stop();
  return 0;
}
