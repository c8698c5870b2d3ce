// Nudgebox: the update prompt the tray starts at its start when an update exists, with
// "force" when the update is mandatory.
#include <signal.h>

#include <string>
#include <vector>

#include "UpgradePrompt.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/stop_signals.h"

int main(int argc, char** argv) {
  platform::BlockStopSignals();
  // A write to a closed standard stream fails quietly instead of ending the prompt, which
  // would read as a refusal.
  signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool forced = platform::ArgvToCommandLine(args) == "force";
  return nudgebox::RunNudgebox(platform::ExeDir(), forced);
}
