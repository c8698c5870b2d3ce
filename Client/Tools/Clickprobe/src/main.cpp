// Clickprobe takes no arguments (any given are ignored) and opens no window.
#include <signal.h>

#include "Clickprobe.h"

int main() {
  // The run is short and ends in one orderly way: a stop request waits for it, so the
  // receivers are always shut and the flag file is whole or absent.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  return clickprobe::RunClickprobe();
}
