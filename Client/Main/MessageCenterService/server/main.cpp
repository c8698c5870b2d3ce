// PZmcServer: the suite's local message hub. Started by the tray without arguments; runs
// until the session ends.
#include <csignal>
#include <thread>

#include <Poco/AutoPtr.h>

#include "PZmcsServer.h"
#include "platform/paths.h"
#include "platform/sync.h"

int main() {
  bool already_exists = false;
  auto instance = platform::CreateMutex("PZmcServer_DE51EB1C-6BFE-3F5B-2111-AA3D53F2ADB7", false,
                                        &already_exists);
  if (already_exists) return -1;

  // A peer that vanishes mid-send must cost its connection, not the hub.
  std::signal(SIGPIPE, SIG_IGN);

  Poco::AutoPtr<PZmc::PZmcsServer> server(new PZmc::PZmcsServer(platform::ExeDir()));
  if (server->Start() != 0) return -1;
  for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
}
