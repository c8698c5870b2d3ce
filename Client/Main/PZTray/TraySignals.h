#pragma once
// The tray ends on SIGTERM, SIGINT and SIGHUP the way the menu's exit does; the watch is the
// platform's.
#include "platform/stop_signals.h"

namespace gantrel {

using platform::BlockStopSignals;
using platform::StopSignalWatch;

}  // namespace gantrel
