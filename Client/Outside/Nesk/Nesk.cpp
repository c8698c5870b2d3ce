// Stand-in for the speech SDK: the session interface the wrapper drives, with the speech
// made by espeak-ng and resampled with libsamplerate to 16 kHz 16-bit mono PCM.
#include "Nesk.h"

#include <espeak-ng/speak_lib.h>
#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/library.h"
#include "platform/text.h"

namespace {

constexpr int kOutputRate = 16000;
// Even, so a chunk ends between 16-bit samples and never inside one.
constexpr size_t kChunkBytes = 16000;  // half a second of audio per NeskTTSAudioGet
constexpr unsigned kDefaultMaxText = 1024000;

// Ties a point in the audio to a point in the text, which lets NeskTTSAudioGet tell how far the
// speech has got. The sample index counts at kOutputRate, after resampling.
struct WordMark {
  size_t sample;    // first output sample of the word
  size_t text_end;  // bytes of the caller's text spoken once the word is
};

// Carries one text. NeskTTSTextPut fills pcm and words in one go; after that NeskTTSAudioGet only
// moves delivered forward.
struct Session {
  std::string id;
  std::map<std::string, std::string> params;
  bool text_put = false;
  std::vector<int16_t> pcm;
  std::vector<WordMark> words;
  size_t text_bytes = 0;
  size_t delivered = 0;  // bytes of pcm handed out
  // A copy of the piece handed out last. The caller's pointer refers to this buffer, so it holds
  // until the next NeskTTSAudioGet for the session or the session's removal.
  std::vector<uint8_t> last_chunk;
  std::string last_info;
};

struct State {
  std::mutex lock;  // espeak-ng keeps global state: one synthesis at a time
  bool initialised = false;
  int espeak_rate = 0;
  unsigned max_text = kDefaultMaxText;
  // Logging out does not reset it, so an id from before a logout cannot name a later session.
  unsigned long next_session = 1;
  // A std::map leaves its elements in place when others come or go, so id pointers given to
  // callers and the results of Find survive changes to other sessions.
  std::map<std::string, Session> sessions;
  // Filled by the synthesis callback while `lock` is held.
  std::vector<int16_t> capture;
  std::vector<std::pair<int, int>> capture_words;  // (ms, last character index + 1)
};

// Not a static object: the wrapper logs out from its own static destructor, which may run
// after ours at process exit. Freed when the library itself goes (FreeState), after every
// wrapper holding it has let go.
State* g_state = nullptr;

State& S() {
  // The local static is set up once even when several threads make the first call together; the
  // same initialiser leaves the pointer where FreeState finds it.
  static State* state = g_state = new State;
  return *state;
}

__attribute__((destructor)) void FreeState() {
  delete g_state;
  g_state = nullptr;
}

// Splits at commas, then at the first '=' of each item. " appid = 12 ,x" gives only appid → "12":
// an item without '=' is dropped, and a repeated key keeps its last value.
std::map<std::string, std::string> ParseParams(const char* text) {
  std::map<std::string, std::string> out;
  if (!text) return out;
  std::string all = text;
  size_t start = 0;
  // The last item sets start to size + 1, which ends the loop; start equal to size is still a
  // legal, empty item.
  while (start <= all.size()) {
    size_t comma = all.find(',', start);
    if (comma == std::string::npos) comma = all.size();
    std::string item = all.substr(start, comma - start);
    size_t eq = item.find('=');
    if (eq != std::string::npos) {
      auto trim = [](std::string s) {
        s.erase(0, s.find_first_not_of(" \t"));
        s.erase(s.find_last_not_of(" \t") + 1);
        return s;
      };
      out[trim(item.substr(0, eq))] = trim(item.substr(eq + 1));
    }
    start = comma + 1;
  }
  return out;
}

// espeak-ng calls this from inside espeak_Synth while NeskTTSTextPut holds the lock. It must not
// take the lock itself, since std::mutex is not recursive.
int SynthCallback(short* wav, int count, espeak_EVENT* events) {
  State& s = S();
  if (wav && count > 0) s.capture.insert(s.capture.end(), wav, wav + count);
  for (espeak_EVENT* e = events; e && e->type != espeakEVENT_LIST_TERMINATED; ++e) {
    // text_position counts from 1, so a word at position 7 with length 5 gives 7 - 1 + 5 = 11, the
    // number of characters up to its end.
    if (e->type == espeakEVENT_WORD)
      s.capture_words.emplace_back(e->audio_position, e->text_position - 1 + e->length);
  }
  return 0;  // go on
}

// Byte offset in the caller's text after each of its characters, in the caller's encoding.
std::vector<size_t> CharacterEnds(const std::string& text, bool utf8) {
  // "a", a two-byte GBK character and "b" give 1, 3, 4. A character cut off at the end of the text
  // is capped at the text's size.
  std::vector<size_t> ends;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = 1;
    if (utf8) {
      if (c >= 0xF0)
        len = 4;
      else if (c >= 0xE0)
        len = 3;
      else if (c >= 0xC0)
        len = 2;
    } else if (c >= 0x81) {
      len = 2;  // GBK lead byte
    }
    i = std::min(text.size(), i + len);
    ends.push_back(i);
  }
  return ends;
}

