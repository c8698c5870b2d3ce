// TVideoImage: devices, start and stop, and the hand-over of samples to the GUI thread.
#include "VideoImage.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "platform/camera.h"
#include "platform/clock.h"
#include "platform/message_loop.h"

namespace snapview {

namespace {

// Runs one camera capture and carries its samples from the stream's thread to the GUI thread.
// VideoStart opens a TVideoSample, takes over its format and then sets FrameArrived as the
// callback, which copies a sample into one of three buffers and posts a message to a hidden
// window. FrameMessageProc answers on the GUI thread by painting and by giving the newest buffer
// to the frame event. The idle hook stamps the time when the GUI queue runs empty, and
// FrameArrived drops samples while that stamp is stale.
constexpr char kMessageWindowClass[] = "TVideoImageMessageWindow";

void RegisterMessageWindowClass() {
  platform::WNDCLASSEX window_class;
  window_class.lpszClassName = kMessageWindowClass;
  window_class.lpfnWndProc = platform::DefWindowProc;
  platform::RegisterClassEx(window_class);  // 0 when an earlier image registered it
}

}  // namespace

TVideoImage::TVideoImage(platform::HWND main_form) : fMainForm(main_form) {
  RegisterMessageWindowClass();
  fMessageHWND = platform::CreateWindowEx(0, kMessageWindowClass, "", 0, 0, 0, 0, 0);
  // The class procedure is only DefWindowProc; this one carries `this`, so posted frame messages
  // reach the object that owns the window.
  if (fMessageHWND)
    platform::SetWindowProc(fMessageHWND, [this](platform::HWND hwnd, platform::UINT message,
                                                 platform::WPARAM wparam, platform::LPARAM lparam) {
      return FrameMessageProc(hwnd, message, wparam, lparam);
    });
  // Until the hook first runs the stamp is 0, which FrameArrived takes as stale once the tick
  // count is past 1000.
  platform::SetIdleHook([this] { IdleHandler(); });
}

TVideoImage::~TVideoImage() {
  VideoStop();  // no sample arrives after this
  fDisplayCanvas = nullptr;
  // The hook captures this object, so it has to be cleared before the members it writes to are
  // gone.
  platform::SetIdleHook(nullptr);
  if (fMessageHWND) platform::DestroyWindow(fMessageHWND);
}

void TVideoImage::GetListOfDevices(std::vector<std::string>* device_list) {
  *device_list = ListVideoDevices();
}

int32_t TVideoImage::VideoStart(const std::string& device_name) {
  fSkipCnt = 0;
  fFrameCnt = 0;
  f30FrameTick = 0;
  fFPS = 0;
  fImageUnpacked = false;
  VideoStop();
  HRESULT hr = S_OK;
  VideoSample = std::make_unique<TVideoSample>(fMainForm, false, 0, &hr);
  std::string selected;
  if (!Failed(hr)) hr = VideoSample->StartVideo(device_name, false, &selected);
  // A device name that matches nothing also ends here, since StartVideo turns the search's S_FALSE
  // into E_FAIL.
  if (Failed(hr)) {
    VideoStop();
    return 1;
  }
  int32_t width = 0, height = 0;
  uint32_t fourcc = 0;
  // The format is in place before the callback is set, because FrameMessageProc hands fWidth and
  // fHeight to the frame event with the first sample.
  if (Failed(VideoSample->GetStreamInfo(&width, &height, &fourcc)) ||
      !SetStreamFormat(width, height, fourcc)) {
    VideoStop();
    return 1;
  }
  VideoSample->SetCallBack([this](const uint8_t* pb, int32_t size) { FrameArrived(pb, size); });
  return 0;
}

void TVideoImage::VideoStop() {
  fFPS = 0;
  VideoSample.reset();  // joins the stream's thread
}

void TVideoImage::VideoPause() {
  if (VideoSample) VideoSample->PauseVideo();
}

void TVideoImage::VideoResume() {
  if (VideoSample) VideoSample->ResumeVideo();
}

void TVideoImage::GetListOfSupportedVideoSizes(std::vector<std::string>* vid_size) {
  vid_size->clear();
  if (VideoSample) VideoSample->GetListOfVideoSizes(vid_size);
}

void TVideoImage::SetResolutionByIndex(int index) {
  if (!VideoSample) return;
  VideoSample->SetVideoSizeByListIndex(index);
  int32_t width = 0, height = 0;
  uint32_t fourcc = 0;
  // The format is read back from the stream, so fWidth and fHeight follow what it reports and not
  // what the index asked for.
  if (!Failed(VideoSample->GetStreamInfo(&width, &height, &fourcc)))
    SetStreamFormat(width, height, fourcc);
}

bool TVideoImage::SetStreamFormat(int32_t width, int32_t height, uint32_t fourcc) {
  // A device may claim any size its descriptor holds.
  if (width < 0 || height < 0 || width > platform::kMaxCameraSide ||
      height > platform::kMaxCameraSide)
    return false;
  // Resize comes before the fields change, so when memory runs out the width, height and FourCC
  // still describe the old format.
  try {
    fBitmap.Resize(width, height);
  } catch (const std::bad_alloc&) {
    return false;
  }
  fWidth = width;
  fHeight = height;
  fFourCC = fourcc;
  fBitmapBehind = false;  // the kept sample is of the format before
  fImageUnpacked = false;
  return true;
}

HRESULT TVideoImage::GetVideoPropertySettings(TVideoProperty vp, int32_t* min, int32_t* max,
                                              int32_t* step, int32_t* default_value,
                                              int32_t* actual, bool* auto_mode) {
  if (!VideoSample) {
    *min = *max = -1;
    *step = *default_value = *actual = 0;
    *auto_mode = true;
    return S_FALSE;
  }
  return VideoSample->GetVideoPropertySettings(vp, min, max, step, default_value, actual,
                                               auto_mode);
}

HRESULT TVideoImage::SetVideoPropertySettings(TVideoProperty vp, int32_t actual, bool auto_mode) {
  if (!VideoSample) return S_FALSE;
  return VideoSample->SetVideoPropertySettings(vp, actual, auto_mode);
}

int32_t TVideoImage::ShowProperty() {
  return VideoSample ? VideoSample->ShowPropertyDialog() : S_FALSE;
}

int32_t TVideoImage::ShowProperty_Stream() {
  if (!VideoSample) return S_FALSE;
  const HRESULT hr = VideoSample->ShowPropertyDialog_CaptureStream();
  int32_t width = 0, height = 0;
  uint32_t fourcc = 0;
  if (Failed(VideoSample->GetStreamInfo(&width, &height, &fourcc)) ||
      !SetStreamFormat(width, height, fourcc)) {
    // The dialog's result is returned even when the capture ends here; a caller can tell from
    // Sample() being null.
    VideoStop();
    return hr;
  }
  VideoSample->SetCallBack([this](const uint8_t* pb, int32_t size) { FrameArrived(pb, size); });
  return hr;
}

int32_t TVideoImage::ShowVfWCaptureDlg() {
  return VideoSample ? VideoSample->ShowVfWCaptureDlg() : S_FALSE;
}

// ---- Hand-over ----

void TVideoImage::FrameArrived(const uint8_t* pb, int32_t size) {
  const int32_t count = ++fFrameCnt;
  const uint32_t t = platform::GetTickCount();
  // The rate spans 30 samples, dropped ones included: 30 in 1500 ms give 30000 / 1500 = 20 per
  // second. Sample 30 only sets the mark, so the first rate comes with sample 60.
  if (count % 30 == 0) {
    const uint32_t last = f30FrameTick.load();
    // Thirty samples in one millisecond leave the rate as it was.
    if (last != 0 && t != last) fFPS = 30000.0 / static_cast<double>(t - last);
    f30FrameTick = t;
  }
  // A GUI thread that has not been idle for over a second gets nothing new.
  const int32_t since_idle = static_cast<int32_t>(t - IdleEventTickValue.load());
  if (std::abs(static_cast<int64_t>(since_idle)) > 1000) {
    ++fSkipCnt;
    return;
  }
  // Before the first sample the index is -1, so (-1 + 4) % 3 picks buffer 0; later 0 gives 1 and 2
  // wraps to 0.
  const int32_t target = (fImagePtrIndex.load() + 1 + 3) % 3;
  SampleBuffer& buffer = fImagePtr[target];
  int expected = kFree;
  if (!buffer.state.compare_exchange_strong(expected, kWriting)) {
    ++fSkipCnt;  // the GUI thread is reading it
    return;
  }
  if (buffer.bytes.size() != static_cast<size_t>(size)) buffer.bytes.resize(size);
  std::memcpy(buffer.bytes.data(), pb, static_cast<size_t>(size));
  buffer.serial = ++fSerialCount;
  // Released before the index names it; the other way round AcquireNewest could meet it still
  // marked as written and have to retry.
  buffer.state.store(kFree);
  fImagePtrIndex = target;
  fImageUnpacked = false;
  platform::PostMessage(fMessageHWND, fMsgNewFrame, size, target);
  sched_yield();
}

void TVideoImage::IdleHandler() { IdleEventTickValue = platform::GetTickCount(); }

int TVideoImage::AcquireNewest() {
  // The stream's thread may be writing the newest-but-two buffer when it has moved on three
  // times meanwhile; then the index has changed and the next try takes the new newest.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int index = fImagePtrIndex.load();
    if (index < 0) return -1;
    int expected = kFree;
    // The caller must Release the index it gets. Once the rotation reaches a buffer left marked,
    // the index stops moving and all further samples are dropped.
    if (fImagePtr[index].state.compare_exchange_strong(expected, kReading)) return index;
    sched_yield();
  }
  return -1;
}

platform::LRESULT TVideoImage::FrameMessageProc(platform::HWND hwnd, platform::UINT message,
                                                platform::WPARAM wparam, platform::LPARAM lparam) {
  if (message != fMsgNewFrame) return platform::DefWindowProc(hwnd, message, wparam, lparam);
  // A frame handler that pumps messages can bring a second frame message in here; it is counted as
  // skipped.
  if (fBusy) {
    ++fSkipCnt;
    return 0;
  }
  fBusy = true;
  fImageUnpacked = false;
  int index = -1;
  try {
    PaintFrame();
    if (fOnNewFrame) {
      // The buffer number in the message is not used: a late message delivers the newest sample,
      // not the one it was posted for.
      index = AcquireNewest();
      if (index >= 0) fOnNewFrame(this, fWidth, fHeight, fImagePtr[index].bytes.data());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Snapview: painting a frame failed: %s\n", e.what());
  }
  // Done after the try block, so a handler that throws does not leave the buffer marked.
  if (index >= 0) Release(index);
  fBusy = false;
  return 0;
}

}  // namespace snapview
