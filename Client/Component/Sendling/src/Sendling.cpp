// The three exports and UploadEventDispatch, which turns bus events into host callbacks.
#include "Sendling.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <exception>
#include <memory>
#include <string>

#include "BusEndpoint.h"
#include "BusEnvelope.h"
#include "BusRegistry.h"
#include "platform/debug.h"

namespace sendling {
namespace {

constexpr char kClientName[] = "KelmBook2_Client_C6B29C9D";
constexpr char kServiceName[] = "KelmBook2_Upload_EF4D72D0";
constexpr char kUploadKey[] = "upload1";
constexpr uint16_t kBasePort = 1627;

std::atomic<KelmUmCallback> g_callback{nullptr};

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void WriteString(JsonWriter& writer, const char* key, const std::string& value) {
  writer.Key(key);
  writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

// The envelope holds numbers as text, but the host gets a JSON number: "42" becomes 42, and an
// empty or absent value becomes 0.
void WriteNumber(JsonWriter& writer, const char* key, const std::string& decimal) {
  writer.Key(key);
  writer.Uint(TextToInt(decimal));
}

// The JSON text belongs to the caller's buffer, which dies when the dispatch function returns, so
// the host must copy what it wants to keep.
void Call(KelmUmCallback cb, int code, const rapidjson::StringBuffer* json) {
  try {
    cb(code, json ? json->GetString() : nullptr);
  } catch (...) {
    // A host exception must not unwind through the worker.
    platform::OutputDebugString("Sendling: callback threw for code " + std::to_string(code));
  }
}

void DispatchStatus(KelmUmCallback cb, const BusEnvelope& envelope) {
  const uint32_t stat = TextToInt(envelope.Get("stat"));
  // A missing or unreadable "stat" reads as 0 and is dropped here. Codes 1 to 3 are taken by
  // failures and results, so a status cannot pass for one of them.
  if (stat < 4 || stat > 8) return;
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  writer.StartObject();
  WriteNumber(writer, "id", envelope.Get("id"));
  std::string persent;
  // Codes 4 and 5 carry "data", empty when absent; 6 carries "persent" only if the envelope has
  // it; 7 and 8 carry the id alone.
  if (stat == 4 || stat == 5) {
    WriteString(writer, "data", envelope.Get("data"));
  } else if (stat == 6 && envelope.Find("persent", &persent)) {
    WriteNumber(writer, "persent", persent);
  }
  writer.EndObject();
  Call(cb, static_cast<int>(stat), &buffer);
}

void DispatchResult(KelmUmCallback cb, const BusEnvelope& envelope) {
  const std::string success = envelope.Get("success");
  if (success != "0" && success != "1") return;
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  writer.StartObject();
  if (success == "1") WriteNumber(writer, "id", envelope.Get("id"));
  WriteString(writer, "filename", envelope.Get("filename"));
  WriteString(writer, "params", envelope.Get("params"));
  writer.EndObject();
  // Code 3 has an id and 2 has none; both echo filename and params, by which the host can match
  // the result to its upload.
  Call(cb, success == "1" ? 3 : 2, &buffer);
}

void DispatchFailedRequest(KelmUmCallback cb, const BusEvent& event) {
  BusEnvelope envelope;
  if (event.text && envelope.FromText(event.text, event.length) &&
      envelope.type() == kEnvelopeUploadRequest) {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartObject();
    WriteString(writer, "filename", envelope.Get("filename"));
    WriteString(writer, "params", envelope.Get("params"));
    writer.EndObject();
    Call(cb, 1, &buffer);
    return;
  }
  Call(cb, 1, nullptr);
}

void UploadEventDispatch(const BusEvent& event) {
  // Loaded once, so the null test and the call use the same pointer even if the host initializes
  // again on another thread meanwhile.
  const KelmUmCallback cb = g_callback.load();
  if (!cb) return;
  switch (event.code) {
    case kEventData: {
      BusEnvelope envelope;
      if (event.text && envelope.FromText(event.text, event.length) &&
          envelope.type() == kEnvelopeStatus) {
        DispatchStatus(cb, envelope);
      }
      return;
    }
    case kEventReply: {
      BusEnvelope envelope;
      if (event.text && envelope.FromText(event.text, event.length) &&
          envelope.type() == kEnvelopeResult) {
        DispatchResult(cb, envelope);
      }
      return;
    }
    case kEventRequestFailed:
      DispatchFailedRequest(cb, event);
      return;
    case kEventFailed:
      Call(cb, 1, nullptr);
      return;
    default:  // ready: nothing to tell
      return;
  }
}

// Made when the library loads; its destructor joins the worker before the code goes away.
BusRegistry g_registry(&UploadEventDispatch);

}  // namespace
}  // namespace sendling

using sendling::g_registry;

extern "C" SENDLING_API int KelmUmInitialize(int /*reserved*/, KelmUmCallback cb) {
  try {
    // The name must be set before Register, which passes it on to the endpoint. Start's result is
    // ignored because false is normal when a worker already runs.
    g_registry.SetClientName(sendling::kClientName);
    g_registry.Start();
    auto endpoint = std::make_unique<sendling::BusEndpoint>(
        sendling::kRoleClient, sendling::kServiceName, sendling::kBasePort);
    // Fails while "upload1" is still registered, as on a second call without KelmUmTerminate in
    // between; the earlier callback then stays in force.
    if (g_registry.Register(sendling::kUploadKey, endpoint) != 0) return -1;
    sendling::g_callback = cb;
    return 0;
  } catch (const std::exception& e) {
    platform::OutputDebugString(std::string("Sendling: initialize failed: ") + e.what());
    return -1;
  } catch (...) {
    return -1;
  }
}

// Returns 0 whatever happens, so the outcome reaches the host only through the callback. Null
// arguments become empty strings; without a registered endpoint nothing is queued.
extern "C" SENDLING_API int KelmUmUpload(const char* filename, const char* params) {
  try {
    std::string text;
    if (!sendling::MakeUploadRequest(filename ? filename : "", params ? params : "")
             .ToText(&text)) {
      return 0;
    }
    g_registry.PostRequest(g_registry.client_name(), text, sendling::kUploadKey);
  } catch (...) {
    // Out of memory at worst; the upload is lost like any request the bus cannot carry.
  }
  return 0;
}

extern "C" SENDLING_API int KelmUmTerminate(void) {
  try {
    // 258 means the worker still runs, as it does when the host calls this from its own callback.
    // Stop empties the table, so KelmUmInitialize can register the key again.
    return g_registry.Stop();
  } catch (...) {
    return 0;
  }
}
