// The scripted fake camera: what the script lists, and a stream's thread and states.
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/camera.h"
#include "platform/image.h"

namespace {

using platform::CameraCapability;
using platform::CameraStream;
using platform::FakeCamera;
using platform::FakeCameraScript;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Parses small script texts into a FakeCameraScript, builds a FakeCamera from it and checks the
// devices, formats, controls and frames it offers. A stream opened by device index delivers frames
// to a callback on a thread of its own, so the tests gather them in a Sink and wait for a count
// before they judge. Stop comes before unlocked reads of the frames. One test picks the fake
// through an environment variable in child processes. In the script, the lines after a device line
// belong to that device until the next one.
const char kScript[] =
    "# two cameras\n"
    "interval 20\n"
    "device USB Camera\n"
    "size 1280x720 MJPG\n"
    "size 640x480 YUY2   # the usual one\n"
    "size 320x240 RGB\n"
    "device Legacy Capture Card\n"
    "not-pnp\n"
    "size 352x288 I420\n";

// The folder is the base for a relative picture path and need not exist for parsing. A failed
// parse is reported without ending the test, as a fatal assertion cannot be used in a function
// that returns a value.
FakeCameraScript Script(const std::string& text = kScript) {
  FakeCameraScript script;
  std::string error;
  EXPECT_TRUE(platform::ParseFakeCameraScript(text, "/scripts", &script, &error)) << error;
  return script;
}

// Collects what a stream delivers, with the thread it arrived on.
struct Sink {
  // Guards the three vectors, which the stream's thread fills while the test reads them. It is not
  // recursive, so Count and WaitFor must not be called with it held.
  std::mutex mutex;
  // The three vectors grow together under one lock, so index i in each describes the same frame.
  std::vector<std::vector<uint8_t>> frames;
  std::vector<std::thread::id> threads;
  std::vector<Clock::time_point> times;
  // The callback keeps a pointer to this Sink, so the Sink has to live until the stream is
  // stopped.
  platform::CameraFrameCallback Callback() {
    return [this](const uint8_t* data, int32_t size) {
      std::lock_guard<std::mutex> lock(mutex);
      // The bytes are copied, so the frame stays readable after the callback returns.
      frames.emplace_back(data, data + size);
      threads.push_back(std::this_thread::get_id());
      times.push_back(Clock::now());
    };
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames.size();
  }
  // Waits (generously) until at least `n` frames arrived.
  bool WaitFor(size_t n) {
    // Polls every 5 ms and returns as soon as the count is reached; the ten seconds are spent only
    // when frames fail to come. The lock is free between polls, so the callback can get in.
    for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
      if (Count() >= n) return true;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
  }
};

TEST(FakeCameraTest, ListsDevicesAndCapabilitiesAsScripted) {
  FakeCamera camera(Script());
  auto devices = camera.ListDevices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].name, "USB Camera");
  EXPECT_TRUE(devices[0].plug_and_play);
  EXPECT_EQ(devices[1].name, "Legacy Capture Card");
  EXPECT_FALSE(devices[1].plug_and_play);

  struct Expected {
    int w, h;
    const char* fourcc;
    uint32_t sample_size, code;
  };
  // MJPG is given two bytes per pixel as its sample size, the same as YUY2, while RGB has three.
  // The codes are the four letters read as a little-endian number: 0x4D, 0x4A, 0x50, 0x47 are M,
  // J, P, G. Uncompressed RGB has the code 0, and its name is padded to four characters.
  const Expected expected[] = {{1280, 720, "MJPG", 1280 * 720 * 2, 0x47504A4D},
                               {640, 480, "YUY2", 640 * 480 * 2, 0x32595559},
                               {320, 240, "RGB ", 320 * 240 * 3, 0}};
  auto caps = camera.ListCapabilities(0);
  ASSERT_EQ(caps.size(), 3u);
  for (size_t i = 0; i < caps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(caps[i].width, expected[i].w);
    EXPECT_EQ(caps[i].height, expected[i].h);
    EXPECT_EQ(caps[i].fourcc, expected[i].fourcc);
    EXPECT_EQ(caps[i].sample_size, expected[i].sample_size);
    EXPECT_EQ(caps[i].Code(), expected[i].code);
  }
  ASSERT_EQ(camera.ListCapabilities(1).size(), 1u);
  // I420 has a full Y plane and two quarter-size colour planes, so 1.5 bytes per pixel: 152064
  // here.
  EXPECT_EQ(camera.ListCapabilities(1)[0].sample_size, 352u * 288 * 3 / 2);
  // Two devices make index 2 the first one out of range; listing gives nothing and opening gives
  // null with a reason.
  EXPECT_TRUE(camera.ListCapabilities(2).empty());
  std::string error;
  EXPECT_EQ(camera.Open(2, &error), nullptr);
  EXPECT_FALSE(error.empty());
}

