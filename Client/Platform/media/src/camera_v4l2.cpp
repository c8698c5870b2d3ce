// The V4L2 camera backend: capture nodes, their formats and sizes, and mmap streaming on a
// thread that polls with a time-out and a stop descriptor.
#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "camera_stream_base.h"
#include "platform/camera.h"

namespace platform {

namespace {

// Passes the V4l2Io calls to the kernel and evens out their results: interrupted ioctls are
// repeated, a failed mapping becomes null, and poll events become four codes. errno is left set on
// failure, as the stream builds its error texts from it.
class SystemIo : public V4l2Io {
 public:
  std::vector<std::string> ListNodes() override {
    std::vector<std::pair<long, std::string>> found;
    if (DIR* dir = opendir("/dev")) {
      while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        // Skips other names and a bare "video" without a number.
        if (std::strncmp(name, "video", 5) != 0 || !name[5]) continue;
        char* end = nullptr;
        long number = std::strtol(name + 5, &end, 10);
        // The whole suffix must be digits: "video2" is kept, while "video2x" leaves strtol short
        // of the end and is dropped.
        if (*end == 0) found.emplace_back(number, std::string("/dev/") + name);
      }
      closedir(dir);
    }
    // Sorts by number before path, so video10 comes after video2, which a plain text sort would
    // turn round. Camera indexes rest on this order.
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& node : found) out.push_back(node.second);
    return out;
  }
  int Open(const std::string& path) override {
    // Non-blocking, so that taking a buffer when none is ready fails with EAGAIN, which Run
    // handles, instead of holding the thread where a stop request could not reach it.
    return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  void Close(int fd) override { ::close(fd); }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    int r;
    do r = ::ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r;
  }
  void* Mmap(size_t length, int fd, off_t offset) override {
    void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    return address == MAP_FAILED ? nullptr : address;
  }
  void Munmap(void* address, size_t length) override { ::munmap(address, length); }
  // Returns 2 for a stop request, 1 for a frame, 0 for a time-out or an interrupting signal, and
  // -1 with errno set for a failure.
  int Poll(int fd, int stop_fd, int timeout_ms) override {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    int r = ::poll(fds, 2, timeout_ms);
    if (r < 0) return errno == EINTR ? 0 : -1;
    // Tested before the frame, so a camera that has a frame ready each time cannot delay a stop.
    if (fds[1].revents) return 2;
    if (fds[0].revents & POLLIN) return 1;
    // With buffers queued while streaming, an error without a frame means the device failed;
    // a hang-up that it went away. Waiting on would spin.
    if (fds[0].revents) {
      errno = (fds[0].revents & POLLHUP) ? ENODEV : EIO;
      return -1;
    }
    return 0;
  }
};

// Gives the four-letter code the engine uses. The named cases are those whose V4L2 letters differ
// or are pinned here; V4L2's BGR24 has blue first in memory, the layout that Windows calls RGB24.
std::string FourCC(uint32_t pixelformat) {
  switch (pixelformat) {
    case V4L2_PIX_FMT_YUYV:
      return "YUY2";
    case V4L2_PIX_FMT_YUV420:
      return "I420";
    case V4L2_PIX_FMT_YVU420:
      return "YV12";
    case V4L2_PIX_FMT_MJPEG:
      return "MJPG";
    case V4L2_PIX_FMT_BGR24:
      return "RGB ";
  }
  std::string out(4, ' ');
  // The first letter sits in the lowest byte: 0x3231564E gives 4E, 56, 31, 32, which reads "NV12".
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((pixelformat >> (8 * i)) & 0xFF);
  return out;
}

// A format the device offers, with the code the device knows it by.
struct V4l2Capability {
  CameraCapability capability;
  uint32_t pixelformat;
};

CameraCapability MakeCapability(uint32_t width, uint32_t height, uint32_t pixelformat,
                                uint32_t device_size) {
  CameraCapability c{static_cast<int32_t>(width), static_cast<int32_t>(height), FourCC(pixelformat),
                     0};
  // A size of 0 from CameraSampleSize falls back to the device's own figure. Enumeration has none
  // and passes 0, while Adopt passes the driver's sizeimage.
  c.sample_size = CameraSampleSize(c.width, c.height, c.fourcc);
  if (c.sample_size == 0) c.sample_size = device_size;
  return c;
}

// Writes the card name only on success. The name is read with a bound, so a field filled to its
// last byte does not run on into the next one.
bool CapturesVideo(V4l2Io& io, int fd, std::string* card) {
  v4l2_capability cap{};
  if (io.Ioctl(fd, VIDIOC_QUERYCAP, &cap) < 0) return false;
  // A node's own abilities; the device-wide ones would also list a sibling metadata node.
  uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) return false;
  *card = std::string(reinterpret_cast<const char*>(cap.card),
                      strnlen(reinterpret_cast<const char*>(cap.card), sizeof(cap.card)));
  return true;
}

