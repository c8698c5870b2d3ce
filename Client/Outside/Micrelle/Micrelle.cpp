#include "Micrelle.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_codec.h"
#include "platform/file_write.h"
#include "platform/sound.h"
#include "platform/text.h"

namespace {

constexpr int kRate = 16000;

struct Recording {
  std::string path;
  // Opened when the recording starts, so an output that is no regular file (a FIFO, a
  // device) is refused before anything records; put in place whole when it stops.
  platform::FileReplacement out;
  std::unique_ptr<platform::SoundInput> in;
  std::thread thread;
  std::vector<int16_t> samples;  // written by the thread until it ends
};

std::mutex g_mu;
std::unique_ptr<Recording> g_rec;

void Capture(Recording* rec) {
  std::vector<int16_t> buffer(kRate / 10);  // 100 ms
  for (;;) {
    const size_t n = rec->in->Read(buffer.data(), buffer.size() * sizeof(int16_t));
    if (n == 0) break;
    rec->samples.insert(rec->samples.end(), buffer.begin(), buffer.begin() + n / sizeof(int16_t));
  }
}

bool EndsWithMp3(const std::string& path) {
  return path.size() >= 4 && platform::ToLowerAscii(path.substr(path.size() - 4)) == ".mp3";
}

}  // namespace

extern "C" int32_t StartRecord(const char16_t* save_path) {
  std::string path = save_path ? platform::Utf16ToUtf8(save_path) : std::string();
  std::replace(path.begin(), path.end(), '\\', '/');
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_rec) return -1;
  if (path.empty()) return -2;
  auto rec = std::make_unique<Recording>();
  rec->path = path;
  // What a recorder killed mid-take left beside the output goes.
  platform::ReplaceOptions options;
  options.sweep_stale = true;
  options.follow_links = true;  // the page's output may be a link to the file it means
  if (!rec->out.Open(path, options)) return -4;
  rec->in = platform::OpenSoundInput({kRate, 1, 16});
  if (!rec->in) return -3;
  rec->thread = std::thread(Capture, rec.get());
  g_rec = std::move(rec);
  return 0;
}

extern "C" int32_t RecordStop(void) {
  std::unique_ptr<Recording> rec;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    rec = std::move(g_rec);
  }
  if (!rec) return -1;
  rec->in->Stop();
  rec->thread.join();
  platform::PcmSound pcm;
  pcm.sample_rate = kRate;
  pcm.channels = 1;
  pcm.samples = std::move(rec->samples);
  std::string bytes;
  if (EndsWithMp3(rec->path)) {
    if (!platform::EncodeMp3(pcm, 32, &bytes)) return -2;
  } else {
    bytes = platform::EncodeWav(pcm);
  }
  return rec->out.Write(bytes) && rec->out.Commit() ? 0 : -2;
}

namespace {
// Unloading: the capture thread must not outlive its code.
struct Unload {
  ~Unload() {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_rec) {
      g_rec->in->Stop();
      g_rec->thread.join();
      g_rec.reset();
    }
  }
} g_unload;
}  // namespace
