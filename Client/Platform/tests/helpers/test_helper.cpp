// Child process for the platform's cross-process tests. Prints "ready" once it has done its
// part; the holding modes then wait to be killed, so the test decides when the handle goes.
//   hold-mutex NAME   creates and owns the named mutex
//   open-mutex NAME   keeps a handle open without owning it
//   set-event NAME    opens the named event, sets it and exits
//   reg-write COUNT PREFIX   sets COUNT dwords "<PREFIX><i>" under HKCU\Software\VantrelTest
//   reg-die-writing FILE     stands for a writer of the registry FILE killed mid-write
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/registry.h"
#include "platform/sync.h"

namespace {

void Ready() {
  std::puts("ready");
  std::fflush(stdout);
}

[[noreturn]] void HoldForever() {
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  if (mode == "hold-mutex" || mode == "open-mutex") {
    auto mutex = platform::CreateMutex(argv[2], false);
    if (!mutex) return 3;
    if (mode == "hold-mutex" && mutex->Wait(platform::INFINITE) != platform::WAIT_OBJECT_0)
      return 4;
    Ready();
    HoldForever();
  }
  if (mode == "set-event") {
    auto event = platform::CreateEvent(argv[2], false, false);
    if (!event || !event->Set()) return 3;
    Ready();
    return 0;
  }
  if (mode == "reg-die-writing") {
    // A registry writer caught between writing its temporary file and renaming it: holds
    // the writers' lock with the file half written, until it is killed.
    const std::string file = argv[2];
    int lock = open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) return 3;
    FILE* temp = std::fopen((file + ".tmp" + std::to_string(getpid()) + "-Half00").c_str(), "w");
    if (!temp || std::fputs("[HKEY_CURRENT_USER\\Software\\Half", temp) < 0) return 4;
    std::fflush(temp);
    Ready();
    HoldForever();
  }
  if (mode == "reg-write" && argc == 4) {
    const int count = std::atoi(argv[2]);
    Ready();
    for (int i = 0; i < count; ++i) {
      if (platform::RegSetDword(platform::RegRoot::kCurrentUser, "Software\\VantrelTest",
                                argv[3] + std::to_string(i),
                                static_cast<uint32_t>(i)) != platform::ERROR_SUCCESS)
        return 5;
    }
    return 0;
  }
  return 2;
}
