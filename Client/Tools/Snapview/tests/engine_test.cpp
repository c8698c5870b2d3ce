// The capture engine on the scripted fake camera: devices, capabilities, states, the frame
// rate, and the hand-over rules between the stream's thread and the GUI thread.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "VideoImage.h"
#include "platform/camera.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "platform/process.h"
#include "scoped_env.h"
#include "wait_for.h"

namespace snapview {
namespace {

// The order matters to the tests: "#3" in a device name and index 2 in PushFrame both mean Second
// Cam, whose 8x8 YUY2 frame takes 8 * 8 * 2 = 128 bytes. The USB Camera sizes are deliberately
// unsorted, with 1280x720 given twice, so that both the sorting and the order of equal sizes can
// be seen.
const char kDevices[] =
    "interval 0\n"
    "device USB Camera\n"
    "size 1280x720 MJPG\n"
    "size 640x480 YUY2\n"
    "size 1280x720 YUY2\n"
    "size 320x240 YUY2\n"
    "device Legacy Card\n"
    "not-pnp\n"
    "size 352x288 I420\n"
    "device Second Cam\n"
    "size 8x8 YUY2\n";

// Makes a fake camera from the script the current backend and returns it, so that the test can
// push frames into it or read its controls. Call it before starting a capture. A script that does
// not parse only marks the test as failed, since ASSERT macros cannot be used in a function that
// returns a value.
std::shared_ptr<platform::FakeCamera> InstallCamera(const std::string& text) {
  platform::FakeCameraScript script;
  std::string error;
  EXPECT_TRUE(platform::ParseFakeCameraScript(text, "/", &script, &error)) << error;
  auto camera = std::make_shared<platform::FakeCamera>(script);
  platform::UseCameraBackend(camera);
  return camera;
}

// Waits on the real clock (the test clock does not move by itself).
using vtest::WaitFor;

// One turn of this thread's message loop that runs empty (its idle moment); a second thread
// wakes the loop again once the idle moment has been seen.
void LoopUntilIdle(const TVideoImage& image) {
  // Taken before the waker starts: inside the lambda the call would give the waker's own id and
  // the message would go to the wrong thread.
  const auto tid = static_cast<platform::DWORD>(platform::GetCurrentThreadId());
  std::thread waker([&] {
    // The result is ignored on purpose. If no idle moment is seen in time, the message is still
    // posted, so GetMessage below returns and the test fails on its own checks instead of hanging.
    WaitFor([&] { return image.IdleEventTick() != 0; });
    platform::PostThreadMessage(tid, platform::WM_NULL, 0, 0);
  });
  platform::MSG msg;
  // With nothing queued this call waits, and that is the idle moment the image records. It returns
  // once the waker's WM_NULL arrives; the message itself needs no dispatch.
  platform::GetMessage(&msg);
  waker.join();
}

// The test clock and the camera backend are process-wide, so each test sets up what it needs and
// the fixture undoes both afterwards.
class EngineTest : public ::testing::Test {
 protected:
  // Runs after the test body has returned, even through a failed ASSERT, so images and streams
  // that are locals of the test are already destroyed when the backend is taken away.
  void TearDown() override {
    platform::ResetTestClock();
    platform::UseCameraBackend(nullptr);
  }
};

// Legacy Card is marked not-pnp: it is missing from the list, yet it still counts in the "#"
// numbering. "#2" therefore selects Legacy Card, although the second entry of the list is Second
// Cam.
TEST_F(EngineTest, DeviceListHoldsOnlyPlugAndPlayDevicesWhileNamesSearchThemAll) {
  InstallCamera(kDevices);
  EXPECT_EQ(ListVideoDevices(), (std::vector<std::string>{"USB Camera", "Second Cam"}));

  // An empty name takes the first device, "#n" counts from 1, and other names match regardless of
  // case and surrounding blanks. "#0" and "#4" lie just outside the three devices. "#22" checks
  // that the whole number is read: its first digit alone would select Legacy Card.
  struct Case {
    std::string name;
    HRESULT hr;
    std::string selected;
  } cases[] = {
      {"", S_OK, "USB Camera"},
      {"#1", S_OK, "USB Camera"},
      {"#2", S_OK, "Legacy Card"},
      {"#3", S_OK, "Second Cam"},
      {"  second CAM ", S_OK, "Second Cam"},
      {"#4", S_FALSE, ""},
      {"#0", S_FALSE, ""},
      {"#22", S_FALSE, ""},
      {"Nothing Here", S_FALSE, ""},
  };
  for (const Case& c : cases) {
    std::string selected;
    std::unique_ptr<platform::CameraStream> stream;
    EXPECT_EQ(FindCaptureDevice(c.name, &selected, &stream), c.hr) << c.name;
    EXPECT_EQ(selected, c.selected) << c.name;
    // A stream is handed out exactly when the result is S_OK.
    EXPECT_EQ(stream != nullptr, c.hr == S_OK) << c.name;
  }

  // Having no device at all is told apart from a name that matches none: E_FAIL here, S_FALSE in
  // the cases above. The selected name may also be passed as null.
  InstallCamera("");
  std::unique_ptr<platform::CameraStream> stream;
  EXPECT_EQ(FindCaptureDevice("", nullptr, &stream), E_FAIL);
  TVideoImage image;
  EXPECT_EQ(image.VideoStart(""), 1);
  EXPECT_EQ(image.Sample(), nullptr);
}

TEST_F(EngineTest, SizeListIsSortedBySizeAndKeepsTheDeviceOrderOfEqualSizes) {
  InstallCamera(kDevices);
  TVideoImage image;
  // The stale entry shows that the list is emptied even when there is nothing to put in it.
  std::vector<std::string> sizes{"stale"};
  image.GetListOfSupportedVideoSizes(&sizes);
  EXPECT_TRUE(sizes.empty());  // nothing started

  ASSERT_EQ(image.VideoStart("USB Camera"), 0);
  image.GetListOfSupportedVideoSizes(&sizes);
  // The two 1280*720 entries compare equal by size, so MJPG stays ahead of YUY2 as in the device's
  // own order.
  EXPECT_EQ(sizes, (std::vector<std::string>{"320*240  (YUY2)", "640*480  (YUY2)",
                                             "1280*720  (MJPG)", "1280*720  (YUY2)"}));
  EXPECT_EQ(image.VideoWidth(), 1280);  // the device's first capability until one is chosen
  EXPECT_EQ(image.VideoFourCC(), FourCC("MJPG"));

  TVideoSample* sample = image.Sample();
  // Valid indexes are 0 to 3 for the four sizes, so these two are the nearest wrong ones on either
  // side. The format read next shows that a refused index leaves the size alone.
  for (int index : {-1, 4}) EXPECT_EQ(sample->SetVideoSizeByListIndex(index), S_FALSE) << index;
  int32_t w, h;
  uint32_t cc;
  ASSERT_EQ(sample->GetStreamInfo(&w, &h, &cc), S_OK);
  EXPECT_EQ(w, 1280);

  // The index counts in the sorted list, not in the device's order. Entry 3 here is 1280*720 YUY2,
  // while the device's own entry 3 is 320x240.
  image.SetResolutionByIndex(3);
  EXPECT_EQ(image.VideoWidth(), 1280);
  EXPECT_EQ(image.VideoHeight(), 720);
  EXPECT_EQ(image.VideoFourCC(), FourCC("YUY2"));
  // Entry 0 of the sorted list is the smallest size, though the device names it last. The bitmap
  // has to be resized along with the format.
  image.SetResolutionByIndex(0);
  EXPECT_EQ(image.VideoWidth(), 320);
  EXPECT_EQ(image.Bitmap().width(), 320);
  EXPECT_EQ(image.Bitmap().height(), 240);

  // Stops the stream behind the image's back: the image still has its sample, but the sample has
  // no formats left to list. The pointer is not used again after VideoStop below.
  sample->StopVideo();
  image.GetListOfSupportedVideoSizes(&sizes);
  EXPECT_TRUE(sizes.empty());
  image.VideoStop();
  image.SetResolutionByIndex(0);  // nothing to act on
  image.GetListOfSupportedVideoSizes(&sizes);
  EXPECT_TRUE(sizes.empty());
}

// A camera's descriptor may claim any frame size up to 65535 pixels a side. A start on a size
// whose picture cannot be held fails as every failed start does, with nothing left running.
TEST_F(EngineTest, AStartOnAFrameSizeTooLargeToHoldFails) {
  // One long side is enough to be refused: 65535x480 has only 31,456,800 pixels and still fails.
  // 640x480 is the control case, showing that the altered script can start at all.
  const struct {
    int32_t width, height, result;
  } cases[] = {{65535, 65535, 1}, {65535, 480, 1}, {640, 65535, 1}, {640, 480, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // The script is parsed with a harmless size and then altered in memory. The alteration has to
    // come before the FakeCamera is built from it.
    platform::FakeCameraScript script;
    ASSERT_TRUE(platform::ParseFakeCameraScript("interval 0\ndevice Claims\nsize 8x8 YUY2\n", "/",
                                                &script));
    platform::CameraCapability& claimed = script.devices[0].capabilities[0];
    claimed.width = c.width;
    claimed.height = c.height;
    claimed.sample_size = 0;  // beyond 32 bits; no frame is made
    platform::UseCameraBackend(std::make_shared<platform::FakeCamera>(script));
    // Declared inside the loop, so each image is gone before the next case installs another
    // backend.
    TVideoImage image;
    EXPECT_EQ(image.VideoStart("Claims"), c.result);
    EXPECT_EQ(image.Sample() != nullptr, c.result == 0);
    // A failed start must leave no bitmap of the claimed size behind, so the width stays 0.
    EXPECT_EQ(image.Bitmap().width(), c.result == 0 ? c.width : 0);
  }
}

// Pause and resume are refused with S_FALSE while stopped. Once a device runs, both answer S_OK
// even when the sample is already in the state asked for.
TEST_F(EngineTest, PauseAndResumeFollowThePlayState) {
  InstallCamera(kDevices);
  HRESULT hr = E_FAIL;
  // A constructor cannot return a result, so it reports through hr. Starting from E_FAIL makes
  // sure that S_OK was really written.
  TVideoSample sample(nullptr, false, 0, &hr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(sample.ResumeVideo(), S_FALSE);  // stopped
  EXPECT_EQ(sample.PauseVideo(), S_FALSE);
  std::string selected;
  ASSERT_EQ(sample.StartVideo("#3", false, &selected), S_OK);
  EXPECT_EQ(sample.GetPlayState(), PS_Running);
  EXPECT_EQ(sample.ResumeVideo(), S_OK);
  EXPECT_EQ(sample.PauseVideo(), S_OK);
  EXPECT_EQ(sample.GetPlayState(), PS_Paused);
  EXPECT_EQ(sample.PauseVideo(), S_OK);
  EXPECT_EQ(sample.GetPlayState(), PS_Paused);
  EXPECT_EQ(sample.ResumeVideo(), S_OK);
  EXPECT_EQ(sample.GetPlayState(), PS_Running);
  EXPECT_EQ(sample.StopVideo(), S_OK);
  EXPECT_EQ(sample.ResumeVideo(), S_FALSE);
  // Stopping also forgets the formats of the device that was running.
  EXPECT_TRUE(sample.Formats().empty());
}

TEST_F(EngineTest, DeviceSettingsReadAndSetTheControls) {
  InstallCamera(kDevices);
  TVideoImage image;
  int32_t min, max, step, def, actual;
  bool automatic = false;
  EXPECT_EQ(
      image.GetVideoPropertySettings(VP_Brightness, &min, &max, &step, &def, &actual, &automatic),
      S_FALSE);  // no stream
  // Without a stream the outputs are overwritten with -1 rather than left uninitialised.
  EXPECT_EQ(min, -1);
  ASSERT_EQ(image.VideoStart(""), 0);
  TVideoSample* sample = image.Sample();
  ASSERT_EQ(
      image.GetVideoPropertySettings(VP_Brightness, &min, &max, &step, &def, &actual, &automatic),
      S_OK);
  // Also guards the division by max - min further down.
  ASSERT_LT(min, max);
  EXPECT_FALSE(automatic);
  EXPECT_EQ(sample->SetVideoPropAmpPercent(VP_Brightness, 100), S_OK);
  int32_t percent = 0;
  EXPECT_EQ(sample->GetVideoPropAmpPercent(VP_Brightness, &percent), S_OK);
  // The value may be rounded to a step and the percentage cut to a whole number, so 100 need not
  // read back exactly. The allowance is one point plus one step: a range of 0 to 100 in steps of 5
  // would give 99 - 5 = 94 as the lowest accepted answer.
  EXPECT_GE(percent, 99 - 100 * step / (max - min));
  EXPECT_EQ(sample->SetVideoPropAmpPercent(VP_Brightness, 0), S_OK);
  EXPECT_EQ(sample->GetVideoPropAmpPercent(VP_Brightness, &percent), S_OK);
  EXPECT_EQ(percent, 0);
  // 101 lies outside the percentages and stands for "go back to the default".
  EXPECT_EQ(sample->SetVideoPropAmpPercent(VP_Brightness, 101), S_OK);  // the default
  EXPECT_EQ(
      image.GetVideoPropertySettings(VP_Brightness, &min, &max, &step, &def, &actual, &automatic),
      S_OK);
  EXPECT_EQ(actual, def);
  // A property outside the ten answers 1.
  EXPECT_EQ(image.GetVideoPropertySettings(static_cast<TVideoProperty>(10), &min, &max, &step, &def,
                                           &actual, &automatic),
            S_FALSE);
}

// AutoMode is the control's automatic mode both ways: read from the device's mode, and
// asking for it puts the device's control in automatic mode (VideoProcAmp's Auto flag, 1).
TEST_F(EngineTest, AutoModeFollowsTheDevicesAutomaticMode) {
  auto camera = InstallCamera(kDevices);  // gain automatic at first, brightness manual
  TVideoImage image;
  ASSERT_EQ(image.VideoStart("USB Camera"), 0);
  TVideoSample* sample = image.Sample();
  int32_t min, max, step, def, actual, flags;
  bool automatic = false;
  ASSERT_EQ(image.GetVideoPropertySettings(VP_Gain, &min, &max, &step, &def, &actual, &automatic),
            S_OK);
  EXPECT_TRUE(automatic);
  // The same mode read the other way, as a flag value instead of a bool; the two must agree.
  ASSERT_EQ(sample->GetVideoPropAmpEx(VP_Gain, &min, &max, &step, &def, &flags, &actual), S_OK);
  EXPECT_EQ(flags, kPropFlagsAuto);
  ASSERT_EQ(
      image.GetVideoPropertySettings(VP_Brightness, &min, &max, &step, &def, &actual, &automatic),
      S_OK);
  EXPECT_FALSE(automatic);

  int32_t value = 0;
  bool device_auto = true;
  ASSERT_EQ(image.SetVideoPropertySettings(VP_Gain, 40, false), S_OK);
  // Asks the fake device itself, so an engine that merely remembered the setting would not pass.
  ASSERT_TRUE(camera->ControlState(0, V4L2_CID_GAIN, &value, &device_auto));
  EXPECT_EQ(value, 40);
  EXPECT_FALSE(device_auto);
  ASSERT_EQ(image.GetVideoPropertySettings(VP_Gain, &min, &max, &step, &def, &actual, &automatic),
            S_OK);
  EXPECT_FALSE(automatic);
  EXPECT_EQ(actual, 40);
  // The 0 passed here is not meant to reach the device: with automatic mode requested the value is
  // ignored, and the 40 set above must survive.
  ASSERT_EQ(image.SetVideoPropertySettings(VP_Gain, 0, true), S_OK);
  ASSERT_TRUE(camera->ControlState(0, V4L2_CID_GAIN, &value, &device_auto));
  EXPECT_TRUE(device_auto);
  EXPECT_EQ(value, 40) << "the automatic mode leaves the value";
  EXPECT_TRUE(Failed(image.SetVideoPropertySettings(VP_Brightness, 10, true)))
      << "brightness has no automatic mode";
}

// GetExProp and SetExProp over the device's extended controls: the set is the control
// class, the id the control; the data 4 or 8 bytes.
TEST_F(EngineTest, PropertySetsReadAndWriteExtendedControls) {
  InstallCamera(
      "interval 0\n"
      "device Cam\n"
      "size 8x8 YUY2\n"
      "control brightness -64 64 1 5\n"
      "control exposure 3 2047 1 250 auto\n");
  HRESULT hr = E_FAIL;
  // Never started, so it has no device to ask. Both calls answer S_FALSE, and the byte count is
  // reset from 99 to 0.
  TVideoSample none(nullptr, false, 0, &hr);
  int32_t data = 0;
  uint32_t returned = 99;
  EXPECT_EQ(
      none.GetExProp(V4L2_CTRL_CLASS_USER, V4L2_CID_BRIGHTNESS, nullptr, 0, &data, 4, &returned),
      S_FALSE);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(none.SetExProp(V4L2_CTRL_CLASS_USER, V4L2_CID_BRIGHTNESS, nullptr, 0, &data, 4),
            S_FALSE);

  TVideoSample sample(nullptr, false, 0, &hr);
  ASSERT_EQ(sample.StartVideo("Cam", false, nullptr), S_OK);
  const uint32_t kUser = V4L2_CTRL_CLASS_USER, kCamera = V4L2_CTRL_CLASS_CAMERA;
  // The rows share one sample and run in order, so later rows depend on earlier writes: "read
  // back" needs the -20 of "write", and "unchanged" shows that the refused 65, one above the
  // maximum of 64, left that -20 in place. Insert or move rows with this in mind.
  struct Case {
    const char* what;
    bool set;
    uint32_t prop_set, id;
    int64_t value;  // written (set) or expected (get, on S_OK)
    uint32_t size;  // bytes of data given
    HRESULT hr;
    uint32_t returned;  // get: bytes written or needed
  } cases[] = {
      {"read", false, kUser, V4L2_CID_BRIGHTNESS, 5, 4, S_OK, 4},
      {"write", true, kUser, V4L2_CID_BRIGHTNESS, -20, 4, S_OK, 0},
      {"read back", false, kUser, V4L2_CID_BRIGHTNESS, -20, 4, S_OK, 4},
      {"read wide", false, kUser, V4L2_CID_BRIGHTNESS, -20, 8, S_OK, 8},
      {"write wide", true, kCamera, V4L2_CID_EXPOSURE_ABSOLUTE, 1000, 8, S_OK, 0},
      {"camera class", false, kCamera, V4L2_CID_EXPOSURE_ABSOLUTE, 1000, 4, S_OK, 4},
      {"out of range", true, kUser, V4L2_CID_BRIGHTNESS, 65, 4, E_FAIL, 0},
      {"unchanged", false, kUser, V4L2_CID_BRIGHTNESS, -20, 4, S_OK, 4},
      {"no such id", false, kUser, V4L2_CID_CONTRAST, 0, 4, E_PROP_ID_UNSUPPORTED, 0},
      {"id of another set", false, kUser, V4L2_CID_EXPOSURE_ABSOLUTE, 0, 4, E_PROP_ID_UNSUPPORTED,
       0},
      {"no such set", false, V4L2_CTRL_CLASS_FLASH, V4L2_CID_FLASH_LED_MODE, 0, 4,
       E_PROP_SET_UNSUPPORTED, 0},
      {"no such set, write", true, V4L2_CTRL_CLASS_FLASH, V4L2_CID_FLASH_LED_MODE, 1, 4,
       E_PROP_SET_UNSUPPORTED, 0},
      {"short buffer", false, kUser, V4L2_CID_BRIGHTNESS, 0, 2, E_MORE_DATA, 4},
      {"odd size write", true, kUser, V4L2_CID_BRIGHTNESS, 1, 2, E_INVALIDARG, 0},
  };
  for (const Case& c : cases) {
    uint8_t buffer[8] = {};
    if (c.set) {
      // Eight bytes carry the value whole. Otherwise it is narrowed to 32 bits first, and for the
      // 2-byte row only two bytes are copied, which is enough because that write is refused for
      // its size.
      if (c.size == 8)
        std::memcpy(buffer, &c.value, 8);
      else {
        const int32_t narrow = static_cast<int32_t>(c.value);
        std::memcpy(buffer, &narrow, c.size < 4 ? c.size : 4);
      }
      EXPECT_EQ(sample.SetExProp(c.prop_set, c.id, nullptr, 0, buffer, c.size), c.hr) << c.what;
      continue;
    }
    // An unlikely starting value, so that an expected 0 must have been written by the call.
    uint32_t got_size = 77;
    EXPECT_EQ(sample.GetExProp(c.prop_set, c.id, nullptr, 0, buffer, c.size, &got_size), c.hr)
        << c.what;
    EXPECT_EQ(got_size, c.returned) << c.what;
    // After a failed read there is no value to compare, only the result and the byte count.
    if (c.hr != S_OK) continue;
    int64_t got = 0;
    if (c.size == 8) {
      std::memcpy(&got, buffer, 8);
    } else {
      // Read through a signed 32-bit variable so that the sign carries over when widened: -20
      // stays -20 instead of becoming 4294967276. The 8-byte read above relies on the engine to do
      // the same.
      int32_t narrow = 0;
      std::memcpy(&narrow, buffer, 4);
      got = narrow;
    }
    EXPECT_EQ(got, c.value) << c.what;
  }
  // Kept out of the table because it passes null for both the data and the byte count, while
  // claiming 4 bytes of data.
  EXPECT_EQ(sample.GetExProp(kUser, V4L2_CID_BRIGHTNESS, nullptr, 0, nullptr, 4, nullptr),
            E_INVALIDARG);
}

// Without a display no dialog waits for a person: none is shown, so each answers 1 (nothing
// done) at once, on a device that has what every dialog shows, and the stream runs again
// after those that stop it.
TEST_F(EngineTest, DialogsWithoutADisplayAreNotShownAndTheStreamRunsOn) {
  vtest::ScopedEnv env;
  env.Set("VANTREL_HEADLESS", "1");
  auto camera = InstallCamera(
      "interval 0\n"
      "device Full Cam\n"
      "size 8x8 YUY2\n"
      "size 16x16 YUY2\n"
      "control brightness -64 64 1 0\n"
      "input Camera 1\n"
      "input Composite\n");
  TVideoImage image;
  // The lambdas hold the image by reference, so the same table serves both before and after the
  // capture is started.
  const struct {
    const char* name;
    std::function<int32_t()> show;
  } dialogs[] = {
      {"property pages", [&] { return image.ShowProperty(); }},
      {"stream page", [&] { return image.ShowProperty_Stream(); }},
      {"source dialog", [&] { return image.ShowVfWCaptureDlg(); }},
  };
  for (const auto& dialog : dialogs) EXPECT_EQ(dialog.show(), S_FALSE) << "nothing started";
  ASSERT_EQ(image.VideoStart("Full Cam"), 0);
  for (const auto& dialog : dialogs) {
    EXPECT_EQ(dialog.show(), S_FALSE) << dialog.name;
    EXPECT_EQ(image.Sample()->GetPlayState(), PS_Running) << dialog.name;
  }
  EXPECT_EQ(image.VideoWidth(), 8);
  // The play state alone could claim to be running. A frame that arrives proves that samples are
  // still delivered after the dialogs.
  ASSERT_TRUE(camera->PushFrame(0, std::vector<uint8_t>(8 * 8 * 2, 128)));
  EXPECT_TRUE(WaitFor([&] { return image.FramesReceived() == 1; }));
}

// A device whose brightness has an empty range (minimum = maximum).
class FlatControlStream : public platform::CameraStream {
 public:
  const std::vector<platform::CameraCapability>& Capabilities() const override { return caps_; }
  bool SetCapability(size_t, std::string*) override { return true; }
  bool CurrentFormat(platform::CameraCapability* out) const override {
    *out = caps_[0];
    return true;
  }
  // The callback is dropped and Start does nothing, so this stream produces no frames; it exists
  // for its format and its controls.
  void SetCallback(platform::CameraFrameCallback) override {}
  bool Start(std::string*) override { return true; }
  void Pause() override {}
  void Resume() override {}
  void Stop() override {}
  State GetState() const override { return State::kRunning; }
  // Minimum and maximum are both 50, so max - min is 0 and a percentage worked out from it would
  // divide by zero.
  bool GetControlRange(platform::CameraProperty, platform::CameraControlRange* range) override {
    *range = {50, 50, 1, 50, false};
    return true;
  }
  bool GetControl(platform::CameraProperty, int32_t* value, bool* automatic) override {
    *value = value_;
    *automatic = false;
    return true;
  }
  // Takes any value without checking the range, so that a wrong result of the engine's arithmetic
  // shows up when the control is read back.
  bool SetControl(platform::CameraProperty, int32_t value, bool) override {
    value_ = value;
    return true;
  }
  int32_t value_ = 50;

 private:
  std::vector<platform::CameraCapability> caps_{{8, 8, "YUY2", 128}};
};
// A single device, "Flat", which is the name the tests start it by. Each Open makes a new stream
// with its own control value.
class FlatControlCamera : public platform::CameraBackend {
 public:
  std::vector<platform::CameraDeviceInfo> ListDevices() override { return {{"Flat", true}}; }
  std::vector<platform::CameraCapability> ListCapabilities(size_t) override { return {}; }
  std::unique_ptr<platform::CameraStream> Open(size_t, std::string*) override {
    return std::make_unique<FlatControlStream>();
  }
};

// A device whose format can no longer be read once it has been stopped.
class LostFormatStream : public FlatControlStream {
 public:
  // Reads normally until Stop has been called once. Nothing clears stopped_, so starting again
  // does not bring the format back.
  bool CurrentFormat(platform::CameraCapability* out) const override {
    return !stopped_ && FlatControlStream::CurrentFormat(out);
  }
  void Stop() override { stopped_ = true; }

 private:
  bool stopped_ = false;
};
// Inherits the device list, so its device is also called "Flat"; only the stream it opens differs.
class LostFormatCamera : public FlatControlCamera {
 public:
  std::unique_ptr<platform::CameraStream> Open(size_t, std::string*) override {
    return std::make_unique<LostFormatStream>();
  }
};

// Even with no dialog shown, the stream page stops the stream and then needs the format again.
// Here that reading fails, and the image must give up its sample rather than run on with an
// unknown picture size.
TEST_F(EngineTest, AStreamPageAfterWhichTheFormatCannotBeReadStopsTheCapture) {
  vtest::ScopedEnv env;
  env.Set("VANTREL_HEADLESS", "1");
  platform::UseCameraBackend(std::make_shared<LostFormatCamera>());
  TVideoImage image;
  ASSERT_EQ(image.VideoStart("Flat"), 0);
  // Shows that the format could still be read at the start, so the loss below comes from the stop.
  EXPECT_EQ(image.VideoWidth(), 8);
  image.ShowProperty_Stream();
  EXPECT_EQ(image.Sample(), nullptr);
}

// Reading a percentage of an empty range must fail, while setting one still works because only one
// value is possible.
TEST_F(EngineTest, AnEmptyControlRangeHasNoPercentage) {
  platform::UseCameraBackend(std::make_shared<FlatControlCamera>());
  HRESULT hr = E_FAIL;
  TVideoSample sample(nullptr, false, 0, &hr);
  ASSERT_EQ(sample.StartVideo("Flat", false, nullptr), S_OK);
  int32_t percent = 7;
  EXPECT_TRUE(Failed(sample.GetVideoPropAmpPercent(VP_Brightness, &percent)));
  // The 7 is replaced by -1, so a caller that ignores the result does not take an old number for a
  // percentage.
  EXPECT_EQ(percent, -1);
  EXPECT_EQ(sample.SetVideoPropAmpPercent(VP_Brightness, 60), S_OK);  // the minimum, the only value
  int32_t min, max, step, def, actual;
  bool automatic;
  ASSERT_EQ(
      sample.GetVideoPropertySettings(VP_Brightness, &min, &max, &step, &def, &actual, &automatic),
      S_OK);
  EXPECT_EQ(actual, 50);
}

// 60 samples 33 ms apart on the test clock; the stream's thread delivers them.
TEST_F(EngineTest, FramesPerSecondComesFromEveryThirtiethSample) {
  auto camera = InstallCamera(kDevices);
  // The first number is the tick that IdleEventTick and the frame rate are measured in. The clock
  // is set before the image starts so that no real time gets into the measurement.
  platform::SetTestClock(5000000, 1400000000000);
  TVideoImage image;
  ASSERT_EQ(image.VideoStart("Second Cam"), 0);
  for (int i = 1; i <= 60; ++i) {
    platform::AdvanceTestClock(33);
    ASSERT_TRUE(camera->PushFrame(2, std::vector<uint8_t>(8 * 8 * 2, 128)));
    // Waits for each frame before the clock moves on. Otherwise the stream's thread could take
    // several frames at one tick and the marks would shift.
    ASSERT_TRUE(WaitFor([&] { return image.FramesReceived() == i; })) << i;
    if (i == 30) {
      EXPECT_EQ(image.FramesPerSecond(), 0.0);  // the first mark only
    }
  }
  // The marks fall on samples 30 and 60, at ticks 5000990 and 5001980. Thirty samples in 990 ms
  // give 30 * 1000 / 990, about 30.3 a second.
  EXPECT_NEAR(image.FramesPerSecond(), 30000.0 / 990.0, 0.01);

  // Thirty samples within one millisecond leave the rate alone.
  for (int i = 61; i <= 90; ++i) {
    // The clock is not advanced here, so the time between the marks at samples 60 and 90 is 0 and
    // no rate can be worked out from it.
    ASSERT_TRUE(camera->PushFrame(2, std::vector<uint8_t>(8 * 8 * 2, 128)));
    ASSERT_TRUE(WaitFor([&] { return image.FramesReceived() == i; })) << i;
  }
  EXPECT_NEAR(image.FramesPerSecond(), 30000.0 / 990.0, 0.01);
  image.VideoStop();
  EXPECT_EQ(image.FramesPerSecond(), 0.0);
}

// Until the GUI thread has been idle once, every sample is dropped.
TEST_F(EngineTest, NoSampleIsHandedOverBeforeTheGuiThreadWasIdle) {
  auto camera = InstallCamera(kDevices);
  platform::SetTestClock(5000000, 1400000000000);
  TVideoImage image;
  int shown = 0;
  image.SetOnNewVideoFrame([&](TVideoImage*, int32_t, int32_t, const uint8_t*) { ++shown; });
  ASSERT_EQ(image.VideoStart("Second Cam"), 0);
  // This thread has not run its message loop yet, and 0 stands for "not idle so far".
  EXPECT_EQ(image.IdleEventTick(), 0u);
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(camera->PushFrame(2, std::vector<uint8_t>(8 * 8 * 2, 100)));
    ASSERT_TRUE(WaitFor([&] { return image.FramesSkipped() == i; }));
  }
  // Gives a hand-over that was wrongly queued the chance to run, so the count of 0 means that none
  // was made.
  platform::PumpMessages();
  EXPECT_EQ(shown, 0);
}

// The GUI thread runs its loop once (idle), then is blocked for more than a second: the
// samples meanwhile are skipped and the picture stays the one shown before.
TEST_F(EngineTest, AGuiThreadBlockedOverASecondGetsNoNewBuffer) {
  auto camera = InstallCamera(kDevices);
  platform::SetTestClock(5000000, 1400000000000);
  // Declared before the image, so it is destroyed after it and the image does not outlive the
  // canvas it draws on.
  platform::Canvas canvas(800, 600);
  TVideoImage image;
  image.SetDisplayCanvas(&canvas);
  std::vector<uint8_t> shown_bytes;
  image.SetOnNewVideoFrame([&](TVideoImage*, int32_t, int32_t, const uint8_t* data) {
    // Copies the 128 bytes of the 8x8 YUY2 frame so that they can be compared after the callback
    // has returned.
    shown_bytes.assign(data, data + 8 * 8 * 2);
  });
  ASSERT_EQ(image.VideoStart("Second Cam"), 0);
  LoopUntilIdle(image);
  // The test clock has not moved, so the recorded tick is exactly the one set above.
  ASSERT_EQ(image.IdleEventTick(), 5000000u);

  const std::vector<uint8_t> first(8 * 8 * 2, 60);
  ASSERT_TRUE(camera->PushFrame(2, first));
  ASSERT_TRUE(platform::PumpMessagesUntil([&] { return !shown_bytes.empty(); }, 10000));
  EXPECT_EQ(shown_bytes, first);
  Bitmap24 before;
  image.GetBitmap(&before);

  // The clock stood still until now, so the last idle moment is at tick 5000000. The new tick
  // 5001001 puts it 1001 ms back, just over the second.
  platform::AdvanceTestClock(1001);
  // Counted from here, since the test makes no claim about samples skipped earlier.
  const int skipped = image.FramesSkipped();
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(camera->PushFrame(2, std::vector<uint8_t>(8 * 8 * 2, 200)));
    ASSERT_TRUE(WaitFor([&] { return image.FramesSkipped() == skipped + i; }));
  }
  // Emptied so that any later delivery would show, whatever its bytes are.
  shown_bytes.clear();
  platform::PumpMessages();
  EXPECT_TRUE(shown_bytes.empty());
  Bitmap24 after;
  image.GetBitmap(&after);
  // The skipped frames were filled with 200 and the shown one with 60, so a picture that slipped
  // through would differ.
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace snapview
