// The configured buttons, the JPEG save and the notice of the saved picture.
#include <fcntl.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "Grabframe.h"
#include "PZmcCli/PZmcCli.h"
#include "platform/debug.h"
#include "platform/file_write.h"
#include "platform/image.h"
#include "platform/json_depth.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace grabframe {

namespace {

// Turns the skin's JSON into a row of buttons and carries a click through to a saved JPEG and its
// notice. LoadScreenShotConfig fills the Shot's buttonSet, whose running bar width gives the next
// button its offset. A "save" click runs SaveSelection, which cuts the selection out of the frozen
// screen, gets a path from BuildShotPaths and writes the file; NotifyScreenshotSaved follows only
// when that succeeded. The login name read from disk becomes part of the path, so it is checked as
// a folder name first.
const char kDefaultUser[] = "defaultuser";
const char kShotPrefix[] = "截图";

// `out` is touched only after the file has loaded with at least one pixel, so a failed load leaves
// it as it was.
bool LoadPicture(const std::string& path, platform::Bitmap32* out) {
  platform::Bitmap32 picture;
  if (!platform::LoadImageFile(path, &picture) || picture.empty()) return false;
  // Transparent pixels take the dim colour of DimLayer.
  out->Resize(picture.width(), picture.height(), platform::ArgbFromColorRef(kDimColour));
  platform::Blit(out, 0, 0, picture, platform::RECT{0, 0, picture.width(), picture.height()}, true);
  return true;
}

// `object` must already be known to be a JSON object. The pointer leads into the parsed document
// and is valid only while that lives.
const rapidjson::Value* Member(const rapidjson::Value& object, const char* name) {
  auto it = object.FindMember(name);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

// One "button_list" element; false when it is skipped.
bool CreateShotButton(const Shot& shot, const rapidjson::Value& spec, ShotButton* button) {
  if (!spec.IsObject()) return false;
  const auto* type = Member(spec, "type");
  const auto* name = Member(spec, "name");
  const auto* normal = Member(spec, "normal_image");
  const auto* width = Member(spec, "width");
  if (!type || !type->IsString() || !name || !name->IsString() || !normal || !normal->IsString() ||
      !width || !width->IsInt() || width->GetInt() < 1)
    return false;
  // Without its normal picture a button has nothing to draw, so the element is skipped.
  if (!LoadPicture(shot.skinFolder + normal->GetString(), &button->normalBitmap)) return false;
  const auto* pushed = Member(spec, "pushed_image");
  // A missing or unreadable pushed picture is no failure: the empty bitmap makes DrawShotButton
  // keep the normal one.
  if (!pushed || !pushed->IsString() ||
      !LoadPicture(shot.skinFolder + pushed->GetString(), &button->pushedBitmap))
    button->pushedBitmap = platform::Bitmap32();
  const auto* action = Member(spec, "ws_action");
  const auto* upload = Member(spec, "auto_upload");
  button->type = type->GetString();
  button->name = name->GetString();
  // Empty selects the "screenshotInfo" form in NotifyScreenshotSaved.
  button->wsAction = action && action->IsString() ? action->GetString() : "";
  // Only a JSON true counts; 1 or "true" leaves it off.
  button->autoUpload = upload && upload->IsTrue();
  button->width = width->GetInt();
  button->height = shot.buttonSet.buttonHeight;
  // The bar's width so far is this button's left edge: with widths 40 and 30 the offsets are 0 and
  // 40, and the bar ends up 70 wide. The caller adds the width afterwards.
  button->offsetX = shot.buttonSet.barWidth;
  return true;
}

// strftime returns 0 when the text does not fit, and the buffer's content is then unspecified,
// hence the empty string.
std::string TimeText(const std::tm& when, const char* format) {
  char text[41] = {};
  return std::strftime(text, sizeof(text), format, &when) ? text : "";
}

// Writes `bytes` into a new file; false (errno EEXIST) when the name is taken.
bool WriteNewFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // O_EXCL makes the check and the creation one step, so a picture that another process creates at
  // the same moment is not overwritten.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = platform::WriteAll(fd, bytes.data(), bytes.size());
  bool ok = ::close(fd) == 0 && written;
  // A partly written picture must not stay behind under a valid name.
  if (!ok) ::unlink(path.c_str());
  // Set last, because close and unlink may change errno. EIO differs from EEXIST, so SaveSelection
  // stops instead of trying the next name.
  errno = ok ? 0 : EIO;
  return ok;
}

}  // namespace

