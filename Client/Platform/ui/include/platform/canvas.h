#pragma once
// A drawing surface shared between painters, with the lock count of a VCL TCanvas: a painter
// that finds the canvas locked by another leaves it alone instead of waiting.
#include <atomic>
#include <functional>
#include <mutex>

#include "platform/draw.h"

namespace platform {

class Canvas {
 public:
  Canvas(int width, int height, Argb fill = 0xFF000000u) : bitmap_(width, height, fill) {}
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // Lock waits for another thread's lock; the same thread may lock again (counted).
  void Lock() {
    mutex_.lock();
    lock_count_.fetch_add(1);
  }
  void Unlock() {
    lock_count_.fetch_sub(1);
    mutex_.unlock();
  }
  int LockCount() const { return lock_count_.load(); }

  // Draw only while locked.
  Bitmap32& bitmap() { return bitmap_; }
  // A new size starts as `fill`; the same size keeps the picture.
  void Resize(int width, int height, Argb fill) {
    Lock();
    if (width != bitmap_.width() || height != bitmap_.height()) bitmap_.Resize(width, height, fill);
    Unlock();
  }
  // The owner hears of every finished drawing (a control invalidates its window).
  void SetOnChange(std::function<void()> on_change) { on_change_ = std::move(on_change); }
  void Changed() {
    if (on_change_) on_change_();
  }

 private:
  std::recursive_mutex mutex_;
  std::atomic<int> lock_count_{0};
  Bitmap32 bitmap_;
  std::function<void()> on_change_;
};

}  // namespace platform
