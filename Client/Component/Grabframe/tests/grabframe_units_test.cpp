// Grabframe's parts as tables: hit testing, dragging, the bar's place, the skin's button
// configuration, DimLayer's picture, the login file and the clipped, never-overwriting save.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>

#include "Grabframe.h"
#include "files.h"
#include "platform/image.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/presenter.h"
#include "temp_dir.h"

namespace grabframe {
namespace {

namespace fs = std::filesystem;

using vtest::TempDir;
using vtest::WriteFile;

// Sets just the screen size, which is enough for the functions that only calculate with the
// selection. Tests that read screen pixels use FrozenShot.
Shot ScreenOf(int width, int height) {
  Shot shot;
  shot.screenWidth = width;
  shot.screenHeight = height;
  return shot;
}

// A part is a sum of edges: 1 left, 2 right, 4 top, 8 bottom. The top left corner is 1 + 4 = 5 and
// the bottom right one 2 + 8 = 10; 15 is the inside and 0 the outside.
TEST(HitTestSelection, PartsByTable) {
  struct Case {
    SelectionRectValue stored;
    int x, y, part;
  };
  // An edge is hit up to 5 pixels to either side. For the left edge at 10 that means x = 5 and 15
  // hit while 4 is outside and 16 inside; for the right edge at 110, 105 and 115 hit while 104 and
  // 116 do not.
  const SelectionRectValue box{110, 60, 10, 10};  // corners out of order: 10..110 x 10..60
  // All of this selection lies within reach of both side edges, so the middle decides: x = 2
  // counts as left, and x = 3, the middle column, already as right.
  const SelectionRectValue narrow{6, 0, 0, 100};  // left 0, right 6, middle column 3
  const Case cases[] = {
      {box, 10, 10, 5},   {box, 110, 10, 6},  {box, 10, 60, 9},   {box, 110, 60, 10},
      {box, 5, 5, 5},     {box, 115, 65, 10}, {box, 4, 35, 0},    {box, 116, 35, 0},
      {box, 60, 4, 0},    {box, 60, 66, 0},   {box, 10, 35, 1},   {box, 15, 35, 1},
      {box, 16, 35, 15},  {box, 104, 35, 15}, {box, 105, 35, 2},  {box, 60, 15, 4},
      {box, 60, 16, 15},  {box, 60, 55, 8},   {box, 60, 35, 15},  {narrow, 2, 50, 1},
      {narrow, 3, 50, 2}, {narrow, 0, 50, 1}, {narrow, 6, 50, 2},
  };
  for (const auto& c : cases) {
    // Every row needs a new Shot because the hit test writes the ordered corners back into the
    // selection.
    Shot shot = ScreenOf(200, 100);
    shot.SelectionRect = c.stored;
    EXPECT_EQ(HitTestSelection(shot, c.x, c.y), c.part) << c.x << "," << c.y;
    const auto& r = shot.SelectionRect;  // put in order and written back
    EXPECT_TRUE(r.x1 <= r.x2 && r.y1 <= r.y2);
  }
}

// Every row starts from a selection of 40 x 30 at (20, 20) on a 200 x 100 screen. A move stops at
// the screen edge with its size unchanged, while a dragged edge is clamped by itself and may pass
// the opposite edge.
TEST(DragSelection, MovesKeepTheSizeAndEdgesAreClamped) {
  struct Case {
    const char* what;
    int part, dx, dy;
    SelectionRectValue after;
  };
  // Moving by -50 would put the left edge at -30, so the selection stops at 0..40, still 40 wide.
  // Moving by 200 stops with the right edge at 200, the screen's width itself and not the last
  // column. The left edge dragged by 70 lands on 90, beyond the right edge at 60, and is stored
  // that way without swapping.
  const Case cases[] = {
      {"move past the left edge", PartMove, -50, 0, {0, 20, 40, 50}},
      {"move past the right edge", PartMove, 200, 0, {160, 20, 200, 50}},
      {"move past the top edge", PartMove, 0, -30, {20, 0, 60, 30}},
      {"move past the bottom edge", PartMove, 0, 80, {20, 70, 60, 100}},
      {"left edge clamped at 0", PartLeft, -50, 7, {0, 20, 60, 50}},
      {"right edge clamped at the width", PartRight, 200, 0, {20, 20, 200, 50}},
      {"bottom edge clamped at the height", PartBottom, 0, 90, {20, 20, 60, 100}},
      {"left edge past the right one", PartLeft, 70, 0, {90, 20, 60, 50}},
      {"top edge past the bottom one", PartTop, 0, 45, {20, 65, 60, 50}},
      {"bottom-right corner", PartRight | PartBottom, 5, 5, {20, 20, 65, 55}},
  };
  for (const auto& c : cases) {
    Shot shot = ScreenOf(200, 100);
    shot.SelectionRect = {20, 20, 60, 50};
    // The state during an adjustment is ShotAdjusting plus the part being dragged, which is how
    // DragSelection knows what to change.
    shot.ShotState = ShotAdjusting + c.part;
    shot.anchorX = 100, shot.anchorY = 50;
    shot.cursorX = 100 + c.dx, shot.cursorY = 50 + c.dy;
    DragSelection(shot);
    const auto& r = shot.SelectionRect;
    EXPECT_EQ((std::vector<int>{r.x1, r.y1, r.x2, r.y2}),
              (std::vector<int>{c.after.x1, c.after.y1, c.after.x2, c.after.y2}))
        << c.what;
    // The anchor follows the cursor, so the next step adds only the new movement. If it stayed
    // behind, each step would add the earlier distance again.
    EXPECT_EQ(shot.anchorX, shot.cursorX) << c.what;
    EXPECT_EQ(shot.anchorY, shot.cursorY) << c.what;
  }
}

// The bar is 64 x 32 and keeps a gap of 5 pixels. It goes below the selection if there is room,
// otherwise above it, otherwise inside it, with its right end at the selection's right edge in the
// first two places.
TEST(PlaceButtonBar, BelowAboveInsideAndClampedLeft) {
  struct Case {
    const char* what;
    SelectionRectValue selection;
    int bar_x, bar_y;
  };
  // Below: x = 150 - 64 = 86 and y = 40 + 5 = 45. Above: 80 + 5 + 32 = 117 is past the height of
  // 100, so y = 40 - 5 - 32 = 3. Inside: x = 200 - 5 - 64 = 131 and y = 100 - 5 - 32 = 63. In the
  // last row x would be 40 - 64 = -24 and becomes 0.
  const Case cases[] = {
      {"below", {150, 40, 50, 10}, 86, 45},
      {"above near the bottom", {50, 40, 150, 80}, 86, 3},
      {"inside a full-screen selection", {0, 0, 200, 100}, 131, 63},
      {"left end at 0", {10, 10, 40, 20}, 0, 25},
  };
  for (const auto& c : cases) {
    Shot shot = ScreenOf(200, 100);
    shot.buttonSet.barWidth = 64;
    shot.buttonSet.buttonHeight = 32;
    shot.SelectionRect = c.selection;
    PlaceButtonBar(shot);
    EXPECT_EQ(shot.barX, c.bar_x) << c.what;
    EXPECT_EQ(shot.barY, c.bar_y) << c.what;
  }
}

// One bad button is skipped and the others still load. A bad height, a bad list or a list without
// a usable button makes the whole load fail.
TEST(ScreenShotConfig, ButtonsByTable) {
  TempDir temp;
  const std::string skin = temp.path() + "/Skin/";
  fs::create_directories(skin);
  for (const char* name : {"a.png", "b.png"})
    ASSERT_TRUE(platform::SaveImageFile(skin + name, platform::Bitmap32(8, 8, 0xFF336699)));
  // The width is pasted in as raw JSON text, so a row can write it as a string, a fraction or an
  // exponent. The same holds for the height in config below.
  auto button = [](const std::string& width, const std::string& extra = "") {
    return R"({"type":"save","name":"n","normal_image":"a.png","width":)" + width + extra + "}";
  };
  auto config = [](const std::string& list, const std::string& height = "32") {
    return R"({"button_height":)" + height + R"(,"button_list":[)" + list + "]}";
  };
  struct Case {
    const char* what;
    std::string json;
    std::vector<int> widths;  // of the buttons made; none: the load fails
  };
  // Numbers must be written as plain positive integers: 10.0 and 1e2 are refused although their
  // values are whole. The deeply nested row makes sure that such input is refused without the
  // parser running out of stack.
  const Case cases[] = {
      {"a bad element between",
       config(button("40") + "," + button("10.0") + "," + button("60")),
       {40, 60}},
      {"widths as text, zero, exponent",
       config(button("\"10\"") + "," + button("0") + "," + button("1e2") + "," + button("5")),
       {5}},
      {"required members missing or mistyped",
       config(R"({"name":"n","normal_image":"a.png","width":4},)"
              R"({"type":"save","normal_image":"a.png","width":4},)"
              R"({"type":"save","name":"n","width":4},)"
              R"({"type":1,"name":"n","normal_image":"a.png","width":4},7,"x",)" +
              button("9")),
       {9}},
      {"a missing normal picture is dropped, the rest close up",
       config(R"({"type":"save","name":"n","normal_image":"none.png","width":30},)" + button("20") +
              "," + button("25")),
       {20, 25}},
      {"a missing pushed picture keeps the button",
       config(button("12", R"(,"pushed_image":"none.png")")),
       {12}},
      {"no usable element", config(button("0")), {}},
      {"empty list", config(""), {}},
      {"height 10.0", config(button("4"), "10.0"), {}},
      {"height 1e2", config(button("4"), "1e2"), {}},
      {"height as text", config(button("4"), "\"10\""), {}},
      {"height 0", config(button("4"), "0"), {}},
      {"height missing", R"({"button_list":[)" + button("4") + "]}", {}},
      {"list not an array", R"({"button_height":32,"button_list":{}})", {}},
      {"a byte-order mark", "\xEF\xBB\xBF" + config(button("4")), {}},
      {"not an object", "[" + button("4") + "]", {}},
      {"not JSON", "{", {}},
      {"nested too deeply", std::string(100000, '['), {}},
  };
  for (const auto& c : cases) {
    WriteFile(skin + "ScreenShot.json", c.json);
    Shot shot;
    shot.skinFolder = skin;
    ASSERT_EQ(LoadScreenShotConfig(shot), !c.widths.empty()) << c.what;
    const auto& set = shot.buttonSet;
    ASSERT_EQ(set.buttons.size(), c.widths.size()) << c.what;
    // Buttons stand side by side without gaps, and dropped ones use up neither an id nor any
    // space. Widths 40 and 60 give ids 1025 and 1026, offsets 0 and 40 and a bar width of 100.
    int offset = 0;
    for (size_t i = 0; i < c.widths.size(); ++i) {
      EXPECT_EQ(set.buttons[i].id, 1025 + static_cast<int>(i)) << c.what;
      EXPECT_EQ(set.buttons[i].width, c.widths[i]) << c.what;
      EXPECT_EQ(set.buttons[i].offsetX, offset) << c.what;
      EXPECT_EQ(set.buttons[i].height, 32) << c.what;
      offset += c.widths[i];
    }
    if (!c.widths.empty()) {
      EXPECT_EQ(set.barWidth, offset) << c.what;
    }
  }
  // A skin folder that does not exist fails like an unusable file.
  Shot missing;
  missing.skinFolder = temp.path() + "/nowhere/";
  EXPECT_FALSE(LoadScreenShotConfig(missing));
}

TEST(ScreenShotConfig, OptionalMembers) {
  TempDir temp;
  const std::string skin = temp.path() + "/Skin/";
  fs::create_directories(skin);
  // a.png is fully transparent and b.png opaque green, so a single pixel tells which picture was
  // used and whether it was blended with the dim colour.
  ASSERT_TRUE(platform::SaveImageFile(skin + "a.png", platform::Bitmap32(4, 4, 0x00000000)));
  ASSERT_TRUE(platform::SaveImageFile(skin + "b.png", platform::Bitmap32(4, 4, 0xFF00FF00)));
  WriteFile(skin + "ScreenShot.json", R"({"button_height":4,"button_list":[
      {"type":"save","name":"n","normal_image":"a.png","width":4,"pushed_image":"b.png",
       "ws_action":"openPic","auto_upload":true},
      {"type":"Save","name":"n","normal_image":"a.png","width":4,"ws_action":5,
       "auto_upload":"true"}]})");
  Shot shot;
  shot.skinFolder = skin;
  ASSERT_TRUE(LoadScreenShotConfig(shot));
  const auto& first = shot.buttonSet.buttons[0];
  const auto& second = shot.buttonSet.buttons[1];
  EXPECT_EQ(first.wsAction, "openPic");
  EXPECT_TRUE(first.autoUpload);
  EXPECT_EQ(first.normalBitmap.Pixel(1, 1), 0xFF1E1E1Eu);  // transparent takes the dim colour
  EXPECT_EQ(first.pushedBitmap.Pixel(1, 1), 0xFF00FF00u);
  // Optional members of the wrong type, here a number and the text "true", count as not given; the
  // button itself is kept.
  EXPECT_EQ(second.wsAction, "");
  EXPECT_FALSE(second.autoUpload);
  EXPECT_TRUE(second.pushedBitmap.empty());