bool LoadScreenShotConfig(Shot& shot) {
  std::string text;
  if (!platform::ReadRegularFile(shot.skinFolder + "ScreenShot.json", kMaxConfigBytes, &text))
    return false;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) return false;  // no byte-order mark
  // Checked before parsing, since the parser recurses once per nesting level and deep input could
  // exhaust the stack.
  if (!platform::JsonNestingWithin(text)) return false;
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  if (doc.HasParseError() || !doc.IsObject()) return false;
  const auto* height = Member(doc, "button_height");
  const auto* list = Member(doc, "button_list");
  if (!height || !height->IsInt() || !list || !list->IsArray() || height->GetInt() < 1 ||
      height->GetInt() > kMaxButtonSide)
    return false;
  // The checks above leave an earlier set in place; a failure from here on leaves the buttons
  // gathered so far, so go by the result.
  shot.buttonSet = ShotButtonSet();
  shot.buttonSet.buttonHeight = height->GetInt();
  for (const auto& spec : list->GetArray()) {
    // A size out of bounds spoils the configuration, unlike a button that is merely unusable.
    const auto* width = spec.IsObject() ? Member(spec, "width") : nullptr;
    // Subtracting from the limit keeps the sum from overflowing. With 16300 of the 16384 pixels
    // used, a width of 85 fails the whole load, even if the element would have been skipped for
    // another reason.
    if (width && width->IsInt() &&
        (width->GetInt() > kMaxButtonSide ||
         width->GetInt() > kMaxBarWidth - shot.buttonSet.barWidth))
      return false;
    ShotButton button;
    if (!CreateShotButton(shot, spec, &button)) continue;
    // Skipped elements take no number, so the ids run 1025, 1026, ... without gaps.
    button.id = kFirstButtonId + static_cast<int>(shot.buttonSet.buttons.size());
    shot.buttonSet.barWidth += button.width;
    shot.buttonSet.buttons.push_back(std::move(button));
  }
  // A list whose elements were all skipped counts as a failed load.
  return !shot.buttonSet.buttons.empty();
}

void DrawShotButton(const ShotButton& button, const platform::DRAWITEMSTRUCT& item) {
  if (!item.hDC) return;
  const auto& picture = ((item.itemState & platform::ODS_SELECTED) && !button.pushedBitmap.empty())
                            ? button.pushedBitmap
                            : button.normalBitmap;
  // Not scaled: a smaller picture leaves the rest, a larger one is cut at the button's size.
  platform::Blit(item.hDC, 0, 0, picture, platform::RECT{0, 0, button.width, button.height});
}

// The close command goes out after the save and its notice, and also after a failed save, which
// sends no notice. A button of another type does nothing.
void OnShotButtonClick(Shot& shot, const ShotButton& button) {
  if (button.type == "cancel") {
    platform::SendMessage(button.parent, platform::WM_COMMAND, CMD_SHOT_CLOSE, 0);
  } else if (button.type == "save") {
    ShotPaths saved;
    if (SaveSelection(shot, button.autoUpload, &saved))
      NotifyScreenshotSaved(shot, saved, button.wsAction);
    platform::SendMessage(button.parent, platform::WM_COMMAND, CMD_SHOT_CLOSE, 0);
  }
}

