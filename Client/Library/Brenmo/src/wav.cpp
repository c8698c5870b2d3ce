/*
 * Recognises WAV headers, builds plain PCM ones and works on raw samples: rate conversion, noise,
 * mixing to mono, widening from 8 bits and an energy figure. read_wav_format first tries the fixed
 * header layouts on the start of the file and walks the chunks with scan_riff_wave when none fits.
 * The resampler keeps state between calls: it is built with the length of the whole input, takes
 * the samples through feed in order, and finish then writes the blocks that reach past the end;
 * lw::resample does all three for a buffer in memory.
 */
#include "wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <random>

#include "logger/logger.h"
#include "lw.h"

namespace se {

namespace {

uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void PutLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void PutLe16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// Whole bytes per sample times 8: 32000 / 16000 / 1 * 8 is 16. A format under one byte per sample,
// such as 4000 bytes a second at 8000 Hz mono, comes out as 0.
uint32_t BitsOf(uint32_t byte_rate, uint32_t rate, uint32_t channels) {
  if (rate == 0 || channels == 0) return 0;
  return byte_rate / rate / channels * 8;
}

// The header kinds, largest first: wave_adpcm_hdr, wave_gsm_hdr, wave_aulaw_hdr, wave_pcm_hdr.
struct HeaderKind {
  int len;
  int data_at;
};
// In each kind data_at is len - 8, as the data tag and its size are the last eight bytes of the
// header.
constexpr HeaderKind kKinds[] = {{90, 82}, {60, 52}, {58, 50}, {44, 36}};

const unsigned char kTemplate[kPcmHeadLen] = {
    'R', 'I', 'F', 'F', 0,  0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm', 't',
    ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x80, 0x3e, 0,   0,   0,   0x7d,
    0,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};

class audio_wav final : public audio_i {
 public:
  // Copies the header, so the caller's buffer may go. header_len is passed apart from len so that
  // the template can report 0, the sign that nothing was recognised.
  audio_wav(const unsigned char* bytes, int len, int64_t header_len)
      : bytes_(bytes, bytes + len), header_len_(header_len) {}
  int64_t header_len() const override { return header_len_; }
  uint32_t sample_rate() const override { return Le32(&bytes_[24]); }
  uint32_t bits() const override { return BitsOf(byte_rate(), sample_rate(), channels()); }
  uint32_t channels() const override { return Le16(&bytes_[22]); }
  uint32_t data_len() const override { return Le32(&bytes_[bytes_.size() - 4]); }
  uint32_t byte_rate() const override { return Le32(&bytes_[28]); }

