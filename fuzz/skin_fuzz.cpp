// The skin reader: an XML skin text built into a control tree, and a skin zip archive
// opened and read entry by entry (a hostile archive may name "../../x" or declare 4 GB).
#include <platform/ui.h>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses: even takes the rest as skin XML, odd as a zip archive.
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    std::string error;
    platform::ui::DialogBuilder::CreateFromText(std::string(rest), nullptr, nullptr, &error);
    return 0;
  }
  std::string path = vantrel_fuzz::WriteTempFile("skin.zip", rest);
  auto skin = platform::ui::SkinSource::FromZip(path);
  if (!skin) return 0;
  std::string bytes;
  for (const char* name : {"main.xml", "skin.xml", "../../x", "bg.png", "a\\b.jpg"}) {
    if (skin->Read(name, &bytes)) {
      std::string error;
      platform::ui::DialogBuilder::CreateFromText(bytes, nullptr, nullptr, &error);
    }
    platform::Bitmap32 image;
    skin->LoadImage(name, &image);
  }
  return 0;
}