// The voice is espeak-ng's global state, so it is chosen anew for every text; otherwise the
// previous session's voice would carry over. An unknown vcn falls through to the choice by text.
void ChooseVoice(const Session& session, const std::string& utf8_text) {
  auto vcn = session.params.find("vcn");
  if (vcn != session.params.end() && !vcn->second.empty() &&
      espeak_SetVoiceByName(vcn->second.c_str()) == EE_OK)
    return;
  if (!platform::IsAscii(utf8_text)) {
    if (espeak_SetVoiceByName("cmn") == EE_OK || espeak_SetVoiceByName("zh") == EE_OK) return;
  }
  espeak_SetVoiceByName("en");
}

int EspeakRate(const Session& session) {
  int spd = 50;
  auto it = session.params.find("spd");
  if (it != session.params.end() && !it->second.empty()) {
    char* end = nullptr;
    long value = std::strtol(it->second.c_str(), &end, 10);
    // The whole value must be a number: "60x" keeps 50, while "150" is clamped to 100.
    if (end && *end == '\0') spd = static_cast<int>(std::clamp(value, 0L, 100L));
  }
  // 50 is espeak's normal speed; each 50 steps double or halve it.
  int rate = static_cast<int>(std::lround(espeakRATE_NORMAL * std::pow(2.0, (spd - 50) / 50.0)));
  return std::clamp(rate, espeakRATE_MINIMUM, espeakRATE_MAXIMUM);
}

std::vector<int16_t> Resample(const std::vector<int16_t>& in, int from_rate) {
  if (in.empty() || from_rate == kOutputRate) return in;
  std::vector<float> in_f(in.size());
  src_short_to_float_array(in.data(), in_f.data(), static_cast<int>(in.size()));
  double ratio = static_cast<double>(kOutputRate) / from_rate;
  // Room for the expected frames and 64 spare; output_frames_gen later gives the count really
  // produced.
  std::vector<float> out_f(static_cast<size_t>(std::ceil(in.size() * ratio)) + 64);
  SRC_DATA data{};
  data.data_in = in_f.data();
  data.data_out = out_f.data();
  data.input_frames = static_cast<long>(in_f.size());
  data.output_frames = static_cast<long>(out_f.size());
  data.src_ratio = ratio;
  data.end_of_input = 1;
  if (src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 1) != 0) return {};
  std::vector<int16_t> out(static_cast<size_t>(data.output_frames_gen));
  src_float_to_short_array(out_f.data(), out.data(), static_cast<int>(out.size()));
  return out;
}

// espeak-ng keeps its voice list and its audio device object for the life of the process;
// espeak_Terminate frees neither. Once used it stays loaded, so they are never lost when this
// library and with it espeak-ng are unloaded.
void KeepEspeakLoaded() { platform::KeepLoaded(reinterpret_cast<const void*>(&espeak_Initialize)); }

// Call with the lock held. The pointer is good until that session is erased.
Session* Find(const char* id) {
  if (!id) return nullptr;
  auto it = S().sessions.find(id);
  return it == S().sessions.end() ? nullptr : &it->second;
}

}  // namespace

extern "C" {

int NeskTTSInit(const char* configs) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.initialised) return NESK_SUCCESS;
  auto params = ParseParams(configs);
  // operator[] creates a missing key as empty, so an absent and an empty appid are refused alike.
  if (params["appid"].empty()) return NESK_ERROR_INVALID_PARA;
  if (!params["max_text_size"].empty()) {
    long value = std::strtol(params["max_text_size"].c_str(), nullptr, 10);
    if (value > 0) s.max_text = static_cast<unsigned>(std::min(value, 0x7fffffffL));
  }
  KeepEspeakLoaded();
  int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
  if (rate <= 0) return NESK_ERROR_TTS_GENERAL;
  espeak_SetSynthCallback(SynthCallback);
  // espeak_Initialize returns its sample rate in Hz, which Resample needs as the source rate.
  s.espeak_rate = rate;
  s.initialised = true;
  return NESK_SUCCESS;
}

int NeskTTSFini(void) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.initialised) return NESK_ERROR_NOT_INIT;
  espeak_Terminate();
  // Ends every open session, so ids, audio and information texts handed out earlier become
  // invalid.
  s.sessions.clear();
  s.initialised = false;
  return NESK_SUCCESS;
}

const char* NeskTTSSessionBegin(const char* params, int* error_code) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  int error = NESK_SUCCESS;
  const char* id = nullptr;
  if (!s.initialised) {
    error = NESK_ERROR_NOT_INIT;
  } else {
    std::string name = "nesk-tts-" + std::to_string(s.next_session++);
    Session& session = s.sessions[name];
    session.id = name;
    session.params = ParseParams(params);
    id = session.id.c_str();
  }
  if (error_code) *error_code = error;
  return id;
}