 private:
  std::vector<unsigned char> bytes_;
  int64_t header_len_;
};

}  // namespace

std::unique_ptr<audio_i> make_audio_wav(size_t n, const unsigned char* bytes) {
  if (bytes && n > 44 && std::memcmp(bytes, "RIFF", 4) == 0) {
    for (const HeaderKind& kind : kKinds) {
      // Strict, so at least one byte must follow the header: 50 bytes are tried only as the
      // 44-byte kind.
      if (n <= static_cast<size_t>(kind.len)) continue;  // the largest candidate follows from n
      if (std::memcmp(bytes + kind.data_at, "data", 4) == 0)
        return std::make_unique<audio_wav>(bytes, kind.len, kind.len);
    }
  }
  return std::make_unique<audio_wav>(kTemplate, kPcmHeadLen, 0);
}

void fill_pcm_head(unsigned char* des, uint32_t bits, uint32_t channels, uint32_t rate,
                   uint32_t data_len) {
  std::memcpy(des, kTemplate, kPcmHeadLen);
  PutLe32(des + 24, rate);
  PutLe32(des + 28, (bits * rate / 8) * channels);
  PutLe16(des + 22, static_cast<uint16_t>(channels));
  PutLe16(des + 34, static_cast<uint16_t>(bits));
  PutLe16(des + 32, static_cast<uint16_t>(channels * bits / 8));
  // The RIFF size leaves out its own tag and size field: 44 - 8 is 36.
  PutLe32(des + 4, data_len + 36);
  PutLe32(des + 40, data_len);
}

int read_wav_format(FILE* file, int64_t file_size, wav_fmt* out) {
  unsigned char head[1024];
  size_t got = 0;
  if (fseeko(file, 0, SEEK_SET) == 0) got = std::fread(head, 1, sizeof head, file);
  std::unique_ptr<audio_i> wav = make_audio_wav(got, head);
  wav_fmt fmt;
  if (wav->header_len() > 0) {
    fmt.channels = wav->channels();
    fmt.sample_rate = wav->sample_rate();
    fmt.byte_rate = wav->byte_rate();
    fmt.bits = wav->bits();
    fmt.header_len = wav->header_len();
    fmt.data_len = wav->data_len();
  } else {
    // Other chunks (LIST, fact) before the samples: the walk finds the real format and data.
    wav_fmt walked;
    bool found = false;
    // scan_riff_wave expects the first tag to be consumed already, hence offset 4.
    if (fseeko(file, 4, SEEK_SET) == 0 && lw::scan_riff_wave(file, &walked, &found) == 1 && found)
      fmt = walked;
  }
  if (fmt.sample_rate == 0 || fmt.channels == 0 || fmt.byte_rate == 0) {
    log_error("se::read_wav_format | format not supported: rate %u, channels %u, byte rate %u",
              fmt.sample_rate, fmt.channels, fmt.byte_rate);
    return lw::kFailed;
  }
  // A header may claim more than the file holds: with 44 header bytes, 1000 in the file and 2000
  // claimed, 956 are reported.
  int64_t present = std::max<int64_t>(0, file_size - fmt.header_len);
  if (fmt.data_len > present) fmt.data_len = present;
  *out = fmt;
  return lw::kOk;
}

}  // namespace se

