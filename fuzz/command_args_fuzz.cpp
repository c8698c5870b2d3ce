// The command module's argument JSON (ParseJson over UTF-16 text) and the member readers
// the commands use on what it gives.
#include <stdexcept>

#include "uJsonUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text(size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  taskverbs::TJsonDocument doc;
  try {
    taskverbs::ParseJson(text, doc);
  } catch (const std::runtime_error&) {
    return 0;
  }
  if (!doc.IsObject()) return 0;
  try {
    taskverbs::TJsonUtil::GetString(doc, u"path", u"");
    taskverbs::TJsonUtil::GetInt(doc, u"id", 0);
  } catch (const std::exception&) {
    // A member of the wrong type is the commands' error to report, not a fault.
  }
  return 0;
}
