/*
 * Starts and stops microphone recording by handing each command straight to Micrelle and returning
 * its numeric answer as text.
 */
#include "uCmdRecord.h"

#include "Micrelle.h"
#include "platform/text.h"

namespace taskverbs {

std::u16string TCmdStartRecord::Execute() {
  TDoneGuard done(FIsInCmd);
  return platform::Utf8ToUtf16(std::to_string(StartRecord(savePath.c_str())));
}

std::u16string TCmdStopRecord::Execute() {
  TDoneGuard done(FIsInCmd);
  return platform::Utf8ToUtf16(std::to_string(RecordStop()));
}

}  // namespace taskverbs
