#pragma once
// Camera devices in place of DirectShow's capture filter, Sample Grabber, stream configuration
// and VideoProcAmp: devices in order, their capabilities, one stream per open device that
// delivers whole frames on its own thread, and the picture controls.
//
// Backends: V4L2 (the default) and a scripted fake, chosen by VANTREL_CAMERA:
//   unset or "v4l2"  the video nodes of this machine;
//   "fake:FILE"      the devices and frames FILE describes (ParseFakeCameraScript).
// Tests may also install a backend in-process with UseCameraBackend.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/bitmap.h"

namespace platform {

struct CameraDeviceInfo {
  std::string name;           // what the device calls itself (V4L2: the card name)
  bool plug_and_play = true;  // every V4L2 camera is; a fake device may say otherwise
};

// One stream capability. `fourcc` holds the engine's four characters: "YUY2", "I420", "YV12",
// "MJPG", and "RGB " for RGB24 (code 0), whose rows arrive bottom-up; other formats keep
// their own four characters.
struct CameraCapability {
  int32_t width = 0;
  int32_t height = 0;
  std::string fourcc;
  uint32_t sample_size = 0;  // bytes of one frame; for MJPG the most a frame may take
  // The compression code as the engine stores it: 0 for "RGB ", else the characters
  // little-endian.
  uint32_t Code() const;
};

// The longest side of a frame taken from a camera. A descriptor may claim up to 65535 pixels a
// side; a picture of that size would need gigabytes.
constexpr int32_t kMaxCameraSide = 8192;

// Bytes of one tightly packed frame of this format (MJPG: width * height * 2, the most a
// compressed frame may take); 0 for formats whose size is not known.
uint32_t CameraSampleSize(int32_t width, int32_t height, const std::string& fourcc);

// The controls in the order and numbering of the engine's TVideoProperty.
enum class CameraProperty {
  kBrightness = 0,
  kContrast,
  kHue,
  kSaturation,
  kSharpness,
  kGamma,
  kColorEnable,
  kWhiteBalance,
  kBacklightCompensation,
  kGain,
};
constexpr int kCameraPropertyCount = 10;

struct CameraControlRange {
  int32_t min = 0, max = 0, step = 1, default_value = 0;
  bool has_auto = false;  // white balance and gain where the device has an automatic mode
};

// A control of the device in V4L2's numbering (class and id in one number, as
// VIDIOC_QUERYCTRL gives it). A control whose automatic mode is switched by a control of its
// own (white balance, gain, exposure, focus, hue) is one control with `has_auto`; the switch
// is not listed by itself.
enum class CameraControlKind { kInteger, kBoolean, kMenu };
struct CameraControlInfo {
  uint32_t id = 0;
  std::string name;  // the device's own name for it
  CameraControlKind kind = CameraControlKind::kInteger;
  int32_t min = 0, max = 0, step = 1, default_value = 0;
  bool has_auto = false;
  std::vector<std::string> menu;  // kMenu: the item names from `min` on ("" where none)
};

// Seconds per frame as a fraction (V4L2's timeperframe); 1/30 is 30 frames a second.
struct CameraFrameInterval {
  uint32_t numerator = 0, denominator = 0;
  bool operator==(const CameraFrameInterval& o) const {
    return numerator == o.numerator && denominator == o.denominator;
  }
};
// An input of the device (VIDIOC_ENUMINPUT) and a video standard (VIDIOC_ENUMSTD).
struct CameraInput {
  uint32_t index = 0;
  std::string name;
};
struct CameraStandard {
  uint64_t id = 0;
  std::string name;
};
// What a read or write of an extended control (VIDIOC_G_EXT_CTRLS / S_EXT_CTRLS) came to.
enum class CameraExtResult { kOk, kNoClass, kNoControl, kRefused };

// Called on the stream's own thread with one whole frame. The bytes are valid only during the
// call.
using CameraFrameCallback = std::function<void(const uint8_t* data, int32_t size)>;

class CameraStream {
 public:
  enum class State { kStopped, kPaused, kRunning };

  virtual ~CameraStream() = default;  // stops (and joins) first

