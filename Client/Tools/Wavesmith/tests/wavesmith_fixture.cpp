/*
 * Builds and takes down the surroundings that the Wavesmith tests run in. WavesmithTest gives a
 * test its own registry file and points the program at the suite's folders. WindowTest adds a
 * temporary program folder and a shown main window on top, so its SetUp runs the base first and
 * its TearDown runs the base last. OpenLesson carries a test's samples through a WAV file into
 * that window, and the pump functions let the window's messages be handled while a test waits.
 */
#include "wavesmith_fixture.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Dialogs.h"
#include "Util.h"
#include "files.h"
#include "platform/audio_codec.h"
#include "platform/dialog.h"
#include "platform/message_loop.h"

namespace wavesmith_test {

// Pcm16(1, 0x21) gives 16 samples in 32 bytes: 00 21, 01 21, up to 0F 21. The low byte starts over
// after 256 samples, so a place is unique only within 16 ms. `ms` must not be negative.
std::string Pcm16(int64_t ms, uint8_t tag) {
  const int64_t samples = ms * 16;
  std::string pcm;
  pcm.reserve(static_cast<size_t>(samples * 2));
  for (int64_t i = 0; i < samples; ++i) {
    pcm.push_back(static_cast<char>(i & 0xFF));
    pcm.push_back(static_cast<char>(tag));
  }
  return pcm;
}

void WriteWav(const std::string& path, const std::string& pcm) {
  vtest::WriteFile(path, platform::BuildWav(16000, 1, 16, pcm));
}

std::string SuiteControlFolder() { return SuiteDir() + "/tools/Wavesmith"; }

void WindowTest::SetUp() {
  WavesmithTest::SetUp();
  program_ = PrepareProgramFolder();
  form_ =
      std::make_unique<wavesmith::TJiaojuForm>(wavesmith::AppFolders{program_, temp_.path()}, "");
  ASSERT_TRUE(form_->CreateAndShow());
}

void WindowTest::TearDown() {
  wavesmith::SetDialogHook(nullptr);
  // The form goes while the registry variable and the message form are still in place, as the
  // base's TearDown removes both.
  form_.reset();
  platform::SetMessageBoxPolicy(nullptr);
  WavesmithTest::TearDown();
}

bool WindowTest::OpenLesson(const std::string& pcm) {
  const std::string sound = temp_ / "lesson.wav";
  WriteWav(sound, pcm);
  form_->OpenFiles({sound});
  // The path is compared because a current record exists even when the file was not opened.
  return form_->CurrentRecord()->SourceFile == sound;
}

std::string WavesmithTest::PrepareProgramFolder() {
  platform::SetMessageBoxPolicy(nullptr);
  platform::ClearMessageBoxHistory();
  const std::string program = temp_ / "Wavesmith";
  std::filesystem::create_directories(program);
  // Fails if the file is already there, so this can be called once per temporary folder.
  std::filesystem::copy_file(SuiteControlFolder() + "/blank.wav", program + "/blank.wav");
  return program;
}

void WavesmithTest::SetUp() {
  setenv("VANTREL_REGISTRY", (temp_ / "registry").c_str(), 1);
  wavesmith::SetFolders({SuiteControlFolder(), SuiteDir() + "/tools"});
}

void WavesmithTest::TearDown() {
  wavesmith::SetDialogHook(nullptr);
  wavesmith::FreeMessageForm();
  unsetenv("VANTREL_REGISTRY");
}

platform::HWND MakeHostWindow() {
  // The window class is registered on the first call only and then serves the whole process.
  static bool registered = false;
  if (!registered) {
    platform::WNDCLASSEX wc;
    wc.lpszClassName = "WavesmithTestHost";
    wc.lpfnWndProc = platform::DefWindowProc;
    platform::RegisterClassEx(wc);
    registered = true;
  }
  return platform::CreateWindowEx(0, "WavesmithTestHost", "host", platform::WS_OVERLAPPED, 0, 0,
                                  640, 200);
}

bool PumpUntil(const std::function<bool()>& done, uint32_t timeout_ms) {
  return platform::PumpMessagesUntil(done, timeout_ms);
}

void PumpFor(uint32_t ms) {
  // The condition is never met, so the full time is spent handling messages.
  platform::PumpMessagesUntil([] { return false; }, ms);
}

}  // namespace wavesmith_test
