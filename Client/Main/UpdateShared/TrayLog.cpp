#include "TrayLog.h"

#include <atomic>
#include <mutex>

#include "platform/clock.h"

namespace gantrel {

namespace {

std::mutex& StreamMutex() {
  static std::mutex mutex;
  return mutex;
}

FILE*& CurrentStream() {
  static FILE* stream = nullptr;  // nullptr: the standard error stream
  return stream;
}

std::atomic<bool>& StampWithDate() {
  static std::atomic<bool> with_date{false};
  return with_date;
}

}  // namespace

void SetNowTimeWithDate(bool with_date) { StampWithDate() = with_date; }

std::string NowTime() {
  static std::once_flag first_tick_once;
  static uint32_t first_tick = 0;
  platform::SystemTime now = platform::GetLocalTime();
  char clock[200];
  int length =
      StampWithDate()
          ? std::snprintf(clock, sizeof clock, "%04d-%02d-%02d %02d:%02d:%02d", now.year, now.month,
                          now.day, now.hour, now.minute, now.second)
          : std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", now.hour, now.minute, now.second);
  if (length <= 0) return "Error in NowTime()";
  std::call_once(first_tick_once, [] { first_tick = platform::GetTickCount(); });
  uint32_t elapsed = platform::GetTickCount() - first_tick;
  char result[220];
  std::snprintf(result, sizeof result, "%s.%03ld", clock, static_cast<long>(elapsed % 1000));
  return result;
}

FILE* Output2FILE::Stream() {
  std::lock_guard<std::mutex> lock(StreamMutex());
  return CurrentStream() ? CurrentStream() : stderr;
}

void Output2FILE::SetStream(FILE* file) {
  std::lock_guard<std::mutex> lock(StreamMutex());
  CurrentStream() = file;
}

void Output2FILE::CloseStream(FILE* file) {
  if (!file) return;
  std::lock_guard<std::mutex> lock(StreamMutex());
  if (CurrentStream() == file) CurrentStream() = nullptr;
  std::fclose(file);
}

void Output2FILE::Output(const std::string& line) {
  std::lock_guard<std::mutex> lock(StreamMutex());
  FILE* stream = CurrentStream() ? CurrentStream() : stderr;
  std::fprintf(stream, "%s", line.c_str());
  std::fflush(stream);
}

}  // namespace gantrel
