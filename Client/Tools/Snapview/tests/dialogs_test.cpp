// The capture engine's device dialogs on a private Xvfb with the fake camera, driven
// through XTest as a person would while the engine's thread waits in the dialog: the
// property pages show a row per control the device has, a slider moved sets the device's
// control at once, Cancel puts the opening values back and OK keeps them, and the keyboard
// alone reaches and moves the sliders; the stream page
// changes the size and the engine's bitmap follows; the source dialog switches the input.
// With VANTREL_TEST_SHOT naming a folder, each dialog is saved there as a PNG.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VideoImage.h"
#include "platform/camera.h"
#include "platform/camera_dialogs.h"
#include "platform/draw.h"
#include "platform/image.h"
#include "platform/message_loop.h"
#include "platform/presenter.h"
#include "platform/ui.h"
#include "platform/window.h"

// Last, and Xlib's macros that collide with other names undone.
#include "xdesk.h"
#include "xvfb_test.h"
#undef None
#undef Bool
#undef Status

namespace snapview {
namespace {

namespace L = platform::camera_page;
using vtest::WaitFor;

const char kCamera[] =
    "interval 0\n"
    "device USB Camera\n"
    "size 640x480 YUY2 30 15\n"
    "size 320x240 YUY2 30 15 5\n"
    "size 1280x720 MJPG 30\n"
    "control brightness -64 64 1 0\n"
    "control contrast 0 100 1 50\n"
    "control white_balance 2800 6500 10 4600 auto\n"
    "control gain 0 100 1 0 auto\n"
    "control power_line 0 2 1 1\n"
    "control exposure 3 2047 1 250 auto\n"
    "control focus 0 250 5 0 auto\n"
    "control zoom 100 500 1 100\n"
    "input Camera 1\n"
    "input Composite\n"
    "device Plain Cam\n"
    "size 8x8 YUY2\n";

constexpr uint32_t kThumb = 0xFF0078D7u, kThumbDisabled = 0xFFA0A0A0u, kBoxBorder = 0xFF333333u;

int RowTop(int row) {
  return L::kRowTop + row * L::kRowHeight + (L::kRowHeight - L::kSliderHeight) / 2;
}
int RowMiddle(int row) { return RowTop(row) + L::kSliderHeight / 2; }
// Where the slider puts `value` of min..max.
int ThumbX(int value, int min, int max) {
  const int left = L::kSliderLeft + platform::ui::Slider::kThumbWidth / 2;
  const int right = L::kSliderLeft + L::kSliderWidth - platform::ui::Slider::kThumbWidth / 2;
  return left + (value - min) * (right - left) / (max - min);
}

class DialogsTest : public vtest::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    if (!Ready()) return;
    UseServer();
    platform::FakeCameraScript script;
    std::string error;
    ASSERT_TRUE(platform::ParseFakeCameraScript(kCamera, "/", &script, &error)) << error;
    camera_ = std::make_shared<platform::FakeCamera>(script);
    platform::UseCameraBackend(camera_);
    platform::WNDCLASSEX window_class;
    window_class.lpszClassName = "DialogsTestOwner";
    window_class.lpfnWndProc = platform::DefWindowProc;
    platform::RegisterClassEx(window_class);
    owner_ = platform::CreateWindowEx(0, "DialogsTestOwner", "Snapview owner",
                                      platform::WS_POPUP | platform::WS_VISIBLE, 0, 0, 800, 600);
    ASSERT_NE(owner_, nullptr);
    image_ = std::make_unique<TVideoImage>(owner_);
  }
  void TearDown() override {
    image_.reset();
    if (owner_) platform::DestroyWindow(owner_);
    platform::PumpMessages();
    platform::StopPresenter();
    platform::UseCameraBackend(nullptr);
    XvfbTest::TearDown();
  }

  // Runs `show` here (it waits in the dialog's loop) while `drive` works the dialog from
  // another thread; a dialog still up after `drive` is ended with Escape.
  int32_t WithDialog(const std::function<int32_t()>& show, const std::function<void()>& drive) {
    std::atomic<bool> done{false};
    std::thread driver([&] {
      drive();
      for (int i = 0; i < 10 && !WaitFor([&] { return done.load(); }, 3000); ++i)
        vtest::PressKeysym(d_, XK_Escape);
    });
    const int32_t result = show();
    done = true;
    driver.join();
    return result;
  }