namespace lw {

uint32_t read_le32(FILE* file) {
  unsigned char b[4] = {};
  if (std::fread(b, 1, 4, file) != 4) return 0;
  return se::Le32(b);
}

uint32_t read_be32(FILE* file) {
  unsigned char b[4] = {};
  if (std::fread(b, 1, 4, file) != 4) return 0;
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
         static_cast<uint32_t>(b[2]) << 8 | b[3];
}

// Returns 0 on a short read, a failed seek or a wrong form, else 1; only found tells whether fmt
// was filled. That takes a "fmt " chunk ahead of "data", with "data" among the first 20 chunks.
int scan_riff_wave(FILE* file, se::wav_fmt* fmt, bool* found) {
  *found = false;
  read_le32(file);                               // the RIFF size says nothing the chunks do not
  if (read_be32(file) != 0x57415645u) return 0;  // "WAVE"
  bool have_fmt = false;
  se::wav_fmt walked;
  for (int chunk = 0; chunk < 20; ++chunk) {
    unsigned char tag[4];
    unsigned char size_bytes[4];
    if (std::fread(tag, 1, 4, file) != 4 || std::fread(size_bytes, 1, 4, file) != 4) return 0;
    uint32_t size = se::Le32(size_bytes);
    if (std::memcmp(tag, "fmt ", 4) == 0) {
      unsigned char basic[16];
      if (size < 16 || std::fread(basic, 1, 16, file) != 16) return 0;
      walked.channels = se::Le16(basic + 2);
      walked.sample_rate = se::Le32(basic + 4);
      walked.byte_rate = se::Le32(basic + 8);
      walked.bits = se::BitsOf(walked.byte_rate, walked.sample_rate, walked.channels);
      have_fmt = true;
      if (size > 16 && fseeko(file, size - 16, SEEK_CUR) != 0) return 0;
    } else if (std::memcmp(tag, "data", 4) == 0) {
      walked.header_len = ftello(file);
      walked.data_len = size;
      if (have_fmt) {
        *fmt = walked;
        *found = true;
      }
      return 1;
    } else if (fseeko(file, size, SEEK_CUR) != 0) {
      return 0;
    }
  }
  return 1;
}

// Each output is a sum of ten input samples weighted by sin(x) / x around its time. count is the
// length of the whole input, needed up front because it fixes the number of blocks and where the
// zeros past the end begin.
resampler::resampler(uint32_t rate_in, uint32_t rate_out, uint64_t count) : count_(count) {
  // Past 49 times the target rate a block would be shorter than one output step; below a
  // 49th of it every input sample would cost more than 49 outputs (a small file at 1 Hz
  // asks for gigabytes).
  if (count == 0 || rate_in == 0 || rate_out == 0 || rate_in / 49 > rate_out ||
      rate_out / 49 > rate_in)
    return;
  ok_ = true;
  tin_ = 1.0f / static_cast<float>(rate_in);
  tout_ = 1.0f / static_cast<float>(rate_out);
  // The lower of the two rates limits the band, so that going down does not fold high tones into
  // the result. The wider weights then add up to more, which gain_ undoes: 16000 to 8000 has a
  // cutoff of 8000 and a gain of 0.5.
  float cutoff = static_cast<float>(rate_in);
  if (rate_out < rate_in) {
    cutoff = static_cast<float>(rate_out);
    gain_ = static_cast<float>(rate_out) / static_cast<float>(rate_in);
  }
  span_ = 49 * tin_;  // one block of 49 input samples
  blocks_ = 1;
  // A count of 103 still gives one block, as (103 - 55) / 49 is 0; 104 gives two.
  if (count > 54) blocks_ += (count - 54 - 1) / 49;  // a further block while 54 + 49 done < count
  // The tap arguments pi * cutoff * ((i - 4) * tin - t) split into a part per tap place (the
  // same in every block) and a part per output time, so one sine and cosine per block stand
  // in for ten per output.
  w_ = 3.1415926 * static_cast<double>(cutoff);
  step_ = w_ * tin_;
  out_sin_ = std::sin(w_ * tout_);
  out_cos_ = std::cos(w_ * tout_);
  for (int i = 0; i < 64; ++i) {
    tap_sin_.push_back(std::sin(step_ * (i - 4)));
    tap_cos_.push_back(std::cos(step_ * (i - 4)));
  }
}

uint64_t resampler::max_outputs() const {
  return ok_ ? static_cast<uint64_t>(blocks_ * (static_cast<double>(span_) / tout_ + 2)) : 0;
}

int16_t resampler::at(int64_t j) const {
  if (j < 0 || j >= static_cast<int64_t>(count_)) return 0;  // window places past the input
  int64_t k = j - base_;
  return k >= 0 && k < static_cast<int64_t>(buf_.size()) ? buf_[static_cast<size_t>(k)] : 0;
}

// Writes the outputs that fall into one block of 49 inputs. t_ is the time of the next output
// counted from the block's start and is carried into the next block, so blocks must run in order.
void resampler::run_block(std::vector<int16_t>* out) {
  const int64_t s = static_cast<int64_t>(49 * done_);
  // True when the buffer holds every place the block's taps can touch; x is then indexed directly,
  // else at() supplies zeros outside the input.
  const bool inside = s - 4 >= base_ && s + 60 <= base_ + static_cast<int64_t>(buf_.size());
  const int16_t* x = buf_.data() - base_;                 // x[j] for j in the buffer
  double bs = std::sin(w_ * t_), bc = std::cos(w_ * t_);  // of w * t, along the block
  float last = t_;
  for (;;) {
    // k is the input at or before t_ within the block, so the taps run from four before it to five
    // after. A carry rounded below zero counts as 0, since it could not convert to size_t.
    size_t k = t_ > 0 ? static_cast<size_t>(t_ / tin_) : 0;
    while (tap_sin_.size() < k + 10) {
      double a = step_ * (static_cast<double>(tap_sin_.size()) - 4);
      tap_sin_.push_back(std::sin(a));
      tap_cos_.push_back(std::cos(a));
    }
    double sum = 0;
    for (size_t i = k; i < k + 10; ++i) {
      float d = (static_cast<float>(i) - 4) * tin_ - t_;
      int64_t j = s + static_cast<int64_t>(i) - 4;
      double v = inside ? x[j] : at(j);
      // sin(arg) / arg tends to 1 at zero, where the formula would divide by zero.
      if (std::fabs(d) < 0.00001f) {
        sum += v;
      } else {
        double arg = step_ * (static_cast<double>(i) - 4) - w_ * t_;
        sum += (tap_sin_[i] * bc - tap_cos_[i] * bs) / arg * v;  // sin(arg) / arg
      }
    }
    double y = std::trunc(sum * gain_);
    // Limited before the cast, as a double outside the int16_t range has no defined conversion.
    out->push_back(static_cast<int16_t>(std::clamp(y, -32768.0, 32767.0)));
    last = t_;
    if (!(t_ + tout_ < span_)) break;
    t_ = t_ + tout_;
    // Turns the pair by one output step with the angle-sum formulas; ns is held back because bc
    // still needs the old bs. The fresh sine and cosine at each block's start keep rounding drift
    // within one block.
    double ns = bs * out_cos_ + bc * out_sin_;
    bc = bc * out_cos_ - bs * out_sin_;
    bs = ns;
  }
  t_ = (last + tout_) - span_;
  ++done_;
}

void resampler::feed(const int16_t* x, size_t n, std::vector<int16_t>* out) {
  if (!ok_) return;
  buf_.insert(buf_.end(), x, x + n);
  const int64_t have = base_ + static_cast<int64_t>(buf_.size());
  // A block's taps reach at most 60 samples past its start.
  while (done_ < blocks_ && static_cast<int64_t>(49 * done_) + 60 <= have) run_block(out);
  // The next block's first tap lies four samples before its start, so those four stay buffered.
  int64_t keep_from = static_cast<int64_t>(49 * done_) - 4;
  if (keep_from > base_) {
    size_t drop = static_cast<size_t>(std::min<int64_t>(keep_from - base_, buf_.size()));
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(drop));
    base_ += static_cast<int64_t>(drop);
  }
}

