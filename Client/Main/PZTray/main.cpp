// Gantrel: the tray host. Started at logon, with at most one argument for the front end.
#include "TrayApp.h"
#include "TrayUnits.h"
#include "platform/stop_signals.h"

int main(int argc, char** argv) {
  // A stop signal is the tray's orderly exit from its first instruction: none of them ends
  // the process outright once it runs, and no thread can start with them unblocked.
  platform::BlockStopSignals();
  gantrel::InstallTrayUnits();
  return gantrel::GantrelMain(argc, argv);
}