  // The dialog's X window once it is on the screen and drawn (`drawn` holds).
  ::Window Shown(const std::function<::Window()>& find,
                 const std::function<bool(::Window)>& drawn) {
    ::Window w = 0;
    WaitFor(
        [&] {
          w = find();
          return w && vtest::Viewable(d_, w) && drawn(w);
        },
        30000);
    return w && vtest::Viewable(d_, w) && drawn(w) ? w : 0;
  }

  std::vector<uint32_t> Area(::Window w, int x, int y, int width, int height) {
    return vtest::AreaPixels(d_, w, x, y, width, height);
  }
  // Whether the pixels show the kit's blue selection tint (a list's chosen row).
  static bool Tinted(const std::vector<uint32_t>& pixels) {
    for (uint32_t p : pixels)
      if (static_cast<int>(p & 0xFF) - static_cast<int>((p >> 16) & 0xFF) > 30) return true;
    return false;
  }
  bool Has(::Window w, int x, int y, int width, int height, uint32_t color) {
    for (uint32_t p : Area(w, x, y, width, height))
      if (p == color) return true;
    return false;
  }
  // The thumb of row `row`'s slider, enabled (blue) or not (grey); 0 when there is none.
  uint32_t RowThumb(::Window w, int row) {
    for (uint32_t p : Area(w, L::kSliderLeft, RowTop(row), L::kSliderWidth, L::kSliderHeight))
      if (p == kThumb || p == kThumbDisabled) return p;
    return 0;
  }
  bool RowHasAutoBox(::Window w, int row) {
    return Has(w, L::kAutoLeft, RowTop(row), L::kAutoWidth, L::kSliderHeight, kBoxBorder);
  }
  bool AutoTicked(::Window w, int row) {
    return Has(w, L::kAutoLeft, RowTop(row), 20, L::kSliderHeight, kThumb);
  }
  int Height(::Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(d_, w, &a) ? a.height : 0;
  }
  void Click(::Window w, int x, int y) { vtest::ClickAt(d_, w, x, y); }
  // Presses at (x0, y), moves along to x1 with the button down, releases there.
  void Drag(::Window w, int x0, int x1, int y) {
    int rx = 0, ry = 0;
    ::Window child;
    XTranslateCoordinates(d_, w, DefaultRootWindow(d_), x0, y, &rx, &ry, &child);
    XTestFakeMotionEvent(d_, DefaultScreen(d_), rx, ry, 0);
    XTestFakeButtonEvent(d_, 1, True, 0);
    for (int step = 1; step <= 4; ++step)
      XTestFakeMotionEvent(d_, DefaultScreen(d_), rx + (x1 - x0) * step / 4, ry, 10);
    XTestFakeButtonEvent(d_, 1, False, 0);
    XSync(d_, False);
  }
  void ClickButton(::Window w, int index_from_right) {  // 0: Cancel, 1: OK
    const int band = Height(w) - L::kBand;
    const int x = L::kWidth - 12 - L::kButtonWidth / 2 - index_from_right * (L::kButtonWidth + 8);
    Click(w, x, band + L::kBand / 2);
  }
  void ClickListRow(::Window w, int left, int row) {
    Click(w, left + 30, L::kListTop + row * L::kListItemHeight + L::kListItemHeight / 2);
  }
  void Shot(::Window w, const std::string& name) {
    const char* folder = std::getenv("VANTREL_TEST_SHOT");
    if (!folder || !*folder) return;
    int width = 0, height = 0;
    const std::vector<uint32_t> pixels = vtest::WindowPixels(d_, w, &width, &height);
    platform::Bitmap32 picture(width, height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) picture.SetPixel(x, y, pixels[y * width + x]);
    std::vector<uint8_t> png;
    if (platform::EncodePng(picture, &png))
      std::ofstream(std::string(folder) + "/" + name + ".png", std::ios::binary)
          .write(reinterpret_cast<const char*>(png.data()),
                 static_cast<std::streamsize>(png.size()));
  }
  int32_t Control(uint32_t id, bool* automatic = nullptr) {
    int32_t value = -999;
    bool is_auto = false;
    camera_->ControlState(0, id, &value, &is_auto);
    if (automatic) *automatic = is_auto;
    return value;
  }

  std::shared_ptr<platform::FakeCamera> camera_;
  platform::HWND owner_ = nullptr;
  std::unique_ptr<TVideoImage> image_;
};