TEST(FakeCameraTest, BadScriptsAreRefusedWithTheLine) {
  // Each text breaks one rule: a line that needs a device before it, a missing or malformed field,
  // a zero size or rate, a default outside its range (300 with a maximum of 255), a minimum above
  // the maximum, a step of 0, or an unknown word.
  const char* bad[] = {"size 640x480 YUY2\n",
                       "device A\nsize 640x480 YUY\n",
                       "device A\nsize 640 480 YUY2\n",
                       "device A\nsize 0x480 YUY2\n",
                       "interval -1\n",
                       "interval soon\n",
                       "device\n",
                       "device A\nzoom 2\n",
                       "not-pnp\n",
                       "device A\nsize 8x8 YUY2 0\n",
                       "device A\nsize 8x8 YUY2 fast\n",
                       "control brightness 0 255 1 128\n",
                       "device A\ncontrol brightness 0 255 1 300\n",
                       "device A\ncontrol brightness 10 0 1 5\n",
                       "device A\ncontrol brightness 0 255 0 5\n",
                       "device A\ncontrol loudness 0 255 1 5\n",
                       "device A\ncontrol gain 0 255 1 5 always\n",
                       "device A\ninput\n",
                       "device A\nstandard PAL-X\n"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    FakeCameraScript script;
    std::string error;
    EXPECT_FALSE(platform::ParseFakeCameraScript(text, "/s", &script, &error));
    // Searching backwards from position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
  }
  FakeCameraScript script = Script("picture pics/desk.png\n");
  // The relative path is joined to the folder that Script passes.
  EXPECT_EQ(script.picture, "/scripts/pics/desk.png");
}

TEST(FakeCameraTest, FramesArriveOnTheStreamThreadAtTheIntervalInTheChosenFormat) {
  FakeCamera camera(Script());
  auto stream = camera.Open(0);
  ASSERT_NE(stream, nullptr);
  CameraCapability format;
  ASSERT_TRUE(stream->CurrentFormat(&format));
  EXPECT_EQ(format.fourcc, "MJPG") << "the first capability until one is chosen";
  ASSERT_TRUE(stream->SetCapability(1));
  // The device has three sizes, indexes 0 to 2; the refused call must leave the YUY2 choice in
  // place, as the next lines check.
  EXPECT_FALSE(stream->SetCapability(3));
  ASSERT_TRUE(stream->CurrentFormat(&format));
  EXPECT_EQ(format.width, 640);
  EXPECT_EQ(format.fourcc, "YUY2");

  Sink sink;
  stream->SetCallback(sink.Callback());
  const auto started = Clock::now();
  ASSERT_TRUE(stream->Start());
  EXPECT_EQ(stream->GetState(), CameraStream::State::kRunning);
  ASSERT_TRUE(sink.WaitFor(10));
  stream->Stop();
  // Taken after Stop, so the span also covers frames that came between the wait and the stop.
  const auto elapsed = Clock::now() - started;
  // Count would lock again, so from here on the vectors are read directly.
  std::lock_guard<std::mutex> lock(sink.mutex);
  for (size_t i = 0; i < sink.frames.size(); ++i) {
    EXPECT_EQ(sink.frames[i].size(), 640u * 480 * 2);
    EXPECT_NE(sink.threads[i], std::this_thread::get_id());
  }
  // Ten frames at 20 ms take at least about 200 ms; a loaded machine may only be slower.
  EXPECT_GE(sink.times[9] - started, milliseconds(150));
  // The division drops the remainder: 215 ms allows 10 + 2 frames. The two extra leave room for a
  // frame right at the start and for the rounding.
  EXPECT_LE(sink.frames.size(), static_cast<size_t>(elapsed / milliseconds(20)) + 2);
  EXPECT_NE(sink.frames[0], sink.frames[1]) << "the pattern moves";
}

