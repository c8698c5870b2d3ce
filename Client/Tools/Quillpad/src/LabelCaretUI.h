#pragma once
// A label that draws a fixed one-pixel caret line after its text; the layouts' "LabelCaret".
#include <string>

#include "platform/ui.h"

namespace quillpad {

class CLabelCaretUI : public platform::ui::Label {
 public:
  CLabelCaretUI() = default;
  ~CLabelCaretUI() override = default;

  // "caretcolor" (hexadecimal COLORREF, one optional "#") and "caretheighpos" ("top,bottom");
  // everything else is the label's.
  void SetAttribute(const std::string& name, const std::string& value) override;
  void Paint(platform::Bitmap32* surface) override;

  void SetCaretIndex(int index) { caret_index_ = index; }
  int caret_index() const { return caret_index_; }
  platform::COLORREF caret_color() const { return caret_color_; }
  int caret_top() const { return caret_top_; }
  int caret_bottom() const { return caret_bottom_; }

 private:
  int caret_index_ = 0;
  platform::COLORREF caret_color_ = 255;  // red
  int caret_top_ = 0;
  int caret_bottom_ = 30;
};

}  // namespace quillpad
