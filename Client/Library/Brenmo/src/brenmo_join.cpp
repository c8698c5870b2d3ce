// Joining two files, appending silence, and the output routines the other operations share.
#include <sys/stat.h>

#include <cstring>
#include <new>

#include "Brenmo.h"
#include "brenmo_knl.h"
#include "logger/logger.h"
#include "lw.h"
#include "lw_cfg.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

// The RIFF size leaves out its own first 8 bytes, so with a 44-byte header it is the data length
// plus 36. The largest data length is therefore 4294967259 bytes.
constexpr int64_t kMaxWavData = 0xFFFFFFFFll - 36;  // what the RIFF size field can state
constexpr int64_t kCopyBlock = 10240;

unsigned U(int v) { return static_cast<unsigned>(v); }
// Keeps only the low 32 bits, to suit the %x log formats; the result must not be turned back into
// a pointer.
unsigned Addr(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// Closes the handle on each early return of the functions below. It must not be copied, because
// both copies would close the same FILE.
struct File {
  FILE* f = nullptr;
  ~File() {
    if (f) std::fclose(f);
  }
};

// Writes the lowest byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02
// 01.
void PutLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// `ext` must be exactly four characters, dot included, because it is compared with the last four
// of the name. "A.WAV" matches ".wav".
bool EndsWith(const std::string& name, const char* ext) {
  return name.size() >= 4 && platform::EqualsIgnoreCase(name.substr(name.size() - 4), ext);
}

}  // namespace

// The trace below reads *head_len before it is set, so callers must initialise it.
int brenmo_knl::write_pcm_head(uint32_t bits_per_sample, int64_t data_len, unsigned char* des,
                               int* head_len, uint32_t channels, uint32_t samples_per_sec) {
  log_trace(
      "brenmo_knl::write_pcm_head | ( data_len: %d, des_prt:0X%x, head_len:%d, channels:%d, "
      "samples_per_sec:%d, bits_per_sample:%d  ).",
      static_cast<int>(data_len), Addr(des), *head_len, static_cast<int>(channels),
      static_cast<int>(samples_per_sec), static_cast<int>(bits_per_sample));
  // The length is cut to 32 bits here without a check, so callers with long data compare it with
  // kMaxWavData first.
  se::fill_pcm_head(des, bits_per_sample, channels, samples_per_sec,
                    static_cast<uint32_t>(data_len));
  *head_len = se::kPcmHeadLen;
  return 0;
}

// An unknown ending is reported only through `type`; the return value is 0 even then, so callers
// must test `type`.
int brenmo_knl::music_type_form_name(const std::string& new_file, int* type) {
  log_trace("brenmo_knl::music_type_form_name | ( new_file: %s, type is for out).",
            new_file.c_str());
  *type = EndsWith(new_file, ".mp3") ? 0 : EndsWith(new_file, ".wav") ? 1 : -1;
  return 0;
}

int brenmo_knl::save_wav_or_mp3(const std::string& new_file, const char* image, int64_t len) {
  log_trace("brenmo_knl::save_wav_or_mp3 | ( new_file: %s, src_ptr:0X%x, len:%d ).",
            new_file.c_str(), Addr(image), static_cast<int>(len));
  return save_wav_or_mp3(new_file, [&](FILE* wav) {
    // A null image or a length of 0 or less writes nothing, and this step still reports kOk.
    const size_t want = len > 0 && image ? static_cast<size_t>(len) : 0;
    return std::fwrite(image, 1, want, wav) == want ? lw::kOk : lw::kWriteFailed;
  });
}

