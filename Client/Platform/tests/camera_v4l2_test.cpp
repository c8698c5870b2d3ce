// The V4L2 backend against a scripted device behind the ioctl seam: which nodes count as
// cameras, what sizes they offer, and how their frames reach the callback.
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/camera.h"

namespace {

using platform::CameraCapability;
using platform::CameraStream;
using Bytes = std::vector<uint8_t>;

// A format offers either fixed sizes or one range. An empty `discrete` list is what makes
// VIDIOC_ENUM_FRAMESIZES answer with `stepwise`, so a format given neither reports a range of
// zeros.
struct ScriptedFormat {
  uint32_t pixelformat;
  std::vector<std::pair<uint32_t, uint32_t>> discrete;  // sizes, or else:
  v4l2_frmsize_stepwise stepwise{};
};

// The position in the node list matters: Open turns it into the descriptor 100 + index, and Ioctl
// turns that back into the node.
struct ScriptedNode {
  std::string path, card;
  uint32_t device_caps;
  std::vector<ScriptedFormat> formats;
  uint32_t padding = 0;                             // bytes after each row
  // Only the width is tested, so {0, 0} means the requested size is accepted.
  std::pair<uint32_t, uint32_t> answer_size{0, 0};  // what S_FMT answers instead, when set
};

// A video node played from a script: frames queue until the stream dequeues them; an empty
// frame stands for the device going away.
class ScriptedIo : public platform::V4l2Io {
 public:
  explicit ScriptedIo(std::vector<ScriptedNode> nodes) : nodes_(std::move(nodes)) {}