TEST(FakeCameraTest, PauseStopsDeliveryAndResumeRestartsIt) {
  FakeCamera camera(Script());
  // Device 1 is the I420 card, which gives its frames a size of their own for the last check.
  auto stream = camera.Open(1);
  Sink sink;
  stream->SetCallback(sink.Callback());
  ASSERT_TRUE(stream->Start());
  ASSERT_TRUE(sink.WaitFor(2));
  stream->Pause();
  EXPECT_EQ(stream->GetState(), CameraStream::State::kPaused);
  // A frame being delivered as Pause was called may still land; after that, none.
  std::this_thread::sleep_for(milliseconds(50));
  // At 20 ms a frame, the 200 ms that follow would bring about ten more if the pause did not hold.
  const size_t paused_count = sink.Count();
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(sink.Count(), paused_count);
  EXPECT_FALSE(camera.PushFrame(0, {1, 2, 3})) << "no stream of device 0 runs";
  EXPECT_TRUE(camera.PushFrame(1, {1, 2, 3})) << "a paused stream takes and drops it";
  std::this_thread::sleep_for(milliseconds(50));
  // The pushed frame was accepted, yet the count stands still, so it was dropped and not
  // delivered.
  EXPECT_EQ(sink.Count(), paused_count);
  stream->Resume();
  EXPECT_EQ(stream->GetState(), CameraStream::State::kRunning);
  // Counted from the paused total, so frames from before the pause cannot satisfy the wait.
  ASSERT_TRUE(sink.WaitFor(paused_count + 3));
  stream->Stop();
  EXPECT_EQ(stream->GetState(), CameraStream::State::kStopped);
  std::lock_guard<std::mutex> lock(sink.mutex);
  // The last frame has the full scripted size, unlike the three bytes pushed during the pause.
  EXPECT_EQ(sink.frames.back().size(), 352u * 288 * 3 / 2);
}

TEST(FakeCameraTest, StopJoinsTheThreadSoNoCallbackRunsAfterIt) {
  FakeCamera camera(Script("interval 1\ndevice A\nsize 8x8 YUY2\n"));
  auto stream = camera.Open(0);
  // Atomic because the stream's thread and the test both use these without a lock.
  std::atomic<bool> stopped{false};
  std::atomic<int> late{0}, calls{0};
  stream->SetCallback([&](const uint8_t*, int32_t) {
    ++calls;
    std::this_thread::sleep_for(milliseconds(30));  // Stop is called during this sleep
    // If Stop returned while the callback still slept, the flag would be set by the time it woke,
    // and the call would count as late.
    if (stopped) ++late;
  });
  ASSERT_TRUE(stream->Start());
  while (calls == 0) std::this_thread::sleep_for(milliseconds(1));
  // The first call has begun but sleeps for 30 ms, so Stop normally arrives in the middle of it.
  stream->Stop();
  stopped = true;
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(late, 0);
  // A thread still running would call again well within the next 50 ms, as the interval is 1 ms
  // and each call takes about 30.
  const int calls_at_stop = calls;
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(calls, calls_at_stop);
  // The stream starts again after a stop.
  ASSERT_TRUE(stream->Start());
  while (calls == calls_at_stop) std::this_thread::sleep_for(milliseconds(1));
}

TEST(FakeCameraTest, PushedFramesArriveAsGivenAndScriptedOnesFollowThePicture) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const std::string dir = ::testing::TempDir() + "camera_fake_" + std::to_string(getpid());
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  platform::Bitmap32 red(4, 2, 0xFFFF0000);
  ASSERT_TRUE(platform::SaveImageFile(dir + "/red.png", red));
  std::string error;
  FakeCameraScript script;
  ASSERT_TRUE(platform::ParseFakeCameraScript(
      "interval 0\npicture red.png\ndevice A\nsize 2x2 RGB\n", dir, &script, &error))
      << error;
  FakeCamera camera(script);
  auto stream = camera.Open(0);
  Sink sink;
  stream->SetCallback(sink.Callback());
  // An open stream takes pushed frames only once it has been started.
  EXPECT_FALSE(camera.PushFrame(0, {9})) << "not started";
  ASSERT_TRUE(stream->Start());
  ASSERT_TRUE(camera.PushFrame(0, {9, 8, 7}));
  ASSERT_TRUE(sink.WaitFor(1));
  // Gives an unwanted scripted frame time to show up before the count is checked.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(sink.Count(), 1u) << "interval 0 delivers only pushed frames";
  stream->Stop();
  // Three bytes do not fill a 2x2 RGB frame of 12, which shows that pushed data is passed on
  // without being fitted to the format.
  EXPECT_EQ(sink.frames[0], (std::vector<uint8_t>{9, 8, 7}));

  // The picture drawn in the scripted format: RGB24 is BGR bytes, rows bottom-up.
  CameraCapability rgb{2, 2, "RGB ", 12};
  // The red source is 4x2 and the format 2x2, so the picture is also fitted to the frame size.
  EXPECT_EQ(platform::MakeCameraFrame(red, rgb),
            (std::vector<uint8_t>{0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255}));
  platform::Bitmap32 half(2, 2, 0xFF000000);
  // Only the top row turns white. The rows are 6 bytes long and stored from the bottom, so byte 0
  // is black and byte 6 begins the white row.
  half.SetPixel(0, 0, 0xFFFFFFFF);
  half.SetPixel(1, 0, 0xFFFFFFFF);
  auto bottom_up = platform::MakeCameraFrame(half, rgb);
  EXPECT_EQ(bottom_up[0], 0) << "black bottom row first";
  EXPECT_EQ(bottom_up[6], 255);
  // YUY2 packs two pixels into four bytes, Y U Y V, so 4x2 pixels take 16 bytes and index 2 is the
  // second pixel's Y.
  auto yuy2 = platform::MakeCameraFrame(red, {4, 2, "YUY2", 16});
  ASSERT_EQ(yuy2.size(), 16u);
  EXPECT_NEAR(yuy2[0], 82, 2);   // Y of pure red
  EXPECT_NEAR(yuy2[1], 90, 2);   // U
  EXPECT_NEAR(yuy2[3], 240, 2);  // V
  platform::Bitmap32 decoded;
  auto mjpg = platform::MakeCameraFrame(red, {16, 16, "MJPG", 512});
  ASSERT_TRUE(platform::DecodeJpeg(mjpg.data(), mjpg.size(), &decoded));
  EXPECT_EQ(decoded.width(), 16);
  // JPEG is lossy, so the red channel at the centre is compared with a tolerance.
  EXPECT_NEAR(static_cast<int>((decoded.Pixel(8, 8) >> 16) & 0xFF), 255, 8);
}

