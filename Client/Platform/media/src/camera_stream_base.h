/*
 * Maps camera properties to V4L2 control numbers and holds the small state machine a stream
 * backend builds on. A derived stream moves between stopped and running through SetState, while
 * Pause and Resume just swap running and paused. Callers and the streaming thread meet at mutex_,
 * which guards both the state and the callback.
 */
#pragma once
// What every camera stream keeps alike: its state, its callback, and the pause rule.
#include <linux/videodev2.h>

#include <mutex>

#include "platform/camera.h"

namespace platform {

// The V4L2 control of each TVideoProperty; 0 for colour enable, which V4L2 has not.
inline uint32_t CameraPropertyControlId(CameraProperty property) {
  static const uint32_t kIds[kCameraPropertyCount] = {V4L2_CID_BRIGHTNESS,
                                                      V4L2_CID_CONTRAST,
                                                      V4L2_CID_HUE,
                                                      V4L2_CID_SATURATION,
                                                      V4L2_CID_SHARPNESS,
                                                      V4L2_CID_GAMMA,
                                                      0,
                                                      V4L2_CID_WHITE_BALANCE_TEMPERATURE,
                                                      V4L2_CID_BACKLIGHT_COMPENSATION,
                                                      V4L2_CID_GAIN};
  const int i = static_cast<int>(property);
  // The enum's number is the index, so it is checked first: -1 or a number past the table gives 0.
  return i >= 0 && i < kCameraPropertyCount ? kIds[i] : 0;
}

class CameraStreamBase : public CameraStream {
 public:
  // Takes effect only while stopped; a running or paused stream keeps its old callback.
  void SetCallback(CameraFrameCallback callback) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::kStopped) callback_ = std::move(callback);
  }
  // A stopped stream stays stopped, so a late Pause cannot make it look active.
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
  // Locks mutex_ itself; calling it with mutex_ held would deadlock.
  void SetState(State state) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
  }

  mutable std::mutex mutex_;  // what the streaming thread shares
  State state_ = State::kStopped;
  CameraFrameCallback callback_;
};

}  // namespace platform
