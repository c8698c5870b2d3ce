// Load and unload of the library, and the exports of the kernel values.
#include "Brenmo.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "export_frame.h"
#include "platform/text.h"

namespace {

// Load: the process's locale once (setlocale is not safe to call while other threads run),
// then the kernel. Unload runs the function-local statics' destructors in reverse order.
__attribute__((constructor)) void BrenmoLoad() {
  std::setlocale(LC_ALL, "");
  // Building the kernel here, after the locale is set, means that it exists before a host can call
  // an export through the loaded library.
  brenmo_knl::instance();
}

// The text answer: the int is the capacity in, the text's length out; the text is copied
// only when it fits with its terminator.
int DeliverText(const std::string& text, char* out, int* capacity) {
  // `needed` leaves out the terminator, so the capacity must exceed it: "16000" gives 5 and is
  // refused with room for 5, accepted with 6. The length is stored in both cases, so a refused
  // caller can retry with that value plus one.
  int needed = static_cast<int>(text.size());
  int room = *capacity;
  *capacity = needed;
  if (needed >= room) return BRENMO_INVALID_PARAM;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return BRENMO_OK;
}

// Keeps the low 32 bits of the address, to suit the %x in the trace lines; the result must not be
// turned back into a pointer.
unsigned Address(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

// Null gives an empty string; anything else goes from the ANSI code page to UTF-8.
std::string brenmo_path(const char* ansi) {
  return ansi ? platform::AnsiToUtf8(ansi) : std::string();
}

namespace {

// The caller's paths as the library's absolute UTF-8 names; false (and a line) when one is
// null, which every export answers with 516 before touching anything.
bool Paths(const char* who, std::initializer_list<std::pair<const char*, std::string*>> paths) {
  // Names are filled in order until the first null, so after false some outputs may be set and
  // others empty; the exports return at once without using them.
  for (const auto& [ansi, name] : paths) {
    if (!ansi) {
      log_error("::%s() | NULL pointer.", who);
      return false;
    }
    *name = lw::absolute_name(brenmo_path(ansi));
  }
  return true;
}

bool Flag(int value) { return (value & 0xFF) != 0; }

}  // namespace

extern "C" {

int CombinAutio(const char* pFirstFile, const char* pSecondFile, const char* pNewFile,
                int bDeleteOldFile, int bAllAudioFormatIsSame) {
  // The lambda needs its explicit int return type, because it returns both an enum constant and
  // the kernel's int, and deduction would fail.
  return brenmo_export("CombinAutio", Cleanup::kTempFiles, [&](brenmo_knl& knl) -> int {
    std::string first, second, out;
    if (!Paths("CombinAutio", {{pFirstFile, &first}, {pSecondFile, &second}, {pNewFile, &out}}))
      return BRENMO_NULL_NAME;
    return knl.combin_autio(first, second, out, Flag(bDeleteOldFile), Flag(bAllAudioFormatIsSame));
  });
}

int CombinSilence(const char* pFirstFile, int32_t lSilenceLength, const char* pNewFile,
                  int bDeleteOldFile) {
  return brenmo_export("CombinSilence", Cleanup::kTempFiles, [&](brenmo_knl& knl) -> int {
    std::string first, out;
    if (!Paths("CombinSilence", {{pFirstFile, &first}, {pNewFile, &out}})) return BRENMO_NULL_NAME;
    // The kernel gets lSilenceLength as it came; this layer tests only the names.
    return knl.combin_silence(first, lSilenceLength, out, Flag(bDeleteOldFile));
  });
}

int MixtureAutio(const char* pForegroundFile, const char* pBackgroundFile, const char* pNewFile,
                 int nPercent, int bDeleteOldFile) {
  return brenmo_export("MixtureAutio", Cleanup::kTempFiles, [&](brenmo_knl& knl) -> int {
    std::string fg, bg, out;
    if (!Paths("MixtureAutio", {{pForegroundFile, &fg}, {pBackgroundFile, &bg}, {pNewFile, &out}}))
      return BRENMO_NULL_NAME;
    return knl.mixture_autio(fg, bg, out, nPercent, Flag(bDeleteOldFile));
  });
}

int CommixAudio(const char* pFirstFile, const char* pSecondFile, const char* pNewFile,
                int iCommixMethod) {
  return brenmo_export("CommixAudio", Cleanup::kTempFiles, [&](brenmo_knl& knl) -> int {
    std::string first, second, out;
    if (!Paths("CommixAudio", {{pFirstFile, &first}, {pSecondFile, &second}, {pNewFile, &out}}))
      return BRENMO_NULL_NAME;
    return knl.commix_audio(first, second, out, iCommixMethod);
  });
}

int CutAudio(const char* pFile, const char* pNewFile, const FileMethod* pFileMethod) {
  return brenmo_export("CutAudio", Cleanup::kTempFiles, [&](brenmo_knl& knl) -> int {
    std::string file, out;
    if (!Paths("CutAudio", {{pFile, &file}, {pNewFile, &out}})) return BRENMO_NULL_NAME;
    // Tested after the names, so a call with both a null name and a null method gets 516, not 6.
    // The test has to come before the dereference in the call below.
    if (!pFileMethod) {
      log_error("::CutAudio() | NULL pointer: pFileMethod.");
      return BRENMO_INVALID_PARAM;
    }
    return knl.cut_audio(file, out, *pFileMethod);
  });
}

int ChangeAudioVol(const char* pFile, const char* pNewFile, const FileMethod* pFileMethod) {
  return brenmo_export("ChangeAudioVol", Cleanup::kTempFiles, [&](brenmo_knl& knl) -> int {
    std::string file, out;
    if (!Paths("ChangeAudioVol", {{pFile, &file}, {pNewFile, &out}})) return BRENMO_NULL_NAME;
    if (!pFileMethod) {
      log_error("::ChangeAudioVol() | NULL pointer: pFileMethod.");
      return BRENMO_INVALID_PARAM;
    }
    return knl.change_audio_vol(file, out, *pFileMethod);
  });
}

int GetAutioParam(const char* pFile, const char* pParam, char* pNewFile, int* pParamValue) {
  return brenmo_export("GetAutioParam", Cleanup::kTempFiles, [&](brenmo_knl& knl) -> int {
    // The trace is written before the null checks, so each pointer that it reads through has a
    // substitute for null: "(null)" for the name and 0 for the capacity.
    log_trace("::GetAutioParam() | (pFile:%s, pParam:0X%x, pNewFile:0X%x, pParamValue:%d )",
              pFile ? pFile : "(null)", Address(pParam), Address(pNewFile),
              pParamValue ? *pParamValue : 0);
    std::string file;
    if (!Paths("GetAutioParam", {{pFile, &file}})) return BRENMO_NULL_NAME;
    if (!pParam || !pNewFile || !pParamValue) {
      log_error("::GetAutioParam() | NULL pointer: pParam, pNewFile or pParamValue.");
      return BRENMO_INVALID_PARAM;
    }
    std::string answer;
    int r = knl.get_autio_param(file, pParam, &answer);
    // An error from the kernel goes back as it is, and this layer then leaves the caller's buffer
    // and capacity untouched; only a good answer goes through DeliverText.
    return r != BRENMO_OK ? r : DeliverText(answer, pNewFile, pParamValue);
  });
}

int AddPcmHeader(const char* poldFileName, const char* pnewFileName, int channels,
                 int samples_per_sec, int bits_per_sample) {
  return brenmo_export("AddPcmHeader", Cleanup::kNone, [&](brenmo_knl& knl) -> int {
    log_trace(
        "::AddPcmHeader() | (poldFileName:0X%x, pnewFileName:0X%x,channels:%d, "
        "samples_per_sec:%d, bits_per_sample:%d)",
        Address(poldFileName), Address(pnewFileName), channels, samples_per_sec, bits_per_sample);
    std::string old_name, new_name;
    if (!Paths("AddPcmHeader", {{poldFileName, &old_name}, {pnewFileName, &new_name}}))
      return BRENMO_NULL_NAME;
    return knl.add_pcm_header(old_name, new_name, channels, samples_per_sec, bits_per_sample);
  });
}

int GetKnlParam(const char* pParam, char* pNewFile, int* pParamValue) {
  return brenmo_export("GetKnlParam", Cleanup::kNone, [&](brenmo_knl& knl) -> int {
    log_trace("::GetKnlParam() | (pParam:0X%x, pNewFile:0X%x, pParamValue:%d )", Address(pParam),
              Address(pNewFile), pParamValue ? *pParamValue : 0);
    // A null name becomes the empty string, which matches neither value and so ends in the invalid
    // branch, where it can still be printed with %s.
    std::string name = pParam ? pParam : "";
    int value;
    if (name == "mp3_rate") {
      value = knl.mp3_rate();
    } else if (name == "divied_part") {
      value = knl.divied_part();
    } else {
      log_error("::GetKnlParam() | invalid param:%s", name.c_str());
      return BRENMO_INVALID_PARAM;
    }
    // Checked after the name, so an unknown name is logged even when the output pointers are null;
    // both cases return 6.
    if (!pNewFile || !pParamValue) return BRENMO_INVALID_PARAM;
    // The value goes out as decimal text, so 128 takes 3 characters and needs a capacity of at
    // least 4.
    return DeliverText(std::to_string(value), pNewFile, pParamValue);
  });
}

int SetKnlParam(const char* pParam, const char* pNewFile) {
  return brenmo_export("SetKnlParam", Cleanup::kNone, [&](brenmo_knl& knl) -> int {
    log_trace("::SetKnlParam() | (pParam:0X%x, pNewFile:0X%x)", Address(pParam), Address(pNewFile));
    std::string name = pParam ? pParam : "";
    // Rejecting other names here is what lets the final else below stand for divied_part alone.
    if (name != "mp3_rate" && name != "divied_part") {
      log_error("::SetKnlParam() | invalid param:%s", name.c_str());
      return BRENMO_INVALID_PARAM;
    }
    errno = 0;
    // A null text counts as 0 and is refused below. strtol stops at the first character that is no
    // digit, so "48abc" reads as 48, while text without a leading number reads as 0.
    long read = pNewFile ? std::strtol(pNewFile, nullptr, 10) : 0;
    // long can be wider than int, so the value is clamped and not cut off: with a 64-bit long,
    // "4294967297" becomes INT_MAX, where a plain cast would give 1.
    int value = read > INT_MAX ? INT_MAX : read < INT_MIN ? INT_MIN : static_cast<int>(read);
    if (value <= 0) {
      log_error("::SetKnlParam() | invalid param value: set %s to %d is invalid.", name.c_str(),
                value);
      return BRENMO_INVALID_PARAM;
    }
    if (name == "mp3_rate") {
      knl.mp3_rate(value);
    } else {
      knl.divied_part(value);
    }
    return BRENMO_OK;
  });
}

}  // extern "C"
