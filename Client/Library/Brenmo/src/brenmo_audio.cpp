// How the kernel inspects an input and brings it to the standard format: 16000 Hz, mono,
// 16 bits, behind the canonical 44-byte header.
#include <lame/lame.h>

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "brenmo_knl.h"
#include "logger/logger.h"
#include "lw.h"
#include "lw_cfg.h"

namespace {

constexpr uint32_t kStandardRate = 16000;
// The largest data a WAV header's 32-bit sizes can state.
constexpr int64_t kMaxWavData = 0xFFFFFFFFll - 36;

// Tests for 11 sync bits, a known version, layer III, and no reserved bit rate, sampling rate or
// emphasis value. FF FB 90 00 passes: version bits 3, layer bits 1, rate index 9, sampling index
// 0, emphasis 0. The more fields it checks, the fewer chance matches stop the byte search in
// probe_mp3_header.
bool IsLayer3Header(const unsigned char* h) {
  return h[0] == 0xFF && (h[1] & 0xE0) == 0xE0 && ((h[1] >> 3) & 3) != 1 &&  // version known
         ((h[1] >> 1) & 3) == 1 &&                                           // layer III
         (h[2] >> 4) != 15 && ((h[2] >> 2) & 3) != 3 && (h[3] & 3) != 2;
}

void Silent(const char*, va_list) {}

// Skips `n` bytes forward; false when the file ends first.
bool Skip(FILE* file, int64_t n) {
  // fseeko succeeds past the end of a regular file too, so callers find a short file through the
  // fread that follows.
  if (fseeko(file, n, SEEK_CUR) != 0) return false;
  return true;
}

}  // namespace

// Steps over an ID3v2 tag and an AiD block, searches for the first layer III header, then feeds
// LAME's decoder until it has parsed a header. It rewinds first, so it may follow IsWave on the
// same file. `out` is written only on success.
int probe_mp3_header(FILE* file, mp3_header* out) {
  if (fseeko(file, 0, SEEK_SET) != 0) return lw::kFailed;
  unsigned char h[10];
  if (std::fread(h, 1, 4, file) != 4) return lw::kFailed;
  if (h[0] == 'I' && h[1] == 'D' && h[2] == '3') {
    if (std::fread(h + 4, 1, 6, file) != 6) return lw::kFailed;
    // Each of the four size bytes carries 7 bits: 00 00 02 01 gives 2 * 128 + 1 = 257. The 10
    // header bytes already read aren't part of the size.
    int64_t size = (int64_t(h[6] & 127) << 21) | (int64_t(h[7] & 127) << 14) |
                   (int64_t(h[8] & 127) << 7) | (h[9] & 127);
    if (h[5] & 0x10) size += 10;  // a footer follows the tag
    if (!Skip(file, size) || std::fread(h, 1, 4, file) != 4) return lw::kFailed;
  }
  if (h[0] == 'A' && h[1] == 'i' && h[2] == 'D' && h[3] == 1) {
    unsigned char len[2];
    if (std::fread(len, 1, 2, file) != 2) return lw::kFailed;
    int64_t aid = len[0] + 256 * len[1];
    if (!Skip(file, aid - 6) || std::fread(h, 1, 4, file) != 4) return lw::kFailed;
  }
  // Slides a 4-byte window one byte at a time, so junk before the first frame is tolerated; the
  // cost is that a file without a match is read to its end.
  while (!IsLayer3Header(h)) {
    int c = std::fgetc(file);
    if (c == EOF) return lw::kFailed;
    std::memmove(h, h + 1, 3);
    h[3] = static_cast<unsigned char>(c);
  }

  hip_t hip;
  {
    // The decoder's first start fills tables of the library; later ones only read them.
    static std::mutex init_lock;
    std::lock_guard<std::mutex> guard(init_lock);
    hip = hip_decode_init();
  }
  if (!hip) return lw::kFailed;
  hip_set_errorf(hip, Silent);
  hip_set_debugf(hip, Silent);
  hip_set_msgf(hip, Silent);
  mp3data_struct data;
  std::memset(&data, 0, sizeof data);
  // The decoded samples are thrown away, but the decoder writes them, so the buffers must hold a
  // frame's output, at most 1152 samples per channel.
  std::vector<short> pcm_l(8192), pcm_r(8192);
  unsigned char buf[1024];
  // These 4 bytes have already been taken from the file; if they weren't fed first, the decoder
  // would start in the middle of the frame.
  std::memcpy(buf, h, 4);
  size_t len = 4;
  int result = lw::kOk;
  for (;;) {
    if (hip_decode1_headers(hip, buf, len, pcm_l.data(), pcm_r.data(), &data) == -1) {
      result = lw::kFailed;
      break;
    }
    if (data.header_parsed) break;
    len = std::fread(buf, 1, sizeof buf, file);
    if (len == 0) {
      result = lw::kFailed;
      break;
    }
  }
  hip_decode_exit(hip);
  if (result != lw::kOk) return result;
  out->header_parsed = data.header_parsed;
  out->stereo = data.stereo;
  out->samplerate = data.samplerate;
  out->bitrate = data.bitrate;
  out->mode = data.mode;
  out->mode_ext = data.mode_ext;
  out->framesize = data.framesize;
  // A count of 0 means that the stream doesn't state its length; it becomes -1, which
  // get_music_info tests for.
  out->nsamp = data.nsamp == 0 ? -1 : static_cast<int64_t>(data.nsamp);
  out->totalframes = data.totalframes;
  out->framenum = data.framenum;
  return lw::kOk;
}

