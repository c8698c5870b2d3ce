/*
 * Splits the argument into a picture path and an event name, then raises that event.
 */
#include "uCameraCallback.h"

#include <stdexcept>

#include "uCommUtil.h"

namespace taskverbs {

std::u16string TCmdSnapviewCallback::Execute() {
  TDoneGuard done(FIsInCmd);
  TStringList items = SplitText(FParam, u"|");
  if (items.size() < 2)
    throw std::out_of_range("List index out of bounds (" + std::to_string(items.size()) + ")");
  // FParam now holds the path alone, so Execute works once per object.
  FParam = ReplaceAllText(items[0], u"\\", u"/");
  RaiseScriptEvent(items[1], FParam);
  return u"";
}

}  // namespace taskverbs
