#include "Micrelle.h"

#include <lame/lame.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound.h"
#include "platform/text.h"

namespace {

constexpr int kRate = 16000;

struct Recording {
  std::string path;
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

void Le(std::string& s, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string WavBytes(const std::vector<int16_t>& samples) {
  const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
  std::string wav = "RIFF";
  Le(wav, 36 + bytes, 4);
  wav += "WAVEfmt ";
  Le(wav, 16, 4);
  Le(wav, 1, 2);
  Le(wav, 1, 2);
  Le(wav, kRate, 4);
  Le(wav, kRate * 2, 4);
  Le(wav, 2, 2);
  Le(wav, 16, 2);
  wav += "data";
  Le(wav, bytes, 4);
  for (int16_t s : samples) Le(wav, static_cast<uint16_t>(s), 2);
  return wav;
}

bool Mp3Bytes(std::vector<int16_t> samples, std::string& out) {
  lame_global_flags* lame = lame_init();
  if (!lame) return false;
  lame_set_num_channels(lame, 1);
  lame_set_in_samplerate(lame, kRate);
  lame_set_mode(lame, MONO);
  lame_set_brate(lame, 32);
  bool ok = lame_init_params(lame) >= 0;
  std::vector<unsigned char> buffer(samples.size() * 5 / 4 + 7200);
  if (ok) {
    const int n =
        lame_encode_buffer(lame, samples.data(), samples.data(), static_cast<int>(samples.size()),
                           buffer.data(), static_cast<int>(buffer.size()));
    ok = n >= 0;
    if (ok) out.assign(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(n));
  }
  if (ok) {
    const int n = lame_encode_flush(lame, buffer.data(), static_cast<int>(buffer.size()));
    ok = n >= 0;
    if (ok) out.append(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(n));
  }
  lame_close(lame);
  return ok;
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
  std::string bytes;
  if (EndsWithMp3(rec->path)) {
    if (!Mp3Bytes(rec->samples, bytes)) return -2;
  } else {
    bytes = WavBytes(rec->samples);
  }
  std::ofstream out(rec->path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out.good() ? 0 : -2;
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