// Runs the blocks still waiting for samples ahead, with zeros in their place. Call it after the
// last feed, as a block run here cannot take up later input.
void resampler::finish(std::vector<int16_t>* out) {
  while (ok_ && done_ < blocks_) run_block(out);
}

std::vector<int16_t> resample(uint32_t rate_in, uint32_t rate_out, const int16_t* src,
                              size_t count) {
  resampler r(rate_in, rate_out, count);
  std::vector<int16_t> out;
  out.reserve(static_cast<size_t>(r.max_outputs()));
  r.feed(src, count, &out);
  r.finish(&out);
  return out;
}

// Fills pairs: with bounds -10 and 10 the even places get 0 to 9 and the odd ones -9 to 0. The
// signs of the bounds do not matter, a bound of 0 gives zeros instead of a division by zero, and
// an odd len leaves its last sample as it was.
int get_rand(int16_t* des, int64_t len, int nagtive_bound, int positive_bound) {
  log_trace("lw::get_rand | (des:0X%x, len:%d, nagtive_bound:%d, positive_bound:%d)",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(des)), static_cast<int>(len),
            nagtive_bound, positive_bound);
  std::minstd_rand gen(static_cast<unsigned>(std::time(nullptr)));
  const int64_t pos = std::llabs(static_cast<int64_t>(positive_bound));
  const int64_t neg = std::llabs(static_cast<int64_t>(nagtive_bound));
  for (int64_t i = 0; i + 1 < len; i += 2) {
    int64_t r = gen() % 32768;
    des[i] = static_cast<int16_t>(pos ? r % pos : 0);
    des[i + 1] = static_cast<int16_t>(neg ? -(r % neg) : 0);
  }
  return 0;
}

}  // namespace lw