TEST_F(DialogsTest, PropertyPagesShowTheDevicesRowsApplyAtOnceAndCancelRestores) {
  ASSERT_EQ(image_->VideoStart("USB Camera"), 0);
  const auto find = [&] { return vtest::FindTitled(d_, "USB Camera"); };
  const auto drawn = [&](::Window w) { return RowThumb(w, 0) != 0; };

  bool cancelled_with_changes = false;
  const int32_t hr = WithDialog(
      [&] { return image_->ShowProperty(); },
      [&] {
        const ::Window w = Shown(find, drawn);
        ASSERT_NE(w, 0u);
        Shot(w, "camera-property-page");
        // The picture page: brightness, contrast, white balance, gain, power-line frequency.
        EXPECT_EQ(Height(w), L::kRowTop + 5 * L::kRowHeight + 8 + L::kBand);
        for (int row : {0, 1, 4}) {
          EXPECT_EQ(RowThumb(w, row), kThumb) << row;
          EXPECT_FALSE(RowHasAutoBox(w, row)) << row;
        }
        for (int row : {2, 3}) {  // automatic: the slider rests, the box is ticked
          EXPECT_EQ(RowThumb(w, row), kThumbDisabled) << row;
          EXPECT_TRUE(RowHasAutoBox(w, row)) << row;
          EXPECT_TRUE(AutoTicked(w, row)) << row;
        }

        // The brightness thumb dragged from 0 to 32: the device has it at once.
        Drag(w, ThumbX(0, -64, 64), ThumbX(32, -64, 64), RowMiddle(0));
        EXPECT_TRUE(WaitFor([&] { return Control(V4L2_CID_BRIGHTNESS) == 32; }))
            << Control(V4L2_CID_BRIGHTNESS);
        // Gain's Auto box cleared: manual gain, and its slider moves it.
        Click(w, L::kAutoLeft + 9, RowMiddle(3));
        bool automatic = true;
        EXPECT_TRUE(WaitFor([&] {
          Control(V4L2_CID_GAIN, &automatic);
          return !automatic;
        }));
        EXPECT_TRUE(WaitFor([&] { return RowThumb(w, 3) == kThumb; }));
        Click(w, ThumbX(75, 0, 100), RowMiddle(3));
        EXPECT_TRUE(WaitFor([&] { return Control(V4L2_CID_GAIN) == 75; }));

        // The camera page: exposure, focus, zoom; exposure and focus automatic.
        Click(w, 12 + L::kTabWidth + 4 + L::kTabWidth / 2, L::kTabTop + L::kTabHeight / 2);
        EXPECT_TRUE(WaitFor([&] { return RowHasAutoBox(w, 0); }));
        EXPECT_EQ(RowThumb(w, 0), kThumbDisabled);
        EXPECT_EQ(RowThumb(w, 2), kThumb);
        EXPECT_FALSE(RowHasAutoBox(w, 2));
        Shot(w, "camera-control-page");
        cancelled_with_changes = true;
        ClickButton(w, 0);  // Cancel
      });
  EXPECT_EQ(hr, S_OK);
  ASSERT_TRUE(cancelled_with_changes);
  bool automatic = false;
  EXPECT_EQ(Control(V4L2_CID_BRIGHTNESS), 0) << "Cancel puts back the opening value";
  EXPECT_EQ(Control(V4L2_CID_GAIN, &automatic), 0);
  EXPECT_TRUE(automatic) << "and the opening mode";

  // Default puts the page's controls at their defaults (automatic where they can be); OK
  // keeps what was set.
  WithDialog([&] { return image_->ShowProperty(); },
             [&] {
               const ::Window w = Shown(find, drawn);
               ASSERT_NE(w, 0u);
               Click(w, ThumbX(80, 0, 100), RowMiddle(1));
               EXPECT_TRUE(WaitFor([&] { return Control(V4L2_CID_CONTRAST) == 80; }));
               Click(w, L::kAutoLeft + 9, RowMiddle(3));
               EXPECT_TRUE(WaitFor([&] { return RowThumb(w, 3) == kThumb; }));
               Click(w, 12 + L::kButtonWidth / 2, Height(w) - L::kBand / 2);
               bool gain_auto = false;
               EXPECT_TRUE(WaitFor([&] {
                 Control(V4L2_CID_GAIN, &gain_auto);
                 return Control(V4L2_CID_CONTRAST) == 50 && gain_auto;
               }));
               Click(w, ThumbX(-64, -64, 64), RowMiddle(0));
               EXPECT_TRUE(WaitFor([&] { return Control(V4L2_CID_BRIGHTNESS) == -64; }));
               ClickButton(w, 1);  // OK
             });
  EXPECT_EQ(Control(V4L2_CID_CONTRAST), 50);
  EXPECT_EQ(Control(V4L2_CID_BRIGHTNESS), -64);
  EXPECT_TRUE(platform::IsWindowEnabled(owner_)) << "the owner is enabled again";
}

