// A scripted speech SDK: hands out the audio chunks and information texts a test sets up,
// fails where told, and records what the wrapper passed.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {

struct Chunk {
  unsigned bytes;
  std::string info;
  int status;
};

struct Script {
  std::vector<Chunk> chunks;
  int begin_error = 0;
  int put_result = 0;
  int get_fail_at = -1;  // index of the AudioGet call that fails
  int get_error = 0;
  int end_result = 0;
  size_t next_chunk = 0;
  uint64_t stream_offset = 0;
  std::vector<unsigned char> audio;
  std::string info;
  std::map<std::string, std::string> last;
  std::map<std::string, int> count;
};

// Destroyed when the test unloads this library: every wrapper copy is unloaded before it.
Script& S() {
  static Script script;
  return script;
}

}  // namespace

FAKE_API void FakeNesk_Reset() {
  Script fresh;
  // Login and logout happen once per loaded wrapper: their records outlive a reset.
  fresh.count["init"] = S().count["init"];
  fresh.count["fini"] = S().count["fini"];
  fresh.last["init"] = S().last["init"];
  S() = fresh;
}

// Audio byte k of the whole stream is (k * 7) & 0xFF, so the test can check every byte.
FAKE_API void FakeNesk_AddChunk(unsigned bytes, const char* info, int status) {
  S().chunks.push_back({bytes, info ? info : "", status});
}
FAKE_API void FakeNesk_FailBegin(int code) { S().begin_error = code; }
FAKE_API void FakeNesk_FailPut(int code) { S().put_result = code; }
FAKE_API void FakeNesk_FailGet(int at_call, int code) {
  S().get_fail_at = at_call;
  S().get_error = code;
}
FAKE_API void FakeNesk_SetEndResult(int rc) { S().end_result = rc; }
FAKE_API const char* FakeNesk_Last(const char* what) { return S().last[what].c_str(); }
FAKE_API int FakeNesk_Count(const char* what) { return S().count[what]; }

FAKE_API int NeskTTSInit(const char* configs) {
  S().count["init"]++;
  S().last["init"] = configs ? configs : "";
  return 0;
}

FAKE_API int NeskTTSFini() {
  S().count["fini"]++;
  return 0;
}

FAKE_API const char* NeskTTSSessionBegin(const char* params, int* error_code) {
  S().count["begin"]++;
  S().last["params"] = params ? params : "";
  *error_code = S().begin_error;
  return S().begin_error ? nullptr : "fake-session";
}

FAKE_API int NeskTTSTextPut(const char* session_id, const char* text, unsigned int len,
                            const char*) {
  S().count["put"]++;
  S().last["session"] = session_id ? session_id : "";
  S().last["text"] = std::string(text, len);
  return S().put_result;
}

FAKE_API const void* NeskTTSAudioGet(const char*, unsigned int* len, int* status, int* error) {
  Script& s = S();
  int call = s.count["get"]++;
  *len = 0;
  *error = 0;
  if (call == s.get_fail_at) {
    *error = s.get_error;
    *status = 1;
    return nullptr;
  }
  if (s.next_chunk >= s.chunks.size()) {
    *status = 2;
    s.info.clear();
    return nullptr;
  }
  const Chunk& chunk = s.chunks[s.next_chunk++];
  s.audio.resize(chunk.bytes);
  for (unsigned i = 0; i < chunk.bytes; ++i)
    s.audio[i] = static_cast<unsigned char>(((s.stream_offset + i) * 7) & 0xFF);
  s.stream_offset += chunk.bytes;
  s.info = chunk.info;
  *len = chunk.bytes;
  *status = chunk.status;
  return chunk.bytes ? s.audio.data() : nullptr;
}

FAKE_API const char* NeskTTSAudioInfo(const char*) {
  S().count["info"]++;
  return S().info.c_str();
}

FAKE_API int NeskTTSSessionEnd(const char*, const char* hints) {
  S().count["end"]++;
  S().last["hints"] = hints ? hints : "";
  return S().end_result;
}
