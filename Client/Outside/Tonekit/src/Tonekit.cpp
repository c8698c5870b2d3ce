// Tonekit: one playback (or recording) at a time on a thread of its own, with the messages
// of the header sent from that thread.
#include "Tonekit.h"

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_codec.h"
#include "platform/file_write.h"
#include "platform/json_depth.h"
#include "platform/sound.h"
#include "platform/text.h"

namespace {

constexpr int32_t kMsgEnergy = 0x4202;
constexpr int32_t kMsgPlayBegin = 0x4212;
constexpr int32_t kMsgPlayEnd = 0x4214;

std::atomic<TonekitNotify> g_notify{nullptr};
std::atomic<bool> g_notify_energy{false};

void Notify(int32_t key, const std::string& value, void* user_data) {
  TonekitNotify fn = g_notify.load();
  if (!fn) return;
  const std::u16string text = platform::Utf8ToUtf16(value);
  fn(key, text.c_str(), user_data);
}

std::string Text(const char16_t* s) { return s ? platform::Utf16ToUtf8(s) : std::string(); }

// One playback or recording and its thread. The device is shared with whoever pauses or stops
// it, so they call it without holding a lock: a call may wait on the sound server.
struct Job {
  std::thread thread;
  std::mutex mu;  // guards out, in
  std::shared_ptr<platform::SoundOutput> out;
  std::shared_ptr<platform::SoundInput> in;
  // A recording's file, opened before it starts and put in place when it ends.
  platform::FileReplacement file;
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  // The playback's second thread, which tells what has been heard; joined by the first.
  std::atomic<std::thread::id> teller;
  // A range request: tenths of the file, applied by the playback thread.
  std::atomic<bool> range_pending{false};
  std::atomic<double> range_begin{0}, range_end{10};
};

// Guards g_job and g_unjoined only: never held while a device or a thread is waited on, so
// a sound server that does not answer holds up no other call.
std::mutex g_job_mu;
std::shared_ptr<Job> g_job;
// Jobs stopped from inside their own message: their threads finish by themselves and are
// joined by the next call from another thread (JoinUnjoined), at the latest on unloading.
std::vector<std::shared_ptr<Job>> g_unjoined;

// Whether the caller is one of the job's threads (inside a message it sent).
bool OnJobThread(const Job& job) {
  const std::thread::id self = std::this_thread::get_id();
  return job.thread.get_id() == self || job.teller.load() == self;
}

// The job under way, taken over by the caller.
std::shared_ptr<Job> TakeJob() {
  std::lock_guard<std::mutex> lock(g_job_mu);
  return std::move(g_job);
}

// g_job_mu not held. Stops the job and waits until its thread has sent its last message.
bool StopJob(std::shared_ptr<Job> job) {
  if (!job) return false;
  const bool was_running = !job->finished.load();
  job->stop = true;
  std::shared_ptr<platform::SoundOutput> out;
  std::shared_ptr<platform::SoundInput> in;
  {
    std::lock_guard<std::mutex> lock(job->mu);
    out = job->out;
    in = job->in;
  }
  if (out) out->Stop();
  if (in) in->Stop();
  if (job->thread.joinable()) {
    if (OnJobThread(*job)) {
      std::lock_guard<std::mutex> lock(g_job_mu);
      g_unjoined.push_back(job);  // called from our own message: the thread ends by itself
    } else {
      job->thread.join();
    }
  }
  return was_running;
}

// Starts `job` on its thread as the job under way; whatever was under way meanwhile (a call
// from another thread) is stopped.
void StartJob(std::shared_ptr<Job> job, std::function<void()> body) {
  std::shared_ptr<Job> raced;
  {
    std::lock_guard<std::mutex> lock(g_job_mu);
    job->thread = std::thread(std::move(body));
    raced = std::move(g_job);
    g_job = std::move(job);
  }
  StopJob(std::move(raced));
}

// Joins the finishing threads of g_unjoined that are not the caller's, outside g_job_mu: a
// message they still send may call back into the library.
void JoinUnjoined() {
  std::vector<std::shared_ptr<Job>> finishing;
  {
    std::lock_guard<std::mutex> lock(g_job_mu);
    for (auto it = g_unjoined.begin(); it != g_unjoined.end();) {
      if (OnJobThread(**it)) {
        ++it;
      } else {
        finishing.push_back(std::move(*it));
        it = g_unjoined.erase(it);
      }
    }
  }
  for (auto& job : finishing) job->thread.join();
}

int Energy(const int16_t* samples, size_t count) {
  if (count == 0) return 0;
  double sum = 0;
  for (size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  const double rms = std::sqrt(sum / count);
  return static_cast<int>(std::lround(std::min(100.0, rms * 100.0 / 32768.0)));
}

// The energy of each piece written, told once the device has played the piece: the server
// holds up to a couple of seconds ahead of what is heard.
class EnergyTeller {
 public:
  EnergyTeller(platform::SoundOutput& out, void* user_data) : out_(out), user_data_(user_data) {}
  // A piece of `frames` at `rate` with its energy, queued behind those written before it.
  void Written(size_t frames, int rate, int energy) {
    std::lock_guard<std::mutex> lock(mu_);
    written_frames_ += frames;
    pieces_.push_back({written_frames_ * 1000 / static_cast<uint64_t>(rate), energy});
  }
  // Tells what the device has played so far, every 20 ms, until Finish.
  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!finished_) {
      TellUpTo(out_.PositionMs(), lock);
      changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
  }
  // Ends Run.
  void Finish() {
    std::lock_guard<std::mutex> lock(mu_);
    finished_ = true;
    changed_.notify_all();
  }
  // After Run has ended: everything written has been played.
  void TellTheRest() {
    std::unique_lock<std::mutex> lock(mu_);
    TellUpTo(UINT64_MAX, lock);
  }

 private:
  struct Piece {
    uint64_t end_ms;  // position at which the piece has been played
    int energy;
  };
  // mu_ held; released while a message goes out (its handler may take long, or call us back).
  void TellUpTo(uint64_t heard_ms, std::unique_lock<std::mutex>& lock) {
    while (told_ < pieces_.size() && pieces_[told_].end_ms <= heard_ms) {
      const int energy = pieces_[told_++].energy;
      lock.unlock();
      Notify(kMsgEnergy, std::to_string(energy), user_data_);
      lock.lock();
    }
  }

  platform::SoundOutput& out_;
  void* user_data_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Piece> pieces_;
  size_t told_ = 0;
  uint64_t written_frames_ = 0;
  bool finished_ = false;
};

void PlayThread(std::shared_ptr<Job> job, std::shared_ptr<platform::PcmSound> pcm,
                void* user_data) {
  platform::SoundFormat format{pcm->sample_rate, pcm->channels, 16};
  std::shared_ptr<platform::SoundOutput> out = platform::OpenSoundOutput(format);
  {
    std::lock_guard<std::mutex> lock(job->mu);
    job->out = out;
  }
  if (out && job->stop) out->Stop();  // stopped while it opened
  // Without a device nothing is heard: the playback ends without having begun.
  if (!out) {
    job->finished = true;
    Notify(kMsgPlayEnd, "", user_data);
    return;
  }
  Notify(kMsgPlayBegin, "{\"time_len\":" + std::to_string(pcm->LengthMs()) + "}", user_data);
  EnergyTeller teller(*out, user_data);
  std::thread telling;
  if (g_notify_energy) {
    telling = std::thread([&teller, job] {
      job->teller = std::this_thread::get_id();
      teller.Run();
    });
  }
  const size_t total = pcm->Frames();
  size_t pos = 0, end = total;
  const size_t chunk = std::max(1, pcm->sample_rate / 10);  // 100 ms
  bool written = true;
  while (!job->stop) {
    if (job->range_pending.exchange(false)) {
      pos = static_cast<size_t>(job->range_begin.load() / 10.0 * total);
      end = std::min(total, static_cast<size_t>(job->range_end.load() / 10.0 * total));
    }
    if (pos >= end) break;
    const size_t n = std::min(chunk, end - pos);
    const int16_t* data = pcm->samples.data() + pos * pcm->channels;
    if (!(written = out->Write(data, n * pcm->channels * sizeof(int16_t)))) break;
    pos += n;
    teller.Written(n, pcm->sample_rate, Energy(data, n * pcm->channels));
  }
  // Only a sound played out is told as heard to its end; a stopped or dropped one is told up
  // to where the device got.
  const bool heard = written && !job->stop && out->Drain();
  teller.Finish();
  if (telling.joinable()) {
    telling.join();
    if (heard) teller.TellTheRest();
  }
  job->finished = true;
  Notify(kMsgPlayEnd, "", user_data);
}

constexpr platform::SoundFormat kRecordFormat{16000, 1, 16};

// The job's input is open before the thread starts.
void RecordThread(std::shared_ptr<Job> job, int32_t time_len_ms) {
  const platform::SoundFormat format = kRecordFormat;
  std::shared_ptr<platform::SoundInput> in;
  {
    std::lock_guard<std::mutex> lock(job->mu);
    in = job->in;
  }
  if (job->stop) in->Stop();
  std::string pcm;
  std::string buffer(format.BytesPerSecond() / 10, '\0');
  const size_t limit = time_len_ms > 0
                           ? static_cast<size_t>(time_len_ms) * format.BytesPerSecond() / 1000
                           : SIZE_MAX;
  while (!job->stop && pcm.size() < limit) {
    const size_t n = in->Read(buffer.data(), std::min(buffer.size(), limit - pcm.size()));
    if (n == 0) break;
    pcm.append(buffer, 0, n);
  }
  if (!job->file.Write(platform::BuildWav(16000, 1, 16, pcm)) || !job->file.Commit())
    std::fprintf(stderr, "Tonekit: the recording could not be written\n");
  job->finished = true;
}

bool ParseJson(const std::string& text, Json::Value& root) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return platform::JsonNestingWithin(text) &&
         reader->parse(text.data(), text.data() + text.size(), &root, &errors) && root.isObject();
}

