// Camera devices: what both backends share, the backend choice, and the scripted fake.
#include "platform/camera.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <sstream>
#include <thread>

#include "camera_stream_base.h"
#include "platform/image.h"
#include "platform/paths.h"

namespace platform {

// Packs the four characters with the first in the lowest byte, as V4L2 does: "YUY2" gives
// 0x32595559. "RGB " and any code not four characters long give 0. The last byte is widened to
// uint32_t before the shift so that it cannot run into the sign bit of an int.
uint32_t CameraCapability::Code() const {
  if (fourcc == "RGB " || fourcc.size() != 4) return 0;
  return static_cast<uint8_t>(fourcc[0]) | (static_cast<uint8_t>(fourcc[1]) << 8) |
         (static_cast<uint8_t>(fourcc[2]) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(fourcc[3])) << 24);
}

// Bytes of one frame, or 0 for a bad size, an unknown format or a result beyond 32 bits. The
// planar formats round their chroma planes up: 5x3 in I420 is 15 + 2 * 3 * 2 = 27, the same layout
// MakeCameraFrame writes. For MJPG it is only a nominal size, as the JPEG data has its own length.
uint32_t CameraSampleSize(int32_t width, int32_t height, const std::string& fourcc) {
  if (width <= 0 || height <= 0) return 0;
  uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  uint64_t size = 0;
  if (fourcc == "RGB ")
    size = pixels * 3;
  else if (fourcc == "YUY2" || fourcc == "MJPG")
    size = pixels * 2;
  else if (fourcc == "I420" || fourcc == "YV12")
    size = pixels + 2 * ((width + 1) / 2) * ((height + 1) / 2);
  return size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

namespace {

struct Yuv {
  uint8_t y, u, v;
};
// The 128 before each shift rounds the result. White gives y = (56100 + 128 >> 8) + 16 = 235 and
// black gives 16, both with u and v at the neutral 128.
Yuv ToYuv(Argb c) {  // BT.601, studio range, as capture drivers deliver it
  int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
  return {static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16),
          static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128),
          static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128)};
}

// Maps each target pixel to x * source width / target width, which stays below the source width
// because x < width. Scaling 2 pixels to 5 picks 0, 0, 0, 1, 1. The 64-bit product keeps large
// sizes from overflowing. An empty picture gives an unpainted bitmap of the target size.
Bitmap32 ScaleNearest(const Bitmap32& picture, int width, int height) {
  Bitmap32 out(width, height);
  if (picture.empty()) return out;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      out.SetPixel(
          x, y,
          picture.Pixel(static_cast<int>(static_cast<int64_t>(x) * picture.width() / width),
                        static_cast<int>(static_cast<int64_t>(y) * picture.height() / height)));
  return out;
}

// Row y of the frame repeats row y - 1 of the picture: its bytes can be copied, not made again.
bool SameAsRowAbove(const Bitmap32& picture, int y) {
  if (y == 0) return false;
  const size_t width = static_cast<size_t>(picture.width());
  const Argb* row = picture.data() + y * width;
  return std::memcmp(row, row - width, width * sizeof(Argb)) == 0;
}

}  // namespace

