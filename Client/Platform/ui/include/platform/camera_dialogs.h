#pragma once
// A camera's own settings windows, in place of a capture driver's property pages (picture
// and camera controls), its stream format page and its VfW source dialog: modal windows of
// the kit, centred on and owned by `owner` (disabled meanwhile). Without a person to answer
// (PersonCanSee: no display, VANTREL_HEADLESS=1, or one the windows cannot show on) none is
// shown: each answers kNotShown at once; one shown is cancelled when its display is lost. The
// keyboard reaches every control: Tab and Shift+Tab move the focus, arrow keys (Page Up and
// Down, Home, End) move a focused slider, Up and Down a focused list, Space presses a focused
// button, tab or box; Enter is OK, Escape Cancel.
//
// The property pages: one row per control the device has among the picture controls
// (brightness, contrast, hue, saturation, sharpness, gamma, white balance, backlight
// compensation, gain, power-line frequency) and the camera controls (exposure, focus, zoom,
// pan, tilt): a slider with the value, an Auto box where the control has an automatic mode.
// A change applies at once; "默认值" puts the page's controls at their defaults; OK keeps
// what was set, Cancel (Escape, the close button) puts back the values the pages opened with.
#include <cstdint>
#include <string>

#include "platform/camera.h"
#include "platform/window.h"

namespace platform {

// What became of a dialog: not shown (nothing to show, or no one to show it to), closed
// with Cancel (or OK on a choice the device refused), or closed with OK.
enum class CameraDialogAnswer { kNotShown, kCancelled, kOk };

// Not shown when the device has none of the controls.
CameraDialogAnswer ShowCameraPropertyPages(HWND owner, const std::string& caption,
                                           CameraStream* stream);

// The stream format page: the device's formats, the sizes of the chosen format and the frame
// rates of the chosen size. OK applies the choice to the (stopped) stream.
CameraDialogAnswer ShowCameraStreamPage(HWND owner, const std::string& caption,
                                        CameraStream* stream);

// Whether the device has a source to choose: more than one input, or video standards.
bool CameraHasSourceDialog(CameraStream* stream);
// The source dialog "视频源": the inputs and standards; OK switches to the chosen ones. Not
// shown without a choice to offer.
CameraDialogAnswer ShowCameraSourceDialog(HWND owner, CameraStream* stream);

// Where things are in the windows (client coordinates), and the names of their controls:
// "tab0"/"tab1" (the pages' tabs), per control id "slider.ID", "value.ID", "auto.ID";
// "default", "ok", "cancel"; on the stream page "formats", "sizes", "rates"; on the source
// dialog "inputs", "standards".
namespace camera_page {
constexpr int kWidth = 480;
constexpr int kTabTop = 8, kTabHeight = 26, kTabWidth = 120;
constexpr int kRowTop = 44, kRowHeight = 34;  // row i's top: kRowTop + i * kRowHeight
constexpr int kLabelLeft = 12, kLabelWidth = 104;
constexpr int kSliderLeft = 120, kSliderWidth = 220, kSliderHeight = 24;
constexpr int kValueLeft = 346, kValueWidth = 56;
constexpr int kAutoLeft = 404, kAutoWidth = 68;
constexpr int kButtonWidth = 88, kButtonHeight = 28, kBand = 48;
constexpr int kListTop = 36, kListHeight = 220, kListItemHeight = 20;
// The stream page's three lists and the source dialog's two, left to right.
constexpr int kStreamListLeft[3] = {12, 168, 324}, kStreamListWidth = 144;
constexpr int kSourceListLeft[2] = {12, 246}, kSourceListWidth = 222;
}  // namespace camera_page

}  // namespace platform