  // The device's capabilities in its own order.
  virtual const std::vector<CameraCapability>& Capabilities() const = 0;
  // Selects capability `index` (device order). A running stream restarts with it. The device
  // may answer another size: CurrentFormat says what it chose.
  virtual bool SetCapability(size_t index, std::string* error = nullptr) = 0;
  // The format frames arrive in; false when none is known yet.
  virtual bool CurrentFormat(CameraCapability* out) const = 0;

  // Set before Start; replaced only while stopped.
  virtual void SetCallback(CameraFrameCallback callback) = 0;
  virtual bool Start(std::string* error = nullptr) = 0;
  // No delivery while paused; the device stays open and streaming.
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  // Returns after the streaming thread has ended: no callback runs after it. Must not be called
  // from the callback.
  virtual void Stop() = 0;
  // kStopped also after the device went away while streaming.
  virtual State GetState() const = 0;

  // False when the device has no such control (colour enable never has one).
  virtual bool GetControlRange(CameraProperty property, CameraControlRange* range) = 0;
  virtual bool GetControl(CameraProperty property, int32_t* value, bool* automatic) = 0;
  // `automatic` selects the automatic mode where the control has one (the value is then left).
  virtual bool SetControl(CameraProperty property, int32_t value, bool automatic) = 0;

