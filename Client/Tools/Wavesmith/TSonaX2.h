#pragma once
// The host side of the waveform control: finds the registered "SonaX2.ocx", makes a control
// on a parent window and offers its properties, methods and events by their names.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "SonaX2.h"
#include "platform/window.h"

namespace platform {
class Library;
}

namespace wavesmith {

class TSonaX2 {
 public:
  // nullptr (with `error`) when the control's library cannot be found or the control made.
  // The library is the one registered for the control's class, else the program folder's.
  static std::unique_ptr<TSonaX2> Create(platform::HWND parent, const platform::RECT& rect,
                                         std::string* error = nullptr);
  ~TSonaX2();  // Uninitialize, then the control is released
  TSonaX2(const TSonaX2&) = delete;
  TSonaX2& operator=(const TSonaX2&) = delete;

  platform::HWND Handle() const;
  void SetBounds(const platform::RECT& rect);

  // Events, on the window's thread.
  std::function<void()> OnEndPlay;
  std::function<void(int32_t start, int32_t end)> OnChangeSelPos;

  int32_t CurrentStatus() { return c_->CurrentStatus(); }
  int32_t nSamplesPerSec() { return c_->nSamplesPerSec(); }
  int32_t RecSamplesPerSec() { return c_->RecSamplesPerSec(); }
  void SetRecSamplesPerSec(int32_t v) { c_->SetRecSamplesPerSec(v); }
  float AudioLength() { return c_->AudioLength(); }
  int32_t SampleWidth() { return c_->SampleWidth(); }
  int32_t IsDrawWav() { return c_->IsDrawWav(); }
  void SetIsDrawWav(int32_t v) { c_->SetIsDrawWav(v); }
  int32_t BitRate() { return c_->BitRate(); }
  void SetBitRate(int32_t v) { c_->SetBitRate(v); }

  int32_t OpenFile(const std::string& path);
  int32_t SaveFile(const std::string& path);
  int32_t ZoomIn() { return c_->ZoomIn(); }
  int32_t ZoomOut() { return c_->ZoomOut(); }
  int32_t Play() { return c_->Play(); }
  int32_t StopPlay() { return c_->StopPlay(); }
  int32_t PausePlay() { return c_->PausePlay(); }
  int32_t ResumePlay() { return c_->ResumePlay(); }
  int32_t StartRecord() { return c_->StartRecord(); }
  int32_t StopRecord() { return c_->StopRecord(); }
  int32_t PauseRecord() { return c_->PauseRecord(); }
  int32_t GetData(int32_t start, int32_t end, int32_t& count, uint8_t* data) {
    return c_->GetData(start, end, &count, data);
  }
  int32_t InsertData(int32_t position, int32_t count, const uint8_t* data) {
    return c_->InsertData(position, count, data);
  }
  int32_t DeleteRange(int32_t start, int32_t end) { return c_->DeleteRange(start, end); }
  int32_t AddSilence(int32_t position, int32_t length) { return c_->AddSilence(position, length); }
  int32_t GetSelStart() { return c_->GetSelStart(); }
  int32_t GetSelEnd() { return c_->GetSelEnd(); }
  int32_t SetSelection(int32_t start, int32_t end) { return c_->SetSelection(start, end); }
  int32_t GetEditPos() { return c_->GetEditPos(); }
  int32_t HasSound() { return c_->HasSound(); }
  int32_t CloseFile() { return c_->CloseFile(); }
  int32_t Uninitialize() { return c_->Uninitialize(); }

 private:
  // Hands the control's events to the std::function members.
  struct Sink : sonax2::ISonaX2Events {
    TSonaX2* owner = nullptr;
    void OnEndPlay() override;
    void OnChangeSelPos(int32_t start, int32_t end) override;
  };
  TSonaX2(std::shared_ptr<platform::Library> library, sonax2::ISonaX2* control);

  // Declared first so it is released last: the control's code lives in it.
  std::shared_ptr<platform::Library> library_;
  sonax2::ISonaX2* c_;
  Sink sink_;
};

}  // namespace wavesmith
