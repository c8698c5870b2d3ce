// The sound server backend's speed, on a PulseAudio server of its own with a null sink:
//   - start latency: from the Write of a short sound (then drained, as the players end one) to
//     its first sample at the sink's monitor, heard through the platform's own input (so an
//     upper bound; goal < 50 ms);
//   - stop latency: from Stop to the last sample of the tone at the monitor, heard the same
//     way (goal < 50 ms);
//   - gaps over a long 16 kHz mono tone written in 100 ms pieces, as the players write:
//     silences of 5 ms or more inside the tone at the monitor (recorded by parec), and the
//     stream's underruns. Goal: none in five minutes beside a full build. --load N adds N
//     busy threads of this process for the length of the play, as a loaded desktop.
// Usage: platform_sound_bench [--seconds N] [--load N] (the long play; default 10 s, no load;
// 300 for five minutes).
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_codec.h"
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

bool Loud(const std::vector<int16_t>& block) {
  for (int16_t s : block)
    if (std::abs(int{s}) > 1000) return true;
  return false;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Milliseconds from the Write of a short sound to its first loud sample at the monitor; -1 if
// none came.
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
      if (written && Loud(block)) {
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
  out->Drain();  // a stream starts on a full buffer, or on the drain of a short sound
  listener.join();
  out->Stop();
  if (heard == Clock::time_point{}) return -1;
  return Ms(heard - start);
}

// Milliseconds from Stop, half a second into a tone, to the last loud sample at the monitor;
// -1 if the tone was never heard.
double StopLatencyMs() {
  auto in = platform::OpenSoundInput({kRate, 1, 16});
  auto out = platform::OpenSoundOutput({kRate, 1, 16});
  if (!in || !out) return -1;
  std::atomic<bool> stopped{false};
  Clock::time_point stop_at{}, last_loud{};
  bool heard = false;
  std::thread listener([&] {
    std::vector<int16_t> block(kRate / 1000);
    Clock::time_point quiet_until{};
    while (in->Read(block.data(), block.size() * 2) > 0) {
      const auto now = Clock::now();
      if (Loud(block)) {
        heard = true;
        last_loud = now;
      }
      // Done once a stopped tone has been silent for half a second.
      if (stopped && quiet_until == Clock::time_point{})
        quiet_until = now + std::chrono::milliseconds(500);
      if (quiet_until != Clock::time_point{} && now > quiet_until &&
          now - last_loud > std::chrono::milliseconds(500))
        return;
    }
  });
  std::thread writer([&] {
    const std::string piece = TonePcm(100);
    for (int i = 0; i < 50 && out->Write(piece.data(), piece.size()); ++i) {
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stop_at = Clock::now();
  out->Stop();
  stopped = true;
  writer.join();
  listener.join();
  if (!heard) return -1;
  return std::max(0.0, Ms(last_loud - stop_at));
}

void PrintFigures(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) {
    std::printf("%s: nothing reached the monitor\n", what);
    return;
  }
  std::printf("%s (%zu runs): min %.1f ms, median %.1f ms, max %.1f ms (goal < 50 ms)\n", what,
              ms.size(), ms.front(), ms[ms.size() / 2], ms.back());
}

// The silences of 5 ms or more between the first and the last loud 5 ms piece of `samples`:
// their count and their total length.
void CountGaps(const std::vector<int16_t>& samples, int* gaps, int* gap_ms, int* longest_ms) {
  const size_t piece = kRate / 200;
  std::vector<bool> loud;
  for (size_t at = 0; at + piece <= samples.size(); at += piece)
    loud.push_back(Loud(std::vector<int16_t>(samples.begin() + at, samples.begin() + at + piece)));
  const auto first = std::find(loud.begin(), loud.end(), true);
  const auto last = std::find(loud.rbegin(), loud.rend(), true).base();
  *gaps = *gap_ms = *longest_ms = 0;
  int run = 0;
  for (auto it = first; it < last; ++it) {
    if (!*it) {
      ++run;
      continue;
    }
    if (run > 0) {
      ++*gaps;
      *gap_ms += run * 5;
      *longest_ms = std::max(*longest_ms, run * 5);
    }
    run = 0;
  }
}

// A 3 s 48 kHz stereo tone, played as the players play it, beside paplay on an identical server,
// on a sink alone and held at 10 and 100 ms by another stream: the frames that differ at the
// monitor, how much of the start is missing (the monitor never has what the sink rendered
// ahead before a stream began; goal: within 5 ms of paplay's), and how long after the tone's
// end the drain returns (goal: >= 0, small).
void ArrivalBesidePaplay(const std::string& dir) {
  const platform::SoundFormat format{48000, 2, 16};
  const auto sent = vtest::MarkedTone(3000, format.sample_rate, format.channels);
  const std::string pcm(reinterpret_cast<const char*>(sent.data()), sent.size() * 2);
  const std::string wav = dir + "/marked.wav";
  std::ofstream(wav, std::ios::binary) << platform::BuildWav(48000, 2, 16, pcm);
  for (const int held_at : {0, 10, 100}) {
    const std::string folder = dir + "/beside" + std::to_string(held_at);
    mkdir(folder.c_str(), 0700);
    double drain_after_end_ms = 0;
    const auto heard = vtest::PlayBesidePaplay(
        folder, {format.sample_rate, format.channels, held_at}, sent, wav,
        [&](const vtest::PulseServer&) {
          auto out = platform::OpenSoundOutput(format);
          if (!out) return false;
          const auto start = Clock::now();
          const size_t piece = static_cast<size_t>(format.BytesPerSecond() / 10);
          for (size_t at = 0; at < pcm.size(); at += piece)
            if (!out->Write(pcm.data() + at, std::min(piece, pcm.size() - at))) return false;
          const bool drained = out->Drain();
          drain_after_end_ms = Ms(Clock::now() - start) - 3000;
          return drained;
        });
    if (!heard.error.empty()) {
      std::printf("sink held at %d ms: %s\n", held_at, heard.error.c_str());
      continue;
    }
    std::printf(
        "sink held at %3d ms: frames differing %zu (paplay %zu), start missing %.1f ms (paplay "
        "%.1f ms), end missing %.1f ms, drain returned %.0f ms after the end\n",
        held_at, heard.ours.differing, heard.paplay.differing, heard.ours.head_lost / 48.0,
        heard.paplay.head_lost / 48.0, heard.ours.tail_lost / 48.0, drain_after_end_ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10, load = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--load") == 0 && i + 1 < argc) {
      load = std::max(0, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--seconds N] [--load N]\n", argv[0]);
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

  std::vector<double> starts, stops;
  for (int i = 0; i < 10; ++i) {
    const double start = StartLatencyMs();
    if (start >= 0) starts.push_back(start);
    const double stop = StopLatencyMs();
    if (stop >= 0) stops.push_back(stop);
  }
  PrintFigures("start latency (first Write to first sample at the monitor)", starts);
  PrintFigures("stop latency (Stop to the last sample at the monitor)", stops);
  ArrivalBesidePaplay(dir.path());
  server.UseInThisProcess();

  vtest::MonitorRecorder monitor(server, "long-play");
  auto out = platform::OpenSoundOutput({kRate, 1, 16});
  if (!out || !monitor.ok()) {
    std::fprintf(stderr, "no output stream or no monitor recorder\n");
    return 1;
  }
  std::atomic<bool> loaded{true};
  std::vector<std::thread> busy;
  for (int i = 0; i < load; ++i)
    busy.emplace_back([&] {
      volatile unsigned long spin = 0;
      while (loaded.load(std::memory_order_relaxed)) ++spin;
    });
  const std::string piece = TonePcm(100);
  const auto start = Clock::now();
  bool ok = true;
  for (int i = 0; ok && i < seconds * 10; ++i) ok = out->Write(piece.data(), piece.size());
  ok = ok && out->Drain();
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  loaded = false;
  for (std::thread& t : busy) t.join();
  monitor.WaitForMore(monitor.Samples().size(), 200);
  monitor.Stop();
  int gaps = 0, gap_ms = 0, longest_ms = 0;
  CountGaps(monitor.Samples(), &gaps, &gap_ms, &longest_ms);
  std::printf(
      "%d s of 16 kHz mono in 100 ms pieces beside %d busy threads: %s in %.2f s, position %llu "
      "ms, %llu underruns (its end among them); at the monitor %d gaps of 5 ms or more (%d ms in "
      "all, longest %d ms; "
      "goal: none)\n",
      seconds, load, ok ? "played" : "FAILED", took,
      static_cast<unsigned long long>(out->PositionMs()),
      static_cast<unsigned long long>(out->Underruns()), gaps, gap_ms, longest_ms);
  return ok ? 0 : 1;
}