  // Drawing: the pushed picture while pressed, the normal one otherwise.
  platform::Bitmap32 surface(4, 4);
  // The drawing target is handed over as a plain bitmap in hDC, so the button can be drawn without
  // any window.
  platform::DRAWITEMSTRUCT item;
  item.hDC = &surface;
  item.itemState = platform::ODS_SELECTED;
  DrawShotButton(first, item);
  EXPECT_EQ(surface.Pixel(3, 3), 0xFF00FF00u);
  item.itemState = 0;
  DrawShotButton(first, item);
  EXPECT_EQ(surface.Pixel(3, 3), 0xFF1E1E1Eu);
  DrawShotButton(second, item);  // no pushed picture: the normal one whatever the state
  EXPECT_EQ(surface.Pixel(0, 0), 0xFF1E1E1Eu);
}

TEST(DimLayer, SurfaceHasTheHoleHandlesAndOutlines) {
  Shot shot = ScreenOf(100, 80);
  platform::Bitmap32 surface(100, 80);
  PaintDimLayer(shot, &surface);  // idle: all dim
  for (auto p : {std::pair{0, 0}, {50, 40}, {99, 79}})
    EXPECT_EQ(surface.Pixel(p.first, p.second), 0xFF1E1E1Eu);

  shot.ShotState = ShotSelected;
  // The frame covers 20..59 by 10..49: its right and bottom edges are exclusive, so the outline
  // lies on column 59 and row 49, and row 50 is dim again.
  shot.SelectionRect = {60, 50, 20, 10};  // drawn as stored; the frame orders the corners
  PaintDimLayer(shot, &surface);
  // The key colour fills the selection and the inside of the handles, black draws the outlines,
  // and the rest is the dim colour.
  const uint32_t dim = 0xFF1E1E1E, key = 0xFFFEFEFE, black = 0xFF000000;
  EXPECT_EQ(surface.Pixel(5, 5), dim);
  EXPECT_EQ(surface.Pixel(90, 70), dim);
  EXPECT_EQ(surface.Pixel(40, 30), key);    // the hole
  EXPECT_EQ(surface.Pixel(30, 10), black);  // top outline, away from handles
  EXPECT_EQ(surface.Pixel(30, 49), black);  // bottom outline (bottom exclusive)
  EXPECT_EQ(surface.Pixel(59, 22), black);  // right outline
  EXPECT_EQ(surface.Pixel(30, 50), dim);
  // The handles sit at the four corners and the four edge middles. The middles come from the
  // stored corners: (60 + 20) / 2 = 40 and (50 + 10) / 2 = 30.
  const int centres[8][2] = {{60, 50}, {60, 10}, {20, 50}, {20, 10},
                             {60, 30}, {20, 30}, {40, 50}, {40, 10}};
  for (const auto& c : centres) {
    // Each handle reaches from 5 pixels before its centre to 4 after it, 10 in all, with a black
    // border around the key colour.
    EXPECT_EQ(surface.Pixel(c[0] - 5, c[1] - 5), black) << c[0] << "," << c[1];
    EXPECT_EQ(surface.Pixel(c[0] + 4, c[1] + 4), black) << c[0] << "," << c[1];
    EXPECT_EQ(surface.Pixel(c[0] - 3, c[1] - 3), key) << c[0] << "," << c[1];
    EXPECT_EQ(surface.Pixel(c[0] + 3, c[1] + 3), key) << c[0] << "," << c[1];
    // This point is just off the handle to the upper right. It shows the hole where it falls
    // inside the selection, as (26, 44) does for the handle at (20, 50), and the dim colour
    // elsewhere, as (66, 44) does for the one at (60, 50).
    EXPECT_EQ(surface.Pixel(c[0] + 6, c[1] - 6), c[0] + 6 < 60 && c[1] - 6 >= 10 ? key : dim);
  }
}