namespace {

// Opens a caller's file for reading as a regular file, with the kernel's line on failure.
FILE* OpenInput(const std::string& name, int64_t* size, const char* who) {
  FILE* f = lw::open_regular(name.c_str(), size);
  if (!f) log_error("brenmo_knl::%s | open file error:\"%s\"", who, name.c_str());
  return f;
}

bool IsWave(FILE* f) {
  if (fseeko(f, 0, SEEK_SET) != 0 || lw::read_be32(f) != 0x52494646u) return false;  // "RIFF"
  se::wav_fmt fmt;
  bool found = false;
  return lw::scan_riff_wave(f, &fmt, &found) == 1;
}

}  // namespace

int brenmo_knl::check_music_type(const std::string& filename, int* music_type) {
  log_trace("brenmo_knl::check_music_type | ( filename: %s, music_type: %d ).", filename.c_str(),
            *music_type);
  int64_t size = 0;
  FILE* f = OpenInput(filename, &size, "check_music_type");
  if (!f) return lw::kOpenFailed;
  // WAV is tried first, because the MP3 probe searches the whole file and could match bytes inside
  // a WAV's samples. If neither fits, the function still returns kOk and reports -1 through
  // music_type, so callers must look at both.
  mp3_header mp3;
  if (IsWave(f)) {
    *music_type = 1;
  } else if (probe_mp3_header(f, &mp3) == lw::kOk) {
    *music_type = 0;
  } else {
    log_warning("renmo_knl::check_music_type | can't decide misic type");
    *music_type = -1;
  }
  std::fclose(f);
  return lw::kOk;
}

int brenmo_knl::get_music_info(const std::string& filename, audio_info* info) {
  log_trace("brenmo_knl::get_music_info | ( filename: %s, audio_info: 0X%x ).", filename.c_str(),
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(info)));
  int64_t size = 0;
  FILE* f = OpenInput(filename, &size, "get_music_info");
  if (!f) return lw::kOpenFailed;
  struct Closer {
    FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};

  if (IsWave(f)) {
    se::wav_fmt fmt;
    int result = se::read_wav_format(f, size, &fmt);
    if (result != lw::kOk) return result;
    info->type = 1;
    info->bits_or_rate = static_cast<int32_t>(fmt.bits);
    info->sample_rate = static_cast<int32_t>(fmt.sample_rate);
    info->channels = static_cast<int32_t>(fmt.channels);
    info->fmt = fmt;
    // The header length is taken off the data length, and a short file stops at 0.
    int64_t num = std::max<int64_t>(0, fmt.data_len - fmt.header_len);
    // Bytes per millisecond with the rate in whole kilohertz: 16000 Hz mono 16-bit gives 16 * 2 *
    // 1 = 32, so 19,199,956 bytes last about 599,998.6 ms. A rate below 1000 Hz gives 0, and then
    // the header's byte rate is used for the duration.
    uint64_t per_ms = uint64_t(fmt.sample_rate / 1000) * (fmt.bits / 8) * fmt.channels;
    info->duration_ms = per_ms ? static_cast<float>(static_cast<double>(num) / per_ms)
                               : static_cast<float>(num * 1000.0 / fmt.byte_rate);
    return lw::kOk;
  }
  mp3_header mp3;
  if (probe_mp3_header(f, &mp3) != lw::kOk) {
    log_warning("brenmo_knl::check_music_type | can't decide misic type");
    info->type = -1;
    return lw::kFailed;
  }
  if (mp3.bitrate <= 0 || mp3.samplerate <= 0) {
    log_error("brenmo_knl::get_music_info | %s: format not supported (bit rate %d, rate %d)",
              filename.c_str(), mp3.bitrate, mp3.samplerate);
    return lw::kFailed;
  }
  info->mp3 = mp3;
  info->type = 0;
  info->channels = mp3.stereo;
  info->sample_rate = mp3.samplerate;
  info->bits_or_rate = mp3.bitrate;
  // Bits divided by kbit/s are milliseconds: 1,000,000 bytes at 128 give 62,500. `counted` goes by
  // frames instead: 1000 frames of 1152 samples at 44100 Hz give about 26,122.
  double estimate = static_cast<double>(size) * 8 / mp3.bitrate;
  double counted = static_cast<double>(mp3.totalframes) * mp3.framesize * 1000.0 / mp3.samplerate;
  // Without a stated length the estimate from the file size is used; otherwise the smaller of the
  // two.
  info->duration_ms =
      static_cast<float>(mp3.nsamp == -1 || estimate < counted ? estimate : counted);
  return lw::kOk;
}

