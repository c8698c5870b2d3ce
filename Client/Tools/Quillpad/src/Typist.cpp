#include "Typist.h"

#include <chrono>

#include "platform/send_input.h"

namespace quillpad {

using namespace platform;

namespace {
constexpr std::chrono::milliseconds kUnitPause{5};  // the receiver's time to take each unit
}  // namespace

CTypist::~CTypist() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ending_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CTypist::Type(const std::u16string& units) {
  if (!units.empty()) Add(Job{units, 0});
}

void CTypist::Press(uint8_t virtual_key) { Add(Job{{}, virtual_key}); }

void CTypist::Add(Job job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(std::move(job));
    // The thread starts with the first text: a pad that types nothing has none.
    if (!thread_.joinable()) thread_ = std::thread(&CTypist::Run, this);
  }
  cv_.notify_all();
}

void CTypist::Finish() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return jobs_.empty() && !typing_; });
}

void CTypist::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return !jobs_.empty() || ending_; });
    if (jobs_.empty()) return;  // ending, with everything typed
    const Job job = std::move(jobs_.front());
    jobs_.pop_front();
    typing_ = true;
    lock.unlock();
    if (job.units.empty()) {
      keybd_event(job.key, 0, 0, 0);
      keybd_event(job.key, 0, KEYEVENTF_KEYUP, 0);
    }
    for (char16_t unit : job.units) {
      std::this_thread::sleep_for(kUnitPause);
      INPUT input;
      input.type = INPUT_KEYBOARD;
      input.ki.wVk = 0;
      input.ki.wScan = unit;
      input.ki.dwFlags = KEYEVENTF_UNICODE;
      SendInput(1, &input, sizeof(INPUT));  // a refused unit is lost; the next still goes
    }
    lock.lock();
    typing_ = false;
    cv_.notify_all();
  }
}

}  // namespace quillpad
