// Verscout: the update check the tray starts from its folder on the user's request.
#include <signal.h>

#include "UpdateCheck.h"
#include "platform/paths.h"
#include "platform/stop_signals.h"

int main() {
  platform::BlockStopSignals();
  // A write to a closed standard stream fails quietly (the tray starts it without them).
  signal(SIGPIPE, SIG_IGN);
  return verscout::RunVerscout(platform::ExeDir());
}
