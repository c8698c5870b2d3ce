// The upload bus envelope reader (BusEnvelope::FromText), fed what a peer on the bus sends.
#include "BusEnvelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sendling::BusEnvelope envelope;
  if (envelope.FromText(reinterpret_cast<const char*>(data), size)) {
    std::string text;
    envelope.ToText(&text);
    sendling::TextToInt(envelope.Get("id"));
  }
  return 0;
}
