// Pagegrab as the tray runs it: the real program in a suite-like folder, reading
// "CaptureBook.json" from the folder above its own, on the virtual screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "platform/draw.h"
#include "platform/image.h"
#include "platform/process.h"
#include "suite_dir.h"
#include "temp_dir.h"
#include "xvfb.h"

namespace {

namespace fs = std::filesystem;
using platform::Argb;
using platform::MakeArgb;

// Starts the real tool on a painted screen and checks its exit code, its standard error and the
// files it leaves in out/. SetUp builds the folder the tool expects, with the program in tools/
// and the libraries and "screen.png" at the root. A test then calls WriteRequest, which puts the
// request at that root, one level above the program, and Run, which returns a RunResult. Pictures
// are decoded and compared with ScreenColour, the same function that painted the screen. Loops
// that expect pictures empty out/ at the start of each case.
constexpr char kBoxText[] = "capturebook.json not exitst";

// The virtual screen: 200 x 100 in four quadrants of 100 x 50.
constexpr int kScreenWidth = 200, kScreenHeight = 100;
// Each channel is 0 or 0xFF, so two different quadrants are 255 apart in at least one channel, far
// more than Near forgives.
constexpr Argb kRed = MakeArgb(0xFF, 0xFF, 0, 0), kGreen = MakeArgb(0xFF, 0, 0xFF, 0),
               kBlue = MakeArgb(0xFF, 0, 0, 0xFF), kWhite = MakeArgb(0xFF, 0xFF, 0xFF, 0xFF);

// The halves meet between 99 and 100 across and between 49 and 50 down: (99,49) is red, (100,49)
// green, (99,50) blue and (100,50) white.
Argb ScreenColour(int x, int y) {
  if (y < kScreenHeight / 2) return x < kScreenWidth / 2 ? kRed : kGreen;
  return x < kScreenWidth / 2 ? kBlue : kWhite;
}

// Compares the three lower bytes and leaves out the top one. A channel may be off by 48 either
// way, for JPEG's loss: 0xFF against 0xCF passes, against 0xCE it fails with 49. The casts let the
// difference go negative, where an unsigned one would wrap.
bool Near(Argb a, Argb b) {
  for (int shift : {16, 8, 0}) {
    int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d < -48 || d > 48) return false;
  }
  return true;
}

// The search goes on behind the inserted text, so `to` may itself contain `from`. `from` must not
// be empty, or the loop would not end. When `from` does not occur the text comes back unchanged,
// which would turn a bad request into a good one.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The 64-bit parameters let a case write numbers outside signed 32 bits, such as 2147483648. The
// path goes in unescaped, so it must hold no quote or backslash. The Replace calls further down
// match this exact spelling, without spaces.
std::string Request(int64_t left, int64_t top, int64_t right, int64_t bottom,
                    const std::string& path) {
  return "{\"capture_left\":" + std::to_string(left) + ",\"capture_top\":" + std::to_string(top) +
         ",\"capture_right\":" + std::to_string(right) +
         ",\"capture_bottom\":" + std::to_string(bottom) + ",\"capture_path\":\"" + path + "\"}";
}

struct RunResult {
  int exit_code = 0;
  std::string err;  // the program's stderr, where the platform logs message boxes
};

class PagegrabTest : public ::testing::Test {
 protected:
  vtest::TempDir temp_{"pagegrab-test"};
  void SetUp() override {
    // The child inherits this environment: no X server, the virtual screen below.
    unsetenv("DISPLAY");
    root_ = temp_.path();
    ASSERT_FALSE(temp_.path().empty());
    out_ = root_ / "out";
    fs::create_directories(root_ / "tools");
    fs::create_directories(out_);

    const std::string suite = vtest::SuiteDir();
    // A copy, so that the tool's own folder is root_/tools and the ".." in its request path leads
    // to root_.
    fs::copy_file(fs::path(suite) / "tools" / "Pagegrab", root_ / "tools" / "Pagegrab");
    // The suite's shared libraries sit at its root, where the tool's run path looks.
    for (const auto& entry : fs::directory_iterator(suite)) {
      std::string name = entry.path().filename().string();
      // ".so" may stand anywhere in the name, so one with a version behind it, such as
      // "libx.so.1", is linked too.
      if (name.rfind("lib", 0) == 0 && name.find(".so") != std::string::npos)
        fs::create_symlink(entry.path(), root_ / name);
    }

    platform::Bitmap32 screen(kScreenWidth, kScreenHeight);
    for (int y = 0; y < kScreenHeight; ++y)
      for (int x = 0; x < kScreenWidth; ++x) screen.SetPixel(x, y, ScreenColour(x, y));
    std::vector<uint8_t> png;
    // PNG keeps pixels exactly, so a colour that is off later comes from the tool's side.
    ASSERT_TRUE(platform::EncodePng(screen, &png));
    vtest::WriteFile(root_ / "screen.png", std::string(png.begin(), png.end()));
  }

