#pragma once
// Pagegrab: reads one capture request from "CaptureBook.json" in the suite root, grabs that
// rectangle of the primary display and writes it as a JPEG file.
#include <cstdint>
#include <string>

#include "platform/window.h"  // RECT

namespace pagegrab {

// `PagegrabExitCode`: 0 when the picture was written, -1 otherwise (the request file missing
// or unusable, an empty rectangle, a failed capture or write).
constexpr int kPagegrabOk = 0;
constexpr int kPagegrabFailed = -1;

constexpr char kRequestFileName[] = "CaptureBook.json";
constexpr char kNoRequestText[] = "capturebook.json not exitst";
// GDI+'s JPEG encoder quality when no encoder parameters are given.
constexpr int kJpegQuality = 75;

// The content of "CaptureBook.json". The rectangle is inclusive on all four sides.
struct CaptureRequest {
  int32_t capture_left = 0, capture_top = 0, capture_right = 0, capture_bottom = 0;
  std::string capture_path;  // UTF-8, used as the file name as it stands
};

enum class RequestStatus { kOk, kCannotOpen, kUnusable };

// "<exe dir>/../CaptureBook.json", the ".." left unresolved.
std::string RequestFilePath(const std::string& exe_dir);

// Parses the request text (it ends at its first NUL byte, as the file's text is read as a C
// string). False when it is not one JSON object, or a member is missing or of the wrong kind:
// the four coordinates must be integers within signed 32 bits, "capture_path" a string.
bool ParseCaptureRequest(const std::string& text, CaptureRequest* request);

// Reads and parses the file; kCannotOpen when it is not a readable regular file.
RequestStatus ReadCaptureRequest(const std::string& path, CaptureRequest* request);

// The request's rectangle (inclusive edges, any 32-bit values) clipped to a screen of
// `screen_width` x `screen_height`, as a RECT with exclusive right and bottom. False when
// nothing of it is left.
bool ClipToScreen(const CaptureRequest& request, int screen_width, int screen_height,
                  platform::RECT* clipped);

// True when `path` names a ".jpg" or ".jpeg" file (any case, with a name before the dot) in
// a folder that exists; only such a target is written.
bool IsPictureTarget(const std::string& path);

// Captures the request's rectangle of the primary display and writes it as a JPEG to
// "capture_path", through a temporary file beside it, so the file appears whole or not at all.
// Nothing is captured or written for a path that IsPictureTarget refuses, and only a regular
// file or nothing is replaced there (a link, FIFO or device is left as it is).
bool CaptureToJpeg(const CaptureRequest& request, std::string* error);

// The whole program: returns the exit code.
int RunPagegrab();

}  // namespace pagegrab
