/*
 * Loads the speech SDK from the library's own folder and forwards each call to a function found by
 * name at the moment of the call. A function-local static holds the library handle, and without it
 * the wrappers return fixed answers instead of calling anything. The engine uses them in a set
 * order: TTSInit once, then for each request SessionBegin, TextPut, a loop of AudioGet with
 * AudioInfo, and SessionEnd, and finally TTSFini.
 */
#include "NeskImptr.h"

#include <cstdio>
#include <string>

#include "platform/debug.h"
#include "platform/library.h"
#include "platform/paths.h"

namespace Ulma::Core {
namespace {

const char kModuleAnchor = 0;  // any address inside this library names its folder

}  // namespace

NeskImptr& NeskImptr::Instance() {
  static NeskImptr loader;
  return loader;
}

NeskImptr::NeskImptr() {
  // From our own folder only: never whatever "Nesk.dll" the loader's search turns up.
  std::string path = platform::JoinPath(platform::ModuleDir(&kModuleAnchor), "Nesk.dll");
  // The constructor runs once, so a failed load is neither tried again nor reported a second time.
  module_ = platform::Library::Load(path);
  if (!module_) {
    const char* text = "NeskImptr LoadNeskDllFunc Nesk.dll加载失败";
    std::printf("%s\n", text);
    std::fflush(stdout);
    platform::OutputDebugString(text);
  }
}

NeskImptr::~NeskImptr() = default;

template <typename Fn>
Fn NeskImptr::Lookup(const char* name, Fn& slot) {
  slot = module_ ? module_->Function<Fn>(name) : nullptr;
  return slot;
}

void NeskImptr::TTSInit(const char* configs) {
  if (auto fn = Lookup("NeskTTSInit", init_)) fn(configs);
}

void NeskImptr::TTSFini() {
  if (auto fn = Lookup("NeskTTSFini", fini_)) fn();
}

std::string NeskImptr::SessionBegin(const char* params, int* error_code) {
  auto fn = Lookup("NeskTTSSessionBegin", session_begin_);
  // The caller's error_code stays as it was here, so without the SDK the request fails at TextPut
  // instead.
  if (!fn) return std::string();
  const char* id = fn(params, error_code);
  return id ? std::string(id) : std::string();
}

int NeskImptr::TextPut(const std::string& session_id, const std::string& text) {
  auto fn = Lookup("NeskTTSTextPut", text_put_);
  // The SDK takes the length as an unsigned int, and the cast below would cut a longer text short.
  if (!fn || text.size() > 0xFFFFFFFFu) return -1;
  return fn(session_id.c_str(), text.data(), static_cast<unsigned int>(text.size()), nullptr);
}

const void* NeskImptr::AudioGet(const std::string& session_id, unsigned int* audio_len, int* status,
                                int* error_code) {
  auto fn = Lookup("NeskTTSAudioGet", audio_get_);
  if (!fn) {
    *audio_len = 0;
    *error_code = -1;
    return nullptr;
  }
  return fn(session_id.c_str(), audio_len, status, error_code);
}

std::string NeskImptr::AudioInfo(const std::string& session_id) {
  auto fn = Lookup("NeskTTSAudioInfo", audio_info_);
  if (!fn) return std::string();
  const char* info = fn(session_id.c_str());
  return info ? std::string(info) : std::string();
}

int NeskImptr::SessionEnd(const std::string& session_id, const char* hints) {
  auto fn = Lookup("NeskTTSSessionEnd", session_end_);
  if (!fn) return -1;
  return fn(session_id.c_str(), hints);
}

}  // namespace Ulma::Core
