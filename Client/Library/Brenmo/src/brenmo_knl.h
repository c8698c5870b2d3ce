#pragma once
// The kernel behind every export: one per loaded library, made at load and destroyed at
// unload. It holds the library and temporary folders, the per-thread temporary files, the
// two kernel values and the codec library.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Brenmo.h"
#include "platform/library.h"
#include "wav.h"
#include "wavoc.h"

// The MP3 decoder's header record; nsamp is -1 when the stream states no total.
struct mp3_header {
  int header_parsed = 0;
  int stereo = 0;
  int samplerate = 0;
  int bitrate = 0;
  int mode = 0;
  int mode_ext = 0;
  int framesize = 0;
  int64_t nsamp = -1;
  int totalframes = 0;
  int framenum = 0;
};

// What get_music_info tells of a file: type 1 WAV (detail in fmt), 0 MP3 (detail in mp3),
// -1 not decided.
struct audio_info {
  int32_t type = -1;
  int32_t bits_or_rate = 0;  // bits per sample (WAV) or kbit/s (MP3)
  int32_t sample_rate = 0;
  int32_t channels = 0;
  float duration_ms = 0;
  se::wav_fmt fmt;
  mp3_header mp3;
};

// Finds the first layer III frame of `file` (after an ID3v2 tag and an AiD header) and feeds
// a decoder of its own until it reports a parsed header. 0, or 0x80000000 when none is found.
int probe_mp3_header(FILE* file, mp3_header* out);

// The codec library "wavoc.dll" and its object; all empty until loaded.
struct wavoc_loader {
  std::unique_ptr<platform::Library> library;
  Wavoc* object = nullptr;
  CreateWavocFn create = nullptr;
  DestroyWavocFn destroy = nullptr;

  ~wavoc_loader() { unload(); }
  // 0 (also when already loaded), a Windows error code, or the object's own failure.
  int load(const std::string& folder, const std::string& name);
  void unload();
};

class brenmo_knl {
 public:
  static brenmo_knl& instance();
  ~brenmo_knl();
  brenmo_knl(const brenmo_knl&) = delete;
  brenmo_knl& operator=(const brenmo_knl&) = delete;

  int initknl();
  int finitknl();

  const std::string& lib_dir() const { return lib_dir_; }  // ends with '/'
  std::string temp_dir() const { return temp_dir_; }
  // A new temporary name in `folder` (empty: the kernel's temporary folder).
  std::string make_tmp_name(const std::string& folder, const std::string& ext);
  // Registers a file for deletion after the calling thread's current export; 0.
  int put_tmp_file(const std::string& tmp_file);
  // Deletes the calling thread's registered files; those that resist wait for unload. 0.
  int clean_tmp_file();

  int mp3_rate();
  void mp3_rate(int new_rate);
  int divied_part();
  void divied_part(int new_rate);

  // Input inspection and the normalisation road to 16000 Hz mono 16-bit WAV.
  int check_music_type(const std::string& filename, int* music_type);
  int get_music_info(const std::string& filename, audio_info* info);
  int format_to_standard_wav(std::string* out, const std::string& input, bool product_name);
  int wav_to_mono_16k16b_wav(const std::string& input, std::string* out, bool product_name);
  int change_mp3_to_wav(const std::string& mp3, std::string* out, bool product_name);
  int change_wav_to_mp3(const std::string& wav, std::string* out, bool product_name, int rate);

  // Output: 0 MP3, 1 WAV, -1 neither, from the last four characters of the name. Always 0.
  int music_type_form_name(const std::string& new_file, int* type);
  // Writes a standard WAV image as WAV or MP3, as the name says.
  int save_wav_or_mp3(const std::string& new_file, const char* image, int64_t len);
  // The same with `write_wav` writing the standard WAV into the file it is given: the output
  // new_file itself (an lw::output, in place once whole) or, for an MP3, a temporary WAV that
  // lame then encodes.
  int save_wav_or_mp3(const std::string& new_file, const std::function<int(FILE*)>& write_wav);
  // Joins (parts 1) or interleaves (parts > 1) the data of two standard files into `out`.
  int standard_two_wavs_combin(const std::string& fir_file, const std::string& sec_file, FILE* out,
                               int parts);
  // Repairs the header of a byte-for-byte WAV join (`out`, read and written) whose second
  // file's header, `sec_head` bytes long, starts at first_file_len. `sec_file` and `new_file`
  // name them in the log.
  int format_wav_heads(int64_t first_file_len, int64_t sec_head, const std::string& sec_file,
                       const std::string& new_file, FILE* out);
  static int copy_file_byte(FILE* src, int64_t offsec_src, FILE* des, int64_t offsec_des,
                            int64_t copy_len, int64_t* copied = nullptr);
  // The canonical header for the values into `des`; head_len becomes 44.
  static int write_pcm_head(uint32_t bits_per_sample, int64_t data_len, unsigned char* des,
                            int* head_len, uint32_t channels, uint32_t samples_per_sec);

  // The bodies of the joining exports, also used by the other operations.
  int combin_autio(const std::string& first, const std::string& second, const std::string& out,
                   bool delete_old, bool same_format);
  int combin_silence(const std::string& first, int32_t length_ms, const std::string& out,
                     bool delete_old);
  // The standard copies of two inputs, each failure logged under `who`.
  int standard_copies(const std::string& first, const std::string& second, std::string copies[2],
                      const char* who);
  // Writes two standard files joined (parts 1) or interleaved into `out` as its name says.
  int write_standard_pair(const std::string& c1, const std::string& c2, const std::string& out,
                          int parts, const char* who);

  // The bodies of the other operations.
  int mixture_autio(const std::string& fg, const std::string& bg, const std::string& out,
                    int percent, bool delete_old);
  int commix_audio(const std::string& first, const std::string& second, const std::string& out,
                   int method);
  int cut_audio(const std::string& file, const std::string& out, const FileMethod& m);
  int change_audio_vol(const std::string& file, const std::string& out, const FileMethod& m);
  int get_autio_param(const std::string& file, const std::string& param, std::string* answer);
  int add_pcm_header(const std::string& old_name, const std::string& new_name, int channels,
                     int samples_per_sec, int bits_per_sample);

  // A kept piece of a file image: its offset and length in bytes.
  struct copy_segment {
    int64_t from;
    int64_t len;
  };
  int get_audio_energy(const std::string& filename, float* energy);

  Wavoc* wavoc() const { return wavoc_ ? wavoc_->object : nullptr; }
  void release_wavoc();

 private:
  brenmo_knl();
  int value(int* stored, int item, int def);

  std::string lib_dir_;
  std::string temp_dir_;
  std::mutex lock_;  // the registry and the kernel values
  std::map<uint32_t, std::vector<std::string>> tmp_files_;
  std::vector<std::string> pending_;
  int mp3_rate_ = 0;
  int divied_part_ = 0;
  std::unique_ptr<wavoc_loader> wavoc_;
};