// Turns a picture into one frame of bytes in the given format, scaling it first if the sizes
// differ. A size of zero or less gives an empty frame, which FakeStream::Run does not deliver.
std::vector<uint8_t> MakeCameraFrame(const Bitmap32& picture, const CameraCapability& format) {
  const int w = format.width, h = format.height;
  std::vector<uint8_t> out;
  if (w <= 0 || h <= 0) return out;
  const bool same_size = picture.width() == w && picture.height() == h;
  const Bitmap32 resized = same_size ? Bitmap32() : ScaleNearest(picture, w, h);
  // A reference, so that a picture already of the right size is read in place without a copy.
  const Bitmap32& scaled = same_size ? picture : resized;
  const std::string& cc = format.fourcc;
  if (cc == "RGB ") {
    out.resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
      uint8_t* row = &out[static_cast<size_t>(h - 1 - y) * w * 3];  // bottom-up
      for (int x = 0; x < w; ++x) {
        Argb c = scaled.Pixel(x, y);
        // Each pixel is stored blue, green, red, and rows follow each other without padding, which
        // matches the pixels * 3 of CameraSampleSize.
        row[x * 3] = c & 0xFF;
        row[x * 3 + 1] = (c >> 8) & 0xFF;
        row[x * 3 + 2] = (c >> 16) & 0xFF;
      }
    }
  } else if (cc == "YUY2") {
    out.resize(static_cast<size_t>(w) * h * 2);
    const size_t row_bytes = static_cast<size_t>(w) * 2;
    for (int y = 0; y < h; ++y) {
      // Equal picture rows give equal YUY2 rows, so the conversion can be skipped. The pattern
      // picture has all its rows alike, so there only row 0 is converted.
      if (SameAsRowAbove(scaled, y)) {
        std::memcpy(&out[y * row_bytes], &out[(y - 1) * row_bytes], row_bytes);
        continue;
      }
      // Two pixels share one U and one V, averaged from both. With an odd width the last pixel is
      // paired with itself and only its Y and U are written: at w = 5 and x = 4 they fill bytes 8
      // and 9, and bytes 10 and 11 would already belong to the next row, or lie past the buffer on
      // the last one.
      for (int x = 0; x < w; x += 2) {
        Yuv a = ToYuv(scaled.Pixel(x, y)), b = ToYuv(scaled.Pixel(x + 1 < w ? x + 1 : x, y));
        uint8_t* p = &out[(static_cast<size_t>(y) * w + x) * 2];
        p[0] = a.y;
        p[1] = static_cast<uint8_t>((a.u + b.u) / 2);
        if (x + 1 < w) p[2] = b.y;
        if (x + 1 < w) p[3] = static_cast<uint8_t>((a.v + b.v) / 2);
      }
    }
  } else if (cc == "I420" || cc == "YV12") {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    out.resize(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
    uint8_t* u_plane = &out[static_cast<size_t>(w) * h];
    uint8_t* v_plane = u_plane + static_cast<size_t>(cw) * ch;
    // YV12 differs from I420 only in storing V before U. The planes are equally large, so swapping
    // the pointers lets one loop serve both.
    if (cc == "YV12") std::swap(u_plane, v_plane);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        Yuv c = ToYuv(scaled.Pixel(x, y));
        out[static_cast<size_t>(y) * w + x] = c.y;
        // Chroma comes from the top-left pixel of each 2x2 block, not from an average. The planes
        // are rounded up so that an odd last column or row has its own sample: 5x3 has chroma
        // planes of 3x2.
        if (x % 2 == 0 && y % 2 == 0) {
          u_plane[(y / 2) * cw + x / 2] = c.u;
          v_plane[(y / 2) * cw + x / 2] = c.v;
        }
      }
  } else if (cc == "MJPG") {
    EncodeJpeg(scaled, 85, &out);
  } else {
    out.assign(format.sample_size, 0);  // a format we cannot draw: a frame of its size
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The scripted fake.

namespace {

// Ties the word used in a script's "control" statement to the V4L2 id, the displayed name and the
// kind of the control.
struct NamedControl {
  const char* word;
  uint32_t id;
  const char* name;
  CameraControlKind kind;
};
// The order matters: DefaultFakeControls takes the entries up to "power_line" and stops there. An
// entry placed before it joins the default set; one placed after it exists only when a script
// names it.
const NamedControl kNamedControls[] = {
    {"brightness", V4L2_CID_BRIGHTNESS, "Brightness", CameraControlKind::kInteger},
    {"contrast", V4L2_CID_CONTRAST, "Contrast", CameraControlKind::kInteger},
    {"hue", V4L2_CID_HUE, "Hue", CameraControlKind::kInteger},
    {"saturation", V4L2_CID_SATURATION, "Saturation", CameraControlKind::kInteger},
    {"sharpness", V4L2_CID_SHARPNESS, "Sharpness", CameraControlKind::kInteger},
    {"gamma", V4L2_CID_GAMMA, "Gamma", CameraControlKind::kInteger},
    {"white_balance", V4L2_CID_WHITE_BALANCE_TEMPERATURE, "White Balance Temperature",
     CameraControlKind::kInteger},
    {"backlight", V4L2_CID_BACKLIGHT_COMPENSATION, "Backlight Compensation",
     CameraControlKind::kInteger},
    {"gain", V4L2_CID_GAIN, "Gain", CameraControlKind::kInteger},
    {"power_line", V4L2_CID_POWER_LINE_FREQUENCY, "Power Line Frequency", CameraControlKind::kMenu},
    {"exposure", V4L2_CID_EXPOSURE_ABSOLUTE, "Exposure Time, Absolute",
     CameraControlKind::kInteger},
    {"focus", V4L2_CID_FOCUS_ABSOLUTE, "Focus, Absolute", CameraControlKind::kInteger},
    {"zoom", V4L2_CID_ZOOM_ABSOLUTE, "Zoom, Absolute", CameraControlKind::kInteger},
    {"pan", V4L2_CID_PAN_ABSOLUTE, "Pan, Absolute", CameraControlKind::kInteger},
    {"tilt", V4L2_CID_TILT_ABSOLUTE, "Tilt, Absolute", CameraControlKind::kInteger},
};

// The control starts at its default value, and with its automatic mode on if it has one. Nothing
// here checks that def lies within min..max; ParseFakeCameraScript does that for scripted
// controls.
FakeCameraControl MakeFakeControl(uint32_t id, const std::string& name, CameraControlKind kind,
                                  int32_t min, int32_t max, int32_t step, int32_t def,
                                  bool has_auto) {
  FakeCameraControl c;
  c.info.id = id;
  c.info.name = name;
  c.info.kind = kind;
  c.info.min = min;
  c.info.max = max;
  c.info.step = step;
  c.info.default_value = def;
  c.info.has_auto = has_auto;
  // The position in the menu is the control's value, in V4L2's own order: 1 is 50 Hz, 2 is 60 Hz.
  if (id == V4L2_CID_POWER_LINE_FREQUENCY) c.info.menu = {"Disabled", "50 Hz", "60 Hz", "Auto"};
  c.value = def;
  c.automatic = has_auto;
  return c;
}

// A webcam's picture controls: plausible ranges, white balance and gain with an automatic
// mode (on), no colour enable.
std::vector<FakeCameraControl> DefaultFakeControls() {
  std::vector<FakeCameraControl> out;
  for (const NamedControl& n : kNamedControls) {
    // Ends the default set here, so the power line, exposure, focus, zoom, pan and tilt controls
    // are left out of it.
    if (n.id == V4L2_CID_POWER_LINE_FREQUENCY) break;
    if (n.id == V4L2_CID_WHITE_BALANCE_TEMPERATURE)
      out.push_back(MakeFakeControl(n.id, n.name, n.kind, 2800, 6500, 10, 4600, true));
    else if (n.id == V4L2_CID_BACKLIGHT_COMPENSATION)
      out.push_back(MakeFakeControl(n.id, n.name, n.kind, 0, 2, 1, 1, false));
    else if (n.id == V4L2_CID_GAIN)
      out.push_back(MakeFakeControl(n.id, n.name, n.kind, 0, 100, 1, 0, true));
    else
      out.push_back(MakeFakeControl(n.id, n.name, n.kind, 0, 255, 1, 128, false));
  }
  return out;
}

// Accepts a word only if all of it is a number within min..max, and leaves `out` alone otherwise.
// Base 0 allows hexadecimal ids such as 0x980900, but also reads a leading 0 as octal, so "010" is
// 8. errno is cleared first because strtoll sets it on overflow and does not reset it.
bool ParseInt(const std::string& word, long long min, long long max, long long* out) {
  if (word.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(word.c_str(), &end, 0);
  if (*end || errno || v < min || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

// Reads one statement per line: a keyword, then the rest of the line. Statements such as size,
// control or input apply to the device named last, so each is refused before the first "device".
// Everything is gathered in `result` and moved to `script` only at the end, so a failed parse
// leaves the caller's script unchanged.
bool ParseFakeCameraScript(const std::string& text, const std::string& base_dir,
                           FakeCameraScript* script, std::string* error) {
  FakeCameraScript result;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  // Returns false so that a statement can end with `return fail(...)`; the message carries the
  // current line number, counted from 1.
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(lines, line)) {
    ++number;
    // A # starts a comment anywhere on the line, so a device or input name cannot contain one.
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string keyword;
    if (!(words >> keyword)) continue;
    // The argument is kept as one string, so names and paths may have spaces inside. The loop
    // below trims the end, including the \r of a file with Windows line endings.
    std::string rest;
    std::getline(words >> std::ws, rest);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r'))
      rest.pop_back();
    if (keyword == "interval") {
      char* end = nullptr;
      long ms = std::strtol(rest.c_str(), &end, 10);
      // 0 is allowed and means no scripted frames: Run then delivers only what PushFrame hands in.
      // The interval holds for all devices of the script.
      if (rest.empty() || *end || ms < 0 || ms > 60000) return fail("interval needs 0..60000 ms");
      result.interval_ms = static_cast<int>(ms);
    } else if (keyword == "pattern") {
      result.picture.clear();
    } else if (keyword == "picture") {
      if (rest.empty()) return fail("picture needs a path");
      // The path is joined to base_dir, which BackendFromEnvironment sets to the script's own
      // directory. The last "picture" or "pattern" in the script wins.
      result.picture = JoinPath(base_dir, rest);
    } else if (keyword == "device") {
      if (rest.empty()) return fail("device needs a name");
      FakeCameraDevice device;
      device.info = {rest, true};
      result.devices.push_back(std::move(device));
    } else if (keyword == "not-pnp") {
      if (result.devices.empty()) return fail("not-pnp before any device");
      result.devices.back().info.plug_and_play = false;
    } else if (keyword == "size") {
      if (result.devices.empty()) return fail("size before any device");
      int w = 0, h = 0;
      char x = 0;
      std::istringstream size_words(rest);
      std::string dims, fourcc;
      size_words >> dims >> fourcc;
      std::istringstream dim_words(dims);
      if (!(dim_words >> w >> x >> h) || x != 'x' || w <= 0 || h <= 0 || w > kMaxCameraSide ||
          h > kMaxCameraSide)
        return fail("size needs WxH FOURCC");
      // The format is read as a word and so cannot carry the trailing blank that the
      // four-character code "RGB " has elsewhere.
      if (fourcc == "RGB") fourcc = "RGB ";
      if (fourcc.size() != 4) return fail("a format code has four characters");
      std::vector<CameraFrameInterval> rates;
      // The remaining words are frame rates, stored as the time per frame: 25 becomes 1/25 second.
      // With no rate given, the size offers 1/30 only.
      for (std::string fps; size_words >> fps;) {
        long long n = 0;
        if (!ParseInt(fps, 1, 1000, &n)) return fail("a frame rate is 1..1000 frames a second");
        rates.push_back({1, static_cast<uint32_t>(n)});
      }
      if (rates.empty()) rates.push_back({1, 30});
      // Capabilities and intervals are appended together, so the same index addresses a size and
      // its rates; FrameIntervals relies on this.
      result.devices.back().capabilities.push_back({w, h, fourcc, CameraSampleSize(w, h, fourcc)});
      result.devices.back().intervals.push_back(std::move(rates));
    } else if (keyword == "control") {
      if (result.devices.empty()) return fail("control before any device");
      std::istringstream control_words(rest);
      std::string name, min, max, step, def, flag, extra;
      control_words >> name >> min >> max >> step >> def >> flag >> extra;
      long long lo, hi, st, df;
      // The checks run from left to right, and later ones use earlier results: max must be at
      // least lo, and the default must lie in lo..hi. "control gain 0 100 1 50 auto" passes, while
      // a default of 101 there fails. A word after the flag is refused through `extra`.
      if (!ParseInt(min, INT32_MIN, INT32_MAX, &lo) || !ParseInt(max, lo, INT32_MAX, &hi) ||
          !ParseInt(step, 1, INT32_MAX, &st) || !ParseInt(def, lo, hi, &df) ||
          !(flag.empty() || flag == "auto") || !extra.empty())
        return fail("control needs NAME MIN MAX STEP DEFAULT [auto], DEFAULT within MIN..MAX");
      const NamedControl* named = nullptr;
      for (const NamedControl& n : kNamedControls)
        if (name == n.word) named = &n;
      long long id = 0;
      // A control missing from the table can be given by its numeric id. It becomes an integer
      // control, with the number as typed for its name.
      if (!named && !ParseInt(name, 1, UINT32_MAX, &id)) return fail("unknown control " + name);
      auto& controls = result.devices.back().controls;
      controls.push_back(
          MakeFakeControl(named ? named->id : static_cast<uint32_t>(id), named ? named->name : name,
                          named ? named->kind : CameraControlKind::kInteger,
                          static_cast<int32_t>(lo), static_cast<int32_t>(hi),
                          static_cast<int32_t>(st), static_cast<int32_t>(df), flag == "auto"));
    } else if (keyword == "input") {
      if (result.devices.empty()) return fail("input before any device");
      if (rest.empty()) return fail("input needs a name");
      result.devices.back().inputs.push_back(rest);
    } else if (keyword == "standard") {
      if (result.devices.empty()) return fail("standard before any device");
      uint64_t id = rest == "PAL"     ? V4L2_STD_PAL
                    : rest == "NTSC"  ? V4L2_STD_NTSC
                    : rest == "SECAM" ? V4L2_STD_SECAM
                                      : 0;
      if (!id) return fail("a standard is PAL, NTSC or SECAM");
      result.devices.back().standards.push_back({id, rest});
    } else {
      return fail("unknown statement " + keyword);
    }
  }
  // A device with no "control" statement gets the default set; a single such statement replaces
  // the whole set rather than adding to it.
  for (auto& device : result.devices)
    if (device.controls.empty()) device.controls = DefaultFakeControls();
  *script = std::move(result);
  return true;
}

namespace {

using Clock = std::chrono::steady_clock;

// Moving colour bars, so consecutive frames differ.
Bitmap32 PatternPicture(int width, int height, uint64_t frame) {
  static const Argb kBars[] = {0xFFFFFFFF, 0xFFFFFF00, 0xFF00FFFF, 0xFF00FF00,
                               0xFFFF00FF, 0xFFFF0000, 0xFF0000FF, 0xFF000000};
  Bitmap32 out(width, height);
  if (out.empty()) return out;
  // The bars move one pixel to the left per frame and start over after `width` frames. With width
  // 16 and frame 3, pixel 0 takes bar 3 * 8 / 16 = 1, and pixel 13 wraps round to bar 0. The index
  // stays within the eight colours because the remainder is below width.
  int shift = static_cast<int>(frame % static_cast<uint64_t>(width));
  for (int x = 0; x < width; ++x) out.SetPixel(x, 0, kBars[((x + shift) % width) * 8 / width]);
  for (int y = 1; y < height; ++y)  // every row alike: the first one copied down
    std::memcpy(out.data() + static_cast<size_t>(y) * width, out.data(),
                static_cast<size_t>(width) * sizeof(Argb));
  return out;
}

// Declared early because FakeCamera::Impl keeps pointers to streams, while FakeStream itself needs
// the complete Impl.
class FakeStream;

}  // namespace

// What a device holds whichever stream reads or sets it.
struct FakeDeviceState {
  std::vector<FakeCameraControl> controls;
  // An index into the device's inputs in the script.
  uint32_t input = 0;
  // 0 means that the device has no standard.
  uint64_t standard = 0;
  // A zero denominator means that no rate is known, and the getters then return false.
  CameraFrameInterval interval;
};

// Shared by the FakeCamera and each stream it opened, so a stream can outlive the camera object.
// `mutex` guards `streams`, and `state_mutex` guards `state`. The script and picture are filled in
// by the constructor and only read afterwards, which is why streams use them without a lock.
// PushFrame holds `mutex` while it takes a stream's mutex_, so no stream may lock `mutex` while
// holding its own mutex_.
struct FakeCamera::Impl {
  FakeCameraScript script;
  Bitmap32 picture;  // loaded once; empty: the pattern
  std::mutex mutex;
  std::vector<std::pair<size_t, FakeStream*>> streams;  // open streams, for PushFrame
  mutable std::mutex state_mutex;
  std::vector<FakeDeviceState> state;  // one per device

  // Call with state_mutex held and a valid device index; the returned pointer may be used only
  // while the lock is held. If an id occurs twice, the first one counts. nullptr means that the
  // device lacks the control.
  FakeCameraControl* Control(size_t device, uint32_t id) {
    for (auto& c : state[device].controls)
      if (c.info.id == id) return &c;
    return nullptr;
  }
};

namespace {

// One open stream on a scripted device. Frames are made or taken from the queue by a thread of its
// own, which hands them to the callback. Format, queue and run state belong to the stream under
// mutex_, whereas controls, input, standard and interval belong to the device under state_mutex,
// so two streams on one device see each other's settings.
class FakeStream : public CameraStreamBase {
 public:
  // capabilities_ is initialized through camera_, so camera_ must stay declared before it. The
  // parameter is used there rather than device_, which is declared, and so initialized, later.
  FakeStream(std::shared_ptr<FakeCamera::Impl> camera, size_t device)
      : camera_(std::move(camera)),
        capabilities_(camera_->script.devices[device].capabilities),
        device_(device) {
    if (!capabilities_.empty()) format_ = capabilities_.front();
    std::lock_guard<std::mutex> lock(camera_->mutex);
    camera_->streams.emplace_back(device_, this);
  }
  ~FakeStream() override {
    // Stops first, so that the thread has ended before the members it uses go away. `mutex` is
    // taken only after that, never while waiting for the thread.
    Stop();
    std::lock_guard<std::mutex> lock(camera_->mutex);
    auto& list = camera_->streams;
    list.erase(std::remove(list.begin(), list.end(),
                           std::make_pair(device_, static_cast<FakeStream*>(this))),
               list.end());
  }

  const std::vector<CameraCapability>& Capabilities() const override { return capabilities_; }

  // Can be called while streaming: Run copies format_ for each scripted frame, so the next one has
  // the new size. Frames that were pushed are delivered as they are.
  bool SetCapability(size_t index, std::string* error) override {
    if (index >= capabilities_.size()) {
      if (error) *error = "no capability " + std::to_string(index);
      return false;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      format_ = capabilities_[index];
    }
    // The rate goes back to the new size's first where that size does not offer it.
    const auto rates = FrameIntervals(index);
    // The interval belongs to the device and not to this stream, so it has its own lock, taken
    // after mutex_ has been released.
    std::lock_guard<std::mutex> lock(camera_->state_mutex);
    auto& interval = camera_->state[device_].interval;
    if (!rates.empty() && std::find(rates.begin(), rates.end(), interval) == rates.end())
      interval = rates.front();
    return true;
  }
  // False for a device without capabilities; a width of 0 marks that no format was ever set.
  bool CurrentFormat(CameraCapability* out) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (format_.width == 0) return false;
    *out = format_;
    return true;
  }

  // A stream that is already started, whether delivering or not, is left alone and true is
  // returned. The new thread is created with mutex_ held, so Run cannot look at the state until
  // Start has returned.
  bool Start(std::string* error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::kStopped) return true;
    if (format_.width == 0) {
      if (error) *error = "the device has no format";
      return false;
    }
    if (thread_.joinable()) thread_.join();  // a thread that ended by itself
    stop_ = false;
    // Frames left in the queue from an earlier run must not show up in the new one.
    pushed_.clear();
    state_ = State::kRunning;
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  // Wakes the thread and waits for it, so that no callback is running once Stop returns to another
  // thread. Called from within the callback it cannot wait for itself; the loop then ends after
  // the callback returns. mutex_ is released before the join because Run needs it to finish.
  void Stop() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      state_ = State::kStopped;
    }
    wake_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

  bool GetControlRange(CameraProperty property, CameraControlRange* range) override {
    std::lock_guard<std::mutex> lock(camera_->state_mutex);
    const FakeCameraControl* c = camera_->Control(device_, CameraPropertyControlId(property));
    if (!c) return false;
    *range = {c->info.min, c->info.max, c->info.step, c->info.default_value, c->info.has_auto};
    return true;
  }
  bool GetControl(CameraProperty property, int32_t* value, bool* automatic) override {
    return GetControlValue(CameraPropertyControlId(property), value, automatic);
  }
  // Turning the automatic mode on ignores `value`; setting a value turns it off.
  bool SetControl(CameraProperty property, int32_t value, bool automatic) override {
    const uint32_t id = CameraPropertyControlId(property);
    return automatic ? SetControlAuto(id, true) : SetControlValue(id, value);
  }

  std::vector<CameraControlInfo> Controls() override {
    std::lock_guard<std::mutex> lock(camera_->state_mutex);
    std::vector<CameraControlInfo> out;
    for (const auto& c : camera_->state[device_].controls) out.push_back(c.info);
    return out;
  }
  // The value is kept while the automatic mode is on, so both are reported independently.
  bool GetControlValue(uint32_t id, int32_t* value, bool* automatic) override {
    std::lock_guard<std::mutex> lock(camera_->state_mutex);
    const FakeCameraControl* c = camera_->Control(device_, id);
    if (!c) return false;
    *value = c->value;
    *automatic = c->automatic;
    return true;
  }
  // A manual value turns the automatic mode off, as the V4L2 backend does.
  bool SetControlValue(uint32_t id, int32_t value) override {
    std::lock_guard<std::mutex> lock(camera_->state_mutex);
    FakeCameraControl* c = camera_->Control(device_, id);
    // A value out of range is refused rather than clamped, and the control keeps its old value and
    // mode.
    if (!c || value < c->info.min || value > c->info.max) return false;
    c->value = value;
    c->automatic = false;
    return true;
  }
  // Fails for a control without an automatic mode, even when asked to turn it off. The value stays
  // as it is.
  bool SetControlAuto(uint32_t id, bool automatic) override {
    std::lock_guard<std::mutex> lock(camera_->state_mutex);
    FakeCameraControl* c = camera_->Control(device_, id);
    if (!c || !c->info.has_auto) return false;
    c->automatic = automatic;
    return true;
  }

  // An index past the end gives an empty list.
  std::vector<CameraFrameInterval> FrameIntervals(size_t index) override {
    const auto& all = camera_->script.devices[device_].intervals;
    return index < all.size() ? all[index] : std::vector<CameraFrameInterval>{};
  }
  bool GetFrameInterval(CameraFrameInterval* interval) override {
    std::lock_guard<std::mutex> lock(camera_->state_mutex);
    *interval = camera_->state[device_].interval;
    return interval->denominator != 0;
  }
  // Any interval the current capability offers.
  bool SetFrameInterval(const CameraFrameInterval& interval) override {
    CameraCapability format;
    if (!CurrentFormat(&format)) return false;
    // format_ is a copy without its index, so the capability is found again by size and fourcc.
    // The search goes on past a match that lacks the interval, because a script may list the same
    // size twice with different rates.
    for (size_t i = 0; i < capabilities_.size(); ++i) {
      const auto& c = capabilities_[i];
      if (c.width != format.width || c.height != format.height || c.fourcc != format.fourcc)
        continue;
      for (const auto& offered : FrameIntervals(i))
        if (offered == interval) {
          std::lock_guard<std::mutex> lock(camera_->state_mutex);
          camera_->state[device_].interval = interval;
          return true;
        }
    }
    return false;
  }

  std::vector<CameraInput> Inputs() override {
    std::vector<CameraInput> out;
    const auto& names = camera_->script.devices[device_].inputs;
    // An input's index is its position in the script; SetInput and GetInput use the same
    // numbering.
    for (size_t i = 0; i < names.size(); ++i) out.push_back({static_cast<uint32_t>(i), names[i]});
    return out;
  }
  bool GetInput(uint32_t* index) override {
    if (camera_->script.devices[device_].inputs.empty()) return false;
    std::lock_guard<std::mutex> lock(camera_->state_mutex);
    *index = camera_->state[device_].input;
    return true;
  }
  bool SetInput(uint32_t index) override {
    if (index >= camera_->script.devices[device_].inputs.size()) return false;
    std::lock_guard<std::mutex> lock(camera_->state_mutex);
    camera_->state[device_].input = index;
    return true;
  }
  std::vector<CameraStandard> Standards() override {
    return camera_->script.devices[device_].standards;
  }
  bool GetStandard(uint64_t* id) override {
    std::lock_guard<std::mutex> lock(camera_->state_mutex);
    *id = camera_->state[device_].standard;
    return *id != 0;
  }
  bool SetStandard(uint64_t id) override {
    // The id must equal a listed standard as a whole. V4L2 ids are bit masks, and a part of one,
    // such as a single PAL variant, does not match.
    for (const auto& standard : camera_->script.devices[device_].standards)
      if (standard.id == id) {
        std::lock_guard<std::mutex> lock(camera_->state_mutex);
        camera_->state[device_].standard = id;
        return true;
      }
    return false;
  }

  // The fake's controls, by the class their id carries.
  CameraExtResult GetExtControl(uint32_t control_class, uint32_t id, int64_t* value) override {
    std::lock_guard<std::mutex> lock(camera_->state_mutex);
    CameraExtResult found = FindExt(control_class, id);
    if (found == CameraExtResult::kOk) *value = camera_->Control(device_, id)->value;
    return found;
  }
  CameraExtResult SetExtControl(uint32_t control_class, uint32_t id, int64_t value) override {
    std::lock_guard<std::mutex> lock(camera_->state_mutex);
    CameraExtResult found = FindExt(control_class, id);
    if (found != CameraExtResult::kOk) return found;
    // Not null: FindExt found this id in the same list, and the lock has been held since.
    FakeCameraControl* c = camera_->Control(device_, id);
    // Compared as 64 bits, before the cast below could cut a large value down into the range.
    if (value < c->info.min || value > c->info.max) return CameraExtResult::kRefused;
    c->value = static_cast<int32_t>(value);
    c->automatic = false;
    return CameraExtResult::kOk;
  }

  // Queues a frame for the thread and returns without waiting for delivery. False when the stream
  // is stopped. A frame that Run takes out while the stream is neither stopped nor running is
  // dropped, not saved for later.
  bool Push(std::vector<uint8_t> frame) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (state_ == State::kStopped) return false;
      pushed_.push_back(std::move(frame));
    }
    wake_.notify_all();
    return true;
  }

 private:
  // Under state_mutex.
  CameraExtResult FindExt(uint32_t control_class, uint32_t id) {
    // Lets the caller tell a class with no controls at all from a class that only lacks this id.
    // V4L2 keeps the class in the id itself: brightness, 0x00980900, belongs to class 0x00980000.
    bool class_found = false;
    for (const auto& c : camera_->state[device_].controls) {
      if (V4L2_CTRL_ID2CLASS(c.info.id) != control_class) continue;
      class_found = true;
      if (c.info.id == id) return CameraExtResult::kOk;
    }
    return class_found ? CameraExtResult::kNoControl : CameraExtResult::kNoClass;
  }

  // The streaming thread: scripted frames at the interval, pushed frames as they come.
  void Run() {
    // Named so a measurement can tell the fake device's work from the program's own.
    pthread_setname_np(pthread_self(), kFakeCameraThreadName);
    const int interval = camera_->script.interval_ms;
    // Held throughout the loop except while waiting, drawing a frame or running the callback, so
    // anything read before such a gap has to be checked again after it.
    std::unique_lock<std::mutex> lock(mutex_);
    Clock::time_point next = Clock::now() + std::chrono::milliseconds(interval);
    // Counts the pattern frames drawn in this run, so the bars start from the same place after
    // each Start.
    uint64_t count = 0;
    while (!stop_) {
      std::vector<uint8_t> frame;
      // Pushed frames go ahead of scripted ones, and the queue is emptied before the thread waits
      // again. They leave `next` as it is.
      if (!pushed_.empty()) {
        frame = std::move(pushed_.front());
        pushed_.pop_front();
      } else if (interval <= 0) {
        // Without an interval only a push or a Stop gives the thread something to do; the loop
        // then looks at stop_ and the queue again.
        wake_.wait(lock);
        continue;
      } else if (wake_.wait_until(lock, next) == std::cv_status::no_timeout) {
        continue;
      } else {
        // Adding to the due time instead of to now keeps the rate from drifting. If the thread
        // fell behind, the missed frames are skipped rather than sent in a burst: with an interval
        // of 40, due at 100 but woken at 150, 140 is already past and the next frame is due at
        // 190.
        next += std::chrono::milliseconds(interval);
        if (next < Clock::now()) next = Clock::now() + std::chrono::milliseconds(interval);
        // While not running, the schedule goes on but no frame is drawn and the pattern does not
        // advance.
        if (state_ != State::kRunning) continue;
        CameraCapability format = format_;
        // Drawing and encoding can take long; without the lock, Stop, Push and SetCapability need
        // not wait for them. The format was copied above for the same reason.
        lock.unlock();
        frame = MakeCameraFrame(camera_->picture.empty()
                                    ? PatternPicture(format.width, format.height, count++)
                                    : camera_->picture,
                                format);
        lock.lock();
        // A Stop may have come in while the frame was drawn.
        if (stop_) break;
      }
      // Checked for pushed and scripted frames alike. An empty frame, for instance of a format
      // with no known size, is not passed on.
      if (state_ != State::kRunning || !callback_ || frame.empty()) continue;
      // Copied so that the callback can be exchanged while it runs. It is called without the lock,
      // which lets it call back into the stream, Stop included. The frame's bytes belong to this
      // loop and are valid only until the callback returns.
      CameraFrameCallback callback = callback_;
      lock.unlock();
      callback(frame.data(), static_cast<int32_t>(frame.size()));
      lock.lock();
    }
  }

  std::shared_ptr<FakeCamera::Impl> camera_;
  // Never changes after construction, so Capabilities can return a reference to it without a lock.
  const std::vector<CameraCapability> capabilities_;
  const size_t device_;
  std::condition_variable wake_;
  std::thread thread_;
  CameraCapability format_;
  bool stop_ = false;
  // Frames from Push that wait for Run; guarded by mutex_, like format_ and stop_.
  std::deque<std::vector<uint8_t>> pushed_;
};

}  // namespace

