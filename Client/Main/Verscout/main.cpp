// Verscout: the update check the tray starts from its folder on the user's request.
#include <signal.h>

#include "TrayLog.h"
#include "UpdateCheck.h"
#include "platform/debug.h"
#include "platform/paths.h"
#include "platform/stop_signals.h"

int main() {
  platform::BlockStopSignals();
  // A write to a closed standard stream fails quietly (the tray starts it without them).
  signal(SIGPIPE, SIG_IGN);
  // The window kit's warnings are lines of its log, the standard error stream.
  platform::SetWarningLog([](const std::string& text) { FILE_LOG(gantrel::logWARNING) << text; },
                          true);
  return verscout::RunVerscout(platform::ExeDir());
}