// Detects the type, turns an MP3 into a WAV first, and then brings the WAV to the standard format.
// With product_name true, *out receives a new name, or the input's own if that is a standard WAV;
// with false, the name already in *out is the target.
int brenmo_knl::format_to_standard_wav(std::string* out, const std::string& input,
                                       bool product_name) {
  int type = -1;
  int result = check_music_type(input, &type);
  if (result != lw::kOk) {
    log_error("brenmo_knl::format_to_standard_wav | check file \"%s\"type error:%d[0X%x]",
              input.c_str(), result, static_cast<unsigned>(result));
    return result;
  }
  // check_music_type returns kOk for an undecided file, so this has to be tested apart from the
  // result.
  if (type == -1) {
    log_error("brenmo_knl::format_to_standard_wav | can't decide \"%s\" music type", input.c_str());
    return lw::kFailed;
  }
  if (type == 0) {
    log_debug("brenmo_knl::format_to_standard_wav | trait %s as mp3 file", input.c_str());
    result = change_mp3_to_wav(input, out, product_name);
    if (result != lw::kOk) {
      log_error("brenmo_knl::format_to_standard_wav | change_mp3_to_wav(%s, %s) error:%d[0X%x]",
                input.c_str(), out->c_str(), result, static_cast<unsigned>(result));
      return result;
    }
    // Registered before the second conversion, so that a failure there doesn't leave the decoded
    // file unregistered.
    put_tmp_file(*out);
    log_debug("brenmo_knl::format_to_standard_wav | %s was change to %s", input.c_str(),
              out->c_str());
    // Input and target are the same file here. The copy keeps the input name from being a
    // reference to *out, which the call may assign.
    std::string same = *out;
    result = wav_to_mono_16k16b_wav(same, out, false);
    if (result != lw::kOk)
      log_error(
          "brenmo_knl::format_to_standard_wav | wav_to_mono_16k16b_wav(%s, %s) error:%d[0X%x]",
          same.c_str(), same.c_str(), result, static_cast<unsigned>(result));
    return result;
  }
  log_debug("brenmo_knl::format_to_standard_wav | trait %s as wav file", input.c_str());
  result = wav_to_mono_16k16b_wav(input, out, product_name);
  if (result != lw::kOk) {
    log_error("brenmo_knl::format_to_standard_wav | wav_to_mono_16k16b_wav(%s, %s) error:%d[0X%x]",
              input.c_str(), out->c_str(), result, static_cast<unsigned>(result));
    return result;
  }
  // A standard WAV comes back under its own name; registering it would put the caller's file among
  // the temporary ones.
  if (*out != input) put_tmp_file(*out);
  return lw::kOk;
}

