// Test build only: reaches the registry, the names, the items and the program runner of the
// loaded library, each through the export frame as the operations will use them.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Brenmo.h"
#include "export_frame.h"
#include "lw.h"
#include "lw_cfg.h"

#define SEAM extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_refused_mutex;
std::string g_refused;  // deletions of paths containing it fail

bool Refused(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_refused_mutex);
  return !g_refused.empty() && path.find(g_refused) != std::string::npos;
}

int Copy(const std::string& text, char* out, int cap) {
  if (!out || cap <= static_cast<int>(text.size())) return BRENMO_INVALID_PARAM;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}

}  // namespace

// Deletions of paths that contain `text` fail from now on; null or empty: none does.
SEAM void BrenmoSeam_FailDeletes(const char* text) {
  {
    std::lock_guard<std::mutex> lock(g_refused_mutex);
    g_refused = text ? text : "";
  }
  lw::delete_refusal = g_refused.empty() ? nullptr : &Refused;
}

// Makes a temporary file in the kernel's folder and registers it for the calling thread.
SEAM int BrenmoSeam_MakeTmp(const char* ext, int clean, char* out, int cap) {
  return brenmo_export("BrenmoSeam_MakeTmp", clean ? Cleanup::kTempFiles : Cleanup::kNone,
                       [&](brenmo_knl& knl) -> int {
                         std::string name = knl.make_tmp_name("", ext);
                         std::ofstream(name) << "x";
                         knl.put_tmp_file(name);
                         return Copy(name, out, cap);
                       });
}

SEAM int BrenmoSeam_UniqueName(char* out, int cap) {
  return Copy(lw::make_unique_name(lw::unique_name_lock::instance()), out, cap);
}

SEAM int BrenmoSeam_IntItem(int id) {
  int value = -12345;
  return special_cfg_item::instance().get_int_item(id, value);
}

SEAM int BrenmoSeam_BoolItem(int id) {
  bool value = false;
  return special_cfg_item::instance().get_bool_item(id, value) ? 1 : 0;
}

SEAM int BrenmoSeam_StrItem(int id, char* out, int cap) {
  std::string value = "(unset)";
  return Copy(special_cfg_item::instance().get_str_item(id, value), out, cap);
}

SEAM int BrenmoSeam_DoCmd(const char* program, const char* options, const char* const* files,
                          int count) {
  std::vector<std::string> names(files, files + count);
  return lw::do_cmd(program, options, names);
}

SEAM int BrenmoSeam_CopyBinary(const char* a, const char* b, const char* out) {
  return lw::copy_binary(a, b, out);
}

// Loads `name` (whole, or at most *len leading bytes when `leading`); the bytes go to `out`.
SEAM int BrenmoSeam_LoadFile(const char* name, int leading, int64_t* len, char* out, int cap) {
  std::unique_ptr<char[]> buf;
  int result = leading ? lw::load_file_spcial_len(name, &buf, len) : lw::load_file(name, &buf, len);
  if (result == 0 && out && *len < cap) std::memcpy(out, buf.get(), static_cast<size_t>(*len) + 1);
  return result;
}

SEAM int BrenmoSeam_SaveFile(const char* bytes, int64_t len, const char* name) {
  return lw::save_file(bytes, len, name);
}

// What get_music_info tells: type, bits or kbit/s, rate, channels, header and data length.
SEAM int BrenmoSeam_MusicInfo(const char* name, int64_t* fields, double* duration_ms) {
  return brenmo_export("BrenmoSeam_MusicInfo", Cleanup::kNone, [&](brenmo_knl& knl) -> int {
    audio_info info;
    int r = knl.get_music_info(name, &info);
    const int64_t values[] = {info.type,     info.bits_or_rate,   info.sample_rate,
                              info.channels, info.fmt.header_len, info.fmt.data_len,
                              info.mp3.nsamp};
    std::memcpy(fields, values, sizeof values);
    *duration_ms = info.duration_ms;
    return r;
  });
}

SEAM int64_t BrenmoSeam_StereoToMono(unsigned char* bytes, int64_t len, int bits) {
  return stereo_to_mono(bytes, &len, bytes, bits) == 0 ? len : -1;
}

SEAM int BrenmoSeam_8To16(const unsigned char* src, int64_t count, int16_t* des) {
  return From8bitTo16bit(src, count, des) ? 1 : 0;
}

// Resamples to 16000 Hz; the number of outputs (at most `cap` are copied).
SEAM int64_t BrenmoSeam_Resample(uint32_t rate_in, const int16_t* src, int64_t count, int16_t* out,
                                 int64_t cap) {
  std::vector<int16_t> got = lw::resample(rate_in, 16000, src, static_cast<size_t>(count));
  std::memcpy(out, got.data(), std::min<size_t>(got.size(), static_cast<size_t>(cap)) * 2);
  return static_cast<int64_t>(got.size());
}

// The standard copy of `input` (new temporary name when `product_name`); registered names stay
// until the thread's next cleaning call.
SEAM int BrenmoSeam_Standard(const char* input, int product_name, char* out, int cap) {
  return brenmo_export("BrenmoSeam_Standard", Cleanup::kNone, [&](brenmo_knl& knl) -> int {
    std::string name = out;
    int r = knl.format_to_standard_wav(&name, input, product_name != 0);
    return r != 0 ? r : Copy(name, out, cap);
  });
}

SEAM int BrenmoSeam_TwoWavs(const char* fir, const char* sec, const char* out, int parts) {
  return brenmo_export("BrenmoSeam_TwoWavs", Cleanup::kTempFiles, [&](brenmo_knl& knl) -> int {
    lw::output to;
    if (to.open(out) != 0) return lw::kOpenFailed;
    const int r = knl.standard_two_wavs_combin(fir, sec, to.file(), parts);
    return r != lw::kOk ? r : to.commit() == 0 ? lw::kOk : lw::kWriteFailed;
  });
}
