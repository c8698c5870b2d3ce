// PZmcServer: the suite's local message hub. Started by the tray without arguments; runs
// until the session ends. SIGTERM, SIGINT and SIGHUP all end it the same orderly way.
#include <Poco/AutoPtr.h>

#include <csignal>

#include "PZmcsLog.h"
#include "PZmcsServer.h"
#include "platform/paths.h"
#include "platform/sync.h"

int main() {
  // Blocked before any thread starts, so every thread inherits the mask and only the
  // sigwait below takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  bool already_exists = false;
  auto instance = platform::CreateMutex("PZmcServer_DE51EB1C-6BFE-3F5B-2111-AA3D53F2ADB7", false,
                                        &already_exists);
  if (already_exists) return -1;

  // A peer that vanishes mid-send must cost its connection, not the hub.
  std::signal(SIGPIPE, SIG_IGN);

  int exit_code = 0;
  {
    Poco::AutoPtr<PZmc::PZmcsServer> server(new PZmc::PZmcsServer(platform::ExeDir()));
    if (server->Start() != 0) {
      exit_code = -1;
    } else {
      int signal_number = 0;
      while (sigwait(&stop_signals, &signal_number) != 0) {
      }
      PZmc::Log().information(PZmc::Fmt("Signal %d received, stopping.", signal_number));
      server->Stop();
    }
  }
  PZmc::ShutdownLogger();
  return exit_code;
}