// The name becomes a single path component, so separators and the dot names, which would lead
// elsewhere, are refused. U+FFFD is itself valid UTF-8 and passes the round trip, so it needs its
// own test.
bool IsPlainFolderName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  // Valid UTF-8: the round trip through UTF-16 keeps every byte.
  return platform::Utf16ToUtf8(platform::Utf8ToUtf16(name)) == name &&
         name.find("\xEF\xBF\xBD") == std::string::npos;
}

std::string ReadLoginName(const std::string& root_folder) {
  std::string text;
  if (!platform::ReadRegularFile(platform::JoinPath(root_folder, "users/awdlog.cr"),
                                 kMaxLoginFileBytes, &text))
    return kDefaultUser;
  // The file is read as one word: leading blanks skipped, the rest up to the next blank.
  auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  size_t begin = 0;
  while (begin < text.size() && is_space(text[begin])) ++begin;
  size_t end = begin;
  while (end < text.size() && !is_space(text[end]) && text[end] != '\0') ++end;
  // A blank inside the JSON cuts it short: {"loginname": "anna"} becomes {"loginname": which does
  // not parse, and the default user is taken.
  std::string word = text.substr(begin, end - begin);
  if (!platform::JsonNestingWithin(word)) return kDefaultUser;
  rapidjson::Document doc;
  doc.Parse(word.c_str(), word.size());
  if (doc.HasParseError() || !doc.IsObject()) return kDefaultUser;
  const auto* login = Member(doc, "loginname");
  if (!login || !login->IsString()) return kDefaultUser;
  // Taken with its length, so an escaped NUL stays in the name and is refused below instead of
  // silently shortening it.
  std::string name(login->GetString(), login->GetStringLength());
  return IsPlainFolderName(name) ? name : kDefaultUser;
}

// Drops braces and hyphens to leave 32 hex digits; with fewer, `name` stays unchanged.
bool MakeGuidName(std::string* name) {
  std::string guid = platform::NewGuidString();  // "{8-4-4-4-12}", upper case
  std::string hex;
  for (char c : guid)
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
  if (hex.size() < 32) return false;
  *name = hex.substr(0, 32);
  return true;
}

bool BuildShotPaths(const Shot& shot, bool autoUpload, ShotPaths* paths) {
  std::string login = ReadLoginName(shot.rootFolder);
  // One reading of the clock serves both folder and file name, so a save around midnight cannot
  // put one day's picture into another day's folder.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string folder = platform::JoinPath(
      shot.rootFolder, "users/" + login + "/snapview/" + TimeText(local, "%Y%m%d"));
  platform::CreateDirectories(folder);  // a failure shows when the picture is written
  paths->picturePath = folder + "/" + kShotPrefix + TimeText(local, "%Y%m%d%H%M%S") + ".jpg";
  paths->markerPath.clear();
  if (autoUpload) {
    std::string guid;
    if (!MakeGuidName(&guid)) return false;
    // SaveSelection completes it, because a "_2" or later suffix is not known yet.
    paths->markerPath = guid;  // the GUID part; the full name follows the picture's name
  }
  return true;
}

platform::Bitmap32 CutSelection(Shot& shot) {
  OrderSelection(shot);
  const auto& r = shot.SelectionRect;
  // Both corners belong to the selection: x from 560 to 760 is 201 pixels wide, and a single point
  // still gives one pixel.
  const int width = r.x2 - r.x1 + 1, height = r.y2 - r.y1 + 1;
  platform::Bitmap32 cut(width, height, platform::MakeArgb(0xFF, 0, 0, 0));
  // Only the part inside the frozen screen is copied; beyond its edges stays black.
  const auto& frozen = shot.FrozenScreen;
  // Source right and bottom are exclusive. On a 1280 wide screen, x from 1200 to 1280 asks for 81
  // columns; src_right stops at 1280, so 80 are copied and the last stays black.
  int src_left = std::max(r.x1, 0), src_top = std::max(r.y1, 0);
  int src_right = std::min(r.x1 + width, frozen.width());
  int src_bottom = std::min(r.y1 + height, frozen.height());
  if (src_left < src_right && src_top < src_bottom)
    platform::Blit(&cut, src_left - r.x1, src_top - r.y1, frozen,
                   platform::RECT{src_left, src_top, src_right, src_bottom});
  return cut;
}

