// The sound server backend's speed, on a PulseAudio server of its own with a null sink:
//   - start latency: from the Write of a first block to its first sample at the sink's
//     monitor, recorded through the platform's own input (so an upper bound; goal < 50 ms);
//   - underruns over a long 16 kHz mono play written in 100 ms pieces.
// Usage: platform_sound_bench [--seconds N] (the long play; default 10, 300 for five minutes).
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound.h"
#include "pulse_server.h"
#include "temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 16000;

std::string TonePcm(int ms) {
  const auto tone = vtest::Tone(ms, kRate, 440);
  return std::string(reinterpret_cast<const char*>(tone.data()), tone.size() * 2);
}

// Milliseconds from the first Write to the first loud sample at the monitor; -1 if none came.
double StartLatencyMs() {
  auto in = platform::OpenSoundInput({kRate, 1, 16});
  auto out = platform::OpenSoundOutput({kRate, 1, 16});
  if (!in || !out) return -1;
  std::atomic<bool> written{false};
  Clock::time_point heard{};
  std::thread listener([&] {
    std::vector<int16_t> block(kRate / 1000);  // 1 ms
    const auto give_up = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < give_up && in->Read(block.data(), block.size() * 2) > 0) {
      if (!written) continue;
      for (int16_t s : block)
        if (std::abs(int{s}) > 1000) {
          heard = Clock::now();
          return;
        }
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the listener is under way
  const std::string block = TonePcm(100);
  const auto start = Clock::now();
  written = true;
  out->Write(block.data(), block.size());
  listener.join();
  out->Stop();
  if (heard == Clock::time_point{}) return -1;
  return std::chrono::duration<double, std::milli>(heard - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--seconds N]\n", argv[0]);
      return 2;
    }
  }
  if (!vtest::PulseServer::Installed()) {
    std::fprintf(stderr, "pulseaudio, pactl, parec or pacat is not installed\n");
    return 1;
  }
  vtest::TempDir dir("sound-bench");
  vtest::PulseServer server(dir.path());
  if (!server.ok()) {
    std::fprintf(stderr, "the sound server did not start: %s\n", server.error().c_str());
    return 1;
  }
  server.UseInThisProcess();

  std::vector<double> latencies;
  for (int i = 0; i < 10; ++i) {
    const double ms = StartLatencyMs();
    if (ms >= 0) latencies.push_back(ms);
  }
  std::sort(latencies.begin(), latencies.end());
  if (latencies.empty()) {
    std::printf("start latency: nothing reached the monitor\n");
  } else {
    std::printf(
        "start latency (first Write to first sample at the monitor, %zu runs): "
        "min %.1f ms, median %.1f ms, max %.1f ms (goal < 50 ms)\n",
        latencies.size(), latencies.front(), latencies[latencies.size() / 2], latencies.back());
  }

  auto out = platform::OpenSoundOutput({kRate, 1, 16});
  if (!out) {
    std::fprintf(stderr, "no output stream\n");
    return 1;
  }
  const std::string piece = TonePcm(100);
  const auto start = Clock::now();
  bool ok = true;
  for (int i = 0; ok && i < seconds * 10; ++i) ok = out->Write(piece.data(), piece.size());
  ok = ok && out->Drain();
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf(
      "%d s of 16 kHz mono in 100 ms pieces: %s in %.2f s, position %llu ms, %llu underruns\n",
      seconds, ok ? "played" : "FAILED", took, static_cast<unsigned long long>(out->PositionMs()),
      static_cast<unsigned long long>(out->Underruns()));
  return ok ? 0 : 1;
}
