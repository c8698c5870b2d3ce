// Mixing, placing, cutting, volume, the audio questions and the PCM header.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "Brenmo.h"
#include "brenmo_knl.h"
#include "logger/logger.h"
#include "lw.h"
#include "platform/paths.h"

namespace {

unsigned U(int v) { return static_cast<unsigned>(v); }
unsigned Addr(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }
// The remainder has the sign of x, so 7 becomes 6 and -3 becomes -2.
int64_t Even(int64_t x) { return x - x % 2; }  // toward zero to a whole 16-bit sample

// Closes its handle on every way out, which the early returns in the writers below depend on.
struct File {
  FILE* f = nullptr;
  ~File() {
    if (f) std::fclose(f);
  }
};

const char* TrueFalse(uint8_t b) { return b ? "true" : "false"; }

}  // namespace

int brenmo_knl::mixture_autio(const std::string& fg, const std::string& bg, const std::string& out,
                              int percent, bool delete_old) {
  log_trace(
      "::MixtureAutio() | (pForegroundFile:%s, pBackgroundFile:%s, pNewFile:%s, nPercent:%d, "
      "bDeleteOldFile:%d)",
      fg.c_str(), bg.c_str(), out.c_str(), percent, delete_old ? 1 : 0);
  Wavoc* codec = wavoc();
  if (!codec) {
    log_error("::MixtureAutio() | the codec library wavoc is not loaded, nothing can be mixed.");
    return lw::kFailed;
  }
  std::string copies[2];
  int r = standard_copies(fg, bg, copies, "::MixtureAutio()");
  if (r != lw::kOk) return r;
  audio_info info[2];
  for (int i = 0; i < 2; ++i) {
    r = get_music_info(copies[i], &info[i]);
    if (r != lw::kOk) {
      log_error("::MixtureAutio() | load_file(%s ...) error:%d[0X%x]", copies[i].c_str(), r, U(r));
      return r;
    }
  }
  // An odd trailing byte is left out, so both lengths are whole samples: 1001 bytes count as 1000,
  // which is 500 samples.
  const int64_t d1 = Even(info[0].fmt.data_len), d2 = Even(info[1].fmt.data_len);
  if (d1 < 2 || d2 < 2) {
    // Without samples on either side there is nothing to mix, and no background length to loop.
    log_error("::MixtureAutio() | file length error: tmpfir_name:%s, pfir_len:%d ",
              copies[d1 < 2 ? 0 : 1].c_str(), static_cast<int>(d1 < 2 ? d1 : d2));
    return lw::kFailed;
  }
  log_trace("brenmo_knl::write_pcm_head | ( wav_head_size:%d)", 0);
  // The foreground streams through a small buffer that the codec mixes into, with the
  // background beside it, repeated from its start when it is shorter.
  const float gain = static_cast<float>(percent / 100.0);
  r = save_wav_or_mp3(out, [&](FILE* to) {
    File f, b;
    int64_t unused = 0;
    f.f = lw::open_regular(copies[0].c_str(), &unused);
    b.f = lw::open_regular(copies[1].c_str(), &unused);
    // Both readers start just past their headers, so that no header byte is mixed in as sound.
    if (!f.f || !b.f || fseeko(f.f, info[0].fmt.header_len, SEEK_SET) != 0 ||
        fseeko(b.f, info[1].fmt.header_len, SEEK_SET) != 0) {
      log_error("::MixtureAutio() | load_file(%s ...) error:%d[0X%x]", copies[!f.f ? 0 : 1].c_str(),
                lw::kOpenFailed, U(lw::kOpenFailed));
      return lw::kOpenFailed;
    }
    unsigned char head[se::kPcmHeadLen];
    int head_len = 0;
    // The result is as long as the foreground, d1 bytes, whatever the background's length. The
    // header goes out first, so it has to state that length before a sample is mixed.
    write_pcm_head(16, d1, head, &head_len, 1, 16000);
    if (std::fwrite(head, 1, head_len, to) != static_cast<size_t>(head_len))
      return lw::kWriteFailed;
    constexpr int64_t kChunk = 32768;
    std::vector<int16_t> fore(kChunk), back(kChunk);
    const int64_t back_samples = d2 / 2;
    int64_t back_at = 0;
    for (int64_t left = d1 / 2; left > 0;) {
      const int64_t n = std::min(left, kChunk);
      // A short read means the copy ended before its stated length; going on would mix stale
      // samples from the previous block.
      if (std::fread(fore.data(), 2, static_cast<size_t>(n), f.f) != static_cast<size_t>(n))
        return lw::kOpenFailed;
      // Fills the background block in as many reads as the loop point needs. With n = 32768 and
      // back_samples = 20000 the first pass reads 20000 and rewinds, the second reads 12768, and
      // back_at stays at 12768 for the next block. The loop ends only because back_samples is at
      // least 1, which the length check above ensures.
      for (int64_t filled = 0; filled < n;) {
        const int64_t m = std::min(n - filled, back_samples - back_at);
        if (std::fread(back.data() + filled, 2, static_cast<size_t>(m), b.f) !=
            static_cast<size_t>(m))
          return lw::kOpenFailed;
        filled += m;
        back_at += m;
        // The rewind comes as soon as the last sample is used, so m above is never 0.
        if (back_at == back_samples) {
          back_at = 0;
          if (fseeko(b.f, info[1].fmt.header_len, SEEK_SET) != 0) return lw::kOpenFailed;
        }
      }
      // The foreground keeps its level and the background is scaled, so a percent of 30 gives a
      // gain of 0.3. The first input is also where the mixed samples are read from afterwards.
      MixInput params[2] = {{fore.data(), 1.0f}, {back.data(), gain}};
      codec->process(2, params, static_cast<int>(n), 0, 16);
      if (std::fwrite(fore.data(), 2, static_cast<size_t>(n), to) != static_cast<size_t>(n))
        return lw::kWriteFailed;
      left -= n;
    }
    return lw::kOk;
  });
  if (r != lw::kOk) {
    log_error("::MixtureAutio() | save_wav_or_mp3 error:%d[0X%x]", r, U(r));
    return r;
  }
  // Reached only once the output is saved, so a failed mix keeps both inputs. An input that is
  // also the output is kept, and a failed deletion is logged without changing the result.
  if (delete_old) {
    for (const std::string* input : {&fg, &bg}) {
      if (!platform::SameFile(*input, out) && !lw::delete_file(*input))
        log_warning("::MixtureAutio() | DeleteFile(%s) error", input->c_str());
    }
  }
  return lw::kOk;
}