// The property pages from the keyboard alone: Tab reaches the sliders and Auto boxes that
// can be used (the slider of a control in its automatic mode is passed over), arrow keys and
// Home and End move the focused slider, Space ticks the focused box, Shift+Tab goes back to a
// slider that its box has just freed, and Enter keeps what was set.
TEST_F(DialogsTest, PropertyPagesAreUsedFromTheKeyboard) {
  ASSERT_EQ(image_->VideoStart("USB Camera"), 0);
  const auto find = [&] { return vtest::FindTitled(d_, "USB Camera"); };
  const auto drawn = [&](::Window w) { return RowThumb(w, 0) != 0; };
  const KeyCode shift = XKeysymToKeycode(d_, XK_Shift_L);
  const struct Step {
    const char* what;
    std::vector<KeySym> keys;
    bool shifted;
    uint32_t id;
    int32_t value;
    bool automatic;
  } steps[] = {
      {"Tab to brightness, Right", {XK_Tab, XK_Right}, false, V4L2_CID_BRIGHTNESS, 1, false},
      {"End", {XK_End}, false, V4L2_CID_BRIGHTNESS, 64, false},
      {"Tab to contrast, Home", {XK_Tab, XK_Home}, false, V4L2_CID_CONTRAST, 0, false},
      {"Tab to white balance's box, Space",
       {XK_Tab, XK_space},
       false,
       V4L2_CID_WHITE_BALANCE_TEMPERATURE,
       4600,
       false},
      {"Shift+Tab to its slider, Left",
       {XK_Tab, XK_Left},
       true,
       V4L2_CID_WHITE_BALANCE_TEMPERATURE,
       4590,
       false},
  };
  const int32_t hr = WithDialog([&] { return image_->ShowProperty(); },
                                [&] {
                                  const ::Window w = Shown(find, drawn);
                                  ASSERT_NE(w, 0u);
                                  for (const Step& step : steps) {
                                    for (size_t i = 0; i < step.keys.size(); ++i) {
                                      const bool shifted = step.shifted && i == 0;
                                      if (shifted) XTestFakeKeyEvent(d_, shift, True, 0);
                                      vtest::PressKeysym(d_, step.keys[i]);
                                      if (shifted) XTestFakeKeyEvent(d_, shift, False, 0);
                                      XSync(d_, False);
                                    }
                                    bool automatic = true;
                                    EXPECT_TRUE(WaitFor([&] {
                                      return Control(step.id, &automatic) == step.value &&
                                             automatic == step.automatic;
                                    })) << step.what
                                        << ": " << Control(step.id) << (automatic ? " auto" : "");
                                  }
                                  vtest::PressKeysym(d_, XK_Return);
                                });
  EXPECT_EQ(hr, S_OK);
  bool automatic = true;
  EXPECT_EQ(Control(V4L2_CID_BRIGHTNESS), 64) << "OK keeps what was set";
  EXPECT_EQ(Control(V4L2_CID_CONTRAST), 0);
  EXPECT_EQ(Control(V4L2_CID_WHITE_BALANCE_TEMPERATURE, &automatic), 4590);
  EXPECT_FALSE(automatic);
}

