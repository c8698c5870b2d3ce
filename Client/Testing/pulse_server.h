#pragma once
// A PulseAudio server of the test's own, in the test's folder, with a null sink "out" whose
// monitor a recorder (parec) listens to, and the means to look at what it heard: the
// strongest frequency, and how much of it was a tone. Header-only; links the platform.
//
// The server runs as the calling user (root too: --system=no), with HOME and the runtime
// folder inside the test's folder, so it neither finds nor disturbs the desktop's sound.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/process.h"
#include "temp_dir.h"
#include "wait_for.h"

namespace vtest {

// The program `name` on PATH, or empty.
inline std::string FindOnPath(const std::string& name) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path ? path : "/bin:/usr/bin");  // where execvp looks without PATH
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Starts a sound tool for the test with its output dropped: a server or recorder left behind
// by a test that died must not hold the test runner's output pipe open.
template <typename... Rest>
bool StartQuiet(const std::string& program, const std::vector<std::string>& args,
                const platform::StartOptions& options, Rest... rest) {
  std::vector<std::string> sh = {"-c", "exec \"$@\" > /dev/null 2>&1", "sh", program};
  sh.insert(sh.end(), args.begin(), args.end());
  return platform::CreateProcess("/bin/sh", sh, options, rest...);
}

class PulseServer {
 public:
  struct Options {
    int rate = 16000;  // the null sink's format
    int channels = 1;
    // The latency a silent stream that never ends holds the sink at; 0 for none, a sink
    // nobody asks for a latency (it renders up to 2 s ahead, in one go).
    int hold_ms = 10;
  };

  static bool Installed() {
    return !FindOnPath("pulseaudio").empty() && !FindOnPath("pactl").empty() &&
           !FindOnPath("parec").empty() && !FindOnPath("pacat").empty();
  }

  // Starts the server in `dir` (an empty, existing folder) and waits until it answers.
  explicit PulseServer(const std::string& dir) : PulseServer(dir, Options()) {}
  PulseServer(const std::string& dir, const Options& o) : dir_(dir), socket_(dir + "/native") {
    for (const char* sub : {"/home", "/run"}) mkdir((dir_ + sub).c_str(), 0700);
    // A socket's path has room for 107 bytes: under a deep TMPDIR the socket goes into a
    // short folder of its own, or the server could not listen.
    if (socket_.size() >= sizeof(sockaddr_un::sun_path)) {
      short_dir_ = std::make_unique<TempDir>("vpulse", "/tmp");
      socket_ = short_dir_->Path("native");
    }
    std::ofstream(dir_ + "/server.pa")
        << "load-module module-native-protocol-unix socket=" << socket_ << "\n"
        << "load-module module-null-sink sink_name=out rate=" << o.rate
        << " channels=" << o.channels << "\n"
        << "set-default-sink out\n"
        << "set-default-source out.monitor\n";
    platform::StartOptions options;
    options.env = Env();
    if (!StartQuiet(FindOnPath("pulseaudio"),
                    {"-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1",
                     "--disallow-exit", "--use-pid-file=no",
                     "--log-target=file:" + dir_ + "/server.log", "-F", dir_ + "/server.pa"},
                    options, &process_, &error_))
      return;
    if (!WaitFor([&] { return Ctl({"info"}) == 0; }, 20000)) {
      error_ = "the server does not answer";
      return;
    }
    if (o.hold_ms <= 0) return;
    // The null sink renders only while something plays, and when it starts again it catches
    // up on the time it stood still at once, all in one burst. A silent stream that never
    // ends keeps it in time, and its monitor delivering all along.
    if (!StartQuiet(FindOnPath("pacat"),
                    {"--raw", "-d", "out", "--format=s16le", "--rate=" + std::to_string(o.rate),
                     "--channels=" + std::to_string(o.channels),
                     "--latency-msec=" + std::to_string(o.hold_ms), "/dev/zero"},
                    options, &keeper_, &error_))
      return;
    // Its first block may run far ahead of the clock; the test begins once the sink is back
    // in time.
    const bool in_time = WaitFor(
        [&] {
          if (CtlOutput({"list", "short", "sink-inputs"}).empty()) return false;
          const long ahead = SinkAheadUs();
          return ahead >= 0 && ahead < 100000;
        },
        20000);
    if (!in_time) error_ = "the null sink runs ahead of the clock";
  }
  ~PulseServer() {
    Thaw();
    if (keeper_.valid()) platform::TerminateProcess(keeper_.pid, 2000);
    Kill();
  }
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::string address() const { return "unix:" + socket_; }
  const std::string& dir() const { return dir_; }