  // Tests call this while the stream is dequeuing, so the queue is touched only under the lock.
  void QueueFrame(Bytes frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(std::move(frame));
  }
  // Counts frames not yet dequeued. It drops inside VIDIOC_DQBUF, before the stream has done
  // anything with the frame, so 0 does not mean the last frame has been handled.
  size_t pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
  }
  // Opens minus closes; tests compare it with 0 to find a descriptor left open.
  int open_fds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }

  // Needs no lock because the node list does not change after construction.
  std::vector<std::string> ListNodes() override {
    std::vector<std::string> out;
    for (auto& n : nodes_) out.push_back(n.path);
    return out;
  }
  // The descriptor is made up and must not reach a real system call. Opening the same path twice
  // gives the same number, but each open is counted.
  int Open(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < nodes_.size(); ++i)
      if (nodes_[i].path == path) {
        ++open_;
        return static_cast<int>(100 + i);
      }
    errno = ENOENT;
    return -1;
  }
  void Close(int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    --open_;
  }
  // The offset is the one VIDIOC_QUERYBUF handed out, index * 4096, so 8192 means buffer 2. An
  // unknown index or a length other than the buffer's gives null. The pointer leads straight into
  // `buffers_`, where VIDIOC_DQBUF writes frames, and must not be used after the next
  // VIDIOC_REQBUFS.
  void* Mmap(size_t length, int, off_t offset) override {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t i = static_cast<size_t>(offset) / 4096;
    return i < buffers_.size() && buffers_[i].size() == length ? buffers_[i].data() : nullptr;
  }
  // Nothing to release: the mapped memory belongs to `buffers_`.
  void Munmap(void*, size_t) override {}
  // Answers 1 when a frame can be dequeued, 2 when the stop descriptor is readable and 0
  // otherwise. A waiting frame wins over a stop request. The inner block drops the lock before the
  // wait, or QueueFrame and Ioctl would be held up by it.
  int Poll(int, int stop_fd, int timeout_ms) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (streaming_ && !frames_.empty() && !queued_.empty()) return 1;
    }
    pollfd stop{stop_fd, POLLIN, 0};
    // Queueing a frame wakes nobody here, so the wait is cut to 5 ms and the caller's next round
    // finds the frame.
    return ::poll(&stop, 1, std::min(timeout_ms, 5)) > 0 ? 2 : 0;
  }

  // Plays the driver. The lock is held for the whole request, and format, buffers, controls, input
  // and standard exist once, shared by the nodes rather than kept per node.
  int Ioctl(int fd, unsigned long request, void* arg) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // A descriptor that did not come from Open makes at() throw instead of reading a wrong node.
    ScriptedNode& node = nodes_.at(fd - 100);
    switch (request) {
      case VIDIOC_QUERYCAP: {
        auto* cap = static_cast<v4l2_capability*>(arg);
        // string::copy writes no terminator, so the name ends correctly only if the caller zeroed
        // the struct. The limit leaves the last byte of the field untouched.
        node.card.copy(reinterpret_cast<char*>(cap->card), sizeof cap->card - 1);
        cap->device_caps = node.device_caps;
        // The whole device can do more than this node: a capture node's metadata sibling.
        cap->capabilities = node.device_caps | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_DEVICE_CAPS;
        return 0;
      }
      case VIDIOC_ENUM_FMT: {
        auto* desc = static_cast<v4l2_fmtdesc*>(arg);
        // EINVAL past the last index is how V4L2 ends an enumeration; the other enumerating
        // requests here end the same way.
        if (desc->index >= node.formats.size()) return Fail(EINVAL);
        desc->pixelformat = node.formats[desc->index].pixelformat;
        return 0;
      }
      case VIDIOC_ENUM_FRAMESIZES: {
        auto* size = static_cast<v4l2_frmsizeenum*>(arg);
        for (auto& f : node.formats) {
          if (f.pixelformat != size->pixel_format) continue;
          if (f.discrete.empty()) {
            // A range is a single entry, so index 1 already ends the enumeration.
            if (size->index > 0) return Fail(EINVAL);
            size->type = V4L2_FRMSIZE_TYPE_STEPWISE;
            size->stepwise = f.stepwise;
            return 0;
          }
          if (size->index >= f.discrete.size()) return Fail(EINVAL);
          size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
          size->discrete = {f.discrete[size->index].first, f.discrete[size->index].second};
          return 0;
        }
        return Fail(EINVAL);
      }
      case VIDIOC_G_FMT:
        // A width of 0 means no VIDIOC_S_FMT has come yet. A freshly opened stream therefore has
        // no current format.
        if (format_.fmt.pix.width == 0) return Fail(EINVAL);
        *static_cast<v4l2_format*>(arg) = format_;
        return 0;
      // As a driver may, this changes the request in place: it can replace the size and it fills
      // in the row and image sizes. The result is kept for VIDIOC_G_FMT and for sizing the buffers
      // in VIDIOC_REQBUFS.
      case VIDIOC_S_FMT: {
        auto* f = static_cast<v4l2_format*>(arg);
        if (node.answer_size.first) {
          f->fmt.pix.width = node.answer_size.first;
          f->fmt.pix.height = node.answer_size.second;
        }
        // Bytes per pixel in a row. The fallback of 1 fits grey and the luma plane of YUV420, and
        // for MJPEG it only serves to give the buffer a size.
        const uint32_t bpp = f->fmt.pix.pixelformat == V4L2_PIX_FMT_BGR24  ? 3
                             : f->fmt.pix.pixelformat == V4L2_PIX_FMT_YUYV ? 2
                                                                           : 1;
        // Two YUYV pixels with 3 bytes of padding make 2 * 2 + 3 = 7 bytes a row, so two rows fill
        // the 14 bytes sent in the first stream case.
        f->fmt.pix.bytesperline = f->fmt.pix.width * bpp + node.padding;
        // For YUV420 the factor 2 leaves room for the chroma planes and more: a 2x2 image with 2
        // bytes of padding gets 4 * 2 * 2 = 16 bytes, while its frame takes 12.
        f->fmt.pix.sizeimage = f->fmt.pix.bytesperline * f->fmt.pix.height *
                               (f->fmt.pix.pixelformat == V4L2_PIX_FMT_YUV420 ? 2 : 1);
        format_ = *f;
        return 0;
      }
      case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        // Grants the count asked for. The size comes from the stored format, so VIDIOC_S_FMT has
        // to come first.
        buffers_.assign(r->count, Bytes(format_.fmt.pix.sizeimage));
        // Indexes queued for the former buffers must not be filled after the change.
        queued_.clear();
        return 0;
      }
      case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= buffers_.size()) return Fail(EINVAL);
        b->length = static_cast<uint32_t>(buffers_[b->index].size());
        // The offset is only a token for Mmap to divide back into the index. Buffers may be longer
        // than 4096 bytes without overlapping, as each has its own storage.
        b->m.offset = b->index * 4096;
        return 0;
      }
      case VIDIOC_QBUF:
        queued_.push_back(static_cast<v4l2_buffer*>(arg)->index);
        return 0;
      case VIDIOC_DQBUF: {
        // Delivery needs both a frame from the test and a buffer queued by the stream; Poll checks
        // the same two conditions before it answers 1.
        if (frames_.empty() || queued_.empty()) return Fail(EAGAIN);
        Bytes frame = std::move(frames_.front());
        frames_.pop_front();
        // The empty frame has already been removed, so ENODEV is answered once. A stream that
        // carried on would get the next queued frame, which lets a test notice it.
        if (frame.empty()) return Fail(ENODEV);
        auto* b = static_cast<v4l2_buffer*>(arg);
        // Buffers are filled in the order they were queued. The index leaves the queue here and is
        // not used again until the stream returns it with VIDIOC_QBUF.
        b->index = queued_.front();
        queued_.pop_front();
        Bytes& target = buffers_[b->index];
        // A frame longer than the buffer is cut. After a shorter one the rest of the buffer keeps
        // its old bytes, so the reader has to go by `bytesused`.
        std::copy(frame.begin(), frame.begin() + std::min(frame.size(), target.size()),
                  target.begin());
        b->bytesused = static_cast<uint32_t>(std::min(frame.size(), target.size()));
        return 0;
      }
      case VIDIOC_STREAMON:
        streaming_ = true;
        return 0;
      case VIDIOC_STREAMOFF:
        // Stops Poll from announcing frames. Queued buffers and waiting frames stay;
        // VIDIOC_REQBUFS is what clears the buffer queue.
        streaming_ = false;
        return 0;
      case VIDIOC_QUERYCTRL: {
        auto* q = static_cast<v4l2_queryctrl*>(arg);
        uint32_t id = q->id;
        if (id & V4L2_CTRL_FLAG_NEXT_CTRL) {  // the next control after the one given
          id &= ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
          // The map is sorted by id, so upper_bound gives the next higher control. Starting from
          // id 0 it yields the user class control first, and after the last control the walk ends
          // with EINVAL.
          auto next = controls_.upper_bound(id);
          if (next == controls_.end()) return Fail(EINVAL);
          id = next->first;
        } else if (!controls_.count(id)) {
          return Fail(EINVAL);
        }
        *q = v4l2_queryctrl{};
        // The reset of the struct wiped the id, so it is written back. For a next-control request
        // it is the id found, not the one asked about, and the caller continues from it.
        q->id = id;
        const Info info = InfoOf(id);
        q->type = info.type;
        q->minimum = info.min;
        q->maximum = info.max;
        q->step = 1;
        q->default_value = info.def;
        // The name is the id in hexadecimal, such as "control 980900" for brightness, which the
        // settings test compares literally.
        std::snprintf(reinterpret_cast<char*>(q->name), sizeof q->name, "control %X", id);
        return 0;
      }
      case VIDIOC_QUERYMENU: {
        auto* m = static_cast<v4l2_querymenu*>(arg);
        // Only the power line frequency has named entries, at indexes 0 to 2; the exposure mode is
        // a menu too but gets EINVAL here.
        if (m->id != V4L2_CID_POWER_LINE_FREQUENCY || m->index > 2) return Fail(EINVAL);
        const char* names[] = {"Disabled", "50 Hz", "60 Hz"};
        std::snprintf(reinterpret_cast<char*>(m->name), sizeof m->name, "%s", names[m->index]);
        return 0;
      }
      case VIDIOC_G_CTRL:
      case VIDIOC_S_CTRL: {
        auto* c = static_cast<v4l2_control*>(arg);
        // Class controls are headings that appear in the enumeration but hold no value.
        if (!controls_.count(c->id) || InfoOf(c->id).type == V4L2_CTRL_TYPE_CTRL_CLASS)
          return Fail(EINVAL);
        // The plain request stores a value without checking its range. The settings test relies on
        // this when it sets the exposure to 300, although InfoOf gives 255 as the maximum.
        if (request == VIDIOC_G_CTRL)
          c->value = static_cast<int32_t>(controls_[c->id]);
        else
          controls_[c->id] = c->value;
        return 0;
      }
      case VIDIOC_G_EXT_CTRLS:
      case VIDIOC_S_EXT_CTRLS: {
        auto* all = static_cast<v4l2_ext_controls*>(arg);
        // Extended controls are handled one at a time; an empty or longer list is refused.
        if (all->count != 1) return Fail(EINVAL);
        v4l2_ext_control& c = all->controls[0];
        // The class must match the id as well: the exposure control asked for under the user class
        // gets EINVAL although it exists.
        if (!controls_.count(c.id) || V4L2_CTRL_ID2CLASS(c.id) != all->ctrl_class)
          return Fail(EINVAL);
        // `value` and `value64` share storage in a union, so the control's type decides which one
        // is read or written.
        const bool wide = InfoOf(c.id).type == V4L2_CTRL_TYPE_INTEGER64;
        if (request == VIDIOC_G_EXT_CTRLS) {
          if (wide)
            c.value64 = controls_[c.id];
          else
            c.value = static_cast<int32_t>(controls_[c.id]);
        } else {
          const int64_t v = wide ? c.value64 : c.value;
          // Unlike VIDIOC_S_CTRL this checks the range: 300 for brightness, whose maximum is 255,
          // answers ERANGE and leaves the old value.
          if (v < InfoOf(c.id).min || v > InfoOf(c.id).max) return Fail(ERANGE);
          controls_[c.id] = v;
        }
        return 0;
      }
      case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* f = static_cast<v4l2_frmivalenum*>(arg);
        const uint32_t rates[] = {30, 15};
        // Only sizes of width 1 have frame rates, 1/30 and 1/15 of a second; for other widths the
        // enumeration ends at once. Format and height are not looked at.
        if (f->index >= (f->width == 1 ? 2u : 0u)) return Fail(EINVAL);
        f->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        f->discrete = {1, rates[f->index]};
        return 0;
      }
      case VIDIOC_G_PARM:
      case VIDIOC_S_PARM: {
        auto* p = static_cast<v4l2_streamparm*>(arg);
        // Setting stores the interval first, then both requests answer with the stored one, as a
        // driver reports the interval in effect.
        if (request == VIDIOC_S_PARM) interval_ = p->parm.capture.timeperframe;
        p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        p->parm.capture.timeperframe = interval_;
        return 0;
      }
      case VIDIOC_ENUMINPUT: {
        auto* in = static_cast<v4l2_input*>(arg);
        const char* names[] = {"Camera 1", "Composite"};
        if (in->index > 1) return Fail(EINVAL);
        std::snprintf(reinterpret_cast<char*>(in->name), sizeof in->name, "%s", names[in->index]);
        return 0;
      }
      case VIDIOC_G_INPUT:
        *static_cast<int*>(arg) = input_;
        return 0;
      case VIDIOC_S_INPUT:
        if (*static_cast<int*>(arg) > 1) return Fail(EINVAL);
        input_ = *static_cast<int*>(arg);
        return 0;
      case VIDIOC_ENUMSTD: {
        auto* std_entry = static_cast<v4l2_standard*>(arg);
        if (std_entry->index > 1) return Fail(EINVAL);
        std_entry->id = std_entry->index == 0 ? V4L2_STD_PAL : V4L2_STD_NTSC;
        std::snprintf(reinterpret_cast<char*>(std_entry->name), sizeof std_entry->name, "%s",
                      std_entry->index == 0 ? "PAL" : "NTSC");
        return 0;
      }
      case VIDIOC_G_STD:
        *static_cast<v4l2_std_id*>(arg) = standard_;
        return 0;
      case VIDIOC_S_STD:
        // Stored as given, without checking it against the two standards listed above.
        standard_ = *static_cast<v4l2_std_id*>(arg);
        return 0;
    }
    // ENOTTY is what Linux answers for a request a device does not know.
    return Fail(ENOTTY);
  }

 private:
  // Reports an error the way a system call does, in errno with -1 as the result.
  static int Fail(int error) {
    errno = error;
    return -1;
  }

  // Guards the state below, which the test and the stream's own thread both reach.
  std::mutex mutex_;
  std::vector<ScriptedNode> nodes_;
  int open_ = 0;
  v4l2_format format_{};
  std::vector<Bytes> buffers_;
  // Indexes of the buffers the stream has handed over and that wait to be filled, oldest first.
  std::deque<uint32_t> queued_;
  std::deque<Bytes> frames_;
  bool streaming_ = false;
  struct Info {
    uint32_t type;
    int64_t min, max, def;
  };
  // Type, range and default per control. Brightness, gain and absolute exposure take the fallback,
  // 0 to 255. An id must be checked against `controls_` first, since an unknown one gets the
  // fallback too.
  static Info InfoOf(uint32_t id) {
    switch (id) {
      case V4L2_CID_USER_CLASS:
      case V4L2_CID_CAMERA_CLASS:
        return {V4L2_CTRL_TYPE_CTRL_CLASS, 0, 0, 0};
      case V4L2_CID_AUTOGAIN:
        return {V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1};
      case V4L2_CID_POWER_LINE_FREQUENCY:
        return {V4L2_CTRL_TYPE_MENU, 0, 2, 1};
      case V4L2_CID_EXPOSURE_AUTO:
        return {V4L2_CTRL_TYPE_MENU, 0, 3, V4L2_EXPOSURE_APERTURE_PRIORITY};
      case V4L2_CID_PIXEL_RATE:
        return {V4L2_CTRL_TYPE_INTEGER64, 0, int64_t{1} << 40, 0};
      default:
        return {V4L2_CTRL_TYPE_INTEGER, 0, 255, 0};
    }
  }
  // The controls this device has, with their starting values. Tests rely on the values (gain 7,
  // brightness 100, exposure 250) and on what is absent: hue, contrast and the flash class.
  std::map<uint32_t, int64_t> controls_{{V4L2_CID_USER_CLASS, 0},
                                        {V4L2_CID_BRIGHTNESS, 100},
                                        {V4L2_CID_GAIN, 7},
                                        {V4L2_CID_AUTOGAIN, 1},
                                        {V4L2_CID_POWER_LINE_FREQUENCY, 1},
                                        {V4L2_CID_CAMERA_CLASS, 0},
                                        {V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY},
                                        {V4L2_CID_EXPOSURE_ABSOLUTE, 250},
                                        {V4L2_CID_PIXEL_RATE, 0}};
  v4l2_fract interval_{1, 30};
  int input_ = 0;
  v4l2_std_id standard_ = V4L2_STD_PAL;
};

