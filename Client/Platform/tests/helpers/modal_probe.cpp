// A windowed program that asks a person through each of the platform's modal things, for
// modal_display_test: it shows its own window, prints "owner", waits until GO_FILE exists,
// then asks each THING in turn and prints "THING ANSWER" once it is answered.
// Usage: platform_modal_probe GO_FILE THING...   (THING: box, open, pages, stream, source)
//   box     a message box (OK, Cancel) titled "探针 box": its answer's number
//   open    an open-file chooser titled "探针 open": 1 chosen, 0 not
//   pages   the camera's property pages titled "探针 pages", of a fake camera
//   stream  its stream page titled "探针 stream"
//   source  its source dialog ("视频源")
//   camera dialogs: 0 not shown, 1 cancelled, 2 OK
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/camera.h"
#include "platform/camera_dialogs.h"
#include "platform/dialog.h"
#include "platform/file_dialog.h"
#include "platform/message_loop.h"
#include "platform/window.h"

namespace {

const char kCamera[] =
    "interval 0\n"
    "device Probe Cam\n"
    "size 320x240 YUY2 30 15\n"
    "size 640x480 YUY2 30\n"
    "control brightness -64 64 1 0\n"
    "control exposure 3 2047 1 250 auto\n"
    "input Camera 1\n"
    "input Composite\n";

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  namespace p = platform;
  p::FakeCameraScript script;
  std::string error;
  if (!p::ParseFakeCameraScript(kCamera, "/", &script, &error)) return 101;
  auto camera = std::make_shared<p::FakeCamera>(script);
  std::unique_ptr<p::CameraStream> stream = camera->Open(0, &error);
  if (!stream) return 102;

  p::WNDCLASSEX window_class;
  window_class.lpszClassName = "ModalProbeOwner";
  window_class.lpfnWndProc = p::DefWindowProc;
  p::RegisterClassEx(window_class);
  p::HWND owner = p::CreateWindowEx(0, "ModalProbeOwner", "探针 owner", p::WS_POPUP | p::WS_VISIBLE,
                                    40, 40, 640, 480);
  if (!owner) return 103;
  Say("owner");
  // The test's word to go on (bounded: a test that went away leaves no probe behind).
  for (int waited = 0; access(argv[1], F_OK) != 0; waited += 20) {
    if (waited > 120000) return 104;
    p::PumpMessages();
    usleep(20000);
  }
  for (int i = 2; i < argc; ++i) {
    const std::string thing = argv[i];
    int answer = -1;
    if (thing == "box") {
      answer = p::MessageBox(owner, "探针 text", "探针 box", p::MB_OKCANCEL);
    } else if (thing == "open") {
      p::OPENFILENAME ofn;
      ofn.hwndOwner = owner;
      ofn.lpstrTitle = "探针 open";
      answer = p::GetOpenFileName(&ofn) ? 1 : 0;
    } else if (thing == "pages") {
      answer = static_cast<int>(p::ShowCameraPropertyPages(owner, "探针 pages", stream.get()));
    } else if (thing == "stream") {
      answer = static_cast<int>(p::ShowCameraStreamPage(owner, "探针 stream", stream.get()));
    } else if (thing == "source") {
      answer = static_cast<int>(p::ShowCameraSourceDialog(owner, stream.get()));
    } else {
      return 105;
    }
    Say(thing + " " + std::to_string(answer));
  }
  stream.reset();
  p::DestroyWindow(owner);
  return 0;
}