// Lists format and size pairs in driver order. The position in this list is the capability index
// that SetCapability and FrameIntervals take, and ListCapabilities uses the same walk, so the
// numbers agree for an unchanged device. A format whose sizes cannot be enumerated adds nothing.
std::vector<V4l2Capability> EnumerateCapabilities(V4l2Io& io, int fd) {
  std::vector<V4l2Capability> out;
  // The driver ends the list by failing the call; the bound stops the loop for a driver that never
  // does.
  for (uint32_t f = 0; f < 256; ++f) {
    v4l2_fmtdesc desc{};
    desc.index = f;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (io.Ioctl(fd, VIDIOC_ENUM_FMT, &desc) < 0) break;
    for (uint32_t s = 0; s < 1024; ++s) {
      v4l2_frmsizeenum size{};
      size.index = s;
      size.pixel_format = desc.pixelformat;
      if (io.Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) < 0) break;
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        out.push_back(
            {MakeCapability(size.discrete.width, size.discrete.height, desc.pixelformat, 0),
             desc.pixelformat});
        continue;
      }
      // A range offers its two ends: the engine lists sizes, not ranges.
      const auto& range = size.stepwise;
      out.push_back({MakeCapability(range.min_width, range.min_height, desc.pixelformat, 0),
                     desc.pixelformat});
      // A range from 160x120 to 1920x1080 adds two entries; one whose ends are equal adds one, not
      // a duplicate.
      if (range.max_width != range.min_width || range.max_height != range.min_height)
        out.push_back({MakeCapability(range.max_width, range.max_height, desc.pixelformat, 0),
                       desc.pixelformat});
      // A range is described whole by its first answer, so there is no further index to ask for.
      break;
    }
  }
  return out;
}

// The value control and its automatic switch; 0 means there is none.
struct ControlIds {
  uint32_t value, automatic;
};
// In TVideoProperty order; colour enable has no V4L2 control.
const ControlIds kControls[kCameraPropertyCount] = {
    {V4L2_CID_BRIGHTNESS, 0},
    {V4L2_CID_CONTRAST, 0},
    {V4L2_CID_HUE, 0},
    {V4L2_CID_SATURATION, 0},
    {V4L2_CID_SHARPNESS, 0},
    {V4L2_CID_GAMMA, 0},
    {0, 0},
    {V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE},
    {V4L2_CID_BACKLIGHT_COMPENSATION, 0},
    {V4L2_CID_GAIN, V4L2_CID_AUTOGAIN},
};

// Controls whose automatic mode is a control of its own: the switch, and its values for on
// and off. Exposure's switch is a menu: aperture priority is the automatic mode webcams
// offer, full auto the one other devices do.
struct AutoPair {
  uint32_t value, automatic;
  int32_t on, off;
};
const AutoPair kAutoPairs[] = {
    {V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE, 1, 0},
    {V4L2_CID_GAIN, V4L2_CID_AUTOGAIN, 1, 0},
    {V4L2_CID_HUE, V4L2_CID_HUE_AUTO, 1, 0},
    {V4L2_CID_FOCUS_ABSOLUTE, V4L2_CID_FOCUS_AUTO, 1, 0},
    {V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY,
     V4L2_EXPOSURE_MANUAL},
};
// Null means the control has no automatic mode in the table. The pointer leads into a constant
// table and stays valid.
const AutoPair* AutoPairOf(uint32_t id) {
  for (const AutoPair& pair : kAutoPairs)
    if (pair.value == id) return &pair;
  return nullptr;
}
// Lets Controls leave the switches out of its list, where they show up as has_auto of the control
// they steer.
bool IsAutoSwitch(uint32_t id) {
  for (const AutoPair& pair : kAutoPairs)
    if (pair.automatic == id) return true;
  return false;
}

// Copies `rows` rows of `row_bytes` that start `stride` apart at `offset`, bottom row first
// when `flip`; false when the frame is too short for them.
bool CopyRows(const uint8_t* src, size_t src_size, size_t offset, size_t stride, size_t row_bytes,
              size_t rows, bool flip, std::vector<uint8_t>* out) {
  // Must come before the size check, where rows - 1 would wrap round for zero rows.
  if (rows == 0) return true;
  // The last row needs its pixels but not its padding: two rows of 8 bytes at a stride of 16 need
  // 16 + 8 = 24 bytes, not 32.
  if (offset + stride * (rows - 1) + row_bytes > src_size) return false;
  // Appends to what is there, so that PackFrame can put the planes of one picture behind each
  // other.
  size_t at = out->size();
  out->resize(at + row_bytes * rows);
  for (size_t r = 0; r < rows; ++r)
    std::memcpy(out->data() + at + (flip ? rows - 1 - r : r) * row_bytes, src + offset + r * stride,
                row_bytes);
  return true;
}

// The format in force, with the driver's row stride, which may be larger than the pixels of a row.
struct StreamFormat {
  CameraCapability capability;
  uint32_t pixelformat = 0;
  uint32_t bytesperline = 0;
};