int brenmo_knl::save_wav_or_mp3(const std::string& new_file,
                                const std::function<int(FILE*)>& write_wav) {
  int type = -1;
  music_type_form_name(new_file, &type);
  // Tested before any name is made or file opened, so a wrong extension leaves nothing behind on
  // disk.
  if (type != 0 && type != 1) {
    log_error("brenmo_knl::save_wav_or_mp3 | only can be save file as WAV or MP3 ");
    return lw::kFailed;
  }
  // A WAV is written as the output itself; an MP3 is encoded from a temporary WAV into a
  // temporary of its own, so lame never writes what the caller's name leads to.
  std::string wav = new_file;
  if (type == 0) {
    wav = make_tmp_name("", ".wav");
    // Registered before it is written, so clean_tmp_file can remove it even when a later step
    // fails.
    put_tmp_file(wav);
  }
  lw::output out;
  int r = out.open(wav) == 0 ? write_wav(out.file()) : lw::kOpenFailed;
  // The commit is reached only when the writer returned kOk. For an MP3 it must also come before
  // the encoding, which reads the temporary WAV by its name.
  if (r == lw::kOk && out.commit() != 0) r = lw::kWriteFailed;
  if (r != lw::kOk) {
    log_error("brenmo_knl::save_wav_or_mp3 | save_file(...) save file  to [%s] error:%d[0X%x]",
              wav.c_str(), r, U(r));
    return r;
  }
  if (type == 1) return lw::kOk;
  std::string made = make_tmp_name("", ".mp3");
  put_tmp_file(made);
  r = change_wav_to_mp3(wav, &made, false, mp3_rate());
  if (r != lw::kOk) {
    log_error("brenmo_knl::save_wav_or_mp3 | change_wav_to_mp3(...) change to [%s] error:%d[0X%x]",
              new_file.c_str(), r, U(r));
    return r;
  }
  // The caller's file is touched only now, after the encoding has succeeded; a failed encoding
  // returns above and leaves it as it was.
  r = lw::copy_file(made, new_file);
  if (r != lw::kOk)
    log_error(
        "brenmo_knl::save_wav_or_mp3 | CopyFileA(%s, %s) error,error:%d[0X%x](defined by "
        "windows)",
        made.c_str(), new_file.c_str(), r, U(r));
  return r;
}

// Works with absolute offsets in both files, so a caller may alternate between several sources and
// one output without tracking their positions. `copied` is set only on success; on -1 it keeps its
// old value and `des` may already hold part of the data.
int brenmo_knl::copy_file_byte(FILE* src, int64_t offsec_src, FILE* des, int64_t offsec_des,
                               int64_t copy_len, int64_t* copied) {
  log_trace(
      "brenmo_knl::copy_file_byte | ( src: 0X%x, offsec_src:%d, des: 0X%x, offsec_des:%d, "
      "copy_len:%d).",
      Addr(src), static_cast<int>(offsec_src), Addr(des), static_cast<int>(offsec_des),
      static_cast<int>(copy_len));
  if (fseeko(src, offsec_src, SEEK_SET) != 0 || fseeko(des, offsec_des, SEEK_SET) != 0) {
    int error = lw::windows_error(errno);
    log_error("brenmo_knl::copy_file_byte | offset error, error:%d[0X%x](defined by windows)",
              error, U(error));
    return -1;
  }
  // One buffer per thread: simultaneous calls do not overwrite each other's block, and the stack
  // stays small.
  static thread_local char block[kCopyBlock];
  int64_t done = 0;
  while (done < copy_len) {
    // The last block is trimmed to what remains: a copy_len of 25000 is read as 10240, 10240 and
    // 4520 bytes.
    size_t want = static_cast<size_t>(std::min(kCopyBlock, copy_len - done));
    size_t got = std::fread(block, 1, want, src);
    if (got == 0) break;  // the source is shorter than it said: what is there is copied
    if (std::fwrite(block, 1, got, des) != got) return -1;
    done += static_cast<int64_t>(got);
  }
  if (copied) *copied = done;
  return 0;
}

