#pragma once
// The program's start: one instance (a second one hands over to the first and ends), the
// waveform control registered, the main window run until it closes.
#include <string>

namespace wavesmith {

constexpr char kMutexName[] = "Tzv_Wavesmith";
constexpr char kRegisterFailedText[] = "加载系统需要的组件失败。";

// The first instance's window found by a second one: 1284 (wParam 1) for the show word, then
// shown and brought to the front. False when no window answers.
bool HandOverToFirstInstance(const std::string& argument);

// `argument`: the first command-line argument, if any. Returns the exit code.
int WavesmithMain(const std::string& argument);

}  // namespace wavesmith
