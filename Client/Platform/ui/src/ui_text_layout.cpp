// Text in controls: the showhtml tags the kit knows, and wrapping at a width.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/ui.h"
#include "ui_internal.h"

namespace platform {
namespace ui {

namespace {

// A line of laid-out text and the extra gap above it ("<y N>").
struct TextLine {
  std::string text;
  int gap = 0;
};

// "<n>" and "<y N>" of a showhtml text; other tags are dropped.
std::vector<TextLine> HtmlLines(const std::string& text) {
  // Starting with one line keeps back() valid, and an empty text still yields a line.
  std::vector<TextLine> lines(1);
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '<') {
      lines.back().text += text[i++];
      continue;
    }
    size_t end = text.find('>', i);
    if (end == std::string::npos) {
      // A '<' that is never closed is ordinary text, kept to the end.
      lines.back().text += text.substr(i);
      break;
    }
    std::string tag = text.substr(i + 1, end - i - 1);
    if (tag == "n") {
      lines.emplace_back();
    } else if (tag.size() > 2 && tag[0] == 'y' && tag[1] == ' ') {
      // Gaps add up and belong to the line being built, wherever the tag stands in it: "a<n><y
      // 6>b" gives "a" with gap 0 and "b" with gap 6.
      lines.back().gap += std::atoi(tag.c_str() + 2);
    }
    i = end + 1;
  }
  return lines;
}

// Length of a character by its first byte. A stray continuation byte counts as 1, so the caller
// always moves forward.
size_t Utf8Length(unsigned char lead) {
  return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// Greedy wrapping at `width`: at the last blank of a line when it has one, else between
// characters; a line always keeps its first character.
std::vector<std::string> Wrap(const std::string& text, int width, const Font& font) {
  std::vector<std::string> out;
  std::string line;
  for (size_t i = 0; i < text.size();) {
    // Cut to what is left, in case the text ends inside a character.
    size_t n = std::min(Utf8Length(static_cast<unsigned char>(text[i])), text.size() - i);
    std::string next = line + text.substr(i, n);
    if (!line.empty() && MeasureText(next, font) > width) {
      size_t blank = line.rfind(' ');
      // A blank at the very start is no place to break, as it would put out an empty line.
      if (blank != std::string::npos && blank > 0) {
        out.push_back(line.substr(0, blank));
        // The blank is dropped and the unfinished word moves down. If nine equal characters fit,
        // "one two three" breaks when "one two th" is tried: "one two" goes out and "t" begins the
        // next line.
        line = line.substr(blank + 1);
      } else {
        out.push_back(line);
        line.clear();
      }
      // `i` has not advanced, so the same character is tried again on the shortened line.
      continue;
    }
    line = next;
    i += n;
  }
  out.push_back(line);
  return out;
}

}  // namespace

void Control::PaintText(Bitmap32* surface, const RECT& rect, const std::string& text,
                        bool centered) {
  if (text.empty()) return;
  Font font = manager_ ? manager_->GetFont(font_) : Font{};
  const bool html = GetAttribute("showhtml") == "true";
  // kNoTextStyle marks a style that was not set and must be ruled out before its bits are tested.
  const bool wrap =
      text_style_ != kNoTextStyle && (text_style_ & DT_WORDBREAK) && !(text_style_ & DT_SINGLELINE);
  if (html || wrap) {
    // In this branch a text style that was set overrides the caller's `centered`; the single-line
    // path below uses the argument as given.
    if (text_style_ != kNoTextStyle) centered = (text_style_ & DT_CENTER) != 0;
    std::vector<TextLine> lines;
    for (TextLine& piece : html ? HtmlLines(text) : std::vector<TextLine>{{text, 0}}) {
      // The 4 leaves 2 on either side, matching the left offset used when drawing. At least 1 is
      // passed even for a very narrow control.
      std::vector<std::string> wrapped = wrap
                                             ? Wrap(piece.text, std::max(1, rect.width() - 4), font)
                                             : std::vector<std::string>{piece.text};
      // The gap goes above the first wrapped line of a piece, not between its parts.
      for (size_t k = 0; k < wrapped.size(); ++k)
        lines.push_back({wrapped[k], k == 0 ? piece.gap : 0});
    }
    const int line_height = TextHeight(font);
    int total = 0;
    for (const TextLine& line : lines) total += line.gap + line_height;
    // The block is centred as a whole, gaps included: three lines of 16 and a gap of 6 make 54, so
    // in a height of 100 it starts 23 down.
    int y = rect.top + (rect.height() - total) / 2;
    Argb color = enabled_ ? text_color_ : MakeArgb(255, 160, 160, 160);
    for (const TextLine& line : lines) {
      y += line.gap;
      int width = MeasureText(line.text, font);
      int x = centered ? rect.left + (rect.width() - width) / 2 : rect.left + 2;
      // An empty line draws nothing but still takes its height, so "<n><n>" leaves a blank line.
      if (!line.text.empty()) DrawText(surface, x, y, line.text, font, color);
      y += line_height;
    }
    return;
  }
  int width = MeasureText(text, font);
  int x = centered ? rect.left + (rect.width() - width) / 2 : rect.left + 2;
  int y = rect.top + (rect.height() - TextHeight(font)) / 2;
  Argb color = enabled_ ? text_color_ : MakeArgb(255, 160, 160, 160);
  DrawText(surface, x, y, text, font, color);
}

}  // namespace ui
}  // namespace platform