// The ordinary camera of these tests. Its path is fixed, and Open takes the first match, so one
// script should hold a single node made here.
ScriptedNode CaptureNode(std::vector<ScriptedFormat> formats) {
  return {"/dev/video0", "Integrated Camera", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
          std::move(formats)};
}

// Collects frames until `n` arrived (or a generous time passed).
struct Frames {
  std::mutex mutex;
  std::vector<Bytes> got;
  // The callback keeps a pointer to this object, so the stream has to be stopped before the object
  // goes away. The bytes are copied because the data is only lent for the call.
  platform::CameraFrameCallback Callback() {
    return [this](const uint8_t* data, int32_t size) {
      std::lock_guard<std::mutex> lock(mutex);
      got.emplace_back(data, data + size);
    };
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return got.size();
  }
  // Returns as soon as at least `n` frames are there, looking every 2 ms, and gives up after 10
  // seconds so that a lost frame fails the test instead of hanging it.
  bool WaitFor(size_t n) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < end;) {
      if (Count() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
};

TEST(V4l2CameraTest, ListsCaptureNodesWithTheirSizesInDeviceOrder) {
  ScriptedFormat yuyv{V4L2_PIX_FMT_YUYV, {{640, 480}, {320, 240}}};
  // The numbers are minimum, maximum and step of the width, then of the height. Such a range is
  // expected to appear as its two ends, 160x120 and 1920x1080.
  ScriptedFormat mjpg{V4L2_PIX_FMT_MJPEG, {}, {160, 1920, 16, 120, 1080, 8}};
  // Minimum and maximum are equal, so only one size may come out, not the same one twice.
  ScriptedFormat fixed_range{V4L2_PIX_FMT_BGR24, {}, {352, 352, 1, 288, 288, 1}};
  ScriptedFormat yu12{V4L2_PIX_FMT_YUV420, {{176, 144}}};
  ScriptedFormat grey{V4L2_PIX_FMT_GREY, {{64, 48}}};
  // The metadata node sits between the two cameras, so camera index 1 has to mean video2.
  auto io = std::make_shared<ScriptedIo>(std::vector<ScriptedNode>{
      CaptureNode({yuyv, mjpg, fixed_range, yu12, grey}),
      {"/dev/video1", "Integrated Camera", V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING, {}},
      {"/dev/video2", "Capture Card", V4L2_CAP_VIDEO_CAPTURE, {yu12}},
  });
  auto camera = platform::MakeV4l2Camera(io);
  auto devices = camera->ListDevices();
  ASSERT_EQ(devices.size(), 2u) << "the metadata node is no camera";
  EXPECT_EQ(devices[0].name, "Integrated Camera");
  EXPECT_EQ(devices[1].name, "Capture Card");
  EXPECT_TRUE(devices[0].plug_and_play && devices[1].plug_and_play);

  // Sizes follow the order of the formats. MJPG counts two bytes per pixel, I420 one and a half,
  // and GREY is still listed but with a sample size of 0.
  const CameraCapability expected[] = {
      {640, 480, "YUY2", 640 * 480 * 2},
      {320, 240, "YUY2", 320 * 240 * 2},
      {160, 120, "MJPG", 160 * 120 * 2},
      {1920, 1080, "MJPG", 1920 * 1080 * 2},
      {352, 288, "RGB ", 352 * 288 * 3},
      {176, 144, "I420", 176 * 144 * 3 / 2},
      {64, 48, "GREY", 0},
  };
  auto caps = camera->ListCapabilities(0);
  ASSERT_EQ(caps.size(), std::size(expected));
  for (size_t i = 0; i < caps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(caps[i].width, expected[i].width);
    EXPECT_EQ(caps[i].height, expected[i].height);
    EXPECT_EQ(caps[i].fourcc, expected[i].fourcc);
    EXPECT_EQ(caps[i].sample_size, expected[i].sample_size);
  }
  ASSERT_EQ(camera->ListCapabilities(1).size(), 1u) << "the second camera is video2";
  EXPECT_TRUE(camera->ListCapabilities(2).empty());
  std::string error;
  EXPECT_EQ(camera->Open(2, &error), nullptr);
  EXPECT_EQ(io->open_fds(), 0) << "enumeration closes what it opens";
}

// One frame through S_FMT, mmap buffers and DQBUF: what the driver sends and what the callback
// gets.
struct StreamCase {
  const char* name;
  uint32_t pixelformat;
  // The one size the node offers, which makes it capability 0.
  std::pair<uint32_t, uint32_t> offered;
  uint32_t padding;
  std::pair<uint32_t, uint32_t> answer;  // S_FMT's answer; {0, 0}: as asked
  Bytes sent;
  CameraCapability format;  // what CurrentFormat reports
  Bytes delivered;
};

TEST(V4l2CameraTest, FramesArrivePackedInTheFormatTheDeviceChose) {
  // In the BGR3 case a row is 1 * 3 + 1 = 4 bytes; the padding byte goes and the last row comes
  // first. In the I420 case luma rows take 4 bytes and chroma rows half of that, so each chroma
  // plane is one sample and one byte of padding.
  const StreamCase cases[] = {
      {"padded YUYV rows are packed",
       V4L2_PIX_FMT_YUYV,
       {2, 2},
       3,
       {0, 0},
       {1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 5, 6, 7, 8, 0xEE, 0xEE, 0xEE},
       {2, 2, "YUY2", 8},
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"BGR3 rows turn bottom-up",
       V4L2_PIX_FMT_BGR24,
       {1, 3},
       1,
       {0, 0},
       {1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 0},
       {1, 3, "RGB ", 9},
       {3, 3, 3, 2, 2, 2, 1, 1, 1}},
      {"I420 planes lose their padding",
       V4L2_PIX_FMT_YUV420,
       {2, 2},
       2,
       {0, 0},
       {1, 2, 0, 0, 3, 4, 0, 0, 5, 0, 6, 0},
       {2, 2, "I420", 6},
       {1, 2, 3, 4, 5, 6}},
      {"S_FMT answers a smaller size",
       V4L2_PIX_FMT_YUYV,
       {4, 4},
       0,
       {2, 1},
       {9, 8, 7, 6},
       {2, 1, "YUY2", 4},
       {9, 8, 7, 6}},
      {"MJPG passes as sent",
       V4L2_PIX_FMT_MJPEG,
       {8, 8},
       0,
       {0, 0},
       {0xFF, 0xD8, 0xFF, 0xD9},
       {8, 8, "MJPG", 128},
       {0xFF, 0xD8, 0xFF, 0xD9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedNode node = CaptureNode({{c.pixelformat, {c.offered}}});
    node.padding = c.padding;
    node.answer_size = c.answer;
    auto io = std::make_shared<ScriptedIo>(std::vector<ScriptedNode>{node});
    auto stream = platform::MakeV4l2Camera(io)->Open(0);
    ASSERT_NE(stream, nullptr);
    // Has to precede CurrentFormat: the scripted device has no format until one is set.
    ASSERT_TRUE(stream->SetCapability(0));
    CameraCapability format;
    ASSERT_TRUE(stream->CurrentFormat(&format));
    EXPECT_EQ(format.width, c.format.width);
    EXPECT_EQ(format.height, c.format.height);
    EXPECT_EQ(format.fourcc, c.format.fourcc);
    EXPECT_EQ(format.sample_size, c.format.sample_size);
    Frames frames;
    stream->SetCallback(frames.Callback());
    ASSERT_TRUE(stream->Start());
    io->QueueFrame(c.sent);
    ASSERT_TRUE(frames.WaitFor(1));
    // Stopping first allows the next line to read `got` without its lock, and keeps the callback
    // from outliving `frames`, which is destroyed before `stream`.
    stream->Stop();
    EXPECT_EQ(frames.got[0], c.delivered);
  }
}

TEST(V4l2CameraTest, ChoosingASizeWhileRunningRestartsTheStreamInIt) {
  auto io = std::make_shared<ScriptedIo>(
      std::vector<ScriptedNode>{CaptureNode({{V4L2_PIX_FMT_YUYV, {{2, 1}, {1, 1}}}})});
  auto stream = platform::MakeV4l2Camera(io)->Open(0);
  ASSERT_NE(stream, nullptr);
  CameraCapability format;
  EXPECT_FALSE(stream->CurrentFormat(&format)) << "the device had no format yet";
  EXPECT_FALSE(stream->Start()) << "nothing to stream";
  ASSERT_TRUE(stream->SetCapability(0));
  Frames frames;
  stream->SetCallback(frames.Callback());
  ASSERT_TRUE(stream->Start());
  io->QueueFrame({1, 2, 3, 4});
  ASSERT_TRUE(frames.WaitFor(1));
  // The device has to change from 2x1, 4 bytes a frame, to 1x1, 2 bytes a frame, without the test
  // calling Stop or Start.
  ASSERT_TRUE(stream->SetCapability(1));
  EXPECT_EQ(stream->GetState(), CameraStream::State::kRunning);
  // Queued only after the switch has returned, so this frame belongs to the new size.
  io->QueueFrame({5, 6});
  ASSERT_TRUE(frames.WaitFor(2));
  stream->Stop();
  EXPECT_EQ(frames.got[0], (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(frames.got[1], (Bytes{5, 6}));
  // The device offers two sizes, so index 2 is out of range.
  EXPECT_FALSE(stream->SetCapability(2));
}

TEST(V4l2CameraTest, PauseDropsFramesAndAnUnpluggedDeviceEndsTheStream) {
  auto io = std::make_shared<ScriptedIo>(
      std::vector<ScriptedNode>{CaptureNode({{V4L2_PIX_FMT_YUYV, {{1, 1}}}})});
  auto stream = platform::MakeV4l2Camera(io)->Open(0);
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(stream->SetCapability(0));
  Frames frames;
  stream->SetCallback(frames.Callback());
  ASSERT_TRUE(stream->Start());
  io->QueueFrame({1, 1});
  // The first frame must be delivered before the pause, or it could be dropped along with the
  // others.
  ASSERT_TRUE(frames.WaitFor(1));
  stream->Pause();
  io->QueueFrame({2, 2});
  io->QueueFrame({3, 3});
  // A paused stream must go on dequeuing. This waits up to 10 seconds for both frames to be taken.
  for (int i = 0; i < 1000 && io->pending() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(io->pending(), 0u);
  stream->Resume();  // frames dequeued while paused were requeued, not delivered
  io->QueueFrame({4, 4});
  io->QueueFrame({});  // unplugged: DQBUF answers ENODEV
  // Bait: it may reach the callback only if the stream goes on after ENODEV.
  io->QueueFrame({5, 5});
  for (int i = 0; i < 1000 && stream->GetState() != CameraStream::State::kStopped; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(stream->GetState(), CameraStream::State::kStopped);
  {
    std::lock_guard<std::mutex> lock(frames.mutex);
    ASSERT_FALSE(frames.got.empty());
    // Only the first and last frames are compared. The wait above ends when frame {3, 3} is
    // dequeued, which is before the stream has dealt with it, so the test makes no claim about the
    // frames between.
    EXPECT_EQ(frames.got.front(), (Bytes{1, 1}));
    EXPECT_EQ(frames.got.back(), (Bytes{4, 4})) << "nothing after the device went away";
    for (auto& f : frames.got) EXPECT_NE(f, (Bytes{5, 5}));
  }
  stream->Stop();  // after the thread ended by itself
  // Destroying the stream must close its descriptor even though its thread had already ended.
  stream.reset();
  EXPECT_EQ(io->open_fds(), 0);
}

TEST(V4l2CameraTest, ControlsMapToV4l2AndColourEnableIsAbsent) {
  auto io = std::make_shared<ScriptedIo>(
      std::vector<ScriptedNode>{CaptureNode({{V4L2_PIX_FMT_YUYV, {{1, 1}}}})});
  auto stream = platform::MakeV4l2Camera(io)->Open(0);
  platform::CameraControlRange range;
  EXPECT_FALSE(stream->GetControlRange(platform::CameraProperty::kColorEnable, &range));
  EXPECT_FALSE(stream->GetControlRange(platform::CameraProperty::kHue, &range))
      << "the device has none";
  ASSERT_TRUE(stream->GetControlRange(platform::CameraProperty::kBrightness, &range));
  EXPECT_EQ(range.max, 255);
  EXPECT_FALSE(range.has_auto);
  ASSERT_TRUE(stream->GetControlRange(platform::CameraProperty::kGain, &range));
  // Gain has an automatic mode because the device also has the separate auto gain switch;
  // brightness has no such partner.
  EXPECT_TRUE(range.has_auto);
  int32_t value = 0;
  bool automatic = false;
  ASSERT_TRUE(stream->GetControl(platform::CameraProperty::kGain, &value, &automatic));
  EXPECT_EQ(value, 7);
  EXPECT_TRUE(automatic);
  // Two device controls change here: gain becomes 42 and auto gain, which starts at 1, is turned
  // off.
  ASSERT_TRUE(stream->SetControl(platform::CameraProperty::kGain, 42, false));
  ASSERT_TRUE(stream->GetControl(platform::CameraProperty::kGain, &value, &automatic));
  EXPECT_EQ(value, 42);
  EXPECT_FALSE(automatic) << "a manual value turns auto gain off";
  EXPECT_FALSE(stream->SetControl(platform::CameraProperty::kBrightness, 1, true))
      << "no auto mode";
}

// What the settings pages read and set: every control with its automatic mode folded in, the
// frame rates of a size, the inputs and standards, and extended controls by class and id.
TEST(V4l2CameraTest, SettingsSeeControlsRatesInputsStandardsAndExtendedControls) {
  // Two sizes of different width, because the script gives frame rates only to width 1.
  auto io = std::make_shared<ScriptedIo>(
      std::vector<ScriptedNode>{CaptureNode({{V4L2_PIX_FMT_YUYV, {{1, 1}, {2, 2}}}})});
  auto stream = platform::MakeV4l2Camera(io)->Open(0);
  std::vector<std::string> listed;
  // Each control becomes one string, so a single comparison covers names, order, automatic modes
  // and menus. For a menu its second entry is added, "50 Hz" here.
  for (const auto& c : stream->Controls())
    listed.push_back(c.name + (c.has_auto ? " auto" : "") +
                     (c.kind == platform::CameraControlKind::kMenu ? " menu " + c.menu[1] : ""));
  // The class controls, the automatic switches and the 64-bit pixel rate are no rows.
  EXPECT_EQ(listed, (std::vector<std::string>{"control 980900", "control 980913 auto",
                                              "control 980918 menu 50 Hz", "control 9A0902 auto"}));

  int32_t value = 0;
  bool automatic = false;
  ASSERT_TRUE(stream->GetControlValue(V4L2_CID_EXPOSURE_ABSOLUTE, &value, &automatic));
  EXPECT_EQ(value, 250);
  EXPECT_TRUE(automatic) << "aperture priority is automatic";
  ASSERT_TRUE(stream->SetControlValue(V4L2_CID_EXPOSURE_ABSOLUTE, 300));
  ASSERT_TRUE(stream->GetControlValue(V4L2_CID_EXPOSURE_ABSOLUTE, &value, &automatic));
  EXPECT_EQ(value, 300);
  EXPECT_FALSE(automatic) << "a manual value turns the automatic mode off";
  // Turning the automatic mode back on needs no new value; the exposure mode control carries it.
  ASSERT_TRUE(stream->SetControlAuto(V4L2_CID_EXPOSURE_ABSOLUTE, true));
  ASSERT_TRUE(stream->GetControlValue(V4L2_CID_EXPOSURE_ABSOLUTE, &value, &automatic));
  EXPECT_TRUE(automatic);
  EXPECT_FALSE(stream->SetControlAuto(V4L2_CID_BRIGHTNESS, true)) << "no automatic mode";

  ASSERT_EQ(stream->Capabilities().size(), 2u);
  EXPECT_EQ(stream->FrameIntervals(0),
            (std::vector<platform::CameraFrameInterval>{{1, 30}, {1, 15}}));
  EXPECT_TRUE(stream->FrameIntervals(1).empty());
  ASSERT_TRUE(stream->SetFrameInterval({1, 15}));
  platform::CameraFrameInterval interval;
  ASSERT_TRUE(stream->GetFrameInterval(&interval));
  EXPECT_EQ(interval, (platform::CameraFrameInterval{1, 15}));

  const auto inputs = stream->Inputs();
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[1].name, "Composite");
  ASSERT_TRUE(stream->SetInput(1));
  uint32_t input = 0;
  ASSERT_TRUE(stream->GetInput(&input));
  EXPECT_EQ(input, 1u);
  EXPECT_FALSE(stream->SetInput(2));
  const auto standards = stream->Standards();
  ASSERT_EQ(standards.size(), 2u);
  EXPECT_EQ(standards[1].name, "NTSC");
  ASSERT_TRUE(stream->SetStandard(V4L2_STD_NTSC));
  uint64_t standard = 0;
  ASSERT_TRUE(stream->GetStandard(&standard));
  EXPECT_EQ(standard, V4L2_STD_NTSC);

  using platform::CameraExtResult;
  int64_t wide = 0;
  EXPECT_EQ(stream->GetExtControl(V4L2_CTRL_CLASS_USER, V4L2_CID_BRIGHTNESS, &wide),
            CameraExtResult::kOk);
  EXPECT_EQ(wide, 100);
  // 2^35 does not fit in 32 bits, so it survives only if it travels through `value64` both ways.
  EXPECT_EQ(
      stream->SetExtControl(V4L2_CTRL_CLASS_IMAGE_PROC, V4L2_CID_PIXEL_RATE, int64_t{1} << 35),
      CameraExtResult::kOk);
  EXPECT_EQ(stream->GetExtControl(V4L2_CTRL_CLASS_IMAGE_PROC, V4L2_CID_PIXEL_RATE, &wide),
            CameraExtResult::kOk);
  EXPECT_EQ(wide, int64_t{1} << 35) << "a 64-bit control keeps its width";
  // The script answers ERANGE above 255, which must be told apart from a control that does not
  // exist.
  EXPECT_EQ(stream->SetExtControl(V4L2_CTRL_CLASS_USER, V4L2_CID_BRIGHTNESS, 300),
            CameraExtResult::kRefused);
  EXPECT_EQ(stream->GetExtControl(V4L2_CTRL_CLASS_USER, V4L2_CID_CONTRAST, &wide),
            CameraExtResult::kNoControl);
  EXPECT_EQ(stream->GetExtControl(V4L2_CTRL_CLASS_USER, V4L2_CID_EXPOSURE_ABSOLUTE, &wide),
            CameraExtResult::kNoControl);
  // No control of the flash class exists on this device. The script answers EINVAL here just as
  // for the missing controls above, so errno alone cannot tell a missing class from a missing
  // control.
  EXPECT_EQ(stream->GetExtControl(V4L2_CTRL_CLASS_FLASH, V4L2_CID_FLASH_LED_MODE, &wide),
            CameraExtResult::kNoClass);
}

}  // namespace
