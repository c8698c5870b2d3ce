#pragma once
// Text-to-speech commands over the wrapper library Zultts.
#include <string>

#include "taskverbs/CmdInterface.h"

namespace taskverbs {

// "taskverbs_text2speech": the argument is the speech request of Zultts (SynthText,
// VoiceSpeecher, WordSpeed, UseCSSML, AudioPath) plus an optional "SavePath". With SavePath
// the library's answer is written there (UTF-8) and the result is "true"; otherwise the
// result is the answer itself ("" on failure).
class TCmdText2Speech : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdText2Speech)
 public:
  explicit TCmdText2Speech(const std::u16string& CmdArgs);
  std::u16string Execute() override;

 private:
  std::u16string synthJson;
  std::u16string savePath;
};

// "taskverbs_inittts", "taskverbs_finitts": the library starts and ends its SDK on its own;
// both answer "true".
class TCmdInitTTS : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdInitTTS)
 public:
  explicit TCmdInitTTS(const std::u16string& CmdArgs) : TCmdBase("TCmdInitTTS", CmdArgs) {}
  std::u16string Execute() override;
};

class TCmdFiniTTS : public TCmdBase {
  TASKVERBS_CMD_CLASS(TCmdFiniTTS)
 public:
  explicit TCmdFiniTTS(const std::u16string& CmdArgs) : TCmdBase("TCmdFiniTTS", CmdArgs) {}
  std::u16string Execute() override;
};

}  // namespace taskverbs