// The frame as the engine expects it: rows without padding, RGB24 bottom-up; compressed and
// unknown formats as the device sent them. False for a frame too short for its format.
bool PackFrame(const StreamFormat& format, const uint8_t* src, size_t size,
               std::vector<uint8_t>* out) {
  out->clear();
  const size_t w = format.capability.width, h = format.capability.height;
  const std::string& cc = format.capability.fourcc;
  // A bytesperline too small for a row, such as 0, is taken to mean rows without padding.
  auto stride = [&](size_t row_bytes) {
    return format.bytesperline >= row_bytes ? static_cast<size_t>(format.bytesperline) : row_bytes;
  };
  if (cc == "YUY2") return CopyRows(src, size, 0, stride(w * 2), w * 2, h, false, out);
  if (cc == "RGB ") return CopyRows(src, size, 0, stride(w * 3), w * 3, h, true, out);
  if (cc == "I420" || cc == "YV12") {
    // Chroma planes have half the width and height, rounded up, and half the luma stride. For
    // 640x480 without padding, luma takes 307200 bytes, the first chroma plane starts there with
    // 76800, and the second starts at 384000. The planes keep the device's order, so YV12 stays
    // YV12.
    const size_t y_stride = stride(w), c_stride = y_stride / 2, cw = (w + 1) / 2, ch = (h + 1) / 2;
    return CopyRows(src, size, 0, y_stride, w, h, false, out) &&
           CopyRows(src, size, y_stride * h, c_stride, cw, ch, false, out) &&
           CopyRows(src, size, y_stride * h + c_stride * ch, c_stride, cw, ch, false, out);
  }
  out->assign(src, src + size);
  return size > 0;
}

