#pragma once
// The real Snapview on a display of its own with the fake camera sending `size` frames
// ("1280x720 YUY2") every 40 ms; for the display tests and the preview bench.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace snapview_test {

// Writes the camera script and a runtime folder into `dir` and starts `program` showing on
// `display`; the process id (-1 when fork fails). The caller ends it with SIGTERM.
inline pid_t StartLiveSnapview(const char* program, const std::string& display,
                               const std::string& dir, const std::string& size) {
  const std::string script = dir + "/camera.txt", runtime = dir + "/runtime";
  std::ofstream(script) << "interval 40\ndevice Cam\nsize " << size << "\n";
  mkdir(runtime.c_str(), 0700);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("VANTREL_HEADLESS", "0", 1);
    setenv("VANTREL_CAMERA", ("fake:" + script).c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

}  // namespace snapview_test