  void TearDown() override { std::error_code ignored; }

  void WriteRequest(const std::string& text) { vtest::WriteFile(root_ / "CaptureBook.json", text); }

  // Runs the tool as the tray does, with its stderr in a file of its own; `display` for a
  // desktop a person could answer on.
  RunResult Run(const std::string& display = "") {
    RunResult result;
    const fs::path err_path = root_ / "stderr.txt";
    // The close-on-exec flag stays with this descriptor; the copy that dup2 puts on 2 does not
    // have it and remains open in the child.
    int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(err_fd, 0);
    // Text still buffered has to go out first, or it would end up in the tool's file.
    std::fflush(stderr);
    // The child gets descriptor 2 as it stands when it starts. `saved` brings the test's own
    // standard error back right after that, before the EXPECT below, so a failure message does not
    // go into the file.
    int saved = ::dup(2);
    ::dup2(err_fd, 2);
    platform::StartOptions options;
    options.hidden = true;
    options.env["VANTREL_SCREEN"] = (root_ / "screen.png").string();
    if (!display.empty()) options.env["DISPLAY"] = display;
    platform::ProcessHandle child;
    std::string error;
    // Arguments are ignored by the tool; pass some to show it.
    bool started = platform::CreateProcess((root_ / "tools" / "Pagegrab").string(),
                                           {"--ignored", "x"}, options, &child, &error);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(err_fd);
    EXPECT_TRUE(started) << error;
    // -999 is neither 0 nor -1, so a tool that did not start fails the tests that expect an error
    // as well as those that expect success.
    if (!started) return RunResult{-999, ""};
    uint32_t wait = platform::WaitForProcess(child, 60000, &result.exit_code);
    if (wait != platform::WAIT_OBJECT_0) {
      // The child is ended so that it cannot write into a later case. ADD_FAILURE does not return,
      // so what the tool had written to standard error is still collected.
      platform::TerminateProcess(child.pid);
      ADD_FAILURE() << "Pagegrab did not end";
    }
    result.err = vtest::ReadFile(err_path);
    fs::remove(err_path);
    return result;
  }

  // A directory is listed in no fixed order, so a caller that expects more than one name has to
  // sort. Subfolders are named but not entered.
  std::vector<std::string> OutputFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out_))
      names.push_back(entry.path().filename().string());
    return names;
  }

  fs::path root_, out_;
};

// The width and height are those expected after clipping; the screen position lets the test map a
// picture pixel back to the screen.
struct CaptureCase {
  const char* name;
  std::string request;  // $PATH stands for the target
  const char* file;     // target's name in out/
  int width, height;
  int screen_left, screen_top;  // the screen pixel the picture's (0,0) shows
};

