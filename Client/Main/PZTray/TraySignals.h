#pragma once
// The tray ends on SIGTERM, SIGINT and SIGHUP, and with the display it shows on, the way the
// menu's exit does; the watch is the platform's.
#include "platform/stop_signals.h"

namespace gantrel {

using platform::StopSignals;

}  // namespace gantrel