// One open capture node. control_mutex_ is held for whole start, stop and format changes; mutex_
// is held briefly for what the streaming thread shares, and is taken second where both are needed.
// buffers_ has no lock of its own: it is filled before the thread starts and emptied after the
// thread is joined. The stream owns the descriptor and closes it.
class V4l2Stream : public CameraStreamBase {
 public:
  V4l2Stream(std::shared_ptr<V4l2Io> io, int fd)
      : io_(std::move(io)), fd_(fd), stop_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Splits each entry over two vectors that must stay the same length, since one index is used
    // for both.
    for (auto& c : EnumerateCapabilities(*io_, fd_)) {
      capabilities_.push_back(c.capability);
      pixelformats_.push_back(c.pixelformat);
    }
    v4l2_format current{};
    current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Takes over the format the device already has, so Start works without a SetCapability first.
    // If the query fails, has_format_ stays false and Start reports "no format".
    if (io_->Ioctl(fd_, VIDIOC_G_FMT, &current) == 0) Adopt(current);
  }
  ~V4l2Stream() override {
    // Joins the thread and unmaps the buffers before the descriptors they rely on are closed.
    Stop();
    io_->Close(fd_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
  }

  const std::vector<CameraCapability>& Capabilities() const override { return capabilities_; }

  // Changes the format by stopping, setting and, if the stream was active, starting again, with
  // the pause restored.
  bool SetCapability(size_t index, std::string* error) override {
    std::lock_guard<std::mutex> control(control_mutex_);
    if (index >= capabilities_.size()) {
      if (error) *error = "no capability " + std::to_string(index);
      return false;
    }
    // True for running and for paused. A stream that ended by itself still has a joinable thread
    // but is in kStopped, and is not started again here.
    const bool was_running = thread_.joinable() && GetState() != State::kStopped;
    const bool was_paused = GetState() == State::kPaused;
    // V4L2 drivers refuse a new format with EBUSY while buffers are allocated, so these go first.
    // The two flags above must be read before this, as it sets the state to stopped.
    StopLocked();
    v4l2_format wanted{};
    wanted.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    wanted.fmt.pix.width = capabilities_[index].width;
    wanted.fmt.pix.height = capabilities_[index].height;
    wanted.fmt.pix.pixelformat = pixelformats_[index];
    wanted.fmt.pix.field = V4L2_FIELD_ANY;
    if (io_->Ioctl(fd_, VIDIOC_S_FMT, &wanted) < 0) {
      if (error) *error = std::string("VIDIOC_S_FMT: ") + std::strerror(errno);
      return false;
    }
    Adopt(wanted);  // the driver may have chosen another size
    if (was_running && !StartLocked(error)) return false;
    // StartLocked leaves the state at running, so the pause is put back afterwards. Pause locks
    // mutex_ alone and can be called with control_mutex_ held.
    if (was_paused) Pause();
    return true;
  }

  // Copies under the lock because Adopt may replace the format; false until a format with a real
  // size is known.
  bool CurrentFormat(CameraCapability* out) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!has_format_) return false;
    *out = format_.capability;
    return true;
  }

  bool Start(std::string* error) override {
    std::lock_guard<std::mutex> control(control_mutex_);
    // Starting an active stream succeeds and changes nothing; a paused one stays paused.
    if (thread_.joinable() && GetState() != State::kStopped) return true;
    StopLocked();  // a stream that ended by itself
    return StartLocked(error);
  }
  void Stop() override {
    std::lock_guard<std::mutex> control(control_mutex_);
    StopLocked();
  }

  // The last field tells whether automatic mode is offered: the table must name a switch and the
  // device must have it enabled.
  bool GetControlRange(CameraProperty property, CameraControlRange* range) override {
    const ControlIds* ids = Ids(property);
    v4l2_queryctrl query{};
    if (!ids || !Query(ids->value, &query)) return false;
    v4l2_queryctrl automatic{};
    *range = {query.minimum, query.maximum, query.step, query.default_value,
              ids->automatic != 0 && Query(ids->automatic, &automatic)};
    return true;
  }
  bool GetControl(CameraProperty property, int32_t* value, bool* automatic) override {
    const ControlIds* ids = Ids(property);
    v4l2_control control{};
    if (!ids || !ids->value) return false;
    control.id = ids->value;
    if (io_->Ioctl(fd_, VIDIOC_G_CTRL, &control) < 0) return false;
    *value = control.value;
    v4l2_control mode{};
    mode.id = ids->automatic;
    *automatic = ids->automatic && io_->Ioctl(fd_, VIDIOC_G_CTRL, &mode) == 0 && mode.value != 0;
    return true;
  }
  // Walks the controls the driver has, so the result can go beyond the fixed CameraProperty list.
  std::vector<CameraControlInfo> Controls() override {
    std::vector<CameraControlInfo> out;
    v4l2_queryctrl query{};
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    // With the NEXT_CTRL flag the driver answers with the first control above the given id and
    // writes that id back without the flag, so the flag is added again each round, also after a
    // continue. The walk ends when the driver fails the call.
    for (int guard = 0; guard < 1024 && io_->Ioctl(fd_, VIDIOC_QUERYCTRL, &query) == 0;
         ++guard, query.id |= V4L2_CTRL_FLAG_NEXT_CTRL) {
      const uint32_t control_class = V4L2_CTRL_ID2CLASS(query.id);
      // Leaves out disabled controls, the automatic switches, and classes other than user and
      // camera, such as codec settings.
      if ((query.flags & V4L2_CTRL_FLAG_DISABLED) || IsAutoSwitch(query.id) ||
          (control_class != V4L2_CTRL_CLASS_USER && control_class != V4L2_CTRL_CLASS_CAMERA))
        continue;
      CameraControlInfo info;
      if (query.type == V4L2_CTRL_TYPE_INTEGER)
        info.kind = CameraControlKind::kInteger;
      else if (query.type == V4L2_CTRL_TYPE_BOOLEAN)
        info.kind = CameraControlKind::kBoolean;
      else if (query.type == V4L2_CTRL_TYPE_MENU)
        info.kind = CameraControlKind::kMenu;
      else
        continue;  // buttons, strings and compound controls have no slider
      info.id = query.id;
      info.name.assign(reinterpret_cast<const char*>(query.name),
                       strnlen(reinterpret_cast<const char*>(query.name), sizeof query.name));
      info.min = query.minimum;
      info.max = query.maximum;
      // Keeps the step at 1 or more, so a zero from the driver does not reach the caller.
      info.step = query.step > 0 ? query.step : 1;
      info.default_value = query.default_value;
      v4l2_queryctrl automatic{};
      const AutoPair* pair = AutoPairOf(query.id);
      info.has_auto = pair && Query(pair->automatic, &automatic);
      if (info.kind == CameraControlKind::kMenu) {
        // Names are stored by position, so value v is at menu[v - min]. An item the device refuses
        // gets an empty name instead of being skipped: if a menu from 0 to 3 has just 1 and 3,
        // value 3 is still at menu[3]. The list stops at 64 names.
        for (int32_t i = query.minimum; i <= query.maximum && i - query.minimum < 64; ++i) {
          v4l2_querymenu item{};
          item.id = query.id;
          item.index = static_cast<uint32_t>(i);
          info.menu.push_back(
              io_->Ioctl(fd_, VIDIOC_QUERYMENU, &item) == 0
                  ? std::string(reinterpret_cast<const char*>(item.name),
                                strnlen(reinterpret_cast<const char*>(item.name), sizeof item.name))
                  : std::string());
        }
      }
      out.push_back(std::move(info));
    }
    return out;
  }
  bool GetControlValue(uint32_t id, int32_t* value, bool* automatic) override {
    v4l2_control control{};
    control.id = id;
    if (io_->Ioctl(fd_, VIDIOC_G_CTRL, &control) < 0) return false;
    *value = control.value;
    *automatic = false;
    // Compares with the off value rather than with on, since exposure has more than one mode that
    // is not manual.
    if (const AutoPair* pair = AutoPairOf(id)) {
      v4l2_control mode{};
      mode.id = pair->automatic;
      *automatic = io_->Ioctl(fd_, VIDIOC_G_CTRL, &mode) == 0 && mode.value != pair->off;
    }
    return true;
  }
  bool SetControlValue(uint32_t id, int32_t value) override {
    if (const AutoPair* pair = AutoPairOf(id)) {  // a manual value needs the automatic mode off
      v4l2_control mode{};
      mode.id = pair->automatic;
      mode.value = pair->off;
      // The result is ignored because a device may have the value control without the switch; the
      // write of the value below decides.
      io_->Ioctl(fd_, VIDIOC_S_CTRL, &mode);
    }
    v4l2_control control{};
    control.id = id;
    control.value = value;
    return io_->Ioctl(fd_, VIDIOC_S_CTRL, &control) == 0;
  }
  // False for a control without a pair in kAutoPairs.
  bool SetControlAuto(uint32_t id, bool automatic) override {
    const AutoPair* pair = AutoPairOf(id);
    if (!pair) return false;
    v4l2_control mode{};
    mode.id = pair->automatic;
    mode.value = automatic ? pair->on : pair->off;
    if (io_->Ioctl(fd_, VIDIOC_S_CTRL, &mode) == 0) return true;
    // Only switching exposure to automatic gets a second try, with full auto for devices that
    // refuse aperture priority. Any other refusal is final.
    if (!automatic || pair->automatic != V4L2_CID_EXPOSURE_AUTO) return false;
    mode.value = V4L2_EXPOSURE_AUTO;
    return io_->Ioctl(fd_, VIDIOC_S_CTRL, &mode) == 0;
  }

  // Intervals are seconds per frame as a fraction, so 1/30 means 30 frames a second. They depend
  // on format and size, which is why a capability index is asked for; an unknown index gives an
  // empty list.
  std::vector<CameraFrameInterval> FrameIntervals(size_t index) override {
    std::vector<CameraFrameInterval> out;
    if (index >= capabilities_.size()) return out;
    for (uint32_t i = 0; i < 64; ++i) {
      v4l2_frmivalenum interval{};
      interval.index = i;
      interval.pixel_format = pixelformats_[index];
      interval.width = static_cast<uint32_t>(capabilities_[index].width);
      interval.height = static_cast<uint32_t>(capabilities_[index].height);
      if (io_->Ioctl(fd_, VIDIOC_ENUM_FRAMEINTERVALS, &interval) < 0) break;
      if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
        out.push_back({interval.discrete.numerator, interval.discrete.denominator});
        continue;
      }
      // A range offers its two ends, as the sizes do.
      const auto& range = interval.stepwise;
      out.push_back({range.min.numerator, range.min.denominator});
      // A range whose two ends are the same fraction is listed once.
      if (!(range.max.numerator == range.min.numerator &&
            range.max.denominator == range.min.denominator))
        out.push_back({range.max.numerator, range.max.denominator});
      break;
    }
    // A fraction with a zero part gives no usable rate, and SetFrameInterval would refuse it too.
    out.erase(std::remove_if(out.begin(), out.end(),
                             [](const CameraFrameInterval& f) {
                               return f.numerator == 0 || f.denominator == 0;
                             }),
              out.end());
    return out;
  }
  bool GetFrameInterval(CameraFrameInterval* interval) override {
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Without the time-per-frame flag the driver does not support the setting, and the fraction it
    // returns means nothing.
    if (io_->Ioctl(fd_, VIDIOC_G_PARM, &parm) < 0 ||
        !(parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME))
      return false;
    *interval = {parm.parm.capture.timeperframe.numerator,
                 parm.parm.capture.timeperframe.denominator};
    return interval->numerator && interval->denominator;
  }
  bool SetFrameInterval(const CameraFrameInterval& interval) override {
    if (!interval.numerator || !interval.denominator) return false;
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parm.parm.capture.timeperframe = {interval.numerator, interval.denominator};
    // The driver may pick a nearby interval and still succeed; GetFrameInterval tells which one is
    // in force.
    return io_->Ioctl(fd_, VIDIOC_S_PARM, &parm) == 0;
  }

  // Asks by rising index until the driver fails the call, with 64 as the bound. Standards works
  // the same way.
  std::vector<CameraInput> Inputs() override {
    std::vector<CameraInput> out;
    for (uint32_t i = 0; i < 64; ++i) {
      v4l2_input input{};
      input.index = i;
      if (io_->Ioctl(fd_, VIDIOC_ENUMINPUT, &input) < 0) break;
      out.push_back({input.index, std::string(reinterpret_cast<const char*>(input.name),
                                              strnlen(reinterpret_cast<const char*>(input.name),
                                                      sizeof input.name))});
    }
    return out;
  }
  bool GetInput(uint32_t* index) override {
    int input = 0;
    if (io_->Ioctl(fd_, VIDIOC_G_INPUT, &input) < 0) return false;
    *index = static_cast<uint32_t>(input);
    return true;
  }
  bool SetInput(uint32_t index) override {
    int input = static_cast<int>(index);
    return io_->Ioctl(fd_, VIDIOC_S_INPUT, &input) == 0;
  }
  std::vector<CameraStandard> Standards() override {
    std::vector<CameraStandard> out;
    for (uint32_t i = 0; i < 64; ++i) {
      v4l2_standard standard{};
      standard.index = i;
      if (io_->Ioctl(fd_, VIDIOC_ENUMSTD, &standard) < 0) break;
      out.push_back({standard.id, std::string(reinterpret_cast<const char*>(standard.name),
                                              strnlen(reinterpret_cast<const char*>(standard.name),
                                                      sizeof standard.name))});
    }
    return out;
  }
  bool GetStandard(uint64_t* id) override {
    v4l2_std_id standard = 0;
    if (io_->Ioctl(fd_, VIDIOC_G_STD, &standard) < 0) return false;
    *id = standard;
    return true;
  }
  bool SetStandard(uint64_t id) override {
    v4l2_std_id standard = id;
    return io_->Ioctl(fd_, VIDIOC_S_STD, &standard) == 0;
  }

  // Looks the control up first, so the caller can tell a missing class or control from a read that
  // the device refused.
  CameraExtResult GetExtControl(uint32_t control_class, uint32_t id, int64_t* value) override {
    v4l2_queryctrl query{};
    CameraExtResult found = FindExt(control_class, id, &query);
    if (found != CameraExtResult::kOk) return found;
    v4l2_ext_control control{};
    control.id = id;
    v4l2_ext_controls controls{};
    controls.ctrl_class = control_class;
    controls.count = 1;
    controls.controls = &control;
    if (io_->Ioctl(fd_, VIDIOC_G_EXT_CTRLS, &controls) < 0) return CameraExtResult::kRefused;
    *value = query.type == V4L2_CTRL_TYPE_INTEGER64 ? control.value64 : control.value;
    return CameraExtResult::kOk;
  }
  CameraExtResult SetExtControl(uint32_t control_class, uint32_t id, int64_t value) override {
    v4l2_queryctrl query{};
    CameraExtResult found = FindExt(control_class, id, &query);
    if (found != CameraExtResult::kOk) return found;
    v4l2_ext_control control{};
    control.id = id;
    // The value shares its storage between a 32-bit and a 64-bit member, and the queried type
    // decides which one the driver reads.
    if (query.type == V4L2_CTRL_TYPE_INTEGER64) {
      control.value64 = value;
    } else {
      // Refuses a number that does not fit instead of cutting it: 2147483648 would otherwise turn
      // into a negative value.
      if (value < INT32_MIN || value > INT32_MAX) return CameraExtResult::kRefused;
      control.value = static_cast<int32_t>(value);
    }
    v4l2_ext_controls controls{};
    controls.ctrl_class = control_class;
    controls.count = 1;
    controls.controls = &control;
    return io_->Ioctl(fd_, VIDIOC_S_EXT_CTRLS, &controls) == 0 ? CameraExtResult::kOk
                                                               : CameraExtResult::kRefused;
  }

  // With automatic set, the value is ignored and the call fails for a property that has no switch.
  // Otherwise the switch is turned off first and the value written after it.
  bool SetControl(CameraProperty property, int32_t value, bool automatic) override {
    const ControlIds* ids = Ids(property);
    if (!ids || !ids->value) return false;
    v4l2_control mode{};
    mode.id = ids->automatic;
    mode.value = automatic ? 1 : 0;
    if (automatic) return ids->automatic && io_->Ioctl(fd_, VIDIOC_S_CTRL, &mode) == 0;
    if (ids->automatic) io_->Ioctl(fd_, VIDIOC_S_CTRL, &mode);  // a manual value needs auto off
    v4l2_control control{};
    control.id = ids->value;
    control.value = value;
    return io_->Ioctl(fd_, VIDIOC_S_CTRL, &control) == 0;
  }

 private:
  // One mapped driver buffer; its place in buffers_ is the driver's buffer index.
  struct Buffer {
    void* address;
    size_t length;
  };

  // Null for a number outside the table and for colour enable, whose value id is 0.
  static const ControlIds* Ids(CameraProperty property) {
    int i = static_cast<int>(property);
    return i >= 0 && i < kCameraPropertyCount && kControls[i].value ? &kControls[i] : nullptr;
  }
  // Fills the query and treats a disabled control as absent.
  bool Query(uint32_t id, v4l2_queryctrl* query) {
    query->id = id;
    return io_->Ioctl(fd_, VIDIOC_QUERYCTRL, query) == 0 &&
           !(query->flags & V4L2_CTRL_FLAG_DISABLED);
  }

  // Whether the device has the class (its first control counted from the class's base is
  // in it) and the control (its number, a value control, in that class).
  CameraExtResult FindExt(uint32_t control_class, uint32_t id, v4l2_queryctrl* query) {
    v4l2_queryctrl first{};
    first.id = control_class | V4L2_CTRL_FLAG_NEXT_CTRL;
    // A class number has its low 16 bits clear. If the class has no controls, the driver answers
    // with one from a higher class or fails, and both lead to kNoClass.
    if (control_class == 0 || (control_class & 0xFFFF) ||
        io_->Ioctl(fd_, VIDIOC_QUERYCTRL, &first) < 0 ||
        V4L2_CTRL_ID2CLASS(first.id) != control_class)
      return CameraExtResult::kNoClass;
    if (V4L2_CTRL_ID2CLASS(id) != control_class || !Query(id, query) ||
        query->type == V4L2_CTRL_TYPE_CTRL_CLASS)
      return CameraExtResult::kNoControl;
    return CameraExtResult::kOk;
  }

  // Takes the format from the driver's answer, not from the request. It locks mutex_ because the
  // streaming thread copies format_ for each frame.
  void Adopt(const v4l2_format& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    format_.capability = MakeCapability(f.fmt.pix.width, f.fmt.pix.height, f.fmt.pix.pixelformat,
                                        f.fmt.pix.sizeimage);
    format_.pixelformat = f.fmt.pix.pixelformat;
    format_.bytesperline = f.fmt.pix.bytesperline;
    has_format_ = f.fmt.pix.width > 0 && f.fmt.pix.height > 0;
  }

  // Needs control_mutex_ held and no thread left from an earlier run. The order is: request
  // buffers, map and queue each, switch streaming on, clear old stop signals, set the state, start
  // the thread.
  bool StartLocked(std::string* error) {
    auto fail = [&](const char* what) {
      // The text is built before ReleaseBuffers, whose own calls could overwrite errno.
      if (error) *error = std::string(what) + ": " + std::strerror(errno);
      ReleaseBuffers();
      return false;
    };
    if (stop_fd_ < 0) return fail("eventfd");
    if (!has_format_) {
      errno = EINVAL;
      return fail("no format");
    }
    v4l2_requestbuffers request{};
    request.count = 4;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (io_->Ioctl(fd_, VIDIOC_REQBUFS, &request) < 0) return fail("VIDIOC_REQBUFS");
    // Set at once, so that a failure in a later step makes ReleaseBuffers give the buffers back.
    requested_ = true;
    if (request.count == 0) {
      errno = ENOMEM;
      return fail("VIDIOC_REQBUFS");
    }
    // Goes by the count the driver wrote back, which may differ from the four asked for.
    for (uint32_t i = 0; i < request.count; ++i) {
      v4l2_buffer buffer{};
      buffer.index = i;
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      if (io_->Ioctl(fd_, VIDIOC_QUERYBUF, &buffer) < 0) return fail("VIDIOC_QUERYBUF");
      void* address = io_->Mmap(buffer.length, fd_, buffer.m.offset);
      if (!address) return fail("mmap");
      // Recorded before it is queued, so that a failed VIDIOC_QBUF still gets this mapping undone.
      buffers_.push_back({address, buffer.length});
      if (io_->Ioctl(fd_, VIDIOC_QBUF, &buffer) < 0) return fail("VIDIOC_QBUF");
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (io_->Ioctl(fd_, VIDIOC_STREAMON, &type) < 0) return fail("VIDIOC_STREAMON");
    uint64_t drained;
    // Poll sees the stop signal but does not consume it, so the last stop is still pending here
    // and would end the new thread at once. One read resets the counter; the next fails with
    // EAGAIN, as the descriptor is non-blocking, and ends the loop.
    while (::read(stop_fd_, &drained, sizeof drained) > 0) {
    }
    // Must come before the thread starts: if the thread failed at once and set kStopped, a later
    // write here would cover that with running.
    SetState(State::kRunning);
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  // Needs control_mutex_ held, but not mutex_, which the thread locks on its way out and would
  // then never get. Calling it on a stopped stream is harmless.
  void StopLocked() {
    if (thread_.joinable()) {
      uint64_t one = 1;
      // Wakes the thread from Poll, so a stop need not wait for the time-out.
      if (::write(stop_fd_, &one, sizeof one) < 0) {
      }
      // Asked from the callback (which it must not be): the thread ends after it, and the
      // next Stop, Start or the destructor, from another thread, joins it.
      if (thread_.get_id() == std::this_thread::get_id()) {
        SetState(State::kStopped);
        return;
      }
      // The buffers may be released only after this, as Run reads them without a lock.
      thread_.join();
    }
    SetState(State::kStopped);
    ReleaseBuffers();
  }

  void ReleaseBuffers() {
    // Makes the call do nothing when no buffers were granted, so the failure path and repeated
    // stops can use it freely.
    if (!requested_) return;
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Streaming goes off first, so the driver no longer fills the buffers; then they are unmapped,
    // and the request with count 0 frees them in the driver.
    io_->Ioctl(fd_, VIDIOC_STREAMOFF, &type);
    for (auto& b : buffers_) io_->Munmap(b.address, b.length);
    buffers_.clear();
    v4l2_requestbuffers none{};
    none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    none.memory = V4L2_MEMORY_MMAP;
    io_->Ioctl(fd_, VIDIOC_REQBUFS, &none);
    requested_ = false;
  }

  // The streaming thread. It ends on the stop descriptor or when the device fails (ENODEV
  // when it was unplugged); the stream then reports itself stopped.
  void Run() {
    // Reused for each frame to save allocations. The callback's pointer leads into it, so the data
    // holds only until the callback returns.
    std::vector<uint8_t> packed;
    for (;;) {
      int ready = io_->Poll(fd_, stop_fd_, 1000);
      if (ready == 2 || ready < 0) break;
      if (ready == 0) continue;
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      if (io_->Ioctl(fd_, VIDIOC_DQBUF, &buffer) < 0) {
        // Nothing was ready after all, so it waits again; any other error ends the stream.
        if (errno == EAGAIN || errno == EINTR) continue;
        break;
      }
      // A damaged frame, or one with an unknown index, is not delivered but still goes back to the
      // driver below.
      if (buffer.index < buffers_.size() && !(buffer.flags & V4L2_BUF_FLAG_ERROR)) {
        CameraFrameCallback callback;
        StreamFormat format;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          // The callback is copied under the lock and called outside it, so it can use Pause or
          // GetState without a deadlock. While paused the copy stays empty: frames are taken and
          // given back, and the device keeps streaming.
          if (state_ == State::kRunning) callback = callback_;
          format = format_;
        }
        const Buffer& b = buffers_[buffer.index];
        // A compressed frame fills part of its buffer: 50000 bytes used of 614400 passes on 50000.
        // A count of 0 means the whole buffer, and one beyond the mapping is cut to its length.
        size_t used = buffer.bytesused ? std::min<size_t>(buffer.bytesused, b.length) : b.length;
        if (callback && PackFrame(format, static_cast<const uint8_t*>(b.address), used, &packed))
          callback(packed.data(), static_cast<int32_t>(packed.size()));
      }
      // Each buffer taken must go back, or the driver soon has none left to fill. PackFrame has
      // copied the data by now.
      if (io_->Ioctl(fd_, VIDIOC_QBUF, &buffer) < 0) break;
    }
    // The thread stays joinable after this; the next Start, Stop or SetCapability joins it and
    // frees the buffers.
    SetState(State::kStopped);
  }

  std::shared_ptr<V4l2Io> io_;
  const int fd_;
  const int stop_fd_;
  std::vector<CameraCapability> capabilities_;
  std::vector<uint32_t> pixelformats_;
  std::mutex control_mutex_;  // Start, Stop and SetCapability, one at a time
  StreamFormat format_;
  bool has_format_ = false;
  std::thread thread_;
  std::vector<Buffer> buffers_;
  bool requested_ = false;
};