bool ParseRatio(const Json::Value& v, double& out) {
  if (!v.isString()) return false;
  std::string s = v.asString();
  std::replace(s.begin(), s.end(), ',', '.');  // the caller writes its locale's separator
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return end && *end == '\0' && !s.empty() && out >= 0 && out <= 10;
}

}  // namespace

extern "C" int32_t sndSetParam(const char16_t* key, const char16_t* value) {
  const std::string k = Text(key), v = Text(value);
  if (k == "notify") {
    char* end = nullptr;
    const unsigned long long address = std::strtoull(v.c_str(), &end, 10);
    if (v.empty() || *end) return -2;
    g_notify = reinterpret_cast<TonekitNotify>(static_cast<uintptr_t>(address));
    return 0;
  }
  if (k == "notify_energy") {
    g_notify_energy = v == "1";
    return 0;
  }
  if (k == "play_param") {
    Json::Value root;
    double begin = 0, end = 0;
    if (!ParseJson(v, root) || root["range_play"].asString() != "1" ||
        !ParseRatio(root["beginpos"], begin) || !ParseRatio(root["endpos"], end) || end < begin)
      return -2;
    std::lock_guard<std::mutex> lock(g_job_mu);
    if (!g_job || g_job->finished) return -2;  // nothing plays
    g_job->range_begin = begin;
    g_job->range_end = end;
    g_job->range_pending = true;
    return 0;
  }
  return -2;
}