TEST_F(DialogsTest, StreamPageChangesTheSizeAndTheBitmapFollows) {
  ASSERT_EQ(image_->VideoStart("USB Camera"), 0);
  ASSERT_EQ(image_->VideoWidth(), 640);
  const auto find = [&]() -> ::Window {
    const auto windows = vtest::WindowsOfClass(d_, "VantrelCameraStream");
    return windows.empty() ? 0 : windows.back();
  };
  // Drawn once the size list shows its selection.
  const auto drawn = [&](::Window w) {
    return Tinted(Area(w, L::kStreamListLeft[1] + 2, L::kListTop + 2, 60, 3 * L::kListItemHeight));
  };
  int32_t hr = WithDialog([&] { return image_->ShowProperty_Stream(); },
                          [&] {
                            const ::Window w = Shown(find, drawn);
                            ASSERT_NE(w, 0u);
                            Shot(w, "camera-stream-page");
                            ClickListRow(w, L::kStreamListLeft[1], 1);  // 320 x 240
                            ClickListRow(w, L::kStreamListLeft[2], 1);  // 15 frames a second
                            ClickButton(w, 1);
                          });
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(image_->VideoWidth(), 320);
  EXPECT_EQ(image_->VideoHeight(), 240);
  EXPECT_EQ(image_->Bitmap().width(), 320);
  EXPECT_EQ(image_->Bitmap().height(), 240);
  platform::CameraFrameInterval interval;
  ASSERT_TRUE(camera_->ChosenInterval(0, &interval));
  EXPECT_EQ(interval.denominator, 15u);
  ASSERT_NE(image_->Sample(), nullptr);
  EXPECT_EQ(image_->Sample()->GetPlayState(), PS_Running);

  // Another format: MJPG offers one size; Cancel elsewhere changes nothing.
  hr = WithDialog([&] { return image_->ShowProperty_Stream(); },
                  [&] {
                    const ::Window w = Shown(find, drawn);
                    ASSERT_NE(w, 0u);
                    ClickListRow(w, L::kStreamListLeft[0], 1);
                    ClickButton(w, 1);
                  });
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(image_->VideoWidth(), 1280);
  EXPECT_EQ(image_->VideoFourCC(), FourCC("MJPG"));
  EXPECT_EQ(image_->Bitmap().height(), 720);
  WithDialog([&] { return image_->ShowProperty_Stream(); },
             [&] {
               const ::Window w = Shown(find, drawn);
               ASSERT_NE(w, 0u);
               ClickListRow(w, L::kStreamListLeft[0], 0);
               ClickButton(w, 0);
             });
  EXPECT_EQ(image_->VideoWidth(), 1280);
  EXPECT_EQ(image_->Sample()->GetPlayState(), PS_Running);
}

TEST_F(DialogsTest, SourceDialogSwitchesTheInput) {
  ASSERT_EQ(image_->VideoStart("USB Camera"), 0);
  const auto find = [&] { return vtest::FindTitled(d_, "视频源"); };
  const auto drawn = [&](::Window w) {
    return Tinted(Area(w, L::kSourceListLeft[0] + 2, L::kListTop + 2, 60, 3 * L::kListItemHeight));
  };
  uint32_t input = 99;
  ASSERT_TRUE(camera_->ChosenInput(0, &input));
  EXPECT_EQ(input, 0u);
  int32_t hr = WithDialog([&] { return image_->ShowVfWCaptureDlg(); },
                          [&] {
                            const ::Window w = Shown(find, drawn);
                            ASSERT_NE(w, 0u);
                            Shot(w, "camera-source-dialog");
                            ClickListRow(w, L::kSourceListLeft[0], 1);  // Composite
                            ClickButton(w, 1);
                          });
  EXPECT_EQ(hr, S_OK);
  ASSERT_TRUE(camera_->ChosenInput(0, &input));
  EXPECT_EQ(input, 1u);
  EXPECT_EQ(image_->Sample()->GetPlayState(), PS_Running);

  hr = WithDialog([&] { return image_->ShowVfWCaptureDlg(); },
                  [&] {
                    const ::Window w = Shown(find, drawn);
                    ASSERT_NE(w, 0u);
                    ClickListRow(w, L::kSourceListLeft[0], 0);
                    vtest::PressKeysym(d_, XK_Escape);
                  });
  EXPECT_EQ(hr, S_OK);
  ASSERT_TRUE(camera_->ChosenInput(0, &input));
  EXPECT_EQ(input, 1u) << "Cancel switches nothing";

  // A device with one input and no standards has no source dialog: nothing shows.
  ASSERT_EQ(image_->VideoStart("Plain Cam"), 0);
  EXPECT_EQ(image_->ShowVfWCaptureDlg(), S_FALSE);
  EXPECT_EQ(vtest::FindTitled(d_, "视频源"), 0u);
}

}  // namespace
}  // namespace snapview
