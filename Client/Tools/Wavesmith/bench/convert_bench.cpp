// Converts two minutes of 44.1 kHz stereo, as WAV and as MP3, into the working format through
// the tool's chain (no pauses), and the same with SoX's "rate -v" (MP3 decoded by LAME first,
// as SoX here reads no MP3). Prints both times and their ratio.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Convert.h"
#include "platform/audio_codec.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// argv[0] is the program, so the list must not be empty. A failed start, a failed wait and a
// non-zero exit code all come back as false.
bool Run(const std::vector<std::string>& argv) {
  platform::ProcessHandle process;
  if (!platform::CreateProcess(argv[0], {argv.begin() + 1, argv.end()}, {}, &process)) return false;
  int code = -1;
  return platform::WaitForProcess(process, platform::INFINITE, &code) == platform::WAIT_OBJECT_0 &&
         code == 0;
}

}  // namespace

// Exit codes: 1 when the MP3 encoding or the tool's own chain fails, 2 when lame or sox fails, 3
// when a ratio is above the target, else 0.
int main() {
  // The process id in the name keeps two runs at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() /
                       ("convert_bench-" + std::to_string(platform::GetCurrentProcessId()));
  fs::create_directories(dir);
  platform::PcmSound music;
  music.sample_rate = 44100;
  music.channels = 2;
  // 120 * 44100 = 5,292,000 frames, so 10,584,000 interleaved samples for the two channels.
  const int64_t frames = 120LL * 44100;
  music.samples.reserve(static_cast<size_t>(frames * 2));
  for (int64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 44100;
    // A different tone in each channel makes the mix to mono real work, and the peak of 9000 stays
    // well inside 16 bits.
    music.samples.push_back(static_cast<int16_t>(9000 * std::sin(2 * M_PI * 440 * t)));
    music.samples.push_back(static_cast<int16_t>(9000 * std::sin(2 * M_PI * 660 * t)));
  }
  const std::string wav = (dir / "music.wav").string(), mp3 = (dir / "music.mp3").string();
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // converter opens it.
  std::ofstream(wav, std::ios::binary) << platform::EncodeWav(music);
  std::string mp3_bytes;
  if (!platform::EncodeMp3(music, 128, &mp3_bytes)) return 1;
  std::ofstream(mp3, std::ios::binary) << mp3_bytes;

  struct Case {
    const char* name;
    std::string source;
    wavesmith::Conversion conversion;
  };
  int status = 0;
  for (const Case& c : {Case{"WAV", wav, wavesmith::Conversion::kWav},
                        Case{"MP3", mp3, wavesmith::Conversion::kMp3}}) {
    wavesmith::ConvertJob job;
    job.source = c.source;
    job.target = (dir / "ours.wav").string();
    job.conversion = c.conversion;
    auto start = Clock::now();
    if (!wavesmith::ConvertToWorkFormat(job)) return 1;
    const double ours = Seconds(start);

    // The clock starts before the decoding, so for MP3 the SoX time includes the lame run, and
    // starting the processes counts too.
    start = Clock::now();
    std::string input = c.source;
    if (c.conversion == wavesmith::Conversion::kMp3) {
      input = (dir / "decoded.wav").string();
      if (!Run({"lame", "--quiet", "--decode", c.source, input})) return 2;
    }
    // "remix -" mixes all channels into one, and "rate -v 16000" resamples at SoX's very high
    // quality.
    if (!Run({"sox", input, "-b", "16", (dir / "sox.wav").string(), "remix", "-", "rate", "-v",
              "16000"}))
      return 2;
    const double sox = Seconds(start);
    const double ratio = ours / sox;
    std::printf("%s 120 s 44.1 kHz stereo: chain %.3f s, SoX %.3f s, ratio %.1f (target <= 30)\n",
                c.name, ours, sox, ratio);
    // The status is only noted here, so a WAV case above the target still lets the MP3 case run
    // and print.
    if (ratio > 30) status = 3;
  }
  fs::remove_all(dir);
  return status;
}
