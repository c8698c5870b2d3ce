// The V4L2 backend against a scripted device behind the ioctl seam: which nodes count as
// cameras, what sizes they offer, and how their frames reach the callback.
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <chrono>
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

struct ScriptedFormat {
  uint32_t pixelformat;
  std::vector<std::pair<uint32_t, uint32_t>> discrete;  // sizes, or else:
  v4l2_frmsize_stepwise stepwise{};
};

struct ScriptedNode {
  std::string path, card;
  uint32_t device_caps;
  std::vector<ScriptedFormat> formats;
  uint32_t padding = 0;                             // bytes after each row
  std::pair<uint32_t, uint32_t> answer_size{0, 0};  // what S_FMT answers instead, when set
};

// A video node played from a script: frames queue until the stream dequeues them; an empty
// frame stands for the device going away.
class ScriptedIo : public platform::V4l2Io {
 public:
  explicit ScriptedIo(std::vector<ScriptedNode> nodes) : nodes_(std::move(nodes)) {}

  void QueueFrame(Bytes frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(std::move(frame));
  }
  size_t pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
  }
  int open_fds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }

  std::vector<std::string> ListNodes() override {
    std::vector<std::string> out;
    for (auto& n : nodes_) out.push_back(n.path);
    return out;
  }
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
  void* Mmap(size_t length, int, off_t offset) override {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t i = static_cast<size_t>(offset) / 4096;
    return i < buffers_.size() && buffers_[i].size() == length ? buffers_[i].data() : nullptr;
  }
  void Munmap(void*, size_t) override {}
  int Poll(int, int stop_fd, int timeout_ms) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (streaming_ && !frames_.empty() && !queued_.empty()) return 1;
    }
    pollfd stop{stop_fd, POLLIN, 0};
    return ::poll(&stop, 1, std::min(timeout_ms, 5)) > 0 ? 2 : 0;
  }

  int Ioctl(int fd, unsigned long request, void* arg) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ScriptedNode& node = nodes_.at(fd - 100);
    switch (request) {
      case VIDIOC_QUERYCAP: {
        auto* cap = static_cast<v4l2_capability*>(arg);
        node.card.copy(reinterpret_cast<char*>(cap->card), sizeof cap->card - 1);
        cap->device_caps = node.device_caps;
        // The whole device can do more than this node: a capture node's metadata sibling.
        cap->capabilities = node.device_caps | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_DEVICE_CAPS;
        return 0;
      }
      case VIDIOC_ENUM_FMT: {
        auto* desc = static_cast<v4l2_fmtdesc*>(arg);
        if (desc->index >= node.formats.size()) return Fail(EINVAL);
        desc->pixelformat = node.formats[desc->index].pixelformat;
        return 0;
      }
      case VIDIOC_ENUM_FRAMESIZES: {
        auto* size = static_cast<v4l2_frmsizeenum*>(arg);
        for (auto& f : node.formats) {
          if (f.pixelformat != size->pixel_format) continue;
          if (f.discrete.empty()) {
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
        if (format_.fmt.pix.width == 0) return Fail(EINVAL);
        *static_cast<v4l2_format*>(arg) = format_;
        return 0;
      case VIDIOC_S_FMT: {
        auto* f = static_cast<v4l2_format*>(arg);
        if (node.answer_size.first) {
          f->fmt.pix.width = node.answer_size.first;
          f->fmt.pix.height = node.answer_size.second;
        }
        const uint32_t bpp = f->fmt.pix.pixelformat == V4L2_PIX_FMT_BGR24  ? 3
                             : f->fmt.pix.pixelformat == V4L2_PIX_FMT_YUYV ? 2
                                                                           : 1;
        f->fmt.pix.bytesperline = f->fmt.pix.width * bpp + node.padding;
        f->fmt.pix.sizeimage = f->fmt.pix.bytesperline * f->fmt.pix.height *
                               (f->fmt.pix.pixelformat == V4L2_PIX_FMT_YUV420 ? 2 : 1);
        format_ = *f;
        return 0;
      }
      case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        buffers_.assign(r->count, Bytes(format_.fmt.pix.sizeimage));
        queued_.clear();
        return 0;
      }
      case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= buffers_.size()) return Fail(EINVAL);
        b->length = static_cast<uint32_t>(buffers_[b->index].size());
        b->m.offset = b->index * 4096;
        return 0;
      }
      case VIDIOC_QBUF:
        queued_.push_back(static_cast<v4l2_buffer*>(arg)->index);
        return 0;
      case VIDIOC_DQBUF: {
        if (frames_.empty() || queued_.empty()) return Fail(EAGAIN);
        Bytes frame = std::move(frames_.front());
        frames_.pop_front();
        if (frame.empty()) return Fail(ENODEV);
        auto* b = static_cast<v4l2_buffer*>(arg);
        b->index = queued_.front();
        queued_.pop_front();
        Bytes& target = buffers_[b->index];
        std::copy(frame.begin(), frame.begin() + std::min(frame.size(), target.size()),
                  target.begin());
        b->bytesused = static_cast<uint32_t>(std::min(frame.size(), target.size()));
        return 0;
      }
      case VIDIOC_STREAMON:
        streaming_ = true;
        return 0;
      case VIDIOC_STREAMOFF:
        streaming_ = false;
        return 0;
      case VIDIOC_QUERYCTRL: {
        auto* q = static_cast<v4l2_queryctrl*>(arg);
        if (!controls_.count(q->id)) return Fail(EINVAL);
        q->minimum = 0;
        q->maximum = q->id == V4L2_CID_AUTOGAIN ? 1 : 255;
        q->step = 1;
        q->default_value = 0;
        return 0;
      }
      case VIDIOC_G_CTRL:
      case VIDIOC_S_CTRL: {
        auto* c = static_cast<v4l2_control*>(arg);
        if (!controls_.count(c->id)) return Fail(EINVAL);
        if (request == VIDIOC_G_CTRL)
          c->value = controls_[c->id];
        else
          controls_[c->id] = c->value;
        return 0;
      }
    }
    return Fail(ENOTTY);
  }

 private:
  static int Fail(int error) {
    errno = error;
    return -1;
  }

  std::mutex mutex_;
  std::vector<ScriptedNode> nodes_;
  int open_ = 0;
  v4l2_format format_{};
  std::vector<Bytes> buffers_;
  std::deque<uint32_t> queued_;
  std::deque<Bytes> frames_;
  bool streaming_ = false;
  std::map<uint32_t, int32_t> controls_{
      {V4L2_CID_BRIGHTNESS, 100}, {V4L2_CID_GAIN, 7}, {V4L2_CID_AUTOGAIN, 1}};
};

