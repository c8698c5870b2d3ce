// Pagegrab's capture request, the JSON file another program writes beside the tool.
#include "Pagegrab.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pagegrab::CaptureRequest request;
  pagegrab::ParseCaptureRequest(std::string(reinterpret_cast<const char*>(data), size), &request);
  return 0;
}
