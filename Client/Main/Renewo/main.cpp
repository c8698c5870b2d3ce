// Renewo: the suite's update client ("upgrade/Renewo_new"). It takes no command line and
// always ends with 0.
#include "RenewoApp.h"
#include "platform/stop_signals.h"

int main() {
  platform::BlockStopSignals();
  return renewo::RunRenewo();
}