// The name is used as a folder name when pictures are saved, so a value that could lead to another
// folder, or that is no proper text, is replaced by defaultuser.
TEST(LoginFile, NameByTable) {
  struct Case {
    const char* what;
    std::string content;
    std::string login;
  };
  const Case cases[] = {
      {"compact JSON", R"({"loginname":"teacher1"})", "teacher1"},
      {"leading blanks and a line end", " \t{\"loginname\":\"t2\"}\r\n", "t2"},
      {"Chinese name", R"({"loginname":"老师"})", "老师"},
      {"a blank after the colon", R"({"loginname": "teacher1"})", "defaultuser"},
      {"parent folder", R"({"loginname":".."})", "defaultuser"},
      {"this folder", R"({"loginname":"."})", "defaultuser"},
      {"slash", R"({"loginname":"a/b"})", "defaultuser"},
      {"backslash", R"({"loginname":"a\\b"})", "defaultuser"},
      {"control character", R"({"loginname":"a\u0001b"})", "defaultuser"},
      {"invalid UTF-8", "{\"loginname\":\"a\xFF\"}", "defaultuser"},
      {"empty", R"({"loginname":""})", "defaultuser"},
      {"not a string", R"({"loginname":7})", "defaultuser"},
      {"missing", R"({"name":"x"})", "defaultuser"},
      {"not an object", R"(["teacher1"])", "defaultuser"},
      {"empty file", "", "defaultuser"},
      {"nested too deeply", std::string(50000, '['), "defaultuser"},
  };
  for (const auto& c : cases) {
    // A new folder for each row, so that no row can read the login file of the row before.
    TempDir root;
    WriteFile(root.path() + "/users/awdlog.cr", c.content);
    EXPECT_EQ(ReadLoginName(root.path()), c.login) << c.what;
  }
  TempDir none;
  EXPECT_EQ(ReadLoginName(none.path()), "defaultuser");
  // The path exists here but cannot be read as a file, which must give the default name as well.
  fs::create_directories(none.path() + "/users/awdlog.cr");  // a folder, not a file
  EXPECT_EQ(ReadLoginName(none.path()), "defaultuser");
}