// Completes the script and sets up the starting state of each device, all before any stream can
// exist, so no locks are needed.
FakeCamera::FakeCamera(FakeCameraScript script) : impl_(std::make_shared<Impl>()) {
  impl_->script = std::move(script);
  for (auto& device : impl_->script.devices) {
    // A script made in code may leave these out.
    if (device.controls.empty()) device.controls = DefaultFakeControls();
    // Gives each capability a list of rates, adding 1/30 second where the script has none, and
    // drops lists beyond the last capability.
    device.intervals.resize(device.capabilities.size(), {{1, 30}});
    FakeDeviceState state;
    // A copy: streams change the state, while the script keeps the values it started with.
    state.controls = device.controls;
    // The first standard is selected at the start, and likewise the first rate of the first
    // capability. The input starts at index 0.
    if (!device.standards.empty()) state.standard = device.standards.front().id;
    if (!device.intervals.empty() && !device.intervals.front().empty())
      state.interval = device.intervals.front().front();
    impl_->state.push_back(std::move(state));
  }
  if (!impl_->script.picture.empty()) {
    // Read as outside input: a regular file of bounded size, never a FIFO or device.
    std::string bytes, error;
    // At most 64 MiB are read. A picture that cannot be read or decoded is reported but does not
    // make the camera fail.
    if (!ReadRegularFile(impl_->script.picture, 64 << 20, &bytes, &error) ||
        !DecodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &impl_->picture,
                     &error))
      std::fprintf(stderr, "camera: fake picture %s: %s; showing the pattern\n",
                   impl_->script.picture.c_str(), error.c_str());
  }
}