// Finds cameras and opens them by index, the position among the nodes that capture video. With
// video0 and video2 capturing and video1 carrying metadata, index 1 is video2. The list is built
// anew for each call, so an index can shift when a device comes or goes.
class V4l2Camera : public CameraBackend {
 public:
  explicit V4l2Camera(std::shared_ptr<V4l2Io> io) : io_(std::move(io)) {}

  std::vector<CameraDeviceInfo> ListDevices() override {
    std::vector<CameraDeviceInfo> out;
    for (auto& node : CaptureNodes()) out.push_back({node.second, true});
    return out;
  }
  // Opens the node just for the query and closes it again; an unknown index or a failed open gives
  // an empty list.
  std::vector<CameraCapability> ListCapabilities(size_t index) override {
    std::vector<CameraCapability> out;
    int fd = OpenNode(index, nullptr);
    if (fd < 0) return out;
    for (auto& c : EnumerateCapabilities(*io_, fd)) out.push_back(c.capability);
    io_->Close(fd);
    return out;
  }
  std::unique_ptr<CameraStream> Open(size_t index, std::string* error) override {
    int fd = OpenNode(index, error);
    if (fd < 0) return nullptr;
    // The stream takes over the descriptor and shares io_, so it can outlive this object.
    return std::make_unique<V4l2Stream>(io_, fd);
  }

