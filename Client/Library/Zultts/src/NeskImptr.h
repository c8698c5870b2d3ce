#pragma once
// The speech SDK "Nesk.dll", loaded from this library's folder only and looked up by name.
#include <memory>
#include <string>

namespace platform {
class Library;
}

namespace Ulma::Core {

class NeskImptr {
 public:
  using TTSInitFn = int (*)(const char* configs);
  using TTSFiniFn = int (*)();
  using SessionBeginFn = const char* (*)(const char* params, int* error_code);
  using TextPutFn = int (*)(const char* session_id, const char* text, unsigned int text_len,
                            const char* params);
  using AudioGetFn = const void* (*)(const char* session_id, unsigned int* audio_len,
                                     int* synth_status, int* error_code);
  using AudioInfoFn = const char* (*)(const char* session_id);
  using SessionEndFn = int (*)(const char* session_id, const char* hints);

  static NeskImptr& Instance();
  virtual ~NeskImptr();  // unloads the SDK

  NeskImptr(const NeskImptr&) = delete;
  NeskImptr& operator=(const NeskImptr&) = delete;

  // Each call looks its function up anew; a missing one behaves as noted.
  void TTSInit(const char* configs);                                    // nothing
  void TTSFini();                                                       // nothing
  std::string SessionBegin(const char* params, int* error_code);        // "" and no error
  int TextPut(const std::string& session_id, const std::string& text);  // -1
  // A missing function reports error -1, so the caller's loop ends.
  const void* AudioGet(const std::string& session_id, unsigned int* audio_len, int* status,
                       int* error_code);
  std::string AudioInfo(const std::string& session_id);              // ""
  int SessionEnd(const std::string& session_id, const char* hints);  // -1

 private:
  NeskImptr();
  template <typename Fn>
  Fn Lookup(const char* name, Fn& slot);

  std::unique_ptr<platform::Library> module_;
  TTSInitFn init_ = nullptr;
  TTSFiniFn fini_ = nullptr;
  SessionBeginFn session_begin_ = nullptr;
  TextPutFn text_put_ = nullptr;
  AudioGetFn audio_get_ = nullptr;
  AudioInfoFn audio_info_ = nullptr;
  SessionEndFn session_end_ = nullptr;
};

}  // namespace Ulma::Core
