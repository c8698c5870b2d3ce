// Stand-in for the update-check library YAU. It does not ask any server: its answers come
// from a small text file, named by the environment variable VANTREL_YAU_ANSWER, else
// "yau_answer.txt" beside the library. One "key=value" per line:
//   version=3.2.0.1                                   the installed version
//   version_result=0                                  what YAUGetCurrentVersion returns
//   update={"hasUpdate":true,"enforce":false,...}     the UpgradeInfo text, on one line
//   check_result=0                                    what YAUCheckUpdateInfo returns
//   check_delay_ms=0                                  how long YAUCheckUpdateInfo takes
// Without the file the installed version is "1.0.0.0" and there is no update.
// A text that does not fit the caller's buffer is refused with 2 rather than cut.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "platform/paths.h"

namespace {

constexpr size_t kVersionBufferSize = 260;
constexpr size_t kUpdateBufferSize = 1024;
constexpr int kFailed = 1;
constexpr int kTooLong = 2;

std::string AnswerFilePath() {
  if (const char* named = std::getenv("VANTREL_YAU_ANSWER"); named && *named) return named;
  return platform::ModuleDir(reinterpret_cast<const void*>(&AnswerFilePath)) + "/yau_answer.txt";
}

std::map<std::string, std::string> ReadAnswers() {
  std::map<std::string, std::string> answers = {
      {"version", "1.0.0.0"},
      {"version_result", "0"},
      {"update", R"({"hasUpdate":false,"enforce":false,"version":"","info":[]})"},
      {"check_result", "0"},
      {"check_delay_ms", "0"},
  };
  std::ifstream in(AnswerFilePath());
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    if (eq == std::string::npos || line[0] == '#') continue;
    answers[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return answers;
}

int Answer(const char* text_key, const char* result_key, char* buffer, size_t size) {
  if (!buffer) return kFailed;
  auto answers = ReadAnswers();
  int result = std::atoi(answers[result_key].c_str());
  if (result != 0) return result;
  const std::string& text = answers[text_key];
  if (text.size() >= size) return kTooLong;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 0;
}

}  // namespace

extern "C" {

// `buffer` holds 260 bytes; on 0 it holds the installed version, NUL-terminated.
__attribute__((visibility("default"))) int YAUGetCurrentVersion(char* buffer) {
  return Answer("version", "version_result", buffer, kVersionBufferSize);
}

// `buffer` holds 1024 bytes; on 0 it holds the UpgradeInfo JSON text, NUL-terminated.
__attribute__((visibility("default"))) int YAUCheckUpdateInfo(char* buffer) {
  int delay_ms = std::atoi(ReadAnswers()["check_delay_ms"].c_str());
  if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  return Answer("update", "check_result", buffer, kUpdateBufferSize);
}

}  // extern "C"