int brenmo_knl::commix_audio(const std::string& first, const std::string& second,
                             const std::string& out, int method) {
  log_trace("::CommixAudio() | (pFirstFile:%s, pSecondFile:%s, pNewFile:%s, iCommixMethod:%d)",
            first.c_str(), second.c_str(), out.c_str(), method);
  auto combin = [&](const std::string& a, const std::string& b, const std::string& to) {
    int r = combin_autio(a, b, to, false, false);
    if (r != lw::kOk) log_error("::CommixAudio() | CombinAutio error:%d[0X%x]", r, U(r));
    return r;
  };
  switch (method) {
    case 0:
      return combin(second, first, out);
    case 2:
      return combin(first, second, out);
    // Places second in the middle of first: cut first in two halves, join the front half with
    // second, then add the back half. The output is touched only by the last join.
    case 1: {
      std::string halves[2];
      const int32_t methods[2] = {0, 2};  // the first half, the last half
      for (int i = 0; i < 2; ++i) {
        halves[i] = make_tmp_name("", ".wav");
        // Relative, 50 percent: for 1000 data bytes cut_audio takes bytes 0 to 499 with method 0
        // and 500 to 999 with method 2.
        FileMethod m{methods[i], 50.0f, 1};
        int r = cut_audio(first, halves[i], m);
        // Listed before the result is looked at, so what a failed cut may have left is listed too.
        put_tmp_file(halves[i]);
        if (r != lw::kOk) {
          log_error("::CommixAudio() | CutAudio error:%d[0X%x]", r, U(r));
          return r;
        }
      }
      std::string middle = make_tmp_name("", ".wav");
      int r = combin(halves[0], second, middle);
      put_tmp_file(middle);
      return r != lw::kOk ? r : combin(middle, halves[1], out);
    }
    case 3: {
      std::string copies[2];
      int r = standard_copies(first, second, copies, "::CommixAudio()");
      return r != lw::kOk
                 ? r
                 : write_standard_pair(copies[0], copies[1], out, divied_part(), "::CommixAudio()");
    }
    default:
      // Answering success for a request that did nothing would hide the caller's mistake.
      log_error("::CommixAudio() | iCommixMethod %d is none of 0, 1, 2 and 3.", method);
      return BRENMO_INVALID_PARAM;
  }
}

