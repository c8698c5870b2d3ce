#pragma once
// A resolution change on a test's own Xvfb (xvfb.h), as a person makes one in the display
// settings: RandR tells every client that listens. Users link X11::Xrandr.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <string>

namespace vtest {

// The screen becomes `width` x `height` as a resolution change makes it: a mode of that
// size on the one output, then the screen's size. False when the server refused the mode.
inline bool ChangeResolution(Display* d, unsigned width, unsigned height) {
  ::Window root = DefaultRootWindow(d);
  XRRScreenResources* res = XRRGetScreenResources(d, root);
  if (!res || res->noutput < 1 || res->ncrtc < 1) {
    if (res) XRRFreeScreenResources(res);
    return false;
  }
  std::string name = std::to_string(width) + "x" + std::to_string(height);
  XRRModeInfo mode{};
  mode.width = width;
  mode.height = height;
  mode.dotClock = 60ul * width * height;
  mode.hTotal = width;
  mode.vTotal = height;
  mode.name = name.data();
  mode.nameLength = static_cast<unsigned>(name.size());
  RRMode id = XRRCreateMode(d, root, &mode);
  XRRAddOutputMode(d, res->outputs[0], id);
  XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, res, res->crtcs[0]);
  bool ok = crtc && XRRSetCrtcConfig(d, res, res->crtcs[0], CurrentTime, 0, 0, id, crtc->rotation,
                                     res->outputs, 1) == RRSetConfigSuccess;
  if (crtc) XRRFreeCrtcInfo(crtc);
  XRRFreeScreenResources(res);
  if (ok) XRRSetScreenSize(d, root, static_cast<int>(width), static_cast<int>(height), 300, 170);
  XSync(d, False);
  return ok;
}

}  // namespace vtest