TEST_F(PagegrabTest, CapturesTheRectangleClippedToTheScreen) {
  // Inclusive edges make 50 to 149 a width of 100 and 25 to 74 a height of 50. Left and top are
  // raised to 0, and right + 1 and bottom + 1 lowered to the screen's size: (-20,-10)-(119,59)
  // becomes 120 x 60, and (150,80)-(400,300) stops at 200 and 100, leaving 50 x 20. In the last
  // row right + 1 is 2147483648, which signed 32 bits cannot hold.
  const CaptureCase cases[] = {
      {"inclusive edges, Chinese name, extra members, any order",
       "{\"note\":[1,2],\"capture_path\":\"$PATH\",\"capture_bottom\":74,\"capture_right\":149,"
       "\"capture_top\":25,\"capture_left\":50,\"zoom\":1.5}",
       "页面截图.jpg", 100, 50, 50, 25},
      {"one pixel", Request(120, 10, 120, 10, "$PATH"), "one.jpg", 1, 1, 120, 10},
      {"partly left and above", Request(-20, -10, 119, 59, "$PATH"), "tl.jpg", 120, 60, 0, 0},
      {"partly right and below", Request(150, 80, 400, 300, "$PATH"), "br.jpg", 50, 20, 150, 80},
      {"whole 32-bit range", Request(-2147483648LL, -2147483648LL, 2147483647, 2147483647, "$PATH"),
       "all.jpg", 200, 100, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out_);
    fs::create_directories(out_);
    const fs::path target = out_ / fs::u8path(c.file);
    WriteRequest(Replace(c.request, "$PATH", target.string()));

    RunResult run = Run();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err.find(kBoxText), std::string::npos);
    // Only the picture, under exactly its name: no temporary file left beside it.
    EXPECT_EQ(OutputFiles(), std::vector<std::string>{c.file});

    std::string jpeg = vtest::ReadFile(target);
    platform::Bitmap32 picture;
    ASSERT_TRUE(
        platform::DecodeJpeg(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), &picture));
    // Fatal on a mismatch, because the loops below read pixels up to the expected size.
    ASSERT_EQ(picture.width(), c.width);
    ASSERT_EQ(picture.height(), c.height);
    // Sample points away from the quadrant edges, which JPEG blurs.
    for (int y = 0; y < c.height; y += 7) {
      for (int x = 0; x < c.width; x += 7) {
        // In the first case picture (0,0) is screen (50,25), red, and (70,0) is (120,25), green;
        // (49,0) falls on (99,25), beside an edge, and is skipped.
        int sx = c.screen_left + x, sy = c.screen_top + y;
        // A one-pixel picture has no neighbour to blur with, so it is compared wherever it lies.
        if (c.width > 1 && (std::abs(sx - 100) < 12 || std::abs(sy - 50) < 12)) continue;
        EXPECT_TRUE(Near(picture.Pixel(x, y), ScreenColour(sx, sy)))
            << "at " << x << "," << y << ": " << std::hex << picture.Pixel(x, y);
      }
    }
  }
}

TEST_F(PagegrabTest, ReplacesAnExistingPictureWhole) {
  const fs::path target = out_ / "page.jpg";
  // This text is no JPEG, so the decoding below succeeds only if the new picture took its place.
  vtest::WriteFile(target, "an older picture");
  WriteRequest(Request(0, 0, 9, 9, target.string()));
  RunResult run = Run();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::string jpeg = vtest::ReadFile(target);
  platform::Bitmap32 picture;
  ASSERT_TRUE(
      platform::DecodeJpeg(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), &picture));
  EXPECT_EQ(picture.width(), 10);
  EXPECT_EQ(OutputFiles(), std::vector<std::string>{"page.jpg"});
}

// The box is logged and answered at once, also on a desktop where a person could answer it:
// the tray waiting for the hidden tool hears of the failure as soon as it happens.
TEST_F(PagegrabTest, MissingRequestShowsTheBoxAndFails) {
  vtest::Xvfb desktop;
  // Without a virtual X server the desktop rounds are skipped and the others still count.
  const bool with_desktop = vtest::XvfbInstalled() && desktop.Start();
  for (bool on_desktop : {false, true}) {
    if (on_desktop && !with_desktop) continue;
    for (bool as_folder : {false, true}) {
      SCOPED_TRACE(std::string(as_folder ? "a folder of that name" : "no file") +
                   (on_desktop ? " on a desktop" : ""));
      // A folder can be opened for reading but is no regular file, so ReadCaptureRequest answers
      // kCannotOpen, as for a missing file, and the same box follows.
      if (as_folder) fs::create_directories(root_ / "CaptureBook.json");
      RunResult run = Run(on_desktop ? desktop.name() : "");
      EXPECT_EQ(run.exit_code, -1);
      EXPECT_NE(run.err.find(kBoxText), std::string::npos) << run.err;
      EXPECT_TRUE(OutputFiles().empty());
      // The next round may be the one that expects nothing at this name.
      fs::remove_all(root_ / "CaptureBook.json");
    }
  }
  desktop.Stop();
}