int brenmo_knl::cut_audio(const std::string& file, const std::string& out, const FileMethod& m) {
  log_trace(
      "::CutAudio() | (pFile:%s, pNewFile:%s, pFileMethod->method_:%d, pFileMethod->value_:%f, "
      "pFileMethod->relative_:%s)",
      file.c_str(), out.c_str(), m.method_, static_cast<double>(m.value_), TrueFalse(m.relative_));
  // The range holds for relative values alone, and it keeps size between 0 and the data length
  // further down.
  if (m.relative_ && !(m.value_ >= 0 && m.value_ <= 100)) {  // NaN fails both
    log_error("::CutAudio() | pFileMethod->value_ %f is no percentage.",
              static_cast<double>(m.value_));
    return BRENMO_INVALID_PARAM;
  }
  log_debug("::CutAudio() | call format_to_standard_wav to format file:\"%s\"", file.c_str());
  std::string copy;
  int r = format_to_standard_wav(&copy, file, true);
  if (r != lw::kOk) {
    log_error("::CutAudio() | format_to_standard_wav error:%d[0X%x]", r, U(r));
    return r;
  }
  audio_info info;
  r = get_music_info(copy, &info);
  if (r != lw::kOk) {
    log_error("::CutAudio() | load_file(%s) return error:%d[0X%x]", file.c_str(), r, U(r));
    return r;
  }
  const int64_t l = info.fmt.header_len, d = info.fmt.data_len;
  int64_t size = 0;
  std::vector<copy_segment> index;
  if (m.relative_) {
    // Calculated in double, as a float product would lose whole bytes on long files. 50 percent of
    // 1002 bytes is 501, cut to 500.
    size = Even(static_cast<int64_t>(static_cast<double>(m.value_) * d / 100));
    const int64_t j = divied_part();
    // Only method 3 uses these, but they are worked out for each method, so divied_part() must not
    // be 0. With d = 1000, size = 500 and j = 10 the step is 100 and the part 50: ten pieces that
    // start at 0, 100 and so on to 900. As size is at most d, a piece never reaches into the next.
    const int64_t step = Even(d / j), part = Even(size / j);
    switch (m.method_) {
      case 0:
        index.push_back({l, size});
        break;
      // Centred: with d = 1000 and size = 400 the cut starts at 500 - 200 = 300 and ends at 700.
      case 1:
        index.push_back({l + Even(d / 2 - size / 2), size});
        break;
      case 2:
        // Measured back from the end of the data. With l = 44 and d = 1001 the end is evened from
        // 1045 to 1044, so the odd last byte stays out.
        index.push_back({Even(l + d) - size, size});
        break;
      case 3:
        // Empty slots are not listed, so a large part count costs nothing.
        for (int64_t i = 0; part > 0 && i < j; ++i) index.push_back({l + i * step, part});
        break;
      default:
        break;
    }
  }
  log_trace("brenmo_knl::write_pcm_head | ( wav_head_size:%d)", 0);
  // Summed up front because the header, written first, states the data length; it rounds the
  // pieces just as the copying loop does.
  int64_t total = 0;  // never more than size: the pieces lie inside it
  for (const copy_segment& seg : index) total += Even(seg.len);
  // The kept pieces go from the standard copy straight into the output file, block by block.
  r = save_wav_or_mp3(out, [&](FILE* to) {
    File in;
    int64_t unused = 0;
    in.f = lw::open_regular(copy.c_str(), &unused);
    if (!in.f) return lw::kOpenFailed;
    unsigned char head[se::kPcmHeadLen];
    int head_len = 0;
    write_pcm_head(info.fmt.bits, total, head, &head_len, info.fmt.channels, info.fmt.sample_rate);
    if (std::fwrite(head, 1, head_len, to) != static_cast<size_t>(head_len))
      return lw::kWriteFailed;
    // Output offset of the next piece: it starts behind the header and grows by what was copied,
    // so the pieces lie end to end.
    int64_t at = head_len;
    for (const copy_segment& seg : index) {
      int64_t copied = 0;
      // The count is checked as well as the return code, since fewer bytes than total would make
      // the header wrong.
      if (copy_file_byte(in.f, seg.from, to, at, Even(seg.len), &copied) != 0 ||
          copied != Even(seg.len))
        return lw::kWriteFailed;
      at += copied;
    }
    return lw::kOk;
  });
  if (r != lw::kOk) log_error("::CutAudio() | save_wav_or_mp3 error:%d[0X%x]", r, U(r));
  return r;
}

