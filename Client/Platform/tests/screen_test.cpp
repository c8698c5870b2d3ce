// The screen: virtual screen metrics and capture, and a real X server (Xvfb) when installed.
#include "platform/screen.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/image.h"
#include "temp_dir.h"

// Last, and its macros that collide with other names undone.
#include <X11/Xlib.h>

#include "missing_tool.h"
#include "xvfb.h"
#undef None
#undef Bool
#undef Status

namespace platform {
namespace {

// Screen size, work area and the two environment variables are shared by the whole process, so
// each test has to start and end with them cleared.
class ScreenTest : public ::testing::Test {
 protected:
  vtest::TempDir temp_{"vantrel-screen-test"};
  void SetUp() override {
    // A DISPLAY inherited from the desktop would bring in a real screen with a size of its own.
    unsetenv("DISPLAY");
    unsetenv("VANTREL_SCREEN");
    dir_ = temp_.path();
    ASSERT_FALSE(temp_.path().empty());
  }
  void TearDown() override {
    // A size of 0 by 0 drops the override, so the next test sees the default or its picture's size
    // again.
    SetScreenSize(0, 0);
    ClearWorkArea();
    unsetenv("DISPLAY");
    unsetenv("VANTREL_SCREEN");
  }
  std::string dir_;
};

TEST_F(ScreenTest, VirtualScreenSizeAndWorkArea) {
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
  RECT work;
  ASSERT_TRUE(SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0));
  // The default work area leaves out 40 rows at the bottom: 1080 - 40 = 1040.
  EXPECT_EQ(work, (RECT{0, 0, 1920, 1040}));
  SetScreenSize(800, 600);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
  SetWorkArea(RECT{0, 30, 800, 600});
  EXPECT_EQ(GetWorkArea(), (RECT{0, 30, 800, 600}));
  // The full-screen height follows the work area and not the screen: 600 - 30 = 570.
  EXPECT_EQ(GetSystemMetrics(SM_CYFULLSCREEN), 570);
  EXPECT_FALSE(SystemParametersInfo(0x1234, 0, &work, 0));
}

TEST_F(ScreenTest, CaptureOfTheTestPatternClipsToTheScreen) {
  SetScreenSize(100, 80);
  Bitmap32 shot;
  // The rectangle keeps its full 20 by 20 size although only its first 10 columns and rows lie on
  // the 100 by 80 screen. Pixel (9, 9) is screen point (99, 79), the last one inside, and (10, 10)
  // is already outside.
  ASSERT_TRUE(CaptureScreen(RECT{90, 70, 110, 90}, &shot));
  ASSERT_EQ(shot.width(), 20);
  ASSERT_EQ(shot.height(), 20);
  EXPECT_EQ(shot.Pixel(0, 0), TestPatternPixel(90, 70));
  EXPECT_EQ(shot.Pixel(9, 9), TestPatternPixel(99, 79));
  EXPECT_EQ(shot.Pixel(10, 10), 0xFF000000u);  // off the screen: black
  std::string error;
  // Left and right are both 5, so the area is empty; that is an error with a message, not an empty
  // picture.
  EXPECT_FALSE(CaptureScreen(RECT{5, 5, 5, 10}, &shot, &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(ScreenTest, VirtualScreenShowsTheImageFile) {
  Bitmap32 picture(30, 20, MakeArgb(255, 10, 20, 30));
  picture.SetPixel(12, 7, MakeArgb(255, 200, 100, 50));
  std::string path = dir_ + "/screen.png";
  ASSERT_TRUE(SaveImageFile(path, picture));
  setenv("VANTREL_SCREEN", path.c_str(), 1);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 30);  // the picture gives the size
  Bitmap32 shot;
  ASSERT_TRUE(CaptureScreen(RECT{10, 5, 15, 10}, &shot));
  // The capture starts at (10, 5), so the marked point (12, 7) lands at (2, 2).
  EXPECT_EQ(shot.Pixel(2, 2), MakeArgb(255, 200, 100, 50));
  // A size set by hand takes precedence over the picture's. With the capture starting at x = 28,
  // pixel 1 is column 29, the picture's last, and pixel 2 lies beyond it.
  SetScreenSize(40, 20);  // larger than the picture: black beyond it
  ASSERT_TRUE(CaptureScreen(RECT{28, 0, 32, 1}, &shot));
  EXPECT_EQ(shot.Pixel(1, 0), MakeArgb(255, 10, 20, 30));
  EXPECT_EQ(shot.Pixel(2, 0), 0xFF000000u);
}

// The virtual screen stands in whole (size, work area and capture alike) for a display that
// does not answer, and for a VANTREL_SCREEN that is no picture file of sane size; none of
// these may hang or exhaust the program that asks.
TEST_F(ScreenTest, EveryFallbackIsTheWholeVirtualScreen) {
  const std::string fifo = dir_ + "/fifo", huge = dir_ + "/huge.png", junk = dir_ + "/junk.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  { std::ofstream(huge) << "x"; }
  // 1ull << 30 is 1 GiB, far too much to load merely to find out that it is no picture.
  std::filesystem::resize_file(huge, 1ull << 30);  // sparse: no disk used
  { std::ofstream(junk) << "not a picture"; }
  // X servers put a socket named X and the display number in this folder; counting up from 65000
  // finds a number that has none.
  int free_display = 65000;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(free_display))) ++free_display;
  struct Case {
    const char* what;
    std::string display, screen;
  } cases[] = {
      {"a display nobody serves", ":" + std::to_string(free_display), ""},
      {"a display name that means nothing", "no display here", ""},
      {"a FIFO", "", fifo},
      {"an endless device", "", "/dev/zero"},
      {"a file far larger than any screen", "", huge},
      {"a folder", "", dir_},
      {"a file that is no picture", "", junk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both variables are set in every round, so nothing carries over from the case before.
    setenv("DISPLAY", c.display.c_str(), 1);
    setenv("VANTREL_SCREEN", c.screen.c_str(), 1);
    EXPECT_FALSE(ScreenIsX11());
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
    EXPECT_EQ(GetWorkArea(), (RECT{0, 0, 1920, 1040}));
    Bitmap32 shot;
    std::string error;
    // Starts 10 pixels before the lower right corner, so (9, 9) is the last screen point, (1919,
    // 1079), and (10, 10) is outside.
    ASSERT_TRUE(CaptureScreen(RECT{1910, 1070, 1930, 1090}, &shot, &error)) << error;
    EXPECT_EQ(shot.Pixel(0, 0), TestPatternPixel(1910, 1070));
    EXPECT_EQ(shot.Pixel(9, 9), TestPatternPixel(1919, 1079));
    EXPECT_EQ(shot.Pixel(10, 10), 0xFF000000u);
  }
}

TEST_F(ScreenTest, X11CaptureSeesAPixelDrawnOnTheServer) {
  if (!vtest::XvfbInstalled()) VTEST_MISSING_TOOL("Xvfb");
  vtest::Xvfb server;
  ASSERT_TRUE(server.Start("320x240x24"));
  // Width, height and colour depth of the server's screen.
  Display* d = server.display;
  int screen = DefaultScreen(d);
  Window root = RootWindow(d, screen);
  GC gc = XCreateGC(d, root, 0, nullptr);
  XSetForeground(d, gc, 0x00FF8040);  // TrueColor 24-bit: 0xRRGGBB
  XDrawPoint(d, root, gc, 17, 23);
  // Xlib buffers its requests; XSync sends them and waits until the server has handled them, so
  // the point is there before the capture.
  XSync(d, False);
  setenv("DISPLAY", server.name().c_str(), 1);
  EXPECT_TRUE(ScreenIsX11());
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 320);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 240);
  Bitmap32 shot;
  std::string error;
  ASSERT_TRUE(CaptureScreen(RECT{10, 20, 30, 30}, &shot, &error)) << error;
  // The point at (17, 23) appears at (7, 3) because the capture starts at (10, 20). Its left
  // neighbour must differ, or a screen filled with that colour would pass too.
  EXPECT_EQ(shot.Pixel(7, 3), MakeArgb(255, 0xFF, 0x80, 0x40));
  EXPECT_NE(shot.Pixel(6, 3), MakeArgb(255, 0xFF, 0x80, 0x40));
  ASSERT_TRUE(CaptureScreen(RECT{310, 230, 330, 250}, &shot, &error)) << error;
  EXPECT_EQ(shot.Pixel(15, 15), 0xFF000000u);  // beyond the root window
  // The graphics context belongs to this connection, so it is freed before the server is stopped.
  XFreeGC(d, gc);
  unsetenv("DISPLAY");
  server.Stop();
}

}  // namespace
}  // namespace platform
