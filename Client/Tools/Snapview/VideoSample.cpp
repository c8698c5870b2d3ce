// TVideoSample over the platform's camera stream.
#include "VideoSample.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>

#include "platform/camera_dialogs.h"

namespace snapview {

namespace {

// Drives one camera stream of the platform's backend: finds and opens a device, starts, pauses and
// stops it, sets its format and controls, and shows its dialogs. StartVideo comes first; it opens
// the stream, points it at Deliver, fills the format list and starts it. Samples then pass on the
// stream's thread through Deliver to the callback, which callback_mutex_ guards against being
// changed during a call. g_psCurrent records the play state that pausing, resuming and listing
// sizes go by. Control, property and dialog calls answer S_FALSE while no stream is open.
std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::string Upper(std::string text) {
  // The cast is needed because toupper is undefined for a negative char, which a byte above 127
  // can be.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Devices that are not plug and play are left out, so a position in this list need not equal the
// "#n" number, which FindCaptureDevice counts over all devices.
std::vector<std::string> ListVideoDevices() {
  std::vector<std::string> names;
  auto backend = platform::GetCameraBackend();
  if (!backend) return names;
  for (const auto& device : backend->ListDevices())
    if (device.plug_and_play) names.push_back(device.name);
  return names;
}

// Takes the first device whose trimmed name equals the wanted one without regard to case, or whose
// place matches "#1" to "#9"; a blank name means "#1". E_FAIL stands for no backend, no device or
// one that did not open. S_FALSE means that devices exist but none matched, and then neither
// output is touched.
HRESULT FindCaptureDevice(const std::string& name, std::string* device_selected,
                          std::unique_ptr<platform::CameraStream>* stream) {
  std::string wanted = Trim(name);
  if (wanted.empty()) wanted = "#1";
  auto backend = platform::GetCameraBackend();
  if (!backend) return E_FAIL;
  const auto devices = backend->ListDevices();
  if (devices.empty()) return E_FAIL;
  const std::string wanted_upper = Upper(wanted);
  for (size_t i = 0; i < devices.size(); ++i) {
    const std::string friendly = Trim(devices[i].name);
    // "#3" matches i = 2, since '1' + 2 is '3'. "#10" has three characters and is compared as a
    // name only.
    const bool by_number =
        wanted.size() == 2 && wanted[0] == '#' && i < 9 && wanted[1] == static_cast<char>('1' + i);
    if (Upper(friendly) != wanted_upper && !by_number) continue;
    // Written before the open, so a camera that fails to open is still named to the caller.
    if (device_selected) *device_selected = friendly;
    auto opened = backend->Open(i);
    if (!opened) return E_FAIL;
    *stream = std::move(opened);
    return S_OK;
  }
  return S_FALSE;
}

// Opens nothing and reports S_OK; the stream is made in StartVideo. The window is kept to be
// handed to the dialogs.
TVideoSample::TVideoSample(platform::HWND video_canvas_handle, bool, int, HRESULT* hr)
    : ghApp(video_canvas_handle) {
  if (hr) *hr = S_OK;
}

TVideoSample::~TVideoSample() {
  SetPreviewState(false);
  // The explicit reset ends the thread while callback_mutex_ and CallBack, which Deliver uses on
  // it, still exist.
  pIBFVideoSource.reset();  // joins the streaming thread
}

HRESULT TVideoSample::StartVideo(const std::string& capture_device_name, bool visible,
                                 std::string* device_selected) {
  // The earlier stream goes first, so at most one is held and a failed search leaves none.
  pIBFVideoSource.reset();
  fVisible = visible;
  fDeviceName.clear();
  HRESULT hr = FindCaptureDevice(capture_device_name, &fDeviceName, &pIBFVideoSource);
  if (device_selected) *device_selected = fDeviceName;
  // S_FALSE, for no match, is not a failure code; the missing stream is what turns it into E_FAIL.
  if (Failed(hr) || !pIBFVideoSource) return Failed(hr) ? hr : E_FAIL;
  // Every frame goes to CallBack; until one is set, frames are dropped here.
  pIBFVideoSource->SetCallback([this](const uint8_t* pb, int32_t size) { Deliver(pb, size); });
  BuildFormatList();
  return RestartVideo();
}

HRESULT TVideoSample::RestartVideo() { return ConnectAndRun(fVisible); }

// The visibility argument has no effect here.
HRESULT TVideoSample::ConnectAndRun(bool) {
  if (!pIBFVideoSource) return E_FAIL;
  const bool ok = pIBFVideoSource->Start();
  g_psCurrent = PS_Running;
  return ok ? S_OK : E_FAIL;
}

// Sorting moves the entries, so each keeps its place in the device's own list in OIndex. The
// capabilities 1280*720, 640*480, 640*360 become 640*360, 640*480, 1280*720 with OIndex 2, 1, 0.
HRESULT TVideoSample::BuildFormatList() {
  FormatArr.clear();
  if (!pIBFVideoSource) return E_FAIL;
  const auto& caps = pIBFVideoSource->Capabilities();
  for (size_t i = 0; i < caps.size(); ++i) {
    TFormatInfo info;
    info.Width = caps[i].width;
    info.Height = caps[i].height;
    info.SSize = caps[i].sample_size;
    info.OIndex = static_cast<int32_t>(i);
    // The cap works both ways: a code shorter than four characters is not read past its end, and a
    // longer one cannot overrun the field.
    std::memcpy(info.FourCC, caps[i].fourcc.c_str(), std::min<size_t>(4, caps[i].fourcc.size()));
    FormatArr.push_back(info);
  }
  // Bubble sort by width, then height; equal sizes keep the device's order.
  for (size_t n = FormatArr.size(); n > 1; --n)
    for (size_t j = 0; j + 1 < n; ++j) {
      const TFormatInfo& a = FormatArr[j];
      const TFormatInfo& b = FormatArr[j + 1];
      // Only a strictly smaller right neighbour is swapped, which is what leaves equal sizes in
      // order. A pass carries the largest entry to position n - 1, so the next may stop one
      // earlier.
      if (b.Width < a.Width || (b.Width == a.Width && b.Height < a.Height))
        std::swap(FormatArr[j], FormatArr[j + 1]);
    }
  return S_OK;
}

void TVideoSample::Deliver(const uint8_t* pb, int32_t size) {
  // FrameArrived casts the size to size_t for its copy, where -1 would become a huge length.
  if (size <= 0) return;
  std::lock_guard<std::mutex> lock(callback_mutex_);
  if (CallBack) CallBack(pb, size);
}

void TVideoSample::SetCallBack(TVideoSampleCallBack callback) {
  // Deliver holds this lock during the call, so once this returns the old callback is no longer
  // running. A callback must not call this itself, as the mutex is not recursive.
  std::lock_guard<std::mutex> lock(callback_mutex_);
  CallBack = std::move(callback);
}

// Pausing twice is S_OK; a stopped stream gives S_FALSE, which a Failed test does not catch.
HRESULT TVideoSample::PauseVideo() {
  if (g_psCurrent == PS_Paused) return S_OK;
  if (g_psCurrent == PS_Stopped || !pIBFVideoSource) return S_FALSE;
  pIBFVideoSource->Pause();
  g_psCurrent = PS_Paused;
  return S_OK;
}

// Continues a paused stream only. After a stop it gives S_FALSE, and the stream has to be started
// again.
HRESULT TVideoSample::ResumeVideo() {
  if (g_psCurrent == PS_Running) return S_OK;
  if (g_psCurrent == PS_Stopped || !pIBFVideoSource) return S_FALSE;
  pIBFVideoSource->Resume();
  g_psCurrent = PS_Running;
  return S_OK;
}

// The device stays open, but the size list is emptied, and of the methods here only StartVideo
// refills it. SetPreviewState(false) stops the stream and keeps the list.
HRESULT TVideoSample::StopVideo() {
  if (pIBFVideoSource) pIBFVideoSource->Stop();
  g_psCurrent = PS_Stopped;
  FormatArr.clear();
  return S_OK;
}

HRESULT TVideoSample::SetPreviewState(bool show) {
  if (!pIBFVideoSource) return S_OK;
  if (!show) {
    pIBFVideoSource->Stop();
    g_psCurrent = PS_Stopped;
    return S_OK;
  }
  HRESULT hr = S_OK;
  // A paused stream also goes through Start here, not Resume.
  if (g_psCurrent != PS_Running) hr = pIBFVideoSource->Start() ? S_OK : E_FAIL;
  g_psCurrent = PS_Running;
  return hr;
}

// The outputs are 0 on failure. The height is made positive, -480 becoming 480, because a DIB
// marks top-down rows with a negative height and SetStreamFormat refuses one.
HRESULT TVideoSample::GetStreamInfo(int32_t* width, int32_t* height, uint32_t* fourcc) {
  *width = 0;
  *height = 0;
  *fourcc = 0;
  if (!pIBFVideoSource) return E_FAIL;
  platform::CameraCapability format;
  if (!pIBFVideoSource->CurrentFormat(&format)) return E_FAIL;
  *width = format.width;
  *height = std::abs(format.height);
  *fourcc = format.Code();
  return S_OK;
}

// An entry reads like "640*480  (YUY2)", and its position is the index SetVideoSizeByListIndex
// takes. A stopped stream gives an empty list with S_OK, so callers must look at the list itself.
HRESULT TVideoSample::GetListOfVideoSizes(std::vector<std::string>* vid_size) {
  vid_size->clear();
  if (g_psCurrent == PS_Stopped) return S_OK;
  for (const TFormatInfo& info : FormatArr)
    vid_size->push_back(std::to_string(info.Width) + "*" + std::to_string(info.Height) + "  (" +
                        std::string(info.FourCC, 4) + ")");
  return S_OK;
}

HRESULT TVideoSample::SetVideoSizeByListIndex(int list_index) {
  // The -1 that ChoosePreviewSize gives for an empty list ends here and changes nothing.
  if (list_index < 0 || list_index >= static_cast<int>(FormatArr.size())) return S_FALSE;
  if (!pIBFVideoSource) return E_FAIL;
  // The stream restarts with the new capability when it runs.
  return pIBFVideoSource->SetCapability(static_cast<size_t>(FormatArr[list_index].OIndex)) ? S_OK
                                                                                           : E_FAIL;
}

HRESULT TVideoSample::GetVideoSize(int32_t* width, int32_t* height) {
  *width = 0;
  *height = 0;
  uint32_t fourcc = 0;
  return GetStreamInfo(width, height, &fourcc);
}

// ---- Device settings ----

namespace {

// The two enums are matched by number, so their orders must stay the same; a number outside the
// platform's range is refused before the cast.
bool MapVideoProperty(TVideoProperty vp, platform::CameraProperty* out) {
  const int n = static_cast<int>(vp);
  if (n < 0 || n >= platform::kCameraPropertyCount) return false;
  *out = static_cast<platform::CameraProperty>(n);
  return true;
}

}  // namespace

HRESULT TVideoSample::GetVideoPropAmpEx(TVideoProperty prop, int32_t* min, int32_t* max,
                                        int32_t* step, int32_t* default_value, int32_t* caps_flags,
                                        int32_t* actual) {
  platform::CameraProperty property;
  if (!pIBFVideoSource || !MapVideoProperty(prop, &property)) return S_FALSE;
  platform::CameraControlRange range;
  if (!pIBFVideoSource->GetControlRange(property, &range)) return E_FAIL;
  *min = range.min;
  *max = range.max;
  *step = range.step;
  *default_value = range.default_value;
  *caps_flags = range.has_auto ? (kPropFlagsAuto | kPropFlagsManual) : kPropFlagsManual;
  *actual = range.default_value;
  // On success caps_flags holds the mode now in use, a single flag, and not the modes the control
  // supports. When this read fails the range and default are already written, so callers must go
  // by the result.
  int32_t value = 0;
  bool automatic = false;
  if (!pIBFVideoSource->GetControl(property, &value, &automatic)) return E_FAIL;
  *actual = value;
  *caps_flags = automatic ? kPropFlagsAuto : kPropFlagsManual;
  return S_OK;
}

// Only the exact value kPropFlagsAuto selects automatic mode; both flags together count as manual.
HRESULT TVideoSample::SetVideoPropAmpEx(TVideoProperty prop, int32_t caps_flags, int32_t actual) {
  platform::CameraProperty property;
  if (!pIBFVideoSource || !MapVideoProperty(prop, &property)) return S_FALSE;
  return pIBFVideoSource->SetControl(property, actual, caps_flags == kPropFlagsAuto) ? S_OK
                                                                                     : E_FAIL;
}

HRESULT TVideoSample::GetVideoPropAmpPercent(TVideoProperty prop, int32_t* percent) {
  int32_t min, max, step, def, flags, actual;
  // The locals are set only on S_OK, so the test below must check hr before it compares max and
  // min. For a range of -64 to 64 an actual value of 0 gives 100 * 64 / 128 = 50.
  HRESULT hr = GetVideoPropAmpEx(prop, &min, &max, &step, &def, &flags, &actual);
  // An empty range has no percentage (and would divide by zero).
  if (hr != S_OK || max <= min) {
    *percent = -1;
    return hr == S_OK ? E_FAIL : hr;
  }
  *percent = static_cast<int32_t>(std::lround(100.0 * (actual - min) / (max - min)));
  return S_OK;
}

HRESULT TVideoSample::SetVideoPropAmpPercent(TVideoProperty prop, int32_t percent) {
  int32_t min, max, step, def, flags, actual;
  HRESULT hr = GetVideoPropAmpEx(prop, &min, &max, &step, &def, &flags, &actual);
  if (hr != S_OK) return hr;
  // A percentage outside 0 to 100 sets the default. Otherwise the value is rounded down to a whole
  // step counted from min: with -64 to 64, step 10 and 75 percent, v is 96, which makes 9 steps,
  // and the value is -64 + 90 = 26.
  int32_t value = def;
  if (percent >= 0 && percent <= 100) {
    const int32_t v = static_cast<int32_t>(std::lround((max - min) / 100.0 * percent));
    const int32_t stride = step > 0 ? step : 1;
    value = min + (v / stride) * stride;
  }
  return SetVideoPropAmpEx(prop, kPropFlagsManual, value);
}

HRESULT TVideoSample::GetVideoPropertySettings(TVideoProperty vp, int32_t* min, int32_t* max,
                                               int32_t* step, int32_t* default_value,
                                               int32_t* actual, bool* auto_mode) {
  auto reset = [&] {
    *min = -1;
    *max = -1;
    *step = 0;
    *default_value = 0;
    *actual = 0;
    *auto_mode = true;
  };
  reset();
  platform::CameraProperty property;
  if (!pIBFVideoSource || !MapVideoProperty(vp, &property)) return S_FALSE;
  int32_t flags = 0;
  HRESULT hr = GetVideoPropAmpEx(vp, min, max, step, default_value, &flags, actual);
  if (hr != S_OK) {
    // A failed read may have filled in the range already, so the outputs are put back to the "no
    // value" set.
    reset();
    return hr;
  }
  // AutoMode is the control's automatic mode, VideoProcAmp's Auto flag (1), read and set
  // alike, so that a caller asking for automatic gets it.
  *auto_mode = flags == kPropFlagsAuto;
  return S_OK;
}

HRESULT TVideoSample::SetVideoPropertySettings(TVideoProperty vp, int32_t actual, bool auto_mode) {
  return SetVideoPropAmpEx(vp, auto_mode ? kPropFlagsAuto : kPropFlagsManual, actual);
}

// ---- Property sets ----

namespace {

// Keeps a missing property set apart from a missing property within a set; results not named here
// become E_FAIL.
HRESULT ExResult(platform::CameraExtResult result) {
  switch (result) {
    case platform::CameraExtResult::kOk:
      return S_OK;
    case platform::CameraExtResult::kNoClass:
      return E_PROP_SET_UNSUPPORTED;
    case platform::CameraExtResult::kNoControl:
      return E_PROP_ID_UNSUPPORTED;
    default:
      return E_FAIL;
  }
}

}  // namespace

HRESULT TVideoSample::GetExProp(uint32_t prop_set, uint32_t prop_id, const void*, uint32_t,
                                void* prop_data, uint32_t prop_size, uint32_t* returned) {
  if (returned) *returned = 0;
  if (!pIBFVideoSource) return S_FALSE;
  int64_t value = 0;
  const HRESULT hr = ExResult(pIBFVideoSource->GetExtControl(prop_set, prop_id, &value));
  if (hr != S_OK) return hr;
  // Four bytes hold a value that fits them; a wider one needs eight.
  const bool narrow = value >= INT32_MIN && value <= INT32_MAX;
  // The condition groups as (prop_size >= 8 || !narrow) ? 8 : 4. A value of 5 takes 4 bytes in a
  // 4-byte buffer and 8 in an 8-byte one; 4294967296 needs 8 in either case.
  const uint32_t needed = prop_size >= 8 || !narrow ? 8 : 4;
  if (!prop_data || prop_size < needed) {
    // The needed size is reported on failure too, so a call with a null buffer can ask for it
    // although it returns E_INVALIDARG.
    if (returned) *returned = needed;
    return prop_data ? E_MORE_DATA : E_INVALIDARG;
  }
  if (needed == 8) {
    std::memcpy(prop_data, &value, 8);
  } else {
    const int32_t narrow_value = static_cast<int32_t>(value);
    std::memcpy(prop_data, &narrow_value, 4);
  }
  if (returned) *returned = needed;
  return S_OK;
}

HRESULT TVideoSample::SetExProp(uint32_t prop_set, uint32_t prop_id, const void*, uint32_t,
                                const void* prop_data, uint32_t prop_size) {
  if (!pIBFVideoSource) return S_FALSE;
  if (!prop_data || (prop_size != 4 && prop_size != 8)) return E_INVALIDARG;
  int64_t value = 0;
  if (prop_size == 8) {
    std::memcpy(&value, prop_data, 8);
  } else {
    // Read as signed, so four bytes of 0xFF become -1 in the 64-bit value and not 4294967295.
    int32_t narrow = 0;
    std::memcpy(&narrow, prop_data, 4);
    value = narrow;
  }
  return ExResult(pIBFVideoSource->SetExtControl(prop_set, prop_id, value));
}

// ---- Dialogs ----

// A dialog that was not shown (nothing to show, or no one to show it to) did nothing: S_FALSE.
HRESULT TVideoSample::ShowPropertyDialog() {
  // The stream keeps running behind these pages, unlike the two dialogs below, which stop it
  // first.
  if (!pIBFVideoSource) return S_FALSE;
  return platform::ShowCameraPropertyPages(ghApp, fDeviceName, pIBFVideoSource.get()) ==
                 platform::CameraDialogAnswer::kNotShown
             ? S_FALSE
             : S_OK;
}

// Needs an open stream, which both callers check. The size list stays, unlike after StopVideo.
void TVideoSample::StopForDialog() {
  pIBFVideoSource->Stop();
  g_psCurrent = PS_Stopped;
}

// Runs whether or not the dialog was shown, and a stream that was paused before comes back
// running.
HRESULT TVideoSample::RunAfterDialog() { return ConnectAndRun(fVisible); }

HRESULT TVideoSample::ShowPropertyDialog_CaptureStream() {
  if (!pIBFVideoSource) return S_FALSE;
  StopForDialog();
  const bool shown = platform::ShowCameraStreamPage(ghApp, "", pIBFVideoSource.get()) !=
                     platform::CameraDialogAnswer::kNotShown;
  const HRESULT hr = RunAfterDialog();
  // A failed restart outranks the dialog's answer; S_FALSE is given only when the stream runs
  // again but no page was shown.
  return Failed(hr) || shown ? hr : S_FALSE;
}

HRESULT TVideoSample::ShowVfWCaptureDlg() {
  if (!pIBFVideoSource) return S_FALSE;
  StopForDialog();
  const bool shown = platform::ShowCameraSourceDialog(ghApp, pIBFVideoSource.get()) !=
                     platform::CameraDialogAnswer::kNotShown;
  const HRESULT hr = RunAfterDialog();
  return Failed(hr) ? hr : shown ? S_OK : S_FALSE;
}

}  // namespace snapview
