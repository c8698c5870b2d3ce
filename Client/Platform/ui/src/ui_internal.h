#pragma once
// What the window kit's files share (ui_skin.cpp, ui_controls.cpp, ui_containers.cpp); not
// part of the interface.
#include <initializer_list>
#include <string>

#include "platform/ui.h"

namespace platform {
namespace ui {
namespace detail {

// "l,t,r,b" as a rectangle; missing numbers are 0.
RECT ParseRect(const std::string& text);
// "true" or "1".
bool ParseBool(const std::string& text);
// Paints a skin image ("file='a.png' dest='0,0,60,60'" or a bare file name) stretched over
// `pos`, or over its `dest` within `pos`.
void PaintImage(Bitmap32* surface, const RECT& pos, const std::string& spec,
                const PaintManager* manager);
// Whether `name` is one of `names` (the attributes a kind knows).
bool OneOf(const std::string& name, std::initializer_list<const char*> names);

}  // namespace detail
}  // namespace ui
}  // namespace platform