int brenmo_knl::get_audio_energy(const std::string& filename, float* energy) {
  log_trace("brenmo_knl::get_audio_energy | ( filename: %s, energy: ).", filename.c_str());
  std::unique_ptr<char[]> buf;
  int64_t len = 0;
  int r = lw::load_file(filename.c_str(), &buf, &len);
  if (r != lw::kOk) {
    log_error("brenmo_knl::get_audio_energy | load_file(%s) return error:%d[0X%x]",
              filename.c_str(), r, U(r));
    return r;
  }
  log_trace("brenmo_knl::get_audio_energy | ( buf: 0X%x, value: ).", Addr(buf.get()));
  std::unique_ptr<se::audio_i> wav =
      se::make_audio_wav(static_cast<size_t>(std::min<int64_t>(len, 1024)),
                         reinterpret_cast<unsigned char*>(buf.get()));
  // Held to the file's length, so a header said to be longer than the file leaves 0 bytes to
  // measure rather than a negative count.
  int64_t from = std::min<int64_t>(wav->header_len(), len);
  *energy = CalcAudioEnergy(static_cast<int>(wav->bits()),
                            reinterpret_cast<unsigned char*>(buf.get()) + from, len - from);
  return lw::kOk;
}

int brenmo_knl::change_audio_vol(const std::string& file, const std::string& out,
                                 const FileMethod& m) {
  log_trace(
      "::ChangeAudioVol() | (pFile:%s, pNewFile:%s, pFileMethod->method_:%d, "
      "pFileMethod->value_:%f, pFileMethod->relative_:%s)",
      file.c_str(), out.c_str(), m.method_, static_cast<double>(m.value_), TrueFalse(m.relative_));
  log_debug("::ChangeAudioVol() | call format_to_standard_wav to format file:\"%s\"", file.c_str());
  std::string copy;
  int r = format_to_standard_wav(&copy, file, true);
  if (r != lw::kOk) {
    log_error("::ChangeAudioVol() | format_to_standard_wav error:%d[0X%x]", r, U(r));
    return r;
  }
  float energy = 0;
  r = get_audio_energy(copy, &energy);
  if (r != lw::kOk) {
    log_error("::ChangeAudioVol() | get_audio_energy(%s) error:%d[0X%x]", copy.c_str(), r, U(r));
    return r;
  }
  log_warning("::ChangeAudioVol() | no volume change was made: %s is not written.", out.c_str());
  return lw::kOk;
}