FakeCamera::~FakeCamera() = default;

std::vector<CameraDeviceInfo> FakeCamera::ListDevices() {
  std::vector<CameraDeviceInfo> out;
  for (const auto& device : impl_->script.devices) out.push_back(device.info);
  return out;
}

std::vector<CameraCapability> FakeCamera::ListCapabilities(size_t index) {
  if (index >= impl_->script.devices.size()) return {};
  return impl_->script.devices[index].capabilities;
}

// The stream gets a share of impl_, not a pointer to this object. A device can be opened more than
// once; its streams then share the device's settings but have separate formats and threads.
std::unique_ptr<CameraStream> FakeCamera::Open(size_t index, std::string* error) {
  if (index >= impl_->script.devices.size()) {
    if (error) *error = "no camera " + std::to_string(index);
    return nullptr;
  }
  return std::make_unique<FakeStream>(impl_, index);
}

bool FakeCamera::PushFrame(size_t index, std::vector<uint8_t> frame) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  bool taken = false;
  // Push comes before `|| taken` so that it runs for every stream of the device, even after one
  // has taken the frame. Push takes its argument by value, so each stream gets its own copy. The
  // result is true if at least one stream was started.
  for (auto& [device, stream] : impl_->streams)
    if (device == index) taken = stream->Push(frame) || taken;
  return taken;
}