// The colour tells the place of a pixel. On the pictures of up to 60 x 40 that are compared below
// nothing wraps: 59 * 4 = 236 and 39 * 5 = 195. On a wider screen the values would repeat.
platform::Argb PatternPixel(int x, int y) {
  return platform::MakeArgb(0xFF, static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 5), 0x80);
}

// A Shot whose frozen screen holds the pattern, in place of a real capture, ready to be cut and
// saved.
Shot FrozenShot(int width, int height) {
  Shot shot = ScreenOf(width, height);
  shot.FrozenScreen.Resize(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) shot.FrozenScreen.SetPixel(x, y, PatternPixel(x, y));
  return shot;
}

TEST(SaveSelection, CutOutIsClippedAtTheScreenEdges) {
  Shot shot = FrozenShot(50, 40);
  // Both corners count, so the cut-out is 50 - 45 + 1 = 6 pixels wide and high. DragSelection can
  // really produce such values, since it clamps to the width and height themselves.
  shot.SelectionRect = {50, 40, 45, 35};  // right and bottom at the screen's width and height
  platform::Bitmap32 cut = CutSelection(shot);
  ASSERT_EQ(cut.width(), 6);
  ASSERT_EQ(cut.height(), 6);
  EXPECT_EQ(cut.Pixel(0, 0), PatternPixel(45, 35));
  EXPECT_EQ(cut.Pixel(4, 4), PatternPixel(49, 39));
  // Column 50 and row 40 do not exist on a 50 x 40 screen. The last column and row of the cut-out
  // are therefore filled with opaque black, and nothing is read past the frozen picture.
  EXPECT_EQ(cut.Pixel(5, 2), 0xFF000000u);
  EXPECT_EQ(cut.Pixel(2, 5), 0xFF000000u);

  shot.SelectionRect = {7, 9, 7, 9};  // one pixel
  cut = CutSelection(shot);
  ASSERT_EQ(cut.width(), 1);
  EXPECT_EQ(cut.Pixel(0, 0), PatternPixel(7, 9));
}