// Writes a header with length 0, copies the slots of both files alternately behind it, then goes
// back and writes the header again with the bytes really copied. `out` must therefore be seekable.
// On failure it returns with `out` half written, and it is the caller's part not to commit it.
int brenmo_knl::standard_two_wavs_combin(const std::string& fir_file, const std::string& sec_file,
                                         FILE* out, int parts) {
  log_trace("brenmo_knl::standard_two_wavs_combin | ( fir_file: %s, sec_file: %s, new_file: %s, ).",
            fir_file.c_str(), sec_file.c_str(), "(output)");
  audio_info info[2];
  const std::string* names[2] = {&fir_file, &sec_file};
  for (int i = 0; i < 2; ++i) {
    int r = get_music_info(*names[i], &info[i]);
    if (r == lw::kOk && info[i].type != 1) r = lw::kFailed;  // only standard WAV comes here
    if (r != lw::kOk) {
      log_error("brenmo_knl::standard_two_wavs_combin | get_music_info(%s) error:%d[0X%x]",
                names[i]->c_str(), r, U(r));
      return r;
    }
  }
  // Keeps the divisions below valid and makes the loop run at least once.
  if (parts < 1) parts = 1;
  // Clearing the lowest bit rounds down to an even count, so that a 16-bit sample is never split;
  // an odd byte would shift all samples after it.
  int64_t len1 = info[0].fmt.data_len & ~int64_t{1}, len2 = info[1].fmt.data_len & ~int64_t{1};
  // Each slot is an equal, even share of the data. With 1015 bytes and 10 parts, 1015 / 10 is 101,
  // rounded down to 100; the ten slots cover 1000 bytes and the last 15 are not copied.
  int64_t block1 = parts > 1 ? (info[0].fmt.data_len / parts) & ~int64_t{1} : len1;
  int64_t block2 = parts > 1 ? (info[1].fmt.data_len / parts) & ~int64_t{1} : len2;
  // Checked in 64 bits before anything is written, since the header's length field could not hold
  // a larger total.
  if ((block1 + block2) * parts > kMaxWavData) {
    log_error("brenmo_knl::standard_two_wavs_combin | the joined data would pass 4 GiB.");
    return lw::kFailed;
  }
  File in1, in2;
  int64_t unused = 0;
  in1.f = lw::open_regular(fir_file.c_str(), &unused);
  in2.f = lw::open_regular(sec_file.c_str(), &unused);
  if (!in1.f || !in2.f) {
    log_error("brenmo_knl::standard_two_wavs_combin | open %s error,  error:%d[0X%x]",
              (!in1.f ? fir_file : sec_file).c_str(), lw::kOpenFailed, U(lw::kOpenFailed));
    return lw::kOpenFailed;
  }
  // The output takes its format from the first file alone. Both inputs must already share one
  // format, which standard_copies arranges for its callers.
  const se::wav_fmt& f1 = info[0].fmt;
  unsigned char head[se::kPcmHeadLen];
  int head_len = 0;
  // The length 0 is provisional. This write reserves the 44 bytes that the data must follow, as
  // the true length is known only after the copying.
  write_pcm_head(f1.bits, 0, head, &head_len, f1.channels, f1.sample_rate);
  if (std::fwrite(head, 1, head_len, out) != static_cast<size_t>(head_len)) {
    log_error("brenmo_knl::standard_two_wavs_combin | write_pcm_head error:%d[0X%x]",
              lw::kWriteFailed, U(lw::kWriteFailed));
    return lw::kWriteFailed;
  }
  int64_t written = 0;
  for (int i = 0; i < parts; ++i) {
    // Slots of 0 bytes are not sought, so a large part count costs nothing per empty slot.
    struct Piece {
      FILE* f;
      int64_t from, len;
      // Slot i starts i blocks into each file's data. With blocks of 100 and 40 bytes, the output
      // gets first 0-99, second 0-39, first 100-199, second 40-79, at data offsets 0, 100, 140 and
      // 240.
      const char* which;
    } pieces[2] = {{in1.f, info[0].fmt.header_len + i * block1, block1, "fir"},
                   {in2.f, info[1].fmt.header_len + i * block2, block2, "sec"}};
    for (const Piece& piece : pieces) {
      if (piece.len == 0) continue;
      int64_t copied = 0;
      // The target offset grows by the bytes really copied, so a source that ends early leaves no
      // gap before the next piece.
      if (copy_file_byte(piece.f, piece.from, out, head_len + written, piece.len, &copied) != 0) {
        log_error(
            "brenmo_knl::standard_two_wavs_combin | copy_file_byte copy %s file error, "
            "error:%d[0X%x]",
            piece.which, -1, U(-1));
        return -1;
      }
      written += copied;
    }
    // The block sizes do not change between rounds, so when both are 0 no later round could copy
    // anything.
    if (block1 == 0 && block2 == 0) break;
  }
  // Same size as the provisional header, so it overwrites exactly those 44 bytes and leaves the
  // data alone.
  write_pcm_head(f1.bits, written, head, &head_len, f1.channels, f1.sample_rate);
  if (fseeko(out, 0, SEEK_SET) != 0 ||
      std::fwrite(head, 1, head_len, out) != static_cast<size_t>(head_len)) {
    log_error("brenmo_knl::standard_two_wavs_combin | write_pcm_head error:%d[0X%x]",
              lw::kWriteFailed, U(lw::kWriteFailed));
    return lw::kWriteFailed;
  }
  return lw::kOk;
}

