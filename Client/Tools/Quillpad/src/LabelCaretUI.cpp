/*
 * Draws a label and, over it, a caret one pixel wide behind the first caret_index_ units of its
 * text. Two attributes set the caret's colour and vertical extent; other names go on to Label.
 */
#include "LabelCaretUI.h"

#include <cstdlib>
#include <vector>

#include "LogAdditions.h"
#include "logger/logger.h"
#include "platform/draw.h"
#include "platform/text.h"

namespace quillpad {

using namespace platform;

namespace {

// Cut to 1024 characters, without blanks and control characters at either end.
std::string Trimmed(std::string item) {
  // The cut comes before the trimming, so leading blanks count towards the 1024.
  if (item.size() > 1024) item.resize(1024);
  size_t begin = 0, end = item.size();
  while (begin < end && static_cast<unsigned char>(item[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(item[end - 1]) <= 32) --end;
  return item.substr(begin, end - begin);
}

}  // namespace

void CLabelCaretUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "caretcolor") {
    const char* digits = value.c_str();
    if (*digits == '#') ++digits;
    // Read as hexadecimal with or without the "#"; a value without hex digits gives 0.
    caret_color_ = static_cast<COLORREF>(std::strtoul(digits, nullptr, 16));
    return;
  }
  if (name == "caretheighpos") {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
      size_t comma = value.find(',', start);
      items.push_back(Trimmed(
          value.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    // "4, 20" sets top 4 and bottom 20. A trailing comma adds an empty third item, and any count
    // but two leaves the old values in place.
    if (items.size() == 2) {
      caret_top_ = static_cast<int>(std::strtoul(items[0].c_str(), nullptr, 10));
      caret_bottom_ = static_cast<int>(std::strtoul(items[1].c_str(), nullptr, 10));
    } else if (g_log_impl.load()) {
      log_error_w(u"CLabelCaretUI::SetAttribute | caretheighpos error");
    }
    return;
  }
  Label::SetAttribute(name, value);
}

void CLabelCaretUI::Paint(Bitmap32* surface) {
  Label::Paint(surface);
  const std::u16string text = Utf8ToUtf16(text_);
  // Clamped to the text, so a negative index puts the caret at the left edge and one too large
  // puts it at the end.
  const size_t count = std::min(text.size(), static_cast<size_t>(std::max(caret_index_, 0)));
  const int width = count == 0 ? 0
                               : MeasureText(Utf16ToUtf8(text.substr(0, count)),
                                             manager_ ? manager_->GetFont(font_) : Font());
  const int x = pos_.left + width;
  const Argb color = 0xFF000000u | (GetRValue(caret_color_) << 16) |
                     (GetGValue(caret_color_) << 8) | GetBValue(caret_color_);
  // The label's left edge is added to x, while top and bottom are used as surface coordinates.
  FillRect(surface, RECT{x, caret_top_, x + 1, caret_bottom_}, color);
}

}  // namespace quillpad