  // What a client of this server needs in its environment.
  std::map<std::string, std::string> Env() const {
    return {{"HOME", dir_ + "/home"},
            {"XDG_RUNTIME_DIR", dir_ + "/run"},
            {"XDG_CONFIG_HOME", dir_ + "/home/.config"},
            {"PULSE_SERVER", address()}};
  }
  // Points this process's sound at the server.
  void UseInThisProcess() const {
    setenv("PULSE_SERVER", address().c_str(), 1);
    setenv("VANTREL_SOUND", "pulse", 1);
  }

  // pactl with `args` against this server, what it prints dropped; its exit code.
  int Ctl(const std::vector<std::string>& args) const {
    std::vector<std::string> sh = {"-c", "exec \"$@\" > /dev/null 2>&1", "sh", FindOnPath("pactl")};
    sh.insert(sh.end(), args.begin(), args.end());
    platform::StartOptions options;
    options.env = Env();
    return platform::RunAndWait("/bin/sh", sh, options, 10000);
  }
  // What pactl with `args` prints.
  std::string CtlOutput(const std::vector<std::string>& args) const {
    const std::string out = dir_ + "/pactl.txt";
    std::vector<std::string> sh = {"-c", "out=$1; shift; exec \"$@\" > \"$out\" 2> /dev/null", "sh",
                                   out, FindOnPath("pactl")};
    sh.insert(sh.end(), args.begin(), args.end());
    platform::StartOptions options;
    options.env = Env();
    platform::RunAndWait("/bin/sh", sh, options, 10000);
    std::ifstream in(out);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Plays the sound file `path` with paplay into the default sink, to its end; paplay's exit
  // code (-1 when it did not end within 20 s).
  int Play(const std::string& path) const {
    platform::StartOptions options;
    options.env = Env();
    return platform::RunAndWait(
        "/bin/sh", {"-c", "exec \"$@\" > /dev/null 2>&1", "sh", FindOnPath("paplay"), path},
        options, 20000);
  }
  // The number of recording streams the server has (e.g. to know a recorder listens).
  int SourceOutputs() const {
    std::stringstream lines(CtlOutput({"list", "short", "source-outputs"}));
    int count = 0;
    for (std::string line; std::getline(lines, line);) count += !line.empty();
    return count;
  }
  // How far the sink "out" has rendered ahead of the clock.
  long SinkAheadUs() const {
    const std::string text = CtlOutput({"list", "sinks"});
    const size_t at = text.find("\tLatency: ");
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + 10);
  }

  // Stops the server where it stands (SIGSTOP), as a hung one: it keeps every connection and
  // answers nothing until thawed.
  void Freeze() {
    if (process_.valid() && !frozen_) frozen_ = ::kill(process_.pid, SIGSTOP) == 0;
  }
  void Thaw() {
    if (process_.valid() && frozen_) ::kill(process_.pid, SIGCONT);
    frozen_ = false;
  }

  // Ends the server at once, as a crash or an unplugged device would.
  void Kill() {
    if (process_.valid() && platform::IsProcessAlive(process_.pid))
      platform::TerminateProcessAtOnce(process_.pid);
    process_ = {};
  }

