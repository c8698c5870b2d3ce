#pragma once
// WAV-level building blocks: the header kinds read from a file's first bytes, the chunk walk,
// the canonical 44-byte header, and the sample conversions of the normalisation road.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace se {

constexpr int kPcmHeadLen = 44;

// What the library knows of a WAV file's format and where its samples lie.
struct wav_fmt {
  uint32_t channels = 1;
  uint32_t sample_rate = 16000;
  uint32_t bits = 16;
  uint32_t byte_rate = 32000;
  int64_t header_len = 0;  // offset of the first sample byte; 0 when no header was recognised
  int64_t data_len = 0;    // sample bytes
};

// The interface of a header object, in the order the library's callers know it.
class audio_i {
 public:
  virtual ~audio_i() = default;
  virtual int64_t header_len() const = 0;
  virtual uint32_t sample_rate() const = 0;
  virtual uint32_t bits() const = 0;  // byte rate / rate / channels * 8; 0 for a 0 divisor
  virtual uint32_t channels() const = 0;
  virtual uint32_t data_len() const = 0;
  virtual uint32_t byte_rate() const = 0;
};

// The header of the first `n` bytes of a file: one of the four kinds (the "data" tag where the
// kind has it), else the canonical header with header length 0. Never null.
std::unique_ptr<audio_i> make_audio_wav(size_t n, const unsigned char* bytes);

// The canonical header for the values, into `des` (44 bytes).
void fill_pcm_head(unsigned char* des, uint32_t bits, uint32_t channels, uint32_t rate,
                   uint32_t data_len);

// Reads the format of a WAV file that `file` (of `file_size` bytes) holds: the header kinds
// first, then the chunk walk for files with other chunks before their samples. A data length
// past the end is cut to the bytes present. 0; 0x80000000 when the rate, the channels or the
// byte rate is 0 ("format not supported").
int read_wav_format(FILE* file, int64_t file_size, wav_fmt* out);

}  // namespace se

namespace lw {

uint32_t read_le32(FILE* file);
uint32_t read_be32(FILE* file);

// The chunk walk after "RIFF": 1 when the file is a usable WAVE file, else 0. When it found
// the format and data chunks, `fmt` holds their values (data length as the chunk states it).
int scan_riff_wave(FILE* file, se::wav_fmt* fmt, bool* found);

// Resamples 16-bit mono from `rate_in` to `rate_out` in blocks of 49 input samples with a
// 10-tap truncated sinc; each output is saturated to 16 bits. The input of known length comes
// in pieces, so a long file needs no buffer of its size; a block runs once its window is there.
class resampler {
 public:
  // False from ok() when the rates cannot be served (0, or one above 49 times the other).
  resampler(uint32_t rate_in, uint32_t rate_out, uint64_t count);
  bool ok() const { return ok_; }
  // Upper bound of the outputs of the whole input.
  uint64_t max_outputs() const;
  // Takes the next input samples; appends the outputs they complete to `out`.
  void feed(const int16_t* x, size_t n, std::vector<int16_t>* out);
  // Runs the blocks still due once all input was fed.
  void finish(std::vector<int16_t>* out);

 private:
  void run_block(std::vector<int16_t>* out);
  int16_t at(int64_t j) const;
  bool ok_ = false;
  float tin_ = 0, tout_ = 0, span_ = 0, gain_ = 1;
  double w_ = 0, step_ = 0, out_sin_ = 0, out_cos_ = 1;
  uint64_t count_ = 0, blocks_ = 0, done_ = 0;
  float t_ = 0;
  std::vector<int16_t> buf_;  // input samples from base_ on
  int64_t base_ = 0;
  std::vector<double> tap_sin_, tap_cos_;
};

// The whole input at once.
std::vector<int16_t> resample(uint32_t rate_in, uint32_t rate_out, const int16_t* src,
                              size_t count);

// Noise pairs for silence: a value in 0 .. |positive_bound| - 1, then one in
// -(|nagtive_bound| - 1) .. 0; a bound of 0 gives 0 on that side. A private generator seeded by
// the time, so the host's rand() is untouched.
int get_rand(int16_t* des, int64_t len, int nagtive_bound, int positive_bound);

}  // namespace lw

// Two channels to one, in place allowed; *len is bytes in, frames out. 0, or 0x80000000 for
// bit depths other than 8 and 16.
int stereo_to_mono(unsigned char* mono_ptr, int64_t* len, const unsigned char* stereo_put,
                   int bit_rate);
// Unsigned 8-bit u becomes (u - 128) * 256.
bool From8bitTo16bit(const unsigned char* src, int64_t count, int16_t* des);
// 10 log10(variance + 500000) of the samples; 0 for none.
float CalcAudioEnergy(int bits, const unsigned char* samples, int64_t byte_len);
