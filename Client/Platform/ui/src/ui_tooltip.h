#pragma once
// The kit's tooltip window; the paint manager shows it for the control under the pointer.
#include <string>

#include "platform/draw.h"
#include "platform/window.h"

namespace platform {
namespace ui {

// A top-most window that never takes the focus, showing `text` below and right of the
// screen point `cursor` (above it at the screen's bottom), kept on the screen. Owned by
// `owner` (the window of the control), so it stays above that window however often it is
// raised (a top-most timer's). nullptr when it cannot be made. The caller destroys it.
HWND ShowToolTipWindow(const std::string& text, POINT cursor, HWND owner);

// The size of the tip that shows `text`, and its picture: the presenter draws the tips of
// notification-area icons with them, as the shell does for its icons on Windows.
SIZE ToolTipSize(const std::string& text);
void PaintToolTip(Bitmap32* surface, const std::string& text);

}  // namespace ui
}  // namespace platform
