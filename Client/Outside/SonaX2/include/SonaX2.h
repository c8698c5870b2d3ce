#pragma once
// The waveform control "SonaX2.ocx": one PCM sound shown, played, recorded and edited in a
// child window. COM-shaped: the host gets an ISonaX2 from the exported factory, calls its
// properties and methods by the names of the control's dispatch interface, hears its events
// through an ISonaX2Events sink and gives it back with Release. Positions are milliseconds
// from the start of the sound; data are the raw PCM bytes of the loaded sound.
#include <cstdint>

#include "platform/window.h"

namespace sonax2 {

// The control's class; DllRegisterServer enters the library under
// HKCU\Software\Classes\CLSID\{class}\InprocServer32, where hosts look for it.
constexpr char kClassId[] = "{38DB5690-85C4-4E6D-8E99-486ED9256581}";
constexpr char kClassKey[] =
    "Software\\Classes\\CLSID\\{38DB5690-85C4-4E6D-8E99-486ED9256581}\\InprocServer32";
// The factory's exported name.
constexpr char kFactorySymbol[] = "SonaX2CreateControl";

// CurrentStatus.
constexpr int kStatusIdle = -1, kStatusRecording = 0, kStatusPlaying = 1, kStatusPaused = 2,
              kStatusStopped = 3;
// GetEditPos without an edit position.
constexpr uint32_t kNoEditPos = 0xFFFFFFF;

// Events arrive on the thread of the control's window, never after the sink is withdrawn
// (Advise(nullptr)) or the control released.
class ISonaX2Events {
 public:
  virtual void OnEndPlay() = 0;
  virtual void OnChangeSelPos(int32_t start, int32_t end) = 0;

 protected:
  ~ISonaX2Events() = default;
};

// Methods answer 0 when done, non-zero otherwise. Call on the window's thread.
class ISonaX2 {
 public:
  // Properties.
  virtual int32_t CurrentStatus() = 0;
  virtual int32_t nSamplesPerSec() = 0;  // 0 without a sound
  virtual int32_t RecSamplesPerSec() = 0;
  virtual void SetRecSamplesPerSec(int32_t rate) = 0;
  virtual float AudioLength() = 0;    // seconds
  virtual int32_t SampleWidth() = 0;  // bits; 0 without a sound
  virtual int32_t IsDrawWav() = 0;
  virtual void SetIsDrawWav(int32_t draw) = 0;
  virtual int32_t BitRate() = 0;
  virtual void SetBitRate(int32_t kbit_per_s) = 0;

  // Methods. Paths are UTF-16, "\" or "/" separated.
  virtual int32_t OpenFile(const char16_t* path) = 0;  // a PCM WAV
  virtual int32_t SaveFile(const char16_t* path) = 0;  // WAV, or MP3 at BitRate for ".mp3"
  virtual int32_t ZoomIn() = 0;
  virtual int32_t ZoomOut() = 0;
  virtual int32_t Play() = 0;
  virtual int32_t StopPlay() = 0;
  virtual int32_t PausePlay() = 0;
  virtual int32_t ResumePlay() = 0;
  virtual int32_t StartRecord() = 0;  // a new recording, or the paused one continued
  virtual int32_t StopRecord() = 0;
  virtual int32_t PauseRecord() = 0;
  // The bytes from `start` to `end` ms into `data`: at most *count bytes are written, and
  // *count becomes the number written.
  virtual int32_t GetData(int32_t start, int32_t end, int32_t* count, uint8_t* data) = 0;
  // `count` bytes (cut to whole samples) inserted at `position` ms.
  virtual int32_t InsertData(int32_t position, int32_t count, const uint8_t* data) = 0;
  virtual int32_t DeleteRange(int32_t start, int32_t end) = 0;
  virtual int32_t AddSilence(int32_t position, int32_t length) = 0;  // ms of zero samples
  virtual int32_t GetSelStart() = 0;
  virtual int32_t GetSelEnd() = 0;
  // Also puts the edit position at the selection's start (as a mouse selection does).
  virtual int32_t SetSelection(int32_t start, int32_t end) = 0;
  virtual int32_t GetEditPos() = 0;  // kNoEditPos until a click or a selection
  virtual int32_t HasSound() = 0;
  virtual int32_t CloseFile() = 0;
  virtual int32_t Uninitialize() = 0;

  // Hosting.
  virtual platform::HWND GetWindow() = 0;
  virtual void Advise(ISonaX2Events* sink) = 0;  // nullptr withdraws
  // Destroys the window and the control; its threads are joined first.
  virtual void Release() = 0;

 protected:
  ~ISonaX2() = default;
};

using CreateControlFn = ISonaX2* (*)(platform::HWND parent, int x, int y, int width, int height);

}  // namespace sonax2

// nullptr when the window cannot be made. Call on the parent window's thread.
extern "C" sonax2::ISonaX2* SonaX2CreateControl(platform::HWND parent, int x, int y, int width,
                                                int height);
// Registers the control's class (S_OK 0, else SELFREG_E_CLASS).
extern "C" int32_t DllRegisterServer();