int NeskTTSTextPut(const char* session_id, const char* text, unsigned int text_len,
                   const char* /*params*/) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.initialised) return NESK_ERROR_NOT_INIT;
  Session* session = Find(session_id);
  if (!session) return NESK_ERROR_INVALID_HANDLE;
  if (!text || text_len == 0) return NESK_ERROR_INVALID_DATA;
  if (text_len > s.max_text) return NESK_ERROR_TEXT_TOO_LONG;
  // text_put is set only after success, so a text whose synthesis failed may be put again.
  if (session->text_put) return NESK_ERROR_INVALID_DATA;  // one text per session

  std::string original(text, text_len);
  auto tte = session->params.find("tte");
  bool utf8 = tte != session->params.end() && platform::EqualsIgnoreCase(tte->second, "utf8");
  std::string utf8_text = utf8 ? original : platform::AnsiToUtf8(original);
  bool ssml = session->params["ttp"] == "ssml";

  ChooseVoice(*session, utf8_text);
  espeak_SetParameter(espeakRATE, EspeakRate(*session), 0);
  // Drops what a synthesis that failed midway may have left.
  s.capture.clear();
  s.capture_words.clear();
  unsigned flags = espeakCHARS_UTF8 | (ssml ? espeakSSML : 0);
  espeak_ERROR rc = espeak_Synth(utf8_text.c_str(), utf8_text.size() + 1, 0, POS_CHARACTER, 0,
                                 flags, nullptr, nullptr);
  if (rc == EE_OK) rc = espeak_Synchronize();
  if (rc != EE_OK) return NESK_ERROR_TTS_GENERAL;

  session->pcm = Resample(s.capture, s.espeak_rate);
  std::vector<size_t> ends = CharacterEnds(original, utf8);
  // Word positions count characters, which are the same in both encodings, while text_end counts
  // the caller's bytes: after two Chinese characters it is 4 in GBK and 6 in UTF-8. A word at 250
  // ms starts at sample 250 * 16000 / 1000 = 4000.
  for (const auto& [ms, last_char] : s.capture_words) {
    size_t text_end =
        ends.empty() ? 0
                     : ends[std::min(static_cast<size_t>(std::max(last_char, 1)), ends.size()) - 1];
    session->words.push_back({static_cast<size_t>(ms) * kOutputRate / 1000, text_end});
  }
  session->text_bytes = original.size();
  session->text_put = true;
  s.capture.clear();
  s.capture_words.clear();
  return NESK_SUCCESS;
}

const void* NeskTTSAudioGet(const char* session_id, unsigned int* audio_len, int* synth_status,
                            int* error_code) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  unsigned len = 0;
  // Error paths leave this value in place, so a caller has to look at error_code before the
  // status.
  int status = NESK_TTS_STILL_HAVE_DATA;
  int error = NESK_SUCCESS;
  const void* audio = nullptr;
  Session* session = s.initialised ? Find(session_id) : nullptr;
  if (!s.initialised) {
    error = NESK_ERROR_NOT_INIT;
  } else if (!session) {
    error = NESK_ERROR_INVALID_HANDLE;
  } else if (!session->text_put) {
    error = NESK_ERROR_INVALID_DATA;
  } else {
    const size_t total = session->pcm.size() * sizeof(int16_t);
    // 40000 bytes go out as 16000, 16000 and 8000, the third with NESK_TTS_DATA_END. Further
    // calls, or a session with no audio, give a null pointer, length 0 and the same end status.
    size_t n = std::min(kChunkBytes, total - session->delivered);
    const auto* bytes = reinterpret_cast<const uint8_t*>(session->pcm.data());
    session->last_chunk.assign(bytes + session->delivered, bytes + session->delivered + n);
    session->delivered += n;
    // The end of the audio counts the whole text, including punctuation after the last word.
    size_t spoken = session->delivered == total ? session->text_bytes : 0;
    for (const WordMark& word : session->words) {
      // A word counts as spoken once its first sample is out: after the first chunk sample 7999
      // (byte 15998) counts, sample 8000 does not.
      if (word.sample * sizeof(int16_t) < session->delivered)
        spoken = std::max(spoken, word.text_end);
    }
    session->last_info = "ced=" + std::to_string(spoken);
    len = static_cast<unsigned>(n);
    audio = n ? session->last_chunk.data() : nullptr;
    if (session->delivered == total) status = NESK_TTS_DATA_END;
  }
  if (audio_len) *audio_len = len;
  if (synth_status) *synth_status = status;
  if (error_code) *error_code = error;
  return audio;
}

const char* NeskTTSAudioInfo(const char* session_id) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  Session* session = Find(session_id);
  // Empty until the session's first successful NeskTTSAudioGet, null for an unknown id.
  return session ? session->last_info.c_str() : nullptr;
}

int NeskTTSSessionEnd(const char* session_id, const char* /*hints*/) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  // The null test comes first because the key becomes a std::string. That copy also lets callers
  // pass the very pointer NeskTTSSessionBegin returned, whose text is freed with the session.
  if (!session_id || s.sessions.erase(session_id) == 0) return NESK_ERROR_INVALID_HANDLE;
  return NESK_SUCCESS;
}

}  // extern "C"
