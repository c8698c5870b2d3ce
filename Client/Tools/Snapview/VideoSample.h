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
// IKsPropertySet's answers for a property set or a property the device does not have, and
// for a buffer too small for the property (HRESULT_FROM_WIN32 of ERROR_SET_NOT_FOUND,
// ERROR_NOT_FOUND and ERROR_MORE_DATA).
constexpr HRESULT E_PROP_SET_UNSUPPORTED = static_cast<HRESULT>(0x80070492u);
constexpr HRESULT E_PROP_ID_UNSUPPORTED = static_cast<HRESULT>(0x80070490u);
constexpr HRESULT E_MORE_DATA = static_cast<HRESULT>(0x800700EAu);
constexpr bool Failed(HRESULT hr) { return hr < 0; }

// The VideoProcAmp flags (VideoProcAmp_Flags_Auto, VideoProcAmp_Flags_Manual).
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
  // A property of a property set, IKsPropertySet's way, over the device's extended controls:
  // the set is the control class (V4L2_CTRL_CLASS_*), the id the control. V4L2 controls have
  // no instances: the instance data is accepted and not used. The data is the value, 4 bytes
  // (int32) or 8 (int64); `returned` (may be null) gets the bytes written, or needed when
  // the buffer is too small (E_MORE_DATA). No device: 1; a set or a property the device lacks:
  // E_PROP_SET_UNSUPPORTED, E_PROP_ID_UNSUPPORTED; a value the device refuses: E_FAIL.
  HRESULT GetExProp(uint32_t prop_set, uint32_t prop_id, const void* instance_data,
                    uint32_t instance_size, void* prop_data, uint32_t prop_size,
                    uint32_t* returned);
  HRESULT SetExProp(uint32_t prop_set, uint32_t prop_id, const void* instance_data,
                    uint32_t instance_size, const void* prop_data, uint32_t prop_size);
  // The device's property pages, captioned with its name, owned by ghApp: S_OK when shown,
  // 1 when not (no device or controls, or no one to show them to).
  HRESULT ShowPropertyDialog();
  // Stops the stream, shows the stream format page (empty caption) and runs the stream
  // again: the run's result when shown, 1 when not (no device or formats, or no one to show
  // it to), or the failure of the run.
  HRESULT ShowPropertyDialog_CaptureStream();
  // Stops the stream, shows the source dialog owned by ghApp where the device has a source
  // to choose, and runs the stream again: S_OK when shown, 1 when not (no choice to offer,
  // no device, or no one to show it to), or the failure of the run.
  HRESULT ShowVfWCaptureDlg();

 private:
  HRESULT BuildFormatList();
  HRESULT ConnectAndRun(bool visible);
  // Stops the stream for a dialog and runs it again after.
  void StopForDialog();
  HRESULT RunAfterDialog();
  void Deliver(const uint8_t* pb, int32_t size);

  platform::HWND ghApp = nullptr;
  TPLAYSTATE g_psCurrent = PS_Stopped;
  std::unique_ptr<platform::CameraStream> pIBFVideoSource;  // the bound device
  bool fVisible = false;
  std::string fDeviceName;     // the bound device's name, the property pages' caption
  std::mutex callback_mutex_;  // CallBack is set on the GUI thread, called on the stream's
  TVideoSampleCallBack CallBack;
  std::vector<TFormatInfo> FormatArr;
};

}  // namespace snapview
