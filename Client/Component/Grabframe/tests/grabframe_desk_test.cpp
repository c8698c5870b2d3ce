// The real Grabframe in a copy of the suite on its own Xvfb at a classroom PC's 1280x800, on
// a bare server, under openbox with a tint2 panel and under icewm with its task bar, driven
// with XTest and read back from the X server: both layers cover the whole screen from (0,0),
// the panel's strip is dimmed and can be selected, and a selection that takes in the bottom
// rows saves them as the screen showed them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Grabframe.h"
#include "platform/image.h"
#include "suite_sandbox.h"

// Last, and its macros that collide with other names undone.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "xdesk.h"
#include "xdesktop.h"
#include "xvfb_test.h"
#undef None
#undef Bool
#undef Status

namespace grabframe {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1280, kHeight = 800;

enum class Desk { kBare, kOpenboxTint2, kIcewm };

const char* DeskName(Desk desk) {
  switch (desk) {
    case Desk::kOpenboxTint2:
      return "OpenboxTint2";
    case Desk::kIcewm:
      return "Icewm";
    default:
      return "Bare";
  }
}

// The desktop's background: 40-pixel colour bands across, each in 6-pixel rows of two
// brightnesses, so a picture cut a few rows or columns off its place does not match.
uint32_t BackgroundPixel(int x, int y) {
  const bool bright = (y / 6) % 2;
  return (x / 40) % 2 ? (bright ? 0xE0C060u : 0x604020u) : (bright ? 0x60C0E0u : 0x204060u);
}

unsigned Channel(uint32_t pixel, int shift) { return (pixel >> shift) & 0xFF; }

// `pixel` under DimLayer's colour at its alpha, as the layer shows it without a compositor.
uint32_t Dimmed(uint32_t pixel) {
  const uint32_t dim = platform::ArgbFromColorRef(kDimColour);
  uint32_t out = 0;
  for (int shift : {0, 8, 16})
    out |=
        ((Channel(pixel, shift) * (255 - kDimAlpha) + Channel(dim, shift) * kDimAlpha + 127) / 255)
        << shift;
  return out;
}

bool Near(uint32_t a, uint32_t b, int tolerance = 2) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>(Channel(a, shift)) - static_cast<int>(Channel(b, shift))) >
        tolerance)
      return false;
  return true;
}

class GrabframeDesk : public vtest::XvfbTest, public ::testing::WithParamInterface<Desk> {
 protected:
  GrabframeDesk() : XvfbTest("") {}
  void SetUp() override {
    XvfbTest::SetUp();
    if (!Ready()) return;
    const std::vector<const char*> tools =
        GetParam() == Desk::kOpenboxTint2 ? std::vector<const char*>{"openbox", "tint2"}
        : GetParam() == Desk::kIcewm      ? std::vector<const char*>{"icewm"}
                                          : std::vector<const char*>{};
    for (const char* tool : tools)
      if (!vtest::ProgramInstalled(tool)) VTEST_MISSING_TOOL(tool);
    bin_ = box.suite() + "/plugins/62/bin";
    fs::create_directories(bin_);
    box.CopyProgram("Grabframe", "plugins/62/bin");
    fs::copy(vtest::SuiteDir() + "/plugins/62/bin/Skin", bin_ + "/Skin",
             fs::copy_options::recursive);
  }
  void TearDown() override {
    panel_.Stop();
    wm_.Stop();
    XvfbTest::TearDown();
  }

