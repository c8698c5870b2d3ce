#pragma once
// What every camera stream keeps alike: its state, its callback, and the pause rule.
#include <mutex>

#include "platform/camera.h"

namespace platform {

class CameraStreamBase : public CameraStream {
 public:
  void SetCallback(CameraFrameCallback callback) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::kStopped) callback_ = std::move(callback);
  }
  void Pause() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::kRunning) state_ = State::kPaused;
  }
  void Resume() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::kPaused) state_ = State::kRunning;
  }
  State GetState() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
  }

 protected:
  void SetState(State state) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
  }

  mutable std::mutex mutex_;  // what the streaming thread shares
  State state_ = State::kStopped;
  CameraFrameCallback callback_;
};

}  // namespace platform
