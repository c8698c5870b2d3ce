#pragma once
// Eventwell, the usage-log library: hosts turn usage events into records that are kept
// in a local record store and uploaded in batches. Four C exports; none returns a value.
//
// Texts are zero-terminated byte strings. The configuration path is in the ANSI code page
// (as the hosts pass it); the other texts go into records unchanged.
//
// Calls must not overlap: initialise before writing, and do not write while
// eventwell_destroy runs. Writes may come from several threads once initialised.
#include <map>
#include <string>

#if defined(EVENTWELL_BUILDING)
#define EVENTWELL_API __attribute__((visibility("default")))
#else
#define EVENTWELL_API
#endif

// The record's own members: every entry becomes a member of the record. Passed by value:
// the caller builds it in the argument and the library destroys it, so host and library
// must share the C++ runtime (they do: one toolchain builds the suite).
using UsageFieldMap = std::map<std::string, std::string>;

extern "C" {

// Reads the configuration file ("eventwell.cfg"), sets up the record files and starts
// the uploader. A second call after a successful one changes nothing. A configuration
// that cannot be used is logged and leaves the library uninitialised (writes do nothing).
EVENTWELL_API void eventwell_initialize(const char* cfgPath);

// Writes one record of the usage action `type` ("login", "logout", "enter", "quit",
// "trigger", "share", "save", "download", "upload", "preview", "comment", "rate", "open",
// "install"); any other word is logged as "function error" and writes nothing.
EVENTWELL_API void eventwell_writelogwithmap(const char* type, UsageFieldMap fields);

// Writes one record from five texts: the usage action, then the record's "module",
// "session_id", "user_id" and "product". A null text counts as empty.
EVENTWELL_API void eventwell_writelog(const char* action, const char* module, const char* sessionId,
                                      const char* userId, const char* product);

// Stops the uploader (waits for it) and releases the library object. Without a library
// object it does nothing. The library can be initialised again afterwards.
EVENTWELL_API void eventwell_destroy();

}  // extern "C"