// bit_rate is the width of a sample, 8 or 16. *len goes in as bytes and comes out as mono samples:
// 400 bytes of 16-bit stereo give 100, which fill 200 bytes. An incomplete frame at the end is
// dropped.
int stereo_to_mono(unsigned char* mono_ptr, int64_t* len, const unsigned char* stereo_put,
                   int bit_rate) {
  log_trace(
      "stereo_to_mono | ( stereo_put: 0X%x, mono_ptr: 0X%x, len_in_stereo_out_mono:%d, "
      "bit_rate:%d ).",
      static_cast<unsigned>(reinterpret_cast<uintptr_t>(stereo_put)),
      static_cast<unsigned>(reinterpret_cast<uintptr_t>(mono_ptr)), static_cast<int>(*len),
      bit_rate);
  if (bit_rate == 8) {
    int64_t frames = *len / 2;
    for (int64_t i = 0; i < frames; ++i)
      mono_ptr[i] = static_cast<unsigned char>((stereo_put[2 * i] + stereo_put[2 * i + 1]) / 2);
    *len = frames;
    return 0;
  }
  if (bit_rate == 16) {
    int64_t frames = *len / 2 / 2;
    for (int64_t i = 0; i < frames; ++i) {
      int16_t l, r;
      std::memcpy(&l, stereo_put + 4 * i, 2);
      std::memcpy(&r, stereo_put + 4 * i + 2, 2);
      // The sum is an int, so 30000 + 30000 halves to 30000 without overflow.
      int16_t m = static_cast<int16_t>((l + r) / 2);
      std::memcpy(mono_ptr + 2 * i, &m, 2);
    }
    *len = frames;
    return 0;
  }
  log_error("stereo_to_mono | bit_rate must be 8 or 16");
  return lw::kFailed;
}

bool From8bitTo16bit(const unsigned char* src, int64_t count, int16_t* des) {
  if (!src || !des) return false;
  // Unsigned 8-bit samples rest at 128: 128 becomes 0, 0 becomes -32768 and 255 becomes 32512.
  for (int64_t i = 0; i < count; ++i) des[i] = static_cast<int16_t>((src[i] - 128) * 256);
  return true;
}

// Gives the variance in decibels on the 16-bit scale; 8-bit input is widened first so that both
// widths compare. Null or empty input and other widths give 0.
float CalcAudioEnergy(int bits, const unsigned char* samples, int64_t byte_len) {
  if (byte_len == 0) log_error("CalcAudioEnergy:length == 0");
  if (!samples || byte_len <= 0) {
    log_info("CalcAudioEnergy 输入数据为空\n");
    return 0;
  }
  std::vector<int16_t> converted;
  const int16_t* x;
  int64_t n;
  if (bits == 16) {
    n = byte_len / 2;
    converted.resize(static_cast<size_t>(n));
    std::memcpy(converted.data(), samples, static_cast<size_t>(n) * 2);
  } else if (bits == 8) {
    n = byte_len;
    converted.resize(static_cast<size_t>(n));
    From8bitTo16bit(samples, n, converted.data());
  } else {
    return 0;
  }
  x = converted.data();
  if (n == 0) return 0;  // one byte of 16-bit data holds no sample
  float sum = 0;
  for (int64_t i = 0; i < n; ++i) sum += x[i];
  // Taking the mean away keeps a constant offset from counting as energy.
  float mean = sum / static_cast<float>(n);
  float var = 0;
  for (int64_t i = 0; i < n; ++i) var += (x[i] - mean) * (x[i] - mean);
  var /= static_cast<float>(n);
  // The added constant keeps the logarithm finite and sets the floor: silence has variance 0 and
  // gives about 57.0.
  return 10.0f * std::log10(var + 500000.0f);
}
