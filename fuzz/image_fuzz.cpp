// The image decoders (JPEG through libjpeg, PNG through libpng, BMP) behind every picture
// the suite loads from files others wrote.
#include <platform/image.h>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::Bitmap32 bitmap;
  std::string error;
  platform::DecodeImage(data, size, &bitmap, &error);
  platform::DecodeJpeg(data, size, &bitmap, &error);
  platform::DecodePng(data, size, &bitmap, &error);
  platform::DecodeBmp(data, size, &bitmap, &error);
  return 0;
}
