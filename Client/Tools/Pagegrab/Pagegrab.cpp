#include "Pagegrab.h"

#include <fcntl.h>
#include <rapidjson/document.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/dialog.h"
#include "platform/draw.h"
#include "platform/file_write.h"
#include "platform/image.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/text.h"

namespace pagegrab {
namespace {

// A request is a few hundred bytes; anything this large is not one, and reading it whole
// would only cost memory.
constexpr off_t kMaxRequestSize = 1 << 20;

void Report(const std::string& what) { std::fprintf(stderr, "Pagegrab: %s\n", what.c_str()); }

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Coordinates are integers within signed 32 bits; RapidJSON keeps 10.0 and 1e2 as doubles and
// a value beyond the range as a wider integer type, so IsInt() is exactly that rule.
bool ReadCoordinate(const rapidjson::Value& root, const char* name, int32_t* out) {
  auto member = root.FindMember(name);
  if (member == root.MemberEnd() || !member->value.IsInt()) return false;
  *out = member->value.GetInt();
  return true;
}

// Writes `bytes` to a temporary file beside `path` and renames it into place, so whoever waits
// for the picture never opens a half-written one. The temporary file is gone on failure.
bool WriteFileWhole(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string* error) {
  if (path.empty()) {
    *error = "no capture path";
    return false;
  }
  // Only a regular file (or nothing) at the path is replaced: a link there is refused, so the
  // picture never lands on the file it names.
  platform::ReplaceOptions options;
  options.follow_links = false;
  platform::FileReplacement file;
  if (!file.Open(path, options) || !file.Write(bytes.data(), bytes.size()) || !file.Commit()) {
    *error = ErrnoText(path);
    return false;
  }
  return true;
}

}  // namespace

std::string RequestFilePath(const std::string& exe_dir) {
  return exe_dir + "/../" + kRequestFileName;
}

bool ParseCaptureRequest(const std::string& text, CaptureRequest* request) {
  rapidjson::Document doc;
  doc.Parse(text.c_str());
  if (doc.HasParseError() || !doc.IsObject()) return false;
  CaptureRequest parsed;
  if (!ReadCoordinate(doc, "capture_left", &parsed.capture_left) ||
      !ReadCoordinate(doc, "capture_top", &parsed.capture_top) ||
      !ReadCoordinate(doc, "capture_right", &parsed.capture_right) ||
      !ReadCoordinate(doc, "capture_bottom", &parsed.capture_bottom))
    return false;
  auto path = doc.FindMember("capture_path");
  if (path == doc.MemberEnd() || !path->value.IsString()) return false;
  // Taken as a C string: an escaped NUL ends the name, as it would for the file system.
  parsed.capture_path = path->value.GetString();
  *request = std::move(parsed);
  return true;
}

RequestStatus ReadCaptureRequest(const std::string& path, CaptureRequest* request) {
  // Non-blocking open, so a FIFO under that name cannot hang the tray that waits for us.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return RequestStatus::kCannotOpen;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return RequestStatus::kCannotOpen;
  }
  if (info.st_size > kMaxRequestSize) {
    ::close(fd);
    Report(path + ": too large for a capture request");
    return RequestStatus::kUnusable;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a read error keeps what was read, as a short read would
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > static_cast<size_t>(kMaxRequestSize)) break;
  }
  ::close(fd);
  if (!ParseCaptureRequest(text, request)) {
    Report(path + ": not a capture request");
    return RequestStatus::kUnusable;
  }
  return RequestStatus::kOk;
}

bool ClipToScreen(const CaptureRequest& request, int screen_width, int screen_height,
                  platform::RECT* clipped) {
  // 64 bits: right - left + 1 of two 32-bit values does not fit 32 bits.
  const int64_t left = std::max<int64_t>(request.capture_left, 0);
  const int64_t top = std::max<int64_t>(request.capture_top, 0);
  const int64_t right = std::min<int64_t>(int64_t{request.capture_right} + 1, screen_width);
  const int64_t bottom = std::min<int64_t>(int64_t{request.capture_bottom} + 1, screen_height);
  if (right <= left || bottom <= top) return false;
  *clipped =
      platform::RECT{static_cast<platform::LONG>(left), static_cast<platform::LONG>(top),
                     static_cast<platform::LONG>(right), static_cast<platform::LONG>(bottom)};
  return true;
}

bool IsPictureTarget(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string extension = name.substr(dot);
  if (!platform::EqualsIgnoreCase(extension, ".jpg") &&
      !platform::EqualsIgnoreCase(extension, ".jpeg"))
    return false;
  return platform::DirectoryExists(folder);
}

bool CaptureToJpeg(const CaptureRequest& request, std::string* error) {
  // The request comes from a file any local program can write: it may name a picture to
  // write, never a script, a setting or a document to overwrite.
  if (!IsPictureTarget(request.capture_path)) {
    *error = "\"" + request.capture_path + "\" is not a .jpg or .jpeg name in an existing folder";
    return false;
  }
  const int screen_width = platform::GetSystemMetrics(platform::SM_CXSCREEN);
  const int screen_height = platform::GetSystemMetrics(platform::SM_CYSCREEN);
  platform::RECT rect;
  if (!ClipToScreen(request, screen_width, screen_height, &rect)) {
    *error = "the rectangle (" + std::to_string(request.capture_left) + "," +
             std::to_string(request.capture_top) + ")-(" + std::to_string(request.capture_right) +
             "," + std::to_string(request.capture_bottom) + ") holds no pixel of the " +
             std::to_string(screen_width) + "x" + std::to_string(screen_height) + " screen";
    return false;
  }
  platform::Bitmap32 picture;
  std::string why;
  if (!platform::CaptureScreen(rect, &picture, &why)) {
    *error = "screen capture failed: " + why;
    return false;
  }
  std::vector<uint8_t> jpeg;
  if (!platform::EncodeJpeg(picture, kJpegQuality, &jpeg, &why)) {
    *error = "JPEG encoding failed: " + why;
    return false;
  }
  return WriteFileWhole(request.capture_path, jpeg, error);
}

int RunPagegrab() {
  const std::string request_path = RequestFilePath(platform::ExeDir());
  CaptureRequest request;
  switch (ReadCaptureRequest(request_path, &request)) {
    case RequestStatus::kCannotOpen:
      // The tray starts us hidden and waits for us: the box is logged and answered at once,
      // never left for a person, so the tray hears of the failure as soon as it happens.
      platform::SetMessageBoxPolicy(
          [](const std::string&, const std::string&, unsigned) { return platform::IDOK; });
      platform::MessageBox(nullptr, kNoRequestText, "", platform::MB_OK);
      return kPagegrabFailed;
    case RequestStatus::kUnusable:
      return kPagegrabFailed;
    case RequestStatus::kOk:
      break;
  }
  std::string error;
  if (!CaptureToJpeg(request, &error)) {
    Report(error);
    return kPagegrabFailed;
  }
  return kPagegrabOk;
}

}  // namespace pagegrab