// Reads the device's state directly, with no stream open, so a test can check what a program has
// set. False for an unknown device or control.
bool FakeCamera::ControlState(size_t index, uint32_t id, int32_t* value, bool* automatic) const {
  std::lock_guard<std::mutex> lock(impl_->state_mutex);
  if (index >= impl_->state.size()) return false;
  const FakeCameraControl* c = impl_->Control(index, id);
  if (!c) return false;
  *value = c->value;
  *automatic = c->automatic;
  return true;
}

bool FakeCamera::ChosenInput(size_t index, uint32_t* input) const {
  std::lock_guard<std::mutex> lock(impl_->state_mutex);
  // The state holds index 0 even for a device without inputs, so the script decides whether there
  // is an input to report.
  if (index >= impl_->state.size() || impl_->script.devices[index].inputs.empty()) return false;
  *input = impl_->state[index].input;
  return true;
}

bool FakeCamera::ChosenStandard(size_t index, uint64_t* id) const {
  std::lock_guard<std::mutex> lock(impl_->state_mutex);
  if (index >= impl_->state.size() || !impl_->state[index].standard) return false;
  *id = impl_->state[index].standard;
  return true;
}

bool FakeCamera::ChosenInterval(size_t index, CameraFrameInterval* interval) const {
  std::lock_guard<std::mutex> lock(impl_->state_mutex);
  if (index >= impl_->state.size()) return false;
  *interval = impl_->state[index].interval;
  return interval->denominator != 0;
}

