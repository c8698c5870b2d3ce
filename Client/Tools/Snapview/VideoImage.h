#pragma once
// TVideoImage: what the photo window knows of cameras. It lists devices and sizes, starts,
// pauses, resumes and stops capture, takes every sample on the stream's thread, hands the
// newest one to the GUI thread (message 1686 to a hidden window) and there converts and
// paints it.
//
// Hand-over: three rotating buffers. Each buffer has a state (free, being written, being
// read); the stream's thread writes only a free buffer, else drops the sample into the skip
// count, and the GUI thread reads only a buffer it marked, so neither a torn picture nor a
// buffer freed under the painter can arise. Counters and the newest index are atomics.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "VideoSample.h"
#include "platform/canvas.h"
#include "platform/draw.h"
#include "platform/window.h"

namespace snapview {

constexpr platform::UINT kMsgNewFrame = 1686;
// The four characters of a compression code as the stream stores it (little-endian).
constexpr uint32_t FourCC(const char (&c)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(c[0])) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c[1])) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c[2])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c[3])) << 24);
}

// A 24-bit picture as a DIB holds it: rows bottom-up, blue, green, red, rows packed
// (width * 3 bytes each).
class Bitmap24 {
 public:
  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return width_ == 0 || height_ == 0; }
  // A new size starts black; the same size keeps the picture.
  void Resize(int width, int height);
  // Row `r` counted from the top of the picture.
  uint8_t* TopRow(int r) {
    return bits_.data() + static_cast<size_t>(height_ - 1 - r) * width_ * 3;
  }
  const uint8_t* TopRow(int r) const {
    return bits_.data() + static_cast<size_t>(height_ - 1 - r) * width_ * 3;
  }
  uint8_t* bits() { return bits_.data(); }  // the bottom row first
  size_t size() const { return bits_.size(); }
  platform::Bitmap32 ToBitmap32() const;
  // The same into `out`, whose pixels are reused when it has the size already.
  void ToBitmap32(platform::Bitmap32* out) const;
  // Draws `picture` at (0,0), clipped to this bitmap.
  void Draw(const platform::Bitmap32& picture);
  bool operator==(const Bitmap24& o) const {
    return width_ == o.width_ && height_ == o.height_ && bits_ == o.bits_;
  }
  bool operator!=(const Bitmap24& o) const { return !(*this == o); }
  void Swap(Bitmap24& o) {
    std::swap(width_, o.width_);
    std::swap(height_, o.height_);
    bits_.swap(o.bits_);
  }

 private:
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> bits_;
};

class TVideoImage {
 public:
  using TNewVideoFrameEvent =
      std::function<void(TVideoImage* sender, int32_t width, int32_t height, const uint8_t* data)>;

  // On the GUI thread: makes the hidden message window and sets the thread's idle hook.
  // `main_form` is the window the stream is given as its owner.
  explicit TVideoImage(platform::HWND main_form = nullptr);
  ~TVideoImage();  // Free
  TVideoImage(const TVideoImage&) = delete;
  TVideoImage& operator=(const TVideoImage&) = delete;

  void GetListOfDevices(std::vector<std::string>* device_list);
  int32_t VideoStart(const std::string& device_name);  // 0 on success, 1 on failure
  void VideoStop();
  void VideoPause();
  void VideoResume();
  void GetListOfSupportedVideoSizes(std::vector<std::string>* vid_size);
  void SetResolutionByIndex(int index);
  void SetDisplayCanvas(platform::Canvas* canvas) { fDisplayCanvas = canvas; }
  void GetBitmap(Bitmap24* bmp);
  HRESULT GetVideoPropertySettings(TVideoProperty vp, int32_t* min, int32_t* max, int32_t* step,
                                   int32_t* default_value, int32_t* actual, bool* auto_mode);
  HRESULT SetVideoPropertySettings(TVideoProperty vp, int32_t actual, bool auto_mode);
  // The device's dialogs (TVideoSample's), 1 when no capture runs. After the stream page
  // the stream's width, height and FourCC are read again and the bitmap follows them; when
  // they cannot be read the capture stops.
  int32_t ShowProperty();
  int32_t ShowProperty_Stream();
  int32_t ShowVfWCaptureDlg();

  // Properties.
  bool IsPaused() const { return VideoSample && VideoSample->GetPlayState() == PS_Paused; }
  int32_t FramesSkipped() const { return fSkipCnt.load(); }
  double FramesPerSecond() const { return fFPS.load(); }
  int32_t VideoWidth() const { return fWidth; }
  int32_t VideoHeight() const { return fHeight; }
  uint32_t VideoFourCC() const { return fFourCC; }
  void SetOnNewVideoFrame(TNewVideoFrameEvent event) { fOnNewFrame = std::move(event); }
  TVideoSample* Sample() const { return VideoSample.get(); }
  platform::HWND MessageWindow() const { return fMessageHWND; }
  uint32_t IdleEventTick() const { return IdleEventTickValue.load(); }

