/*
 * Answers the page-loaded command with empty text and does no other work.
 */
#include "uPageMgr.h"

namespace taskverbs {

std::u16string TCmdPageLoadCompleted::Execute() {
  TDoneGuard done(FIsInCmd);
  return u"";
}

}  // namespace taskverbs