TEST(FakeCameraTest, TheEnvironmentScriptSelectsTheFakeInAChildProcess) {
  const std::string path = ::testing::TempDir() + "camera_env_" + std::to_string(getpid()) + ".txt";
  // The temporary stream closes at the end of the statement, so the script is complete on disk
  // before anything reads it.
  std::ofstream(path) << "device Scripted Cam\nsize 160x120 YUY2\n";
  setenv("VANTREL_CAMERA", ("fake:" + path).c_str(), 1);
  // In this style the child runs the test again from its top, so it writes a script under its own
  // process id and sets the variable itself before it reaches the statement to check.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process reads the variable
  // The exit code carries the verdict, as failed expectations inside the child would not reach the
  // parent; the text on stderr must match as well.
  EXPECT_EXIT(
      {
        auto backend = platform::GetCameraBackend();
        auto devices = backend->ListDevices();
        auto caps = backend->ListCapabilities(0);
        bool ok = devices.size() == 1 && devices[0].name == "Scripted Cam" && caps.size() == 1 &&
                  caps[0].width == 160 && caps[0].fourcc == "YUY2";
        std::fprintf(stderr, "devices %zu\n", devices.size());
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "devices 1");
  // A script that cannot be read gives no devices, with the reason on stderr.
  setenv("VANTREL_CAMERA", ("fake:" + path + ".missing").c_str(), 1);
  // The child exits with 0 only for an empty device list, and the pattern checks that the reason
  // was printed.
  EXPECT_EXIT(std::exit(platform::GetCameraBackend()->ListDevices().empty() ? 0 : 1),
              ::testing::ExitedWithCode(0), "camera: fake script");
  // The variable belongs to the whole process and would otherwise reach the tests that run after
  // this one.
  unsetenv("VANTREL_CAMERA");
  std::remove(path.c_str());
}

TEST(FakeCameraTest, ControlsHaveRangesAndColourEnableIsAbsent) {
  // The script has no control lines, so the stream offers the fake's built-in webcam controls.
  FakeCamera camera(Script());
  auto stream = camera.Open(0);
  platform::CameraControlRange range;
  EXPECT_FALSE(stream->GetControlRange(platform::CameraProperty::kColorEnable, &range));
  ASSERT_TRUE(stream->GetControlRange(platform::CameraProperty::kGain, &range));
  EXPECT_TRUE(range.has_auto);
  EXPECT_TRUE(stream->SetControl(platform::CameraProperty::kBrightness, 200, false));
  EXPECT_FALSE(stream->SetControl(platform::CameraProperty::kBrightness, 9999, false));
  EXPECT_FALSE(stream->SetControl(platform::CameraProperty::kBrightness, 0, true)) << "no auto";
  int32_t value = 0;
  // Starts as true, so the false checked below has to come from the call.
  bool automatic = true;
  ASSERT_TRUE(stream->GetControl(platform::CameraProperty::kBrightness, &value, &automatic));
  // Still 200 after the two refused calls, so a refusal changes nothing.
  EXPECT_EQ(value, 200);
  EXPECT_FALSE(automatic);
}

// Controls, frame rates, inputs and standards as scripted; a device's streams share them, as
// a device's settings outlive a program that set them.
TEST(FakeCameraTest, ScriptsGiveControlsRatesInputsAndStandardsThatStreamsShare) {
  // Numbers after a size's format are its frame rates. A control line gives minimum, maximum, step
  // and default, with "auto" for one that has an automatic mode; a control can also be named by
  // its numeric id.
  FakeCamera camera(
      Script("device A\n"
             "size 640x480 YUY2 30 15\n"
             "size 320x240 YUY2\n"
             "control brightness -64 64 1 0\n"
             "control exposure 3 2047 1 250 auto\n"
             "control power_line 0 2 1 1\n"
             "control 0x9a0910 0 10 1 2\n"
             "input Camera 1\n"
             "input Composite\n"
             "standard PAL\n"
             "standard NTSC\n"));
  auto stream = camera.Open(0);
  const auto controls = stream->Controls();
  // The controls keep the order of the script, so the indexes below follow its lines.
  ASSERT_EQ(controls.size(), 4u);
  EXPECT_EQ(controls[1].id, static_cast<uint32_t>(V4L2_CID_EXPOSURE_ABSOLUTE));
  EXPECT_TRUE(controls[1].has_auto);
  EXPECT_EQ(controls[2].kind, platform::CameraControlKind::kMenu);
  EXPECT_EQ(controls[2].menu.at(1), "50 Hz");
  EXPECT_EQ(controls[3].id, 0x9a0910u);
  platform::CameraControlRange range;
  EXPECT_FALSE(stream->GetControlRange(platform::CameraProperty::kContrast, &range))
      << "scripted controls stand instead of the webcam's";

  EXPECT_EQ(stream->FrameIntervals(0),
            (std::vector<platform::CameraFrameInterval>{{1, 30}, {1, 15}}));
  // A size without rates of its own offers a single one, 1/30 second.
  EXPECT_EQ(stream->FrameIntervals(1), (std::vector<platform::CameraFrameInterval>{{1, 30}}));
  // An interval is a fraction of a second, so {1, 15} means 15 frames per second. It is set here
  // so that the size change below has something to reset.
  EXPECT_TRUE(stream->SetFrameInterval({1, 15}));
  EXPECT_FALSE(stream->SetFrameInterval({1, 5})) << "not offered";
  ASSERT_TRUE(stream->SetCapability(1));
  platform::CameraFrameInterval interval;
  ASSERT_TRUE(camera.ChosenInterval(0, &interval));
  EXPECT_EQ(interval, (platform::CameraFrameInterval{1, 30})) << "the new size's first rate";

  ASSERT_EQ(stream->Inputs().size(), 2u);
  EXPECT_TRUE(stream->SetInput(1));
  EXPECT_FALSE(stream->SetInput(2));
  EXPECT_TRUE(stream->SetStandard(V4L2_STD_NTSC));
  EXPECT_FALSE(stream->SetStandard(V4L2_STD_SECAM));
  EXPECT_TRUE(stream->SetControlValue(V4L2_CID_EXPOSURE_ABSOLUTE, 500));
  // Closes the first stream, so what the next one reports must have been kept by the camera.
  stream.reset();

  auto again = camera.Open(0);
  uint32_t input = 0;
  ASSERT_TRUE(again->GetInput(&input));
  EXPECT_EQ(input, 1u);
  uint64_t standard = 0;
  ASSERT_TRUE(again->GetStandard(&standard));
  EXPECT_EQ(standard, V4L2_STD_NTSC);
  int32_t value = 0;
  bool automatic = true;
  ASSERT_TRUE(again->GetControlValue(V4L2_CID_EXPOSURE_ABSOLUTE, &value, &automatic));
  EXPECT_EQ(value, 500);
  // Setting a value by hand leaves the control in manual mode.
  EXPECT_FALSE(automatic);
  EXPECT_TRUE(again->SetControlAuto(V4L2_CID_EXPOSURE_ABSOLUTE, true));
  EXPECT_FALSE(again->SetControlAuto(V4L2_CID_BRIGHTNESS, true)) << "no automatic mode";
  // The scripted maximum is 64, so 65 is the first value above it.
  EXPECT_FALSE(again->SetControlValue(V4L2_CID_BRIGHTNESS, 65)) << "beyond the range";
}

}  // namespace