 private:
  // (path, name) of every node that captures video, in node order.
  std::vector<std::pair<std::string, std::string>> CaptureNodes() {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& path : io_->ListNodes()) {
      int fd = io_->Open(path);
      // A node that cannot be opened, for lack of rights perhaps, is passed over and takes no
      // index.
      if (fd < 0) continue;
      std::string name;
      if (CapturesVideo(*io_, fd, &name)) out.emplace_back(path, name);
      io_->Close(fd);
    }
    return out;
  }
  // Returns an open descriptor that the caller must close, or -1 with the reason in error when
  // that is not null.
  int OpenNode(size_t index, std::string* error) {
    auto nodes = CaptureNodes();
    if (index >= nodes.size()) {
      if (error) *error = "no camera " + std::to_string(index);
      return -1;
    }
    int fd = io_->Open(nodes[index].first);
    if (fd < 0 && error) *error = nodes[index].first + ": " + std::strerror(errno);
    return fd;
  }

  std::shared_ptr<V4l2Io> io_;
};

}  // namespace

std::shared_ptr<V4l2Io> SystemV4l2Io() { return std::make_shared<SystemIo>(); }

// The caller supplies the device access: SystemV4l2Io for real nodes, or another V4l2Io in its
// place.
std::shared_ptr<CameraBackend> MakeV4l2Camera(std::shared_ptr<V4l2Io> io) {
  return std::make_shared<V4l2Camera>(std::move(io));
}

}  // namespace platform
