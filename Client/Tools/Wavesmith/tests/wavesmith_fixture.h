#pragma once
// Shared pieces of the Wavesmith tests: a temporary folder, sounds whose every byte tells
// where it came from, the suite's folders and a window to host controls on.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "JiaojuForm.h"
#include "files.h"
#include "platform/window.h"
#include "suite_dir.h"
#include "temp_dir.h"

namespace wavesmith_test {

using TempDir = vtest::TempDir;

// `ms` of 16 kHz mono 16-bit PCM; sample i is `tag` in its high byte and i's low bits below,
// so a byte shows which sound and which place it came from.
std::string Pcm16(int64_t ms, uint8_t tag);
// The PCM in a canonical WAV file at `path`.
void WriteWav(const std::string& path, const std::string& pcm);

using vtest::SuiteDir;
std::string SuiteControlFolder();  // <suite>/tools/Wavesmith

// Every test runs with its own registry file and the suite's control folder as the program
// folder, so registration never reaches the user's registry.
class WavesmithTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A program folder in the temporary folder holding the blank sound, message boxes answered
  // by the default policy with an empty history.
  std::string PrepareProgramFolder();
  TempDir temp_;
};

// The main window on a fresh program folder, shown; hook and policies reset afterwards.
class WindowTest : public WavesmithTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Opens `pcm` as "lesson.wav" of the temporary folder; true when its tab shows it.
  bool OpenLesson(const std::string& pcm);
  std::string program_;
  std::unique_ptr<wavesmith::TJiaojuForm> form_;
};

// A top-level window on this thread to hold controls.
platform::HWND MakeHostWindow();
// Pumps this thread's messages until `done` or `timeout_ms` (real time) passes.
bool PumpUntil(const std::function<bool()>& done, uint32_t timeout_ms);
void PumpFor(uint32_t ms);

}  // namespace wavesmith_test
