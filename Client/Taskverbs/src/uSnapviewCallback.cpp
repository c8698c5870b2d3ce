/*
 * Raises one fixed script event; the command's argument plays no part.
 */
#include "uSnapviewCallback.h"

namespace taskverbs {

std::u16string TCmdNoCameraCallback::Execute() {
  TDoneGuard done(FIsInCmd);
  RaiseScriptEvent(u"nocamera", u"hello");
  return u"";
}

}  // namespace taskverbs