 private:
  std::string dir_;
  std::string socket_;
  std::unique_ptr<TempDir> short_dir_;  // the socket's, under a deep TMPDIR; goes after the server
  std::string error_;
  platform::ProcessHandle process_;
  platform::ProcessHandle keeper_;  // the silent stream
  bool frozen_ = false;
};

// What a server's source (by default the null sink's monitor) delivers, as 16 kHz (or `rate`)
// 16-bit samples (mono, or `channels` interleaved), recorded by parec into a file of the
// server's folder. The recorder asks for 10 ms, which holds a monitored sink at that latency
// too; with `latency_ms` 0 it asks for none and leaves the sink as the players have it.
class MonitorRecorder {
 public:
  static constexpr int kRate = 16000;

  MonitorRecorder(const PulseServer& server, const std::string& name,
                  const std::string& source = "out.monitor", int channels = 1, int rate = kRate,
                  int latency_ms = 10)
      : path_(server.dir() + "/" + name + ".raw"), channels_(channels), rate_(rate) {
    const int before = server.SourceOutputs();
    platform::StartOptions options;
    options.env = server.Env();
    std::vector<std::string> args = {"--raw",
                                     "-d",
                                     source,
                                     "--format=s16le",
                                     "--rate=" + std::to_string(rate),
                                     "--channels=" + std::to_string(channels),
                                     path_};
    if (latency_ms > 0) args.insert(args.end() - 1, "--latency-msec=" + std::to_string(latency_ms));
    ok_ = StartQuiet(FindOnPath("parec"), args, options, &process_) &&
          WaitFor([&] { return server.SourceOutputs() > before; }, 10000);
  }
  ~MonitorRecorder() { Stop(); }

  bool ok() const { return ok_; }
  void Stop() {
    if (process_.valid()) platform::TerminateProcess(process_.pid, 2000);
    process_ = {};
  }
  // Everything recorded so far.
  std::vector<int16_t> Samples() const {
    std::ifstream in(path_, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }
  // Channel `channel` (0 left) of everything recorded so far.
  std::vector<int16_t> Channel(int channel) const {
    const auto all = Samples();
    std::vector<int16_t> one;
    for (size_t at = static_cast<size_t>(channel); at < all.size(); at += channels_)
      one.push_back(all[at]);
    return one;
  }
  // Waits until `ms` more of sound have arrived than `since` samples.
  bool WaitForMore(size_t since, int ms) const {
    return WaitFor(
        [&] {
          return Samples().size() >= since + static_cast<size_t>(rate_) * channels_ * ms / 1000;
        },
        20000);
  }

 private:
  std::string path_;
  int channels_;
  int rate_;
  platform::ProcessHandle process_;
  bool ok_ = false;
};

// `ms` of a tone at half scale, 440 Hz on the first channel and 1000 Hz on the others, with a
// little noise that makes every frame of it unlike any other, so that where each arrived can
// be told (ArrivalOf).
inline std::vector<int16_t> MarkedTone(int ms, int rate, int channels) {
  const size_t frames = static_cast<size_t>(rate) * ms / 1000;
  std::vector<int16_t> samples(frames * channels);
  uint32_t noise = 12345;
  for (size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      noise = noise * 1664525u + 1013904223u;
      const double f = c == 0 ? 440 : 1000;
      samples[i * channels + c] = static_cast<int16_t>(
          16000 * std::sin(2 * M_PI * f * i / rate) + static_cast<int>((noise >> 16) % 1001) - 500);
    }
  }
  return samples;
}