TEST(SaveSelection, NamesNeverReplaceAnEarlierPictureAndTheMarkerFollows) {
  TempDir root;
  WriteFile(root.path() + "/users/awdlog.cr", R"({"loginname":"teacher1"})");
  Shot shot = FrozenShot(60, 40);
  shot.rootFolder = root.path();
  // 29 - 10 + 1 = 20 and 24 - 5 + 1 = 20, the size expected of each decoded picture below.
  shot.SelectionRect = {10, 5, 29, 24};
  std::vector<ShotPaths> saved(3);
  // Three saves: within a second most of the time; a second boundary only restarts "_2".
  ASSERT_TRUE(SaveSelection(shot, false, &saved[0]));
  ASSERT_TRUE(SaveSelection(shot, true, &saved[1]));
  ASSERT_TRUE(SaveSelection(shot, true, &saved[2]));
  // The pictures are grouped in a folder per day, and the 14 digits in the file name start with
  // the same 8 digits as that folder. A second or third picture with the same time gets _2 or _3.
  const std::regex picture(".*/users/teacher1/snapview/([0-9]{8})/截图([0-9]{14})(_[23])?\\.jpg");
  std::set<std::string> names;
  for (const auto& s : saved) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(s.picturePath, m, picture)) << s.picturePath;
    EXPECT_EQ(m[2].str().substr(0, 8), m[1].str());
    names.insert(s.picturePath);
    platform::Bitmap32 decoded;
    ASSERT_TRUE(platform::LoadImageFile(s.picturePath, &decoded));
    ASSERT_EQ(decoded.width(), 20);
    ASSERT_EQ(decoded.height(), 20);
    for (auto p : {std::pair{0, 0}, {10, 10}, {19, 19}}) {
      platform::Argb want = PatternPixel(10 + p.first, 5 + p.second),
                     got = decoded.Pixel(p.first, p.second);
      // Only red, green and blue are compared, with a margin, because JPEG is lossy and stores no
      // alpha.
      for (int shift : {16, 8, 0})
        EXPECT_NEAR(static_cast<int>((want >> shift) & 0xFF),
                    static_cast<int>((got >> shift) & 0xFF), 12);
    }
  }
  // Three different paths prove that no save replaced an earlier picture.
  EXPECT_EQ(names.size(), 3u);
  EXPECT_TRUE(saved[0].markerPath.empty());
  for (int i : {1, 2}) {
    // Removes .jpg. The stem keeps a _2 or _3, so each marker belongs to exactly one picture.
    const std::string stem = saved[i].picturePath.substr(0, saved[i].picturePath.size() - 4);
    EXPECT_TRUE(std::regex_match(saved[i].markerPath.substr(stem.size()),
                                 std::regex("[0-9A-F]{32}\\.jpg\\.tmp")))
        << saved[i].markerPath;
    EXPECT_EQ(saved[i].markerPath.substr(0, stem.size()), stem);
    ASSERT_TRUE(fs::is_regular_file(saved[i].markerPath));
    // The marker has no content; its presence and its name are all it carries.
    EXPECT_EQ(fs::file_size(saved[i].markerPath), 0u);
  }
}