  // The desk at 1280x800 with the background above, once its panel holds its strip.
  bool StartDesk() {
    if (!StartServer(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24")) return false;
    switch (GetParam()) {
      case Desk::kOpenboxTint2:
        if (!vtest::StartOpenbox(wm_, d_, server_.name(), dir_) ||
            !vtest::StartTint2(panel_, d_, server_.name(), dir_))
          return false;
        break;
      case Desk::kIcewm:
        if (!vtest::StartIcewm(wm_, d_, server_.name(), dir_)) return false;
        break;
      default:
        break;
    }
    if (GetParam() != Desk::kBare && !Until([&] { return WorkArea().height() < kHeight; }))
      return false;
    const ::Window root = DefaultRootWindow(d_);
    Pixmap background = XCreatePixmap(d_, root, kWidth, kHeight, 24);
    GC gc = XCreateGC(d_, background, 0, nullptr);
    for (int y = 0; y < kHeight; y += 6)
      for (int x = 0; x < kWidth; x += 40) {
        XSetForeground(d_, gc, BackgroundPixel(x, y));
        XFillRectangle(d_, background, gc, x, y, 40, 6);
      }
    XFreeGC(d_, gc);
    XSetWindowBackgroundPixmap(d_, root, background);
    XFreePixmap(d_, background);
    XClearWindow(d_, root);
    return Until([&] {
      return vtest::AreaPixels(d_, root, 0, 0, 1, 1) ==
             std::vector<uint32_t>{0xFF000000u | BackgroundPixel(0, 0)};
    });
  }
  // The work area the window manager tells (_NET_WORKAREA), the screen without one.
  platform::RECT WorkArea() {
    const platform::RECT area = vtest::ManagersWorkArea(d_);
    return area.width() > 0 ? area : platform::RECT{0, 0, kWidth, kHeight};
  }
  // The shot's two layers, bottom first, once both show.
  bool ShotLayers(std::vector<::Window>* layers) {
    layers->clear();
    for (::Window w : vtest::ClientsOfClass(d_, kShotClass))
      if (vtest::Viewable(d_, w)) layers->push_back(w);
    return layers->size() == 2;
  }
  uint32_t ScreenPixel(int x, int y) {
    const std::vector<uint32_t> pixel = vtest::AreaPixels(d_, DefaultRootWindow(d_), x, y, 1, 1);
    return pixel.empty() ? 0 : pixel[0] & 0xFFFFFF;
  }
  std::vector<std::string> Pictures() {
    std::vector<std::string> out;
    const fs::path users = box.suite() + "/plugins/62/users";
    std::error_code ec;
    if (!fs::exists(users, ec)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(users, ec))
      if (entry.is_regular_file() && entry.path().extension() == ".jpg")
        out.push_back(entry.path().string());
    return out;
  }
  void Button(int button, bool down) {
    XTestFakeButtonEvent(d_, button, down ? True : False, 0);
    XSync(d_, False);
  }
  void MoveTo(int x, int y) {
    XTestFakeMotionEvent(d_, -1, x, y, 0);
    XSync(d_, False);
  }

  vtest::SuiteSandbox box;
  std::string bin_;
  vtest::DesktopProgram wm_, panel_;
};

TEST_P(GrabframeDesk, LayersCoverTheWholeScreenAndTheBottomRowsAreSaved) {
  ASSERT_TRUE(StartDesk()) << "the desk did not start";
  const platform::RECT work = WorkArea();
  const ::Window root = DefaultRootWindow(d_);
  // The panel's strip, or the bottom 30 rows of a bare server.
  const int strip_top = std::min(static_cast<int>(work.bottom), kHeight - 30);
  // The screen once the panel is drawn: the strip left of its clock stays the same between
  // two looks.
  std::vector<uint32_t> before, strip;
  ASSERT_TRUE(Until([&] {
    before = vtest::AreaPixels(d_, root, 0, 0, kWidth, kHeight);
    std::vector<uint32_t> now =
        vtest::AreaPixels(d_, root, 0, strip_top, 1000, kHeight - strip_top);
    const bool settled = !now.empty() && now == strip;
    strip = std::move(now);
    return settled;
  }));
  ASSERT_EQ(before.size(), static_cast<size_t>(kWidth) * kHeight);
  auto shown_before = [&](int x, int y) { return before[y * kWidth + x] & 0xFFFFFF; };

  const auto shot = box.Start("plugins/62/bin/Grabframe",
                              {"ws://127.0.0.1:" + std::to_string(box.port()), "shotpeer"},
                              {{"DISPLAY", server_.name()}, {"VANTREL_HEADLESS", "0"}});
  std::vector<::Window> layers;
  ASSERT_TRUE(Until([&] { return ShotLayers(&layers); }, vtest::EndBoundMs()))
      << "no screen shot showed";

  // Both layers stand at (0,0) with the screen's size, over the panel too.
  for (::Window layer : layers) {
    XWindowAttributes a{};
    int x = -1, y = -1;
    ::Window child;
    ASSERT_TRUE(XGetWindowAttributes(d_, layer, &a));
    XTranslateCoordinates(d_, layer, root, 0, 0, &x, &y, &child);
    EXPECT_EQ((std::vector<int>{x, y, a.width, a.height}),
              (std::vector<int>{0, 0, kWidth, kHeight}))
        << "a layer at " << x << "," << y << " " << a.width << "x" << a.height << "; work area "
        << work.width() << "x" << work.height();
  }
  // The strip shows the screen dimmed, as the rest of it does.
  const std::vector<std::pair<int, int>> points{
      {640, 790}, {300, kHeight - 1}, {1000, strip_top + 2}, {640, 400}};
  for (const auto& [x, y] : points)
    EXPECT_TRUE(Until([&] { return Near(ScreenPixel(x, y), Dimmed(shown_before(x, y))); }, 5000))
        << "pixel " << x << "," << y << " is " << std::hex << ScreenPixel(x, y) << ", not "
        << Dimmed(shown_before(x, y)) << " (" << shown_before(x, y) << " dimmed)" << std::dec;

  // A drag that starts on the bottom row, as a person selects the panel's strip.
  const int left = 560, right = 760, top = 700, bottom = kHeight - 1;
  MoveTo(left, bottom);
  Button(1, true);
  MoveTo((left + right) / 2, (top + bottom) / 2);
  MoveTo(right, top);
  Button(1, false);
  // The selection shows as a clear hole with the buttons beside it, where the program puts
  // them for this selection and its skin.
  Shot placed;
  placed.skinFolder = bin_ + "/Skin/";
  placed.screenWidth = kWidth;
  placed.screenHeight = kHeight;
  ASSERT_TRUE(LoadScreenShotConfig(placed));
  placed.SelectionRect = {left, bottom, right, top};
  PlaceButtonBar(placed);
  const ShotButton* save = nullptr;
  for (const ShotButton& button : placed.buttonSet.buttons)
    if (button.type == "save") save = &button;
  ASSERT_NE(save, nullptr);
  const int save_x = placed.barX + save->offsetX, save_y = placed.barY;
  // Its picture, but for the odd pixel of the hole's colour, through which the screen shows.
  auto save_shows = [&] {
    const std::vector<uint32_t> shown =
        vtest::AreaPixels(d_, root, save_x, save_y, save->width, save->height);
    if (shown.size() != static_cast<size_t>(save->width) * save->height) return false;
    int same = 0;
    for (int y = 0; y < save->height; ++y)
      for (int x = 0; x < save->width; ++x)
        same += Near(shown[y * save->width + x], save->normalBitmap.Pixel(x, y), 8);
    return same * 10 >= save->width * save->height * 9;
  };
  const int inside_x = left + 20, inside_y = (strip_top + bottom) / 2;
  ASSERT_TRUE(Until([&] {
    return Near(ScreenPixel(inside_x, inside_y), shown_before(inside_x, inside_y)) && save_shows();
  })) << "no selection over the bottom rows: "
      << std::hex << ScreenPixel(inside_x, inside_y) << " at " << std::dec << inside_x << ","
      << inside_y;

  MoveTo(save_x + save->width / 2, save_y + save->height / 2);
  Button(1, true);
  Button(1, false);
  EXPECT_EQ(box.WaitExit(shot, 30000), 0);
  const std::vector<std::string> pictures = Pictures();
  ASSERT_EQ(pictures.size(), 1u);
  platform::Bitmap32 saved;
  ASSERT_TRUE(platform::LoadImageFile(pictures[0], &saved));
  ASSERT_EQ(saved.width(), right - left + 1);
  ASSERT_EQ(saved.height(), bottom - top + 1);
  // The strip's rows as the screen showed them: JPEG leaves small errors at the bands' edges,
  // a picture off by a row or two large ones.
  long error = 0, count = 0;
  for (int y = strip_top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x)
      for (int shift : {0, 8, 16}) {
        error += std::abs(static_cast<int>(Channel(saved.Pixel(x - left, y - top), shift)) -
                          static_cast<int>(Channel(shown_before(x, y), shift)));
        ++count;
      }
  EXPECT_LT(static_cast<double>(error) / count, 10.0)
      << "rows " << strip_top << " to " << bottom << " saved off what the screen showed";
}

INSTANTIATE_TEST_SUITE_P(Desks, GrabframeDesk,
                         ::testing::Values(Desk::kBare, Desk::kOpenboxTint2, Desk::kIcewm),
                         [](const ::testing::TestParamInfo<Desk>& info) {
                           return DeskName(info.param);
                         });

}  // namespace
}  // namespace grabframe