  // On the stream's thread.
  void FrameArrived(const uint8_t* pb, int32_t size);
  // Runs whenever the GUI thread's queue has run empty.
  void IdleHandler();

  // Conversion (FrameUnpack.cpp). UnpackFrame makes the full 24-bit picture (Bitmap); the
  // preview (PaintFrame) converts a YUV sample straight into the shown 32-bit picture, only
  // the pixels shown, and makes the full picture of it only when GetBitmap asks.
  void PrepareTables();
  void UnpackFrame(int32_t count, const uint8_t* buffer);
  void PaintFrame();
  const Bitmap24& Bitmap() const { return fBitmap; }
  bool ImageUnpacked() const { return fImageUnpacked.load(); }
  int32_t FramesReceived() const { return fFrameCnt.load(); }
  int32_t FramesUnpacked() const { return fUnpackCnt; }  // conversions run, for diagnosis
  // YUV to RGB tables, built by PrepareTables.
  int32_t ValueY_298[256] = {}, ValueU_100[256] = {}, ValueU_516[256] = {}, ValueV_409[256] = {},
          ValueV_208[256] = {};
  uint8_t ValueClipTable[2047] = {};
  const uint8_t* const ValueClip = ValueClipTable + 1023;  // indexed -1023 .. 1023

  // The format the conversion reads (normally the stream's); for tests and the bench. False,
  // with nothing changed, for a size whose picture cannot be held (a side over
  // platform::kMaxCameraSide, or no memory for it).
  bool SetStreamFormat(int32_t width, int32_t height, uint32_t fourcc);

 private:
  enum BufferState { kFree = 0, kWriting = 1, kReading = 2 };
  struct SampleBuffer {
    std::atomic<int> state{kFree};
    std::vector<uint8_t> bytes;
    uint32_t serial = 0;  // which sample it holds, counted by the stream's thread
  };
  // Marks the newest buffer for reading; -1 when there is none yet or it cannot be had.
  int AcquireNewest();
  void Release(int index) { fImagePtr[index].state.store(kFree); }
  void UnpackNewest();
  // Into fBitmap: false when the sample is not readable as the stream's format.
  bool UnpackToBitmap(int32_t count, const uint8_t* buffer);
  void UnpackPlanar(const uint8_t* buffer);
  void UnpackPacked(const uint8_t* buffer);
  // A sample for the preview: YUV straight into fPaintPicture, anything else through fBitmap.
  void UnpackPreview(int32_t count, const uint8_t* buffer);
  bool PreviewYuv(int32_t count, const uint8_t* buffer);
  void CatchUpBitmap();  // fBitmap from the preview's sample when behind
  void MarkUnreadable();
  platform::LRESULT FrameMessageProc(platform::HWND hwnd, platform::UINT message,
                                     platform::WPARAM wparam, platform::LPARAM lparam);

  std::unique_ptr<TVideoSample> VideoSample;
  platform::HWND fMainForm = nullptr;
  bool fBusy = false;
  std::atomic<int32_t> fSkipCnt{0};
  std::atomic<int32_t> fFrameCnt{0};
  std::atomic<uint32_t> f30FrameTick{0};
  std::atomic<double> fFPS{0};
  int32_t fWidth = 0, fHeight = 0;
  uint32_t fFourCC = 0;
  Bitmap24 fBitmap;
  Bitmap24 fDecodeBitmap;            // an MJPG sample is decoded here and swapped in when whole
  platform::Bitmap32 fPaintPicture;  // the picture as painted, kept between frames
  platform::Bitmap32 fFullPicture;   // fBitmap in 32 bits, stretched into fPaintPicture
  // While fBitmap is behind fPaintPicture, the buffer and serial of the sample shown: it stays
  // in its buffer until the stream has moved on three times (GetBitmap catches up).
  bool fBitmapBehind = false;
  int fPreviewIndex = 0;
  uint32_t fPreviewSerial = 0;
  uint32_t fSerialCount = 0;   // the stream's thread's
  bool fPaintPending = false;  // fPaintPicture holds a picture the canvas does not show yet
  // The source column (row) each column (row) of fPaintPicture shows, for this stream size.
  std::vector<int32_t> fPreviewColumns, fPreviewRows;
  int32_t fMapWidth = 0, fMapHeight = 0;
  platform::Canvas* fDisplayCanvas = nullptr;
  std::array<SampleBuffer, 3> fImagePtr;
  std::atomic<int32_t> fImagePtrIndex{-1};  // the newest buffer; -1 before the first sample
  platform::HWND fMessageHWND = nullptr;
  const platform::UINT fMsgNewFrame = kMsgNewFrame;
  TNewVideoFrameEvent fOnNewFrame;
  std::atomic<uint32_t> IdleEventTickValue{0};

  int32_t fUnpackCnt = 0;
  bool fYUY2TablesPrepared = false;
  std::atomic<bool> fImageUnpacked{false};
};

}  // namespace snapview
