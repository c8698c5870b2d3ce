#pragma once
// TVideoSample: one camera stream, where a capture graph (capture filter, sample grabber,
// null renderer) would stand. Results are HRESULT values; 1 (S_FALSE) means nothing was done.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/camera.h"
#include "platform/window.h"

namespace snapview {

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr bool Failed(HRESULT hr) { return hr < 0; }

// The VideoProcAmp flags.
constexpr int32_t kPropFlagsAuto = 1, kPropFlagsManual = 2;

enum TPLAYSTATE { PS_Stopped = 0, PS_Paused = 1, PS_Running = 2 };

enum TVideoProperty {
  VP_Brightness,
  VP_Contrast,
  VP_Hue,
  VP_Saturation,
  VP_Sharpness,
  VP_Gamma,
  VP_ColorEnable,
  VP_WhiteBalance,
  VP_BacklightCompensation,
  VP_Gain,
};

// One capability of the device.
struct TFormatInfo {
  int32_t Width = 0;
  int32_t Height = 0;
  uint32_t SSize = 0;   // the capability's sample size
  int32_t OIndex = 0;   // its index at the device, before sorting
  char FourCC[4] = {};  // "RGB " for RGB24, else the format's four characters
};

// (pointer to the sample bytes, their number); the bytes live only during the call.
using TVideoSampleCallBack = std::function<void(const uint8_t* pb, int32_t size)>;

// The names of the plug-and-play video input devices, in order.
std::vector<std::string> ListVideoDevices();
// Finds the device named `name` (trimmed, case-insensitive; empty is "#1"; "#1".."#9" is the
// n-th of all devices) and opens its stream. S_OK with `stream` set, S_FALSE when nothing
// matched, E_FAIL without devices or when the device would not open.
HRESULT FindCaptureDevice(const std::string& name, std::string* device_selected,
                          std::unique_ptr<platform::CameraStream>* stream);

class TVideoSample {
 public:
  // `video_canvas_handle` is kept as the owner window (ghApp). Property pages and the video
  // window have no counterpart here, so `force_rgb` and `which_method` change nothing: the
  // stream hands each whole frame to the callback.
  TVideoSample(platform::HWND video_canvas_handle, bool force_rgb, int which_method, HRESULT* hr);
  ~TVideoSample();  // Destroy: the stream stops and no callback runs after it
  TVideoSample(const TVideoSample&) = delete;
  TVideoSample& operator=(const TVideoSample&) = delete;

  HRESULT StartVideo(const std::string& capture_device_name, bool visible,
                     std::string* device_selected);
  HRESULT RestartVideo();
  HRESULT PauseVideo();
  HRESULT ResumeVideo();
  HRESULT StopVideo();
  HRESULT SetPreviewState(bool show);
  HRESULT GetStreamInfo(int32_t* width, int32_t* height, uint32_t* fourcc);
  // "640*480  (YUY2)" per capability in sorted order; empty while stopped.
  HRESULT GetListOfVideoSizes(std::vector<std::string>* vid_size);
  HRESULT SetVideoSizeByListIndex(int list_index);
  void SetCallBack(TVideoSampleCallBack callback);
  TPLAYSTATE GetPlayState() const { return g_psCurrent; }
  const std::vector<TFormatInfo>& Formats() const { return FormatArr; }

  // Device settings.
  HRESULT GetVideoPropAmpEx(TVideoProperty prop, int32_t* min, int32_t* max, int32_t* step,
                            int32_t* default_value, int32_t* caps_flags, int32_t* actual);
  HRESULT SetVideoPropAmpEx(TVideoProperty prop, int32_t caps_flags, int32_t actual);
  HRESULT GetVideoPropAmpPercent(TVideoProperty prop, int32_t* percent);
  HRESULT SetVideoPropAmpPercent(TVideoProperty prop, int32_t percent);
  HRESULT GetVideoPropertySettings(TVideoProperty vp, int32_t* min, int32_t* max, int32_t* step,
                                   int32_t* default_value, int32_t* actual, bool* auto_mode);
  HRESULT SetVideoPropertySettings(TVideoProperty vp, int32_t actual, bool auto_mode);
  void GetBrightnessSettings() {}
  void SetBrightnessSettings() {}
  HRESULT GetVideoSize(int32_t* width, int32_t* height);
  // No property pages, VfW dialogs or kernel property sets here: nothing is done.
  HRESULT GetExProp() { return S_FALSE; }
  HRESULT SetExProp() { return S_FALSE; }
  HRESULT ShowPropertyDialog() { return S_FALSE; }
  HRESULT ShowPropertyDialog_CaptureStream() { return S_FALSE; }
  HRESULT ShowVfWCaptureDlg() { return S_FALSE; }

 private:
  HRESULT BuildFormatList();
  HRESULT ConnectAndRun(bool visible);
  void Deliver(const uint8_t* pb, int32_t size);

  platform::HWND ghApp = nullptr;
  TPLAYSTATE g_psCurrent = PS_Stopped;
  std::unique_ptr<platform::CameraStream> pIBFVideoSource;  // the bound device
  bool fVisible = false;
  std::mutex callback_mutex_;  // CallBack is set on the GUI thread, called on the stream's
  TVideoSampleCallBack CallBack;
  std::vector<TFormatInfo> FormatArr;
};

}  // namespace snapview