// How the frames of `sent` (interleaved, `channels` a frame) arrived in `heard`: placed where
// most of them line up exactly, how many arrived as they were sent, and how many are missing
// or differ before the first that did (the head), after the last (the tail), and in all.
struct Arrival {
  size_t exact = 0;
  size_t differing = 0;
  size_t head_lost = 0;
  size_t tail_lost = 0;
};
inline Arrival ArrivalOf(const std::vector<int16_t>& sent, const std::vector<int16_t>& heard,
                         int channels) {
  const size_t width = static_cast<size_t>(channels);
  const size_t frames = sent.size() / width, heard_frames = heard.size() / width;
  // Two frames in a row, as one key.
  auto key = [width](const std::vector<int16_t>& s, size_t frame) {
    uint64_t k = 1469598103934665603ull;
    for (size_t i = frame * width; i < (frame + 2) * width; ++i)
      k = (k ^ static_cast<uint16_t>(s[i])) * 1099511628211ull;
    return k;
  };
  std::unordered_map<uint64_t, size_t> where;
  for (size_t i = 0; i + 1 < frames; ++i) where[key(sent, i)] = i;
  std::unordered_map<long, size_t> votes;
  for (size_t j = 0; j + 1 < heard_frames; ++j) {
    const auto it = where.find(key(heard, j));
    if (it != where.end()) ++votes[static_cast<long>(j) - static_cast<long>(it->second)];
  }
  long shift = 0;
  size_t most = 0;
  for (const auto& v : votes)
    if (v.second > most) std::tie(shift, most) = v;
  Arrival a;
  size_t first = frames, last = 0;
  for (size_t i = 0; i < frames; ++i) {
    const long j = shift + static_cast<long>(i);
    if (j < 0 || static_cast<size_t>(j) >= heard_frames ||
        !std::equal(sent.begin() + i * width, sent.begin() + (i + 1) * width,
                    heard.begin() + j * width))
      continue;
    ++a.exact;
    first = std::min(first, i);
    last = i;
  }
  a.differing = frames - a.exact;
  a.head_lost = a.exact ? first : frames;
  a.tail_lost = a.exact ? frames - 1 - last : frames;
  return a;
}

// A sound as paplay plays it on a server of its own and as a program plays it on an identical
// one, each heard at its sink's monitor by a recorder that asks the sink for no latency of its
// own (so that the sink runs as the players and `options` have it).
struct BesidePaplay {
  Arrival paplay, ours;
  std::string error;  // empty when both were played and heard
  PulseServer::Options options;

  // The most of the start of `ours` that may be missing at the monitor. A stream starts into
  // what the sink had rendered ahead before it began, which the monitor has handed on already:
  // paplay's start is missing as much. A sink held at a latency renders that far ahead; one
  // nobody holds renders up to 2 s ahead, and where a start falls in that is chance, for paplay
  // as for any player. Give or take 5 ms.
  size_t HeadLostAtMost() const {
    const size_t frames_per_ms = static_cast<size_t>(options.rate / 1000);
    if (options.hold_ms <= 0) return (2000 + 5) * frames_per_ms;
    return paplay.head_lost + static_cast<size_t>(5 + options.hold_ms) * frames_per_ms;
  }
  // Whether the monitor hands on, after the start, each frame as the sink played it, so a
  // frame lost or changed there was lost by the player. Not on a sink nobody holds: it catches
  // up on the time it stood idle in one burst when a stream starts, and its monitor then shows
  // frames changed inside a stream, paplay's too (after a second idle, paplay's tone arrives
  // with some 1,500 frames changed beyond its start).
  bool InsideIsAsPlayed() const { return options.hold_ms > 0; }
};
// `sent` is what the WAV file `wav` holds; `play` plays it on the server it is given (pointed
// at from this process) and returns once the program says it has ended. Each server lives in
// a folder of its own under `dir`.
inline BesidePaplay PlayBesidePaplay(const std::string& dir, const PulseServer::Options& options,
                                     const std::vector<int16_t>& sent, const std::string& wav,
                                     const std::function<bool(const PulseServer&)>& play) {
  BesidePaplay result;
  result.options = options;
  for (const bool by_paplay : {true, false}) {
    const std::string folder = dir + (by_paplay ? "/paplay" : "/ours");
    mkdir(folder.c_str(), 0700);
    PulseServer server(folder, options);
    if (!server.ok()) {
      result.error = server.error();
      break;
    }
    MonitorRecorder monitor(server, "heard", "out.monitor", options.channels, options.rate, 0);
    if (!monitor.ok()) {
      result.error = "the monitor cannot be recorded";
      break;
    }
    const bool played =
        by_paplay ? server.Play(wav) == 0 : (server.UseInThisProcess(), play(server));
    if (!played) {
      result.error = by_paplay ? "paplay failed" : "the program did not play to its end";
      break;
    }
    // A sink nobody holds at a low latency hands its monitor what it renders up to 2 s late.
    monitor.WaitForMore(monitor.Samples().size(), 3000);
    monitor.Stop();
    (by_paplay ? result.paplay : result.ours) =
        ArrivalOf(sent, monitor.Samples(), options.channels);
  }
  return result;
}