// ---------------------------------------------------------------------------------------------
// The backend choice.

namespace {

// Guards both pointers below, and is held while the environment's backend is made, so that two
// first callers cannot each create one.
std::mutex g_backend_mutex;
// Takes precedence over the environment while it is set.
std::shared_ptr<CameraBackend> g_installed;
// Made on first need and then kept, so later changes to VANTREL_CAMERA have no effect.
std::shared_ptr<CameraBackend> g_from_environment;

// Unset, empty or "v4l2" selects the real devices. Any other value ends in a fake, and if its
// script cannot be loaded, in one without devices: a mistake in the setting shows up as no camera
// instead of turning on a real one.
std::shared_ptr<CameraBackend> BackendFromEnvironment() {
  const char* env = std::getenv("VANTREL_CAMERA");
  std::string choice = env ? env : "";
  if (choice.empty() || choice == "v4l2") return MakeV4l2Camera();
  FakeCameraScript script;
  if (choice.rfind("fake:", 0) == 0) {
    std::string path = choice.substr(5), text, error;
    // The script may be up to 1 MiB. Its directory becomes the base for the picture path. Either
    // step that fails leaves its message in `error` for the line printed below.
    if (ReadRegularFile(path, 1 << 20, &text, &error) &&
        ParseFakeCameraScript(text, DirName(path), &script, &error))
      return std::make_shared<FakeCamera>(std::move(script));
    std::fprintf(stderr, "camera: fake script %s: %s\n", path.c_str(), error.c_str());
  } else {
    std::fprintf(stderr, "camera: VANTREL_CAMERA=%s is neither v4l2 nor fake:FILE\n",
                 choice.c_str());
  }
  return std::make_shared<FakeCamera>(FakeCameraScript{});
}

}  // namespace

// Returns shared ownership, so a caller can go on using its backend after UseCameraBackend has put
// another in place.
std::shared_ptr<CameraBackend> GetCameraBackend() {
  std::lock_guard<std::mutex> lock(g_backend_mutex);
  if (g_installed) return g_installed;
  if (!g_from_environment) g_from_environment = BackendFromEnvironment();
  return g_from_environment;
}

// Passing null removes the installed backend, and GetCameraBackend goes back to the one chosen by
// the environment. Streams and callers that already hold the previous one are not switched over.
void UseCameraBackend(std::shared_ptr<CameraBackend> backend) {
  std::lock_guard<std::mutex> lock(g_backend_mutex);
  g_installed = std::move(backend);
}

}  // namespace platform
