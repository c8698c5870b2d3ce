#pragma once
// The program's stop as the platform's own waits see it (the message boxes, the X
// connections); not part of the interface. StopSignals asks for it on a stop signal or the
// end of the display; it is never taken back.
#include <functional>

namespace platform {
namespace internal {

// The program is stopping: every hook runs (on the caller's thread, once), and a box asked
// for from now on answers at once as a stop answers it (StopAnswer).
void RequestStop();
bool StopRequested();
// `hook` runs when the stop comes, at once when it came already. It only posts or shuts a
// descriptor: it may not wait.
int AddStopHook(std::function<void()> hook);
void RemoveStopHook(int id);  // a call under way ends first

}  // namespace internal
}  // namespace platform
