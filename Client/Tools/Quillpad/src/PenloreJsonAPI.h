#pragma once
// The binding to the outside handwriting engine library KelmHcr ("KelmHcr.dll").
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class Library;
}

namespace quillpad {

#pragma pack(push, 1)
// The engine's point; x or y below 0 ends a stroke.
struct InkPoint5 {
  int16_t x;
  int16_t y;
  uint8_t flag;
};
#pragma pack(pop)
static_assert(sizeof(InkPoint5) == 5, "the engine reads packed 5-byte points");

constexpr int KelmHcr_ERROR_ModuleStart_INVINST = 5006;

namespace lw {

// A loaded library. The library is never unloaded: the engine's code stays for the whole
// process, so nothing can call into freed code during the process's end.
class dll_loader {
 public:
  dll_loader() = default;
  virtual ~dll_loader() { unloadmod(); }
  dll_loader(const dll_loader&) = delete;
  dll_loader& operator=(const dll_loader&) = delete;

  // 0 when loaded and bound; the loader's error (non-zero) when the library cannot be had.
  virtual int loadmod(const char* name);
  virtual int bindfuncs() { return 0; }
  // Forgets the handle; the library stays loaded.
  virtual int unloadmod();
  bool loaded() const { return loaded_.load(); }

 protected:
  platform::Library* module_ = nullptr;
  std::atomic<bool> loaded_{false};
};

}  // namespace lw

class PenloreJsonAPI_loader : public lw::dll_loader {
 public:
  using CreateFn = int (*)(int* handle, const char* params);
  using DestroyFn = int (*)(int handle);
  using StartFn = int (*)(int handle, int type, int mode, int, int, int, int, int, int);
  using AppendStrokesFn = int (*)(int handle, const InkPoint5* points, int count);
  using GetResultFn = int (*)(int handle, const char** result);
  using SetPredictDataFn = int (*)(int handle, const char* utf8_text);
  using GetPredictResultFn = int (*)(int handle, const char** result);

  // -1 at the first missing name, 0 when all seven are bound.
  int bindfuncs() override;

  CreateFn KelmHcrModuleCreate = nullptr;
  DestroyFn KelmHcrModuleDestroy = nullptr;
  StartFn KelmHcrModuleStart = nullptr;
  AppendStrokesFn KelmHcrModuleAppendStrokes = nullptr;
  GetResultFn KelmHcrModuleGetResult = nullptr;
  SetPredictDataFn KelmHcrSetPredictData = nullptr;
  GetPredictResultFn KelmHcrGetPredictResult = nullptr;
};

// The one process-wide loader, made on first use.
PenloreJsonAPI_loader& PenloreJsonAPI_INST();

}  // namespace quillpad

namespace quillpad {
// Set by the start-up when a load of the engine library answered 0; the worker reads it.
extern std::atomic<bool> g_bKelmHcrLoaded;
}  // namespace quillpad