int brenmo_knl::get_autio_param(const std::string& file, const std::string& param,
                                std::string* answer) {
  // Names are checked before the file is opened, so a wrong one costs no reading, and the last
  // else further down can only be audio_len_mini_second.
  const bool known = param == "channels" || param == "sample_rate" || param == "bit_rate" ||
                     param == "audio_len_mini_second";
  if (!known) {
    log_error("::GetAutioParam() | invalid param:%s", param.c_str());
    return BRENMO_INVALID_PARAM;
  }
  audio_info info;
  int r = get_music_info(file, &info);
  if (r != lw::kOk) {
    log_error("::GetAutioParam() | get_music_info() return error:%d[0X%x]", r, U(r));
    return r;
  }
  int value = 0;
  if (param == "channels") {
    value = info.channels;
  } else if (param == "sample_rate") {
    value = info.sample_rate;
  } else if (param == "bit_rate") {
    value = info.bits_or_rate;
  } else {
    if (info.type == 0 && info.mp3.nsamp == -1) {
      // Without a sample count the length is a guess from the size; lame's copy states it.
      std::string tmp = make_tmp_name("", ".mp3");
      const std::string program = "\"" + lib_dir_ + "lame.exe\"";
      std::string source = file;
      // do_cmd passes each name as one argument, so quotes left around it would become part of the
      // file name.
      lw::trim_each(source, "\" \t\r\n");
      lw::trim_each(tmp, "\" \t\r\n");
      const std::string options = "--resample 16 -m m";
      // Listed before the program runs, so a copy left by a failed run is listed as well.
      put_tmp_file(tmp);
      r = lw::do_cmd(program, options, {source, tmp});
      if (r != lw::kOk) {
        log_error("::GetAutioParam() | do_cmd(%s,%s) error, error:%d[0X%x]", program.c_str(),
                  lw::cmd_text(options, {source, tmp}).c_str(), r, U(r));
        return r;
      }
      audio_info again;
      // If the copy cannot be read, the first estimate stands and the call still succeeds.
      if (get_music_info(tmp, &again) == lw::kOk) info = again;
    }
    char text[64];
    // 1500 becomes "1500.000000". to_chars writes no terminator, so res.ptr marks where the text
    // ends.
    auto res = std::to_chars(text, text + sizeof text, static_cast<double>(info.duration_ms),
                             std::chars_format::fixed, 6);  // "%f", with "." in every locale
    *answer = std::string(text, res.ptr);
    return lw::kOk;
  }
  *answer = std::to_string(value);
  return lw::kOk;
}

int brenmo_knl::add_pcm_header(const std::string& old_name, const std::string& new_name,
                               int channels, int samples_per_sec, int bits_per_sample) {
  // The raw file is opened first, so a missing one leaves the output as it was.
  File raw;
  int64_t size = 0;
  raw.f = lw::open_regular(old_name.c_str(), &size);
  if (!raw.f) {
    int error = lw::windows_error(errno);
    log_error("file_mgr::open | open file(file_name_:%s) error, error:%d[0X%x](defined by windows)",
              old_name.c_str(), error, U(error));
    return lw::kOpenFailed;
  }
  // The RIFF size field has 32 bits and counts the data plus 36 header bytes, so the largest raw
  // file is 4294967259 bytes.
  if (size > 0xFFFFFFFFll - 36) {
    log_error("brenmo_knl::AddPcmHeader  | %s is too large for a WAV header.", old_name.c_str());
    return lw::kFailed;
  }
  unsigned char head[se::kPcmHeadLen];
  int head_len = 0;
  write_pcm_head(static_cast<uint32_t>(bits_per_sample), size, head, &head_len,
                 static_cast<uint32_t>(channels), static_cast<uint32_t>(samples_per_sec));
  // The output may be the raw file itself, by any name: it is read whole before the result
  // takes its place.
  lw::file_mgr out(new_name, "wb", false);
  int r = out.open();
  if (r != lw::kOk) return r;
  if (std::fwrite(head, 1, head_len, out.file()) != static_cast<size_t>(head_len) ||
      copy_file_byte(raw.f, 0, out.file(), head_len, size) != 0) {
    log_error("brenmo_knl::AddPcmHeader  | copy_file_byte error, error:%d[0X%x]", -1, U(-1));
    // Leaving without commit() means new_name is not replaced by the half-written result.
    return -1;
  }
  // Buffered bytes may fail only when they are flushed, so success is known here and not after the
  // writes above.
  r = out.commit();
  if (r != lw::kOk)
    log_error("brenmo_knl::AddPcmHeader  | write file error : %s", new_name.c_str());
  return r;
}