TEST(SaveSelection, AFolderThatCannotBeMadeFailsWithoutWriting) {
  TempDir root;
  // No login file exists, so the name is defaultuser, and a plain file already sits where that
  // folder would go. Creating the folder then fails whatever rights the user has, root included.
  WriteFile(root.path() + "/users/defaultuser", "a file where the folder should be");
  Shot shot = FrozenShot(10, 10);
  shot.rootFolder = root.path();
  shot.SelectionRect = {0, 0, 3, 3};
  ShotPaths saved;
  EXPECT_FALSE(SaveSelection(shot, true, &saved));
  EXPECT_TRUE(saved.picturePath.empty());
}

// The layers' window procedure in this process: drag, the bar shown beside the selection,
// cursors by part, the selection dropped by a right click.
TEST(ShotLayers, SelectionStatesCursorsAndTheBar) {
  vtest::TempDir temp("grabframe-layers");
  ASSERT_FALSE(temp.path().empty());
  const std::string runtime = temp.path();
  // Has to be set before the first window is made, so that the windows of this test meet in a
  // folder of their own.
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  Shot shot = FrozenShot(200, 100);
  // Two buttons made by hand, without a skin: a red one that cancels and a blue one of type
  // "none". Their colours show later where the bar was drawn.
  for (int i = 0; i < 2; ++i) {
    ShotButton button;
    button.id = kFirstButtonId + i;
    button.type = i == 0 ? "cancel" : "none";
    button.width = 30, button.height = 20, button.offsetX = 30 * i;
    button.normalBitmap = platform::Bitmap32(30, 20, i == 0 ? 0xFFFF0000 : 0xFF0000FF);
    shot.buttonSet.buttons.push_back(button);
  }
  shot.buttonSet.buttonHeight = 20;
  shot.buttonSet.barWidth = 60;
  // The window procedure works on this Shot, which is a local of the test. It is set before the
  // windows are created and withdrawn once they are gone.
  SetRunningShot(&shot);
  ASSERT_TRUE(RegisterShotClass());
  ASSERT_TRUE(CreateShotWindows(shot));
  HWND dim = shot.DimLayer;
  // Pumps right after posting, so the state can be checked on the next line.
  auto post = [&](UINT message, int x, int y) {
    platform::PostMessage(dim, message, 0, platform::MAKELPARAM(x, y));
    platform::PumpMessages();
  };
  EXPECT_EQ(platform::SendMessage(shot.ScreenLayer, platform::WM_MOUSEACTIVATE, 0, 0),
            platform::MA_NOACTIVATE);
  EXPECT_EQ(platform::GetWindowCursor(dim), platform::IDC_CROSS);
  EXPECT_EQ(platform::GetClassLongPtr(shot.buttonSet.buttons[0].window, platform::GCLP_HCURSOR),
            platform::IDC_HAND);

  // The drag runs from the lower right to the upper left. The selection must come out ordered once
  // the button is released, and the bar stays hidden until then.
  post(platform::WM_LBUTTONDOWN, 120, 60);
  post(platform::WM_MOUSEMOVE, 70, 30);
  EXPECT_EQ(shot.ShotState, ShotDragging);
  EXPECT_FALSE(platform::IsWindowVisible(shot.buttonSet.buttons[0].window));
  post(platform::WM_LBUTTONUP, 20, 20);
  ASSERT_EQ(shot.ShotState, ShotSelected);
  // A reference, so the checks after the later move see the new corners.
  const auto& r = shot.SelectionRect;
  EXPECT_EQ((std::vector<int>{r.x1, r.y1, r.x2, r.y2}), (std::vector<int>{20, 20, 120, 60}));
  platform::Bitmap32 picture;
  ASSERT_TRUE(platform::RenderWindow(dim, &picture));
  EXPECT_TRUE(platform::IsWindowVisible(shot.buttonSet.buttons[1].window));
  // The bar is 60 wide and ends at the selection's right edge, so it starts at 120 - 60 = 60, and
  // its top is 60 + 5 = 65. The red button covers x 60..89 and the blue one 90..119.
  EXPECT_EQ(picture.Pixel(61, 66), 0xFFFF0000u);  // the bar below, right-aligned: x 60..119
  EXPECT_EQ(picture.Pixel(91, 66), 0xFF0000FFu);
  EXPECT_EQ(picture.Pixel(70, 40), 0xFFFEFEFEu);  // the hole

  // Moving without a pressed button picks the cursor by the part under it. (20, 60) is the lower
  // left corner and gets the NE-SW arrows, (120, 60) the lower right one and gets NW-SE; outside
  // the selection it is the plain arrow.
  const std::pair<std::pair<int, int>, int> cursors[] = {
      {{70, 40}, platform::IDC_SIZEALL},  {{20, 40}, platform::IDC_SIZEWE},
      {{70, 60}, platform::IDC_SIZENS},   {{120, 60}, platform::IDC_SIZENWSE},
      {{20, 60}, platform::IDC_SIZENESW}, {{5, 5}, platform::IDC_ARROW}};
  for (const auto& [point, cursor] : cursors) {
    post(platform::WM_MOUSEMOVE, point.first, point.second);
    EXPECT_EQ(platform::GetWindowCursor(shot.ScreenLayer), cursor)
        << point.first << "," << point.second;
  }

  post(platform::WM_LBUTTONDOWN, 70, 40);  // grab the inside and move it
  EXPECT_FALSE(platform::IsWindowVisible(shot.buttonSet.buttons[0].window));
  // The release applies the last step by itself, with no move message before it. From (70, 40) to
  // (75, 35) is +5 and -5, so 20, 20, 120, 60 becomes 25, 15, 125, 55.
  post(platform::WM_LBUTTONUP, 75, 35);
  EXPECT_EQ((std::vector<int>{r.x1, r.y1, r.x2, r.y2}), (std::vector<int>{25, 15, 125, 55}));

  platform::PostMessage(dim, platform::WM_COMMAND, kFirstButtonId + 1, 0);  // does nothing
  // With a selection present a right click only drops it: the state is idle again and the bar and
  // the hole are gone, but the layers stay up.
  post(platform::WM_RBUTTONUP, 70, 40);
  EXPECT_EQ(shot.ShotState, ShotIdle);
  EXPECT_EQ(platform::GetWindowCursor(dim), platform::IDC_CROSS);
  ASSERT_TRUE(platform::RenderWindow(dim, &picture));
  EXPECT_FALSE(platform::IsWindowVisible(shot.buttonSet.buttons[0].window));
  EXPECT_EQ(picture.Pixel(70, 40), 0xFF1E1E1Eu);  // dim again all over

  // Posted directly and not through the helper, which would pump it at once. This way the loop
  // below handles the message and ends when the quit arrives.
  platform::PostMessage(dim, platform::WM_RBUTTONUP, 0, 0);  // no selection: the end
  platform::MSG msg;
  while (platform::GetMessage(&msg) > 0) platform::DispatchMessage(&msg);
  EXPECT_FALSE(platform::IsWindow(dim));
  platform::DestroyWindow(shot.ScreenLayer);
  // Withdrawn before the Shot goes out of scope, so that no pointer to it is left behind.
  SetRunningShot(nullptr);
}

}  // namespace
}  // namespace grabframe