TEST_F(PagegrabTest, UnusableRequestFailsWithoutABox) {
  // The tool would accept this target, so a failure comes from the request's form.
  const std::string path = (out_ / "page.jpg").string();
  // An empty text, or something after the closing brace, is a parse error. 10.0 and 1e1 are whole
  // numbers in value but are read as doubles, so IsInt() refuses them; 2147483648 and -2147483649
  // lie one step outside the range. The "missing member" case also cuts the comma, which keeps the
  // JSON well formed.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty file", ""},
      {"not JSON", "capture"},
      {"root is an array", "[" + Request(0, 0, 9, 9, path) + "]"},
      {"root is a string", "\"" + path + "\""},
      {"trailing garbage", Request(0, 0, 9, 9, path) + " x"},
      {"second document", Request(0, 0, 9, 9, path) + "{}"},
      {"string for an integer",
       Replace(Request(0, 0, 9, 9, path), "\"capture_top\":0", "\"capture_top\":\"0\"")},
      {"fraction",
       Replace(Request(0, 0, 9, 9, path), "\"capture_left\":0", "\"capture_left\":10.0")},
      {"exponent",
       Replace(Request(0, 0, 9, 9, path), "\"capture_right\":9", "\"capture_right\":1e1")},
      {"above 32 bits", Request(0, 0, 2147483648LL, 9, path)},
      {"below 32 bits", Request(0, 0, 9, -2147483649LL, path)},
      {"boolean",
       Replace(Request(0, 0, 9, 9, path), "\"capture_left\":0", "\"capture_left\":true")},
      {"null", Replace(Request(0, 0, 9, 9, path), "\"capture_left\":0", "\"capture_left\":null")},
      {"missing member", Replace(Request(0, 0, 9, 9, path), "\"capture_bottom\":9,", "")},
      {"path is a number",
       "{\"capture_left\":0,\"capture_top\":0,\"capture_right\":9,\"capture_bottom\":9,"
       "\"capture_path\":12}"},
      {"path missing",
       "{\"capture_left\":0,\"capture_top\":0,\"capture_right\":9,\"capture_bottom\":9}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRequest(c.text);
    RunResult run = Run();
    EXPECT_EQ(run.exit_code, -1);
    // RunPagegrab shows the box for kCannotOpen alone; these requests were opened and end as
    // kUnusable.
    EXPECT_EQ(run.err.find(kBoxText), std::string::npos) << run.err;
    EXPECT_TRUE(OutputFiles().empty());
  }
}

TEST_F(PagegrabTest, EmptyRectangleWritesNothing) {
  const std::string path = (out_ / "page.jpg").string();
  // Several cases miss by a single pixel. For left 10 and right 9, right + 1 is 10, no more than
  // left. Column 200 is the first beyond the screen, and for right -1 the exclusive edge is 0,
  // equal to the left edge raised to 0.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"right before left", Request(10, 0, 9, 9, path)},
      {"bottom above top", Request(0, 10, 9, 9, path)},
      {"beyond the right edge", Request(200, 0, 300, 9, path)},
      {"beyond the bottom edge", Request(0, 100, 9, 120, path)},
      {"left of the screen", Request(-50, 0, -1, 9, path)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRequest(c.text);
    RunResult run = Run();
    EXPECT_EQ(run.exit_code, -1);
    EXPECT_EQ(run.err.find(kBoxText), std::string::npos) << run.err;
    EXPECT_TRUE(OutputFiles().empty());
  }
}

