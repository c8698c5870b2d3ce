// The C exports. Nothing thrown inside crosses them.
#include "eventwell/eventwell.h"

#include <glog/logging.h>

#include <exception>

#include "UsageLogClient.h"
#include "platform/library.h"
#include "platform/text.h"

namespace {

// The one library object of the process; callers do not overlap initialise, destroy
// and writes, so the pointer needs no lock.
eventwell::UsageLogClient* g_client = nullptr;

// glog and gflags keep process-wide registries from the moment they load and are not made to
// be unloaded, and glog is handed this library's record logger and program name. So once
// loaded, this library (and they with it) stays for the life of the process, whatever its
// host unloads.
[[maybe_unused]] const bool g_resident = platform::KeepLoaded(&g_client);

eventwell::UsageLogClient& Client() {
  if (g_client == nullptr) g_client = new eventwell::UsageLogClient();
  return *g_client;
}

template <typename Body>
void Guarded(const char* what, Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    LOG(ERROR) << what << ": " << e.what();
  } catch (...) {
    LOG(ERROR) << what << ": unknown error";
  }
}

std::string TextOf(const char* text) { return text == nullptr ? std::string() : text; }

}  // namespace

extern "C" {

void eventwell_initialize(const char* cfgPath) {
  Guarded("eventwell_initialize", [&] {
    // Hosts pass the path in the ANSI code page; the file system speaks UTF-8.
    Client().initialize(platform::AnsiToUtf8(TextOf(cfgPath)));
  });
}

void eventwell_writelogwithmap(const char* type, UsageFieldMap fields) {
  Guarded("eventwell_writelogwithmap",
          [&] { Client().writeLogWithMap(TextOf(type), std::move(fields)); });
}

void eventwell_writelog(const char* action, const char* module, const char* sessionId,
                        const char* userId, const char* product) {
  Guarded("eventwell_writelog", [&] {
    UsageFieldMap fields;
    fields["module"] = TextOf(module);
    fields["session_id"] = TextOf(sessionId);
    fields["user_id"] = TextOf(userId);
    fields["product"] = TextOf(product);
    Client().writeLogWithMap(TextOf(action), std::move(fields));
  });
}

void eventwell_destroy() {
  Guarded("eventwell_destroy", [&] {
    eventwell::UsageLogClient* client = g_client;
    g_client = nullptr;
    delete client;
  });
}

}  // extern "C"
