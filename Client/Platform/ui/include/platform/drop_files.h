#pragma once
// Files dropped on a window, in place of WM_DROPFILES and the shell's HDROP: a window that
// accepts files gets WM_DROPFILES with a drop handle in wParam, reads the paths through
// DragQueryFile and releases the handle with DragFinish.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window.h"

namespace platform {

constexpr UINT WM_DROPFILES = 0x0233;
using HDROP = WPARAM;

void DragAcceptFiles(HWND hwnd, bool accept);
bool AcceptsDroppedFiles(HWND hwnd);
// The number of paths (0 for an unknown or finished handle).
UINT DragQueryFileCount(HDROP drop);
// The path at `index` (UTF-8, whole); empty when there is none.
std::string DragQueryFile(HDROP drop, UINT index);
void DragFinish(HDROP drop);

// A drop of `paths` on the window, posted as WM_DROPFILES (the presenter's and the tests'
// way in). False when the window does not accept files.
bool InjectDropFiles(HWND hwnd, const std::vector<std::string>& paths);

}  // namespace platform