namespace {

// A WAV file's header length (0 for a file that is no WAV): what a byte-for-byte join zeroes
// where that file starts. 0 or 769.
int WavHeadLength(const std::string& file, int64_t* head_len) {
  File f;
  int64_t size = 0;
  // A file that cannot be opened is an error, unlike one that opens but is no WAV, which gives
  // length 0 and kOk.
  f.f = lw::open_regular(file.c_str(), &size);
  if (!f.f) {
    log_error("brenmo_knl::format_wav_head | open file error:\"%s\"", file.c_str());
    return lw::kOpenFailed;
  }
  se::wav_fmt fmt;
  *head_len = se::read_wav_format(f.f, size, &fmt) == lw::kOk ? fmt.header_len : 0;
  return lw::kOk;
}

}  // namespace

// Takes the total length from the joined file itself, finds the "data" chunk at one of four known
// places, corrects the size fields and blanks the second file's header. Nothing is written until
// the form and the size have been accepted, so a kFailed return leaves the plain concatenation
// unchanged.
int brenmo_knl::format_wav_heads(int64_t first_file_len, int64_t sec_head,
                                 const std::string& sec_file, const std::string& new_file,
                                 FILE* out) {
  log_trace("brenmo_knl::format_wav_heads(first_file_len:%d,sec_file:%s,new_file:%s) | ",
            static_cast<int>(first_file_len), sec_file.c_str(), new_file.c_str());
  const int64_t n = fseeko(out, 0, SEEK_END) == 0 ? ftello(out) : -1;
  if (n < 0 || fseeko(out, 0, SEEK_SET) != 0) {
    log_error("brenmo_knl::format_wav_head | open file error:\"%s\"", new_file.c_str());
    return lw::kOpenFailed;
  }
  unsigned char head[100] = {};
  size_t got = std::fread(head, 1, static_cast<size_t>(std::min<int64_t>(n, 100)), out);
  struct Form {
    int data_at, len;
  };
  // Each `len` is `data_at` plus 8, for the "data" tag and its 4-byte size. The longest form is
  // tried first and the first match wins.
  const Form forms[] = {{82, 90}, {52, 60}, {50, 58}, {36, 44}};
  const Form* form = nullptr;
  for (const Form& f : forms) {
    // Only bytes really read may match; `got` is below 100 for a very short file.
    if (got >= static_cast<size_t>(f.data_at + 8) &&
        std::memcmp(head + f.data_at, "data", 4) == 0) {
      form = &f;
      break;
    }
  }
  if (!form || n < form->len) {
    log_error("brenmo_knl::format_wav_head | can't decide type.");
    return lw::kFailed;
  }
  if (n - 8 > 0xFFFFFFFFll) {
    log_error("brenmo_knl::format_wav_head | %s passes 4 GiB, its header cannot say so.",
              new_file.c_str());
    return lw::kFailed;
  }
  // Two joined files of 1044 bytes give n = 2088, so the RIFF size becomes 2080 and, with a
  // 44-byte header, the data size 2044. The second file's header is counted as data because it
  // stays in place.
  PutLe32(head + 4, static_cast<uint32_t>(n - 8));
  uint32_t data = static_cast<uint32_t>(n - form->len);
  PutLe32(head + form->data_at + 4, data);
  if (form->len == 58) PutLe32(head + 46, data);  // the fact chunk's sample count
  // The fill stops at the end of the file, so it never lengthens the output, and a negative
  // difference becomes 0 instead of a huge size. In 16-bit data a blanked 44-byte header becomes
  // 22 zero samples.
  std::vector<char> zeros(
      static_cast<size_t>(std::max<int64_t>(0, std::min(sec_head, n - first_file_len))));
  // The seek is also what C requires between reading and writing one stream. The zeros must go
  // last: if the first file is shorter than 100 bytes, the block written back still contains the
  // start of the second file's header.
  if (fseeko(out, 0, SEEK_SET) != 0 || std::fwrite(head, 1, got, out) != got ||
      fseeko(out, first_file_len, SEEK_SET) != 0 ||
      std::fwrite(zeros.data(), 1, zeros.size(), out) != zeros.size()) {
    log_error("brenmo_knl::format_wav_head | write file error:\"%s\"", new_file.c_str());
    return lw::kWriteFailed;
  }
  return lw::kOk;
}