// The target comes from a file any local program may write: only a JPEG name in an existing
// folder is written; every other target ends with -1 and stays exactly as it was.
TEST_F(PagegrabTest, WritesOnlyAJpegNameInAnExistingFolder) {
  // IsPictureTarget takes the extension from the last dot, so "page.jpg.sh" counts as ".sh", and
  // compares it whole, so ".jpgx" fails. In ".jpg" the dot comes first and leaves no name before
  // it.
  const struct {
    const char* name;
    std::string target;  // below out/ ("" for the empty path)
    bool existing;       // a file of that name is there before the run
    bool written;
  } cases[] = {
      {"lower-case .jpg", "page.jpg", false, true},
      {"upper-case .JPG over an old picture", "PAGE.JPG", true, true},
      {".jpeg", "page.jpeg", false, true},
      {"a text file", "notes.txt", true, false},
      {"a shell script", "start.sh", true, false},
      {"no extension", "profile", true, false},
      {"a picture name with another extension after it", "page.jpg.sh", true, false},
      {"only the extension", ".jpg", false, false},
      {"an extension that merely begins alike", "page.jpgx", false, false},
      {"missing folder", "missing/page.jpg", false, false},
      {"a folder of that name", "folder.jpg", false, false},
      {"empty path", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out_);
    // Present in each case and the target of one. Its name passes IsPictureTarget, so there the
    // refusal comes from the write.
    fs::create_directories(out_ / "folder.jpg");
    const fs::path target = out_ / c.target;
    const std::string before = "keep me\n";
    if (c.existing) vtest::WriteFile(target, before);
    // Joining out_ with "" would give the folder's path and not an empty one, so the empty target
    // is passed by hand.
    WriteRequest(Request(0, 0, 9, 9, c.target.empty() ? "" : target.string()));

    RunResult run = Run();
    EXPECT_EQ(run.err.find(kBoxText), std::string::npos) << run.err;
    std::vector<std::string> expected = {"folder.jpg"};
    // A picture that was there and gets replaced still counts as one file.
    if (c.existing || c.written) expected.push_back(c.target);
    std::vector<std::string> files = OutputFiles();
    std::sort(files.begin(), files.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);  // no temporary file left either way
    // A picture or temporary file that strayed into the folder would show here.
    EXPECT_TRUE(fs::is_empty(out_ / "folder.jpg"));
    if (c.written) {
      EXPECT_EQ(run.exit_code, 0) << run.err;
      std::string jpeg = vtest::ReadFile(target);
      platform::Bitmap32 picture;
      ASSERT_TRUE(platform::DecodeJpeg(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(),
                                       &picture));
      EXPECT_EQ(picture.width(), 10);
    } else {
      EXPECT_EQ(run.exit_code, -1);
      if (c.existing) {
        EXPECT_EQ(vtest::ReadFile(target), before);
      }
    }
  }
}

// At the target only a regular file (or nothing) is replaced: a link there, whatever it names,
// and a FIFO stay as they are with what they lead to, and the run ends with -1.
TEST_F(PagegrabTest, WritesNoTargetThatIsNoRegularFile) {
  const fs::path victim = root_ / "victim.txt", old_picture = root_ / "old.jpg";
  const struct {
    const char* name;
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"a link to a text file", [&](const fs::path& t) { fs::create_symlink(victim, t); }},
      {"a link to a picture", [&](const fs::path& t) { fs::create_symlink(old_picture, t); }},
      {"a link to no file yet",
       [&](const fs::path& t) { fs::create_symlink(root_ / "new.jpg", t); }},
      {"a FIFO", [](const fs::path& t) { ASSERT_EQ(::mkfifo(t.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out_);
    fs::create_directories(out_);
    // Both files are written anew for each case, so damage done in one cannot carry over to the
    // next.
    vtest::WriteFile(victim, "keep me\n");
    vtest::WriteFile(old_picture, "an older picture");
    // A name that IsPictureTarget accepts, so the tool gets as far as the write and has to refuse
    // there.
    const fs::path target = out_ / "link.jpg";
    c.plant(target);
    struct stat before {};
    // lstat describes the planted entry and not what it leads to. This also stops the test when
    // the FIFO could not be made, since an ASSERT inside the lambda leaves only the lambda.
    ASSERT_EQ(::lstat(target.c_str(), &before), 0);
    WriteRequest(Request(0, 0, 9, 9, target.string()));
    RunResult run = Run();
    EXPECT_EQ(run.exit_code, -1) << run.err;
    struct stat after {};
    ASSERT_EQ(::lstat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    // A new file renamed over the name would bring another inode.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(vtest::ReadFile(victim), "keep me\n");
    EXPECT_EQ(vtest::ReadFile(old_picture), "an older picture");
    // Writing through the link to no file would have created this one.
    EXPECT_FALSE(fs::exists(root_ / "new.jpg"));
    EXPECT_EQ(OutputFiles(), std::vector<std::string>{"link.jpg"}) << "a temporary file left";
  }
}

}  // namespace