  // ---- What the device's own settings pages show: every control, the frame rates, the
  // inputs and standards, and extended controls by class and id. A device without one of
  // them answers empty or false. ----
  virtual std::vector<CameraControlInfo> Controls() { return {}; }
  // `automatic`: whether the control's automatic mode is on (false where it has none).
  virtual bool GetControlValue(uint32_t id, int32_t* value, bool* automatic) {
    (void)id, (void)value, (void)automatic;
    return false;
  }
  virtual bool SetControlValue(uint32_t id, int32_t value) {
    (void)id, (void)value;
    return false;
  }
  virtual bool SetControlAuto(uint32_t id, bool automatic) {
    (void)id, (void)automatic;
    return false;
  }
  // The frame intervals capability `index` (device order) offers, fastest first.
  virtual std::vector<CameraFrameInterval> FrameIntervals(size_t index) {
    (void)index;
    return {};
  }
  virtual bool GetFrameInterval(CameraFrameInterval* interval) {
    (void)interval;
    return false;
  }
  virtual bool SetFrameInterval(const CameraFrameInterval& interval) {
    (void)interval;
    return false;
  }
  virtual std::vector<CameraInput> Inputs() { return {}; }
  virtual bool GetInput(uint32_t* index) {
    (void)index;
    return false;
  }
  virtual bool SetInput(uint32_t index) {
    (void)index;
    return false;
  }
  virtual std::vector<CameraStandard> Standards() { return {}; }
  virtual bool GetStandard(uint64_t* id) {
    (void)id;
    return false;
  }
  virtual bool SetStandard(uint64_t id) {
    (void)id;
    return false;
  }
  virtual CameraExtResult GetExtControl(uint32_t control_class, uint32_t id, int64_t* value) {
    (void)control_class, (void)id, (void)value;
    return CameraExtResult::kNoClass;
  }
  virtual CameraExtResult SetExtControl(uint32_t control_class, uint32_t id, int64_t value) {
    (void)control_class, (void)id, (void)value;
    return CameraExtResult::kNoClass;
  }
};

class CameraBackend {
 public:
  virtual ~CameraBackend() = default;
  virtual std::vector<CameraDeviceInfo> ListDevices() = 0;
  // Capabilities of device `index` (ListDevices order); empty when there is none.
  virtual std::vector<CameraCapability> ListCapabilities(size_t index) = 0;
  virtual std::unique_ptr<CameraStream> Open(size_t index, std::string* error = nullptr) = 0;
};

// The backend VANTREL_CAMERA chooses (read once), or the one a test installed. A bad fake
// script gives a backend without devices and says why on stderr.
std::shared_ptr<CameraBackend> GetCameraBackend();
// Installs `backend` for this process; nullptr returns to the environment's choice.
void UseCameraBackend(std::shared_ptr<CameraBackend> backend);

// ---- The scripted fake ----
//
// Script, one statement a line ('#' starts a comment):
//   interval MS           time between frames (default 33; 0: only pushed frames)
//   pattern               frames are a moving colour-bar pattern (the default)
//   picture PATH          frames show this picture (PNG, JPEG or BMP), scaled to the size;
//                         a relative PATH is relative to the script's folder
//   device NAME           starts a device; the rest of the line is its name
//   not-pnp               the current device is not plug and play
//   size WxH FOURCC [FPS...]  a capability of the current device ("RGB" for "RGB "), at
//                         most kMaxCameraSide a side, with its frame rates (default 30)
//   control NAME MIN MAX STEP DEFAULT [auto]
//                         a control of the current device, by its V4L2 name (brightness,
//                         contrast, hue, saturation, sharpness, gamma, white_balance,
//                         backlight, gain, power_line, exposure, focus, zoom, pan, tilt) or
//                         number (0x980900); "auto": it has an automatic mode, on at first.
//                         A device without control lines has the picture controls of a
//                         common webcam.
//   input NAME            an input of the current device; the first one is chosen
//   standard NAME         a video standard of the current device: PAL, NTSC or SECAM
struct FakeCameraControl {
  CameraControlInfo info;
  int32_t value = 0;
  bool automatic = false;
};
struct FakeCameraDevice {
  CameraDeviceInfo info;
  std::vector<CameraCapability> capabilities;
  std::vector<std::vector<CameraFrameInterval>> intervals;  // one list per capability
  std::vector<FakeCameraControl> controls;
  std::vector<std::string> inputs;
  std::vector<CameraStandard> standards;
};
struct FakeCameraScript {
  std::vector<FakeCameraDevice> devices;
  int interval_ms = 33;
  std::string picture;  // empty: the pattern
};
bool ParseFakeCameraScript(const std::string& text, const std::string& base_dir,
                           FakeCameraScript* script, std::string* error = nullptr);

// The name of a fake stream's thread (it makes the frames), so that measurements can leave
// the fake device's work out of the program's.
constexpr char kFakeCameraThreadName[] = "fake camera";

class FakeCamera : public CameraBackend {
 public:
  explicit FakeCamera(FakeCameraScript script);
  ~FakeCamera() override;
  std::vector<CameraDeviceInfo> ListDevices() override;
  std::vector<CameraCapability> ListCapabilities(size_t index) override;
  std::unique_ptr<CameraStream> Open(size_t index, std::string* error = nullptr) override;
  // Queues a frame for every running stream of device `index`; it is delivered on the stream's
  // thread as given (size included), whatever the format. False when no stream takes it.
  bool PushFrame(size_t index, std::vector<uint8_t> frame);
  // What device `index` holds now (its streams share it, as with a real device): a control's
  // value and mode, the chosen input, standard and frame interval. False when there is none.
  bool ControlState(size_t index, uint32_t id, int32_t* value, bool* automatic) const;
  bool ChosenInput(size_t index, uint32_t* input) const;
  bool ChosenStandard(size_t index, uint64_t* id) const;
  bool ChosenInterval(size_t index, CameraFrameInterval* interval) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// One frame of `format` showing `picture` (scaled to the size), as a camera would send it.
std::vector<uint8_t> MakeCameraFrame(const Bitmap32& picture, const CameraCapability& format);

// ---- The V4L2 backend ----
//
// Every call into the kernel goes through this seam, so enumeration, format choice and
// frame packing run in tests against a scripted device.
class V4l2Io {
 public:
  virtual ~V4l2Io() = default;
  // Paths of the video nodes in number order (/dev/video0, /dev/video1, ...).
  virtual std::vector<std::string> ListNodes() = 0;
  virtual int Open(const std::string& path) = 0;  // -1 with errno
  virtual void Close(int fd) = 0;
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;  // -1 with errno
  virtual void* Mmap(size_t length, int fd, off_t offset) = 0;      // nullptr on failure
  virtual void Munmap(void* address, size_t length) = 0;
  // Waits for a frame on `fd` or a signal on `stop_fd`. 1: a frame is ready; 0: time-out;
  // 2: stop asked; -1: the device failed (errno set, ENODEV when it went away).
  virtual int Poll(int fd, int stop_fd, int timeout_ms) = 0;
};

std::shared_ptr<V4l2Io> SystemV4l2Io();
std::shared_ptr<CameraBackend> MakeV4l2Camera(std::shared_ptr<V4l2Io> io = SystemV4l2Io());

}  // namespace platform
