// Wavesmith's readers of a sound file the user picks: the MP3 rate probe, the conversion of
// a WAV or MP3 into the working format (decode, one channel, resample, write) and the
// scrambled ".tcr" sound, unscrambled and converted as MP3.
#include <cstdio>

#include "Convert.h"
#include "FuzzSupport.h"
#include "Util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool folders = [] {
    // "Wavesmith.ini" (the scrambling key) is looked for in the fuzzer's own folder.
    wavesmith::SetFolders({vantrel_fuzz::TempFolder(), vantrel_fuzz::TempFolder()});
    return true;
  }();
  (void)folders;
  if (size == 0) return 0;
  // The first byte chooses: 0 a WAV, 1 an MP3, 2 a scrambled sound; the rest is the file.
  const int kind = data[0] % 3;
  const std::string source = vantrel_fuzz::WriteTempFile("sound", data + 1, size - 1);
  const std::string target = vantrel_fuzz::TempFolder() + "/work.wav";
  wavesmith::ConvertJob job;
  job.source = source;
  job.target = target;
  job.conversion = kind == 0 ? wavesmith::Conversion::kWav : wavesmith::Conversion::kMp3;
  if (kind == 2) {
    job.source = vantrel_fuzz::TempFolder() + "/plain.mp3";
    if (!wavesmith::ScrambleTcrFile(source, job.source)) return 0;
  }
  if (kind != 0) wavesmith::ProbeMp3Rate(job.source);
  wavesmith::ConvertToWorkFormat(job);
  std::remove(target.c_str());
  return 0;
}