int brenmo_knl::wav_to_mono_16k16b_wav(const std::string& input, std::string* out,
                                       bool product_name) {
  log_trace("brenmo_knl::wav_to_mono_16k16b_wav | ( old_name: %s, pfir: %s, product_name:%d ).",
            input.c_str(), out->c_str(), product_name ? 1 : 0);
  audio_info info;
  int result = get_music_info(input, &info);
  if (result != lw::kOk) {
    log_error("brenmo_knl::wav_to_mono_16k16b_wav | get_music_info error, error:%d[0X%x]", result,
              static_cast<unsigned>(result));
    return result;
  }
  if (info.type != 1) {
    log_error("brenmo_knl::wav_to_mono_16k16b_wav | %s is no WAV file.", input.c_str());
    return lw::kFailed;
  }
  const se::wav_fmt fmt = info.fmt;
  // Already standard: no file is written, and *out changes only with product_name.
  if (fmt.channels == 1 && fmt.sample_rate == kStandardRate && fmt.bits == 16) {
    if (product_name) *out = input;
    return lw::kOk;
  }
  if (fmt.bits != 8 && fmt.bits != 16) {
    log_error("brenmo_knl::wav_to_mono_16k16b_wav | bit_rate must be 8 or 16.");
    return lw::kFailed;
  }
  if (fmt.channels != 1 && fmt.channels != 2) {
    log_error("brenmo_knl::wav_to_mono_16k16b_wav | channels must be Mono or Stereo.");
    return lw::kFailed;
  }
  // Limits the ratio between the rates to about 49 either way; with integer division, 326 to
  // 784048 Hz pass. A rate of 0 is also refused here, before the resampler is built.
  if (fmt.sample_rate / 49 > kStandardRate || kStandardRate / 49 > fmt.sample_rate) {
    log_error("brenmo_knl::wav_to_mono_16k16b_wav | sample_rate %u not supported.",
              fmt.sample_rate);
    return lw::kFailed;
  }

  // 16-bit stereo gives 2 * 16 / 8 = 4. The checks above keep it from being 0, and the division
  // below drops an incomplete last frame.
  const int64_t frame_bytes = fmt.channels * fmt.bits / 8;
  const int64_t frames = fmt.data_len / frame_bytes;
  lw::resampler resample(fmt.sample_rate, kStandardRate, static_cast<uint64_t>(frames));
  const double outputs =
      fmt.sample_rate == kStandardRate ? frames : static_cast<double>(resample.max_outputs());
  // Each output sample takes 2 bytes, so the limit is 2,147,483,629 samples, some 37 hours at
  // 16000 Hz. The test comes before the output is opened, so an input that is too long never
  // touches the target.
  if (2 * outputs > static_cast<double>(kMaxWavData)) {
    log_error("brenmo_knl::wav_to_mono_16k16b_wav | %s is too long for a WAV file at 16000 Hz.",
              input.c_str());
    return lw::kFailed;
  }
  if (fmt.channels == 2)
    log_debug(
        "brenmo_knl::wav_to_mono_16k16b_wav | going to change channels, from Stereo to Mono.");
  if (fmt.bits == 8)
    log_debug("brenmo_knl::wav_to_mono_16k16b_wav | going to change bit_rate, from 8b to 16b.");
  if (fmt.sample_rate != kStandardRate)
    log_debug("brenmo_knl::wav_to_mono_16k16b_wav | going to change sample_rate, from %d to 16000.",
              static_cast<int>(fmt.sample_rate));

  // The samples stream through small buffers: read, made mono, widened, resampled, written.
  int64_t size = 0;
  // get_music_info closed its own handle, so the file is opened again and placed at the first
  // sample, right after the header.
  std::unique_ptr<FILE, int (*)(FILE*)> in(lw::open_regular(input.c_str(), &size), std::fclose);
  if (!in || fseeko(in.get(), fmt.header_len, SEEK_SET) != 0) {
    log_error("brenmo_knl::wav_to_mono_16k16b_wav | load_file(%s ...) error:%d[0X%x]",
              input.c_str(), lw::kOpenFailed, static_cast<unsigned>(lw::kOpenFailed));
    return lw::kOpenFailed;
  }
  // *out is assigned only after a successful commit, so a failed call leaves the caller's name as
  // it was.
  std::string target = product_name ? make_tmp_name("", ".wav") : *out;
  // An lw::output, so the output may be the input itself.
  lw::output to;
  if (to.open(target) != 0) {
    log_error("save_file | open file error : %s ", target.c_str());
    return lw::kOpenFailed;
  }
  // Zeros hold the header's place, because the data size is known only at the end.
  unsigned char head[se::kPcmHeadLen] = {};
  bool good = std::fwrite(head, 1, sizeof head, to.file()) == sizeof head;
  constexpr int64_t kChunkFrames = 16384;
  std::vector<unsigned char> raw(static_cast<size_t>(kChunkFrames * frame_bytes));
  std::vector<int16_t> mono(static_cast<size_t>(kChunkFrames)), resampled;
  int64_t written = 0;
  // After one failed write `good` stays false, so later calls write nothing and the loop ends.
  // `written` counts bytes and matters only when all writes succeeded.
  auto put = [&](const int16_t* x, size_t n) {
    good = good && std::fwrite(x, 2, n, to.file()) == n;
    written += static_cast<int64_t>(n) * 2;
  };
  for (int64_t left = frames; left > 0 && good;) {
    int64_t want = std::min(left, kChunkFrames);
    size_t got = std::fread(raw.data(), static_cast<size_t>(frame_bytes), static_cast<size_t>(want),
                            in.get());
    if (got == 0) break;  // the file shrank since it was inspected
    left -= static_cast<int64_t>(got);
    // n counts samples from here on: one per frame once the channels are one.
    int64_t n = static_cast<int64_t>(got);
    if (fmt.channels == 2) {
      n *= frame_bytes;  // stereo_to_mono takes bytes and gives frames
      stereo_to_mono(raw.data(), &n, raw.data(), static_cast<int>(fmt.bits));
    }
    // Widening comes after the channel step, which still works at the file's own bit depth.
    if (fmt.bits == 8) {
      From8bitTo16bit(raw.data(), n, mono.data());
    } else {
      std::memcpy(mono.data(), raw.data(), static_cast<size_t>(n) * 2);
    }
    if (fmt.sample_rate == kStandardRate) {
      put(mono.data(), static_cast<size_t>(n));
    } else {
      resampled.clear();
      resample.feed(mono.data(), static_cast<size_t>(n), &resampled);
      put(resampled.data(), resampled.size());
    }
  }
  if (fmt.sample_rate != kStandardRate) {
    resampled.clear();
    // Fetches what the resampler still holds after the last block; without it the end of the sound
    // would be missing.
    resample.finish(&resampled);
    put(resampled.data(), resampled.size());
  }
  // The size comes from what was written, not from the input's header, so it stays right if the
  // input turned out shorter.
  se::fill_pcm_head(head, 16, 1, kStandardRate, static_cast<uint32_t>(written));
  good = good && fseeko(to.file(), 0, SEEK_SET) == 0 &&
         std::fwrite(head, 1, sizeof head, to.file()) == sizeof head;
  if (!good || to.commit() != 0) {
    log_error("save_file | write file error : %s", target.c_str());
    return lw::kWriteFailed;
  }
  *out = target;
  return lw::kOk;
}

