/*
 * Hands a fixed text straight to the script hook.
 */
#include "uTest.h"

#include "uScriptEvent.h"

namespace taskverbs {

std::u16string TCmdTest::Execute() {
  TDoneGuard done(FIsInCmd);
  InvokeScript(kScriptEventFunction, u"你好");
  return u"";
}

}  // namespace taskverbs