namespace {

// A caller's input for a byte-for-byte join: a regular file, not a folder.
bool IsFile(const std::string& name) {
  // stat follows symbolic links, so a link to a regular file passes as well.
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// With same_format the two files are concatenated byte for byte, and a .wav output has its header
// repaired on the way. Otherwise both are first converted to standard WAV copies, whose data is
// joined and saved as the name of `out` says. The inputs are deleted only after either road has
// succeeded.
int brenmo_knl::combin_autio(const std::string& first, const std::string& second,
                             const std::string& out, bool delete_old, bool same_format) {
  log_trace(
      "::CombinAutio() | (pFirstFile:%s, pSecondFile:%s, pNewFile:%s, bDeleteOldFile:%d, "
      "bAllAudioFormatIsSame:%d)",
      first.c_str(), second.c_str(), out.c_str(), delete_old ? 1 : 0, same_format ? 1 : 0);
  if (same_format) {
    if (!IsFile(first) || !IsFile(second)) {
      log_error("::CombinAutio() | \"%s\" or \"%s\" not exist.", first.c_str(), second.c_str());
      return lw::kOpenFailed;
    }
    // A negative size counts as 0, since this value later serves as a seek offset.
    int64_t first_len = std::max<int64_t>(0, lw::file_size(first));
    // Read before the join, which may write over the second file.
    int64_t sec_head = 0;
    int r = EndsWith(out, ".wav") ? WavHeadLength(second, &sec_head) : lw::kOk;
    if (r != lw::kOk) return r;
    // The header is repaired before the join takes the output's place. A header it cannot
    // read (no form it knows) leaves the plain concatenation, as the copy alone would; a
    // failed write leaves the old file.
    int head = lw::kOk;
    auto repair = [&](FILE* joined) {
      head = format_wav_heads(first_len, sec_head, second, out, joined);
      // kFailed still lets the join go on, while any other failure rejects it. `head` keeps the
      // reason, because the bool result cannot carry it.
      return head == lw::kOk || head == lw::kFailed;
    };
    const bool wav = EndsWith(out, ".wav");
    r = lw::copy_binary(first, second, out, wav ? repair : std::function<bool(FILE*)>());
    // An unreadable header is returned as kFailed although the concatenation is in place. A failed
    // repair is returned as itself rather than as the copy error it causes. If the copy fails for
    // a reason of its own, the branch below reports BRENMO_JOIN_FAILED.
    if (head != lw::kOk && (r == lw::kOk || head != lw::kFailed)) {
      log_error("::CombinAutio() | lw::format_wav_head(%d,%s,%s) error:%d[0X%x]",
                static_cast<int>(first_len), second.c_str(), out.c_str(), head, U(head));
      return head;
    }
    if (r != lw::kOk) {
      log_error("::CombinAutio() | lw::copy_binary(%s, %s, %s) error:%d[0X%x]", first.c_str(),
                second.c_str(), out.c_str(), r, U(r));
      return BRENMO_JOIN_FAILED;
    }
  } else {
    std::string copies[2];
    int r = standard_copies(first, second, copies, "::CombinAutio()");
    if (r != lw::kOk) return r;
    r = write_standard_pair(copies[0], copies[1], out, 1, "::CombinAutio()");
    if (r != lw::kOk) return r;
  }
  if (delete_old) {
    for (const std::string* input : {&first, &second}) {
      // The output may be one of the inputs, and deleting that one would delete the result. A
      // failed deletion is only logged, as the join itself is complete.
      if (!platform::SameFile(*input, out) && !lw::delete_file(*input))
        log_warning("::CombinAutio() | DeleteFile(%s) error", input->c_str());
    }
  }
  return lw::kOk;
}

// Stops at the first failure, so copies[1] is left unset when the first input cannot be converted.
// The order of the inputs is kept, as it decides which sound comes first.
int brenmo_knl::standard_copies(const std::string& first, const std::string& second,
                                std::string copies[2], const char* who) {
  const std::string* inputs[2] = {&first, &second};
  for (int i = 0; i < 2; ++i) {
    log_debug("%s | call format_to_standard_wav to format file:\"%s\"", who, inputs[i]->c_str());
    int r = format_to_standard_wav(&copies[i], *inputs[i], true);
    if (r != lw::kOk) {
      log_error("%s | format_to_standard_wav error:%d[0X%x]", who, r, U(r));
      return r;
    }
  }
  return lw::kOk;
}

int brenmo_knl::write_standard_pair(const std::string& c1, const std::string& c2,
                                    const std::string& out, int parts, const char* who) {
  int type = -1;
  music_type_form_name(out, &type);
  // save_wav_or_mp3 rejects such names too; testing here lets the log name the calling operation.
  if (type == -1) {
    log_error("%s | can't decide \"%s\" type from name.", who, out.c_str());
    return lw::kFailed;
  }
  // The joiner's error code passes through the lambda to save_wav_or_mp3, which then skips the
  // commit and returns that same code.
  return save_wav_or_mp3(out, [&](FILE* target) {
    int r = standard_two_wavs_combin(c1, c2, target, parts);
    if (r != lw::kOk) log_error("%s | standard_two_wavs_combin error:%d[0X%x]", who, r, U(r));
    return r;
  });
}

int brenmo_knl::combin_silence(const std::string& first, int32_t length_ms, const std::string& out,
                               bool delete_old) {
  log_trace(
      "::CombinSilence() | (pFirstFile:%s, lSilenceLength:%ld, pNewFile:%s, bDeleteOldFile:%d)",
      first.c_str(), static_cast<long>(length_ms), out.c_str(), delete_old ? 1 : 0);
  if (length_ms < 0) {
    log_error("lSilenceLength >=0 ");
    return BRENMO_INVALID_PARAM;
  }
  // One millisecond of 16000 Hz mono 16-bit sound is 16 samples, or 32 bytes: 1500 ms give 48000
  // data bytes and a file of 48044. The cast keeps the product from overflowing 32 bits.
  const int64_t data = 32 * static_cast<int64_t>(length_ms);
  const int64_t size = 44 + data;
  // The longest length accepted is 134217726 ms, a little over 37 hours.
  if (data > kMaxWavData) {
    log_error("::CombinSilence() | lSilenceLength %ld makes a file past 4 GiB.",
              static_cast<long>(length_ms));
    return BRENMO_INVALID_PARAM;
  }
  // The nothrow form returns null when memory runs out, which is reported as kNoMemory instead of
  // an exception leaving the function.
  std::unique_ptr<char[]> sil(new (std::nothrow) char[static_cast<size_t>(size)]());
  if (!sil) {
    log_error("::CombinSilence() | bad alloc psil. alloc size : %d", static_cast<int>(size));
    return lw::kNoMemory;
  }
  int head_len = 0;
  write_pcm_head(16, data, reinterpret_cast<unsigned char*>(sil.get()), &head_len, 1, 16000);
  int lower = -10, upper = 10;
  special_cfg_item::instance().get_int_item(lw::kItemSilLbound, lower);
  special_cfg_item::instance().get_int_item(lw::kItemSilUbound, upper);
  // The silence is faint random noise between the two bounds, not plain zeros. data / 2 turns
  // bytes into 16-bit samples; a length of 0 gives no samples and a file with only a header.
  lw::get_rand(reinterpret_cast<int16_t*>(sil.get() + 44), data / 2, lower, upper);
  std::string tmp = make_tmp_name("", ".wav");
  put_tmp_file(tmp);
  int r = lw::save_file(sil.get(), size, tmp.c_str());
  // Frees the buffer, which may be close to 4 GiB, before the conversion and join start.
  sil.reset();
  if (r != lw::kOk) {
    log_error("::CombinSilence() | save_file(...) save file  to [%s] error:%d[0X%x]", tmp.c_str(),
              r, U(r));
    return r;
  }
  // same_format is false because `first` may be of another format than the silence. With
  // delete_old the temporary silence is deleted there as the second input, and clean_tmp_file
  // later skips its missing name.
  return combin_autio(first, tmp, out, delete_old, false);
}