// Runs lame once or twice: first, unless the configuration turns it off, to make a 16 kHz mono
// MP3, then to decode that or the source into a WAV.
int brenmo_knl::change_mp3_to_wav(const std::string& mp3, std::string* out, bool product_name) {
  log_trace(
      "brenmo_knl::change_mp3_to_wav | ( old_mp3_file: %s, tmp_wav_file: %s, product_name:%d ).",
      mp3.c_str(), out->c_str(), product_name ? 1 : 0);
  std::string tmp_mp3 = make_tmp_name("", ".mp3");
  const std::string program = "\"" + lib_dir_ + "lame.exe\"";
  std::string source = mp3;
  lw::trim_each(source, "\" \t\r\n");
  lw::trim_each(tmp_mp3, "\" \t\r\n");
  special_cfg_item& cfg = special_cfg_item::instance();
  bool resample = true;
  cfg.get_bool_item(lw::kItemResample, resample);
  auto run = [&](const std::string& options, const std::vector<std::string>& files) {
    int r = lw::do_cmd(program, options, files);
    if (r != lw::kOk)
      log_error("brenmo_knl::change_mp3_to_wav | do_cmd(%s,%s) error, error:%d[0X%x]",
                program.c_str(), lw::cmd_text(options, files).c_str(), r, static_cast<unsigned>(r));
    return r;
  };
  if (resample) {
    std::string options = " --resample 16 --lowpass 32000 -m m ";
    cfg.get_str_item(lw::kItemResampleStr, options);
    // Registered before the run, so a partial file from a failed run is covered too.
    put_tmp_file(tmp_mp3);
    int r = run(options + " ", {source, tmp_mp3});
    if (r != lw::kOk) return r;
    source = tmp_mp3;
  }
  if (product_name) *out = make_tmp_name("", ".wav");
  lw::trim_each(*out, "\" \t\r\n");
  std::string options = " --decode ";
  cfg.get_str_item(lw::kItemDecodeStr, options);
  return run(options + " ", {source, *out});
}

// `rate` is the bit rate in kbit/s, as lame's -b takes it. With product_name false the MP3 goes to
// the name already in *out.
int brenmo_knl::change_wav_to_mp3(const std::string& wav, std::string* out, bool product_name,
                                  int rate) {
  log_trace("brenmo_knl::change_wav_to_mp3 | ( wav_file: %s, tmp_mp3_file: %s, product_name:%d ).",
            wav.c_str(), out->c_str(), product_name ? 1 : 0);
  if (product_name) *out = make_tmp_name("", ".mp3");
  const std::string program = "\"" + lib_dir_ + "lame.exe\"";
  std::string source = wav;
  lw::trim_each(source, "\" \t\r\n");
  lw::trim_each(*out, "\" \t\r\n");
  return lw::do_cmd(program, "-b " + std::to_string(rate), {source, *out});
}
