/*
 * Gives the tests their shared tools: sample audio, shell runs with captured output, private suite
 * copies and a message queue. RunSuiteBookHost goes through RunCommand and needs a folder that
 * MakeSuiteCopy has filled. Inbox passes texts from the thread that calls Push to the test waiting
 * in NextLogic.
 */
#include "test_support.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "suite_sandbox.h"
#include "wait_for.h"

namespace tvtest {

TempDirTest::TempDirTest() {
  // The base constructor runs ahead of a derived fixture's members and SetUp, so processes they
  // start inherit this runtime folder.
  std::filesystem::create_directories(dir_ / "run");
  runtime_.Set("XDG_RUNTIME_DIR", dir_ / "run");
}

std::string ToneWav(int ms, double amplitude, double hertz) {
  // Writes the low byte first: 16000 (0x3E80) in four bytes becomes 80 3E 00 00.
  auto le = [](std::string& s, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::string pcm;
  // There are 16 samples to a millisecond, so 10 ms gives 160 samples and 320 bytes. The amplitude
  // must not exceed 32767, or the cast to int16_t is undefined.
  for (int i = 0; i < 16 * ms; ++i) {
    const double sample = amplitude * std::sin(i * 2 * M_PI * hertz / 16000);
    le(pcm, static_cast<uint16_t>(static_cast<int16_t>(sample)), 2);
  }
  std::string wav = "RIFF";
  // The 36 counts the header bytes after this field: 4 for WAVE, 24 for the format block and 8 for
  // the data header.
  le(wav, static_cast<uint32_t>(36 + pcm.size()), 4);
  wav += "WAVEfmt ";
  le(wav, 16, 4);     // format block size
  le(wav, 1, 2);      // PCM
  le(wav, 1, 2);      // mono
  le(wav, 16000, 4);  // frames per second
  le(wav, 32000, 4);  // bytes per second
  le(wav, 2, 2);      // bytes per frame
  le(wav, 16, 2);     // bits per sample
  wav += "data";
  le(wav, static_cast<uint32_t>(pcm.size()), 4);
  return wav + pcm;
}

bool WaitUntil(const std::function<bool()>& done, int seconds) {
  return vtest::WaitFor(done, seconds * 1000);
}

CommandOutput RunCommand(const std::string& command) {
  CommandOutput run;
  FILE* pipe = popen(command.c_str(), "r");
  // ASSERT needs a void function, so a null pipe is reported here and then carried through to
  // status -1.
  EXPECT_NE(pipe, nullptr) << command;
  char buffer[4096];
  size_t n;
  while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int rc = pipe ? pclose(pipe) : -1;
  run.status = rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  std::istringstream in(run.output);
  for (std::string line; std::getline(in, line);) run.lines.push_back(line);
  return run;
}

CommandOutput RunSuiteBookHost(const std::string& suite, const std::string& args) {
  return RunCommand("'" + suite + "/BookHost' " + args);
}

namespace {

// BookHost and the module find their folder through their resolved path.
const std::vector<std::string> kCopied = {"BookHost", "libTaskverbs.so"};

}  // namespace

void MakeSuiteCopy(const std::string& folder, const std::vector<std::string>& tools) {
  std::vector<std::string> files = kCopied;
  // libTaskverbs.so is skipped because kCopied has already put it in the list.
  for (const auto& entry : std::filesystem::directory_iterator(vtest::SuiteDir()))
    if (entry.path().extension() == ".so" && entry.path().filename() != "libTaskverbs.so")
      files.push_back(entry.path().filename().string());
  files.insert(files.end(), tools.begin(), tools.end());
  ASSERT_EQ(vtest::LinkSuite(folder, files, kCopied), "");
}

void MakeSuiteCopy(const std::string& folder) {
  ASSERT_EQ(vtest::LinkSuite(folder, {}, kCopied), "");
}

void Inbox::Push(const char* text) {
  std::lock_guard<std::mutex> lock(mu_);
  texts_.emplace_back(text);
  ready_.notify_all();
}

std::string Inbox::NextLogic() {
  std::unique_lock<std::mutex> lock(mu_);
  // The ten seconds apply to one wait, so a skipped message starts them afresh. Skipped texts are
  // gone from the queue for good.
  while (true) {
    if (!ready_.wait_for(lock, std::chrono::seconds(10), [this] { return !texts_.empty(); }))
      return "<timeout>";
    std::string text = texts_.front();
    texts_.pop_front();
    if (text.find("\"type\":\"logic\"") != std::string::npos) return text;
  }
}

}  // namespace tvtest