// The power of `frequency` in `samples` (Goertzel).
inline double TonePower(const std::vector<int16_t>& samples, int rate, double frequency) {
  const double w = 2 * M_PI * frequency / rate;
  const double k = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (int16_t x : samples) {
    const double s0 = x + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// The strongest frequency between 100 and 4000 Hz, in steps of 10 Hz; 0 for silence.
inline int StrongestFrequency(const std::vector<int16_t>& samples, int rate) {
  int best = 0;
  double best_power = 0;
  for (int f = 100; f <= 4000; f += 10) {
    const double power = TonePower(samples, rate, f);
    if (power > best_power) {
      best_power = power;
      best = f;
    }
  }
  return best;
}

// The samples from index `at` on (none when there are not that many).
inline std::vector<int16_t> SamplesFrom(const std::vector<int16_t>& samples, size_t at) {
  return std::vector<int16_t>(samples.begin() + std::min(at, samples.size()), samples.end());
}

// Milliseconds of `samples` that are sound rather than silence, in 5 ms pieces.
inline int64_t SoundingMs(const std::vector<int16_t>& samples, int rate) {
  const size_t piece = static_cast<size_t>(rate / 200);
  int64_t pieces = 0;
  for (size_t at = 0; at + piece <= samples.size(); at += piece) {
    int peak = 0;
    for (size_t i = at; i < at + piece; ++i) peak = std::max(peak, std::abs(int{samples[i]}));
    pieces += peak > 1000;
  }
  return pieces * 5;
}

// The frames of `samples` from the first sample of a tone at half scale (louder than a
// quarter of full scale) to its last; 0 for silence. Compared with what the tone holds, it
// tells whether a sound arrived whole, from its first sample to its last.
inline size_t ToneFrames(const std::vector<int16_t>& samples) {
  size_t first = samples.size(), last = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(int{samples[i]}) < 8192) continue;
    first = std::min(first, i);
    last = i;
  }
  return first < samples.size() ? last - first + 1 : 0;
}

// `ms` of a `frequency` tone at half scale, 16-bit mono, as raw samples.
inline std::vector<int16_t> Tone(int ms, int rate, double frequency) {
  std::vector<int16_t> samples(static_cast<size_t>(rate) * ms / 1000);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(16000 * std::sin(2 * M_PI * frequency * i / rate));
  return samples;
}

// pacat playing a tone into `sink` of the server until stopped (a stand-in microphone).
class TonePlayer {
 public:
  TonePlayer(const PulseServer& server, const std::string& sink, double frequency) {
    const std::string path = server.dir() + "/tone-" + sink + ".raw";
    const auto tone = Tone(60000, MonitorRecorder::kRate, frequency);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(tone.data()), tone.size() * 2);
    platform::StartOptions options;
    options.env = server.Env();
    ok_ = StartQuiet(FindOnPath("pacat"),
                     {"--raw", "-d", sink, "--format=s16le",
                      "--rate=" + std::to_string(MonitorRecorder::kRate), "--channels=1", path},
                     options, &process_);
  }
  ~TonePlayer() {
    if (process_.valid()) platform::TerminateProcess(process_.pid, 2000);
  }
  bool ok() const { return ok_; }

 private:
  platform::ProcessHandle process_;
  bool ok_ = false;
};

}  // namespace vtest