ScriptedNode CaptureNode(std::vector<ScriptedFormat> formats) {
  return {"/dev/video0", "Integrated Camera", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
          std::move(formats)};
}

// Collects frames until `n` arrived (or a generous time passed).
struct Frames {
  std::mutex mutex;
  std::vector<Bytes> got;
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
  ScriptedFormat mjpg{V4L2_PIX_FMT_MJPEG, {}, {160, 1920, 16, 120, 1080, 8}};
  ScriptedFormat fixed_range{V4L2_PIX_FMT_BGR24, {}, {352, 352, 1, 288, 288, 1}};
  ScriptedFormat yu12{V4L2_PIX_FMT_YUV420, {{176, 144}}};
  ScriptedFormat grey{V4L2_PIX_FMT_GREY, {{64, 48}}};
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
  std::pair<uint32_t, uint32_t> offered;
  uint32_t padding;
  std::pair<uint32_t, uint32_t> answer;  // S_FMT's answer; {0, 0}: as asked
  Bytes sent;
  CameraCapability format;  // what CurrentFormat reports
  Bytes delivered;
};

TEST(V4l2CameraTest, FramesArrivePackedInTheFormatTheDeviceChose) {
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
  ASSERT_TRUE(stream->SetCapability(1));
  EXPECT_EQ(stream->GetState(), CameraStream::State::kRunning);
  io->QueueFrame({5, 6});
  ASSERT_TRUE(frames.WaitFor(2));
  stream->Stop();
  EXPECT_EQ(frames.got[0], (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(frames.got[1], (Bytes{5, 6}));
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
  ASSERT_TRUE(frames.WaitFor(1));
  stream->Pause();
  io->QueueFrame({2, 2});
  io->QueueFrame({3, 3});
  for (int i = 0; i < 1000 && io->pending() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(io->pending(), 0u);
  stream->Resume();  // frames dequeued while paused were requeued, not delivered
  io->QueueFrame({4, 4});
  io->QueueFrame({});  // unplugged: DQBUF answers ENODEV
  io->QueueFrame({5, 5});
  for (int i = 0; i < 1000 && stream->GetState() != CameraStream::State::kStopped; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(stream->GetState(), CameraStream::State::kStopped);
  {
    std::lock_guard<std::mutex> lock(frames.mutex);
    ASSERT_FALSE(frames.got.empty());
    EXPECT_EQ(frames.got.front(), (Bytes{1, 1}));
    EXPECT_EQ(frames.got.back(), (Bytes{4, 4})) << "nothing after the device went away";
    for (auto& f : frames.got) EXPECT_NE(f, (Bytes{5, 5}));
  }
  stream->Stop();  // after the thread ended by itself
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
  EXPECT_TRUE(range.has_auto);
  int32_t value = 0;
  bool automatic = false;
  ASSERT_TRUE(stream->GetControl(platform::CameraProperty::kGain, &value, &automatic));
  EXPECT_EQ(value, 7);
  EXPECT_TRUE(automatic);
  ASSERT_TRUE(stream->SetControl(platform::CameraProperty::kGain, 42, false));
  ASSERT_TRUE(stream->GetControl(platform::CameraProperty::kGain, &value, &automatic));
  EXPECT_EQ(value, 42);
  EXPECT_FALSE(automatic) << "a manual value turns auto gain off";
  EXPECT_FALSE(stream->SetControl(platform::CameraProperty::kBrightness, 1, true))
      << "no auto mode";
}

}  // namespace