extern "C" int32_t sndGetParam(const char16_t* key, char16_t* buffer, int32_t* length) {
  if (length) *length = 0;
  if (Text(key) != "play_param" || !buffer) return -2;
  Json::Value root;
  if (!ParseJson(Text(buffer), root)) return -2;
  const bool pause = root["pause"].asString() == "1";
  const bool resume = root["continue"].asString() == "1";
  if (!pause && !resume) return -2;
  std::shared_ptr<platform::SoundOutput> out;
  {
    std::lock_guard<std::mutex> lock(g_job_mu);
    if (g_job) {
      std::lock_guard<std::mutex> job_lock(g_job->mu);
      out = g_job->out;
    }
  }
  if (out) {
    if (pause)
      out->Pause();
    else
      out->Resume();
  }
  return 0;
}

extern "C" int32_t sndPlay(const char16_t* file, int32_t* file_len, void* user_data) {
  JoinUnjoined();
  auto pcm = std::make_shared<platform::PcmSound>();
  const bool readable = platform::DecodeSoundFile(Text(file), pcm.get());
  if (file_len) *file_len = readable ? static_cast<int32_t>(pcm->LengthMs()) : 0;
  StopJob(TakeJob());
  if (!readable) return -1;
  auto job = std::make_shared<Job>();
  StartJob(job, [job, pcm, user_data] { PlayThread(job, pcm, user_data); });
  return 0;
}

extern "C" int32_t sndSyncPlay(const char16_t* file) {
  platform::PcmSound pcm;
  if (!platform::DecodeSoundFile(Text(file), &pcm)) return -1;
  auto out = platform::OpenSoundOutput({pcm.sample_rate, pcm.channels, 16});
  if (!out || !out->Write(pcm.samples.data(), pcm.samples.size() * sizeof(int16_t))) return -1;
  return out->Drain() ? 0 : -1;
}

extern "C" int32_t sndStop(void) {
  JoinUnjoined();
  return StopJob(TakeJob()) ? 1 : 0;
}

extern "C" int32_t sndRecord(const char16_t* file, int32_t time_len_ms, void*) {
  std::string path = Text(file);
  if (path.empty() || time_len_ms < 0) return -1;
  std::replace(path.begin(), path.end(), '\\', '/');
  JoinUnjoined();
  StopJob(TakeJob());
  auto job = std::make_shared<Job>();
  // A FIFO or a device as the output is refused before anything records or opens it. What a
  // recorder killed mid-take left beside the output goes.
  platform::ReplaceOptions options;
  options.sweep_stale = true;
  options.follow_links = true;  // the page's output may be a link to the file it means
  if (!job->file.Open(path, options)) return -1;
  // No input device (no sound server, or one that refuses the stream): answered as the
  // recording library answers it, and the old file stays.
  job->in = platform::OpenSoundInput(kRecordFormat);
  if (!job->in) return -3;
  StartJob(job, [job, time_len_ms] { RecordThread(job, time_len_ms); });
  return 0;
}

extern "C" int32_t sndScanfile(const char16_t* file, int32_t* length, void*) {
  platform::PcmSound pcm;
  if (!platform::DecodeSoundFile(Text(file), &pcm)) return 0;
  if (length) *length = static_cast<int32_t>(pcm.LengthMs());
  return 1;
}

extern "C" int32_t sndAutogain(const char16_t*, int32_t*, void*) { return 0; }

namespace {
// Unloading: no thread may outlive the code it runs.
struct Unload {
  ~Unload() {
    g_notify = nullptr;
    StopJob(TakeJob());
    JoinUnjoined();
  }
} g_unload;
}  // namespace