bool SaveSelection(Shot& shot, bool autoUpload, ShotPaths* saved) {
  platform::Bitmap32 cut = CutSelection(shot);
  ShotPaths paths;
  if (!BuildShotPaths(shot, autoUpload, &paths)) return false;
  std::vector<uint8_t> jpeg;
  // Encoded before any file is created, so a failure here leaves no empty picture.
  if (!platform::EncodeJpeg(cut, 75, &jpeg)) return false;  // libjpeg's default quality
  // An earlier picture of the same second keeps its file: "_2", "_3", ... go before ".jpg".
  const std::string stem = paths.picturePath.substr(0, paths.picturePath.size() - 4);
  std::string name_stem = stem;
  bool written = false;
  // Tries the plain name, then "_2" up to "_999", and gives up after that.
  for (int n = 1; n < 1000 && !written; ++n) {
    name_stem = n == 1 ? stem : stem + "_" + std::to_string(n);
    written = WriteNewFile(name_stem + ".jpg", jpeg);
    // Only a taken name is worth another try; a missing folder or a full disk would fail for the
    // next one too.
    if (!written && errno != EEXIST) return false;
  }
  if (!written) return false;
  paths.picturePath = name_stem + ".jpg";
  if (autoUpload) {
    // Built from the stem that was really used, so the marker of "..._2.jpg" starts with the same
    // "..._2", followed by the 32 digits.
    paths.markerPath = name_stem + paths.markerPath + ".jpg.tmp";
    platform::ReplaceOptions options;
    options.mode = 0644;
    // Whether the marker is there does not change the result.
    platform::ReplaceFile(paths.markerPath, "", options);
  }
  if (saved) *saved = paths;
  return true;
}

// With a wsAction the message center gets that action and a JSON object holding the path. Without
// one the e-book reader, if its window exists, and the message center both get "screenshot|" and
// the path.
void NotifyScreenshotSaved(const Shot& shot, const ShotPaths& paths, const std::string& wsAction) {
  std::string action, data;
  if (!wsAction.empty()) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("picpath");
    writer.String(paths.picturePath.c_str(),
                  static_cast<rapidjson::SizeType>(paths.picturePath.size()));
    writer.EndObject();
    action = wsAction;
    data = buffer.GetString();
  } else {
    const std::string text = "screenshot|" + paths.picturePath;
    if (HWND book = platform::FindWindow(kBookFormClass, nullptr)) {
      std::u16string wide = platform::Utf8ToUtf16(text);
      platform::COPYDATASTRUCT copy;
      copy.dwData = 0;
      // Counted in bytes with the terminating zero: 20 UTF-16 units give 42.
      copy.cbData = static_cast<platform::DWORD>(2 * (wide.size() + 1));
      copy.lpData = wide.c_str();
      platform::LRESULT result = 0;
      platform::SendMessageTimeout(
          book, platform::WM_COPYDATA, reinterpret_cast<WPARAM>(shot.DimLayer),
          reinterpret_cast<LPARAM>(&copy), platform::SMTO_ABORTIFHUNG, kCopyDataWaitMs, &result);
    }
    action = "screenshotInfo";
    data = text;
  }
  PZmcc::PZmcClient client(nullptr, nullptr);
  // If the connection fails the notice is dropped; the picture stays saved.
  if (client.Open(shot.shotUrl.c_str()) == 0) {
    client.Send(action.c_str(), shot.shotPeer.c_str(), data.c_str());
    client.Close();
  }
}

}  // namespace grabframe
