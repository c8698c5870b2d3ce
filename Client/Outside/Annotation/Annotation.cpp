// KELM_Annotation <pen code> <tool bar window>: stand-in for the annotation program. Its
// window "Annotation" takes pen codes by WM_COPYDATA and closes when another program sends
// it WM_DESTROY. With VANTREL_ANNOTATION_RECORD set, each event is appended to that file as
// one line: "start <arguments>", "pen <code> <text>", "close".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/message_loop.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {

bool g_closing = false;

void Record(const std::string& line) {
  const char* path = std::getenv("VANTREL_ANNOTATION_RECORD");
  if (!path || !*path) return;
  if (std::FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

platform::LRESULT Procedure(platform::HWND hwnd, platform::UINT message, platform::WPARAM wparam,
                            platform::LPARAM lparam) {
  switch (message) {
    case platform::WM_COPYDATA: {
      const auto* data = reinterpret_cast<const platform::COPYDATASTRUCT*>(lparam);
      std::u16string text;
      if (data && data->lpData) {
        const auto* units = static_cast<const char16_t*>(data->lpData);
        for (size_t i = 0; i < data->cbData / 2 && units[i]; ++i) text += units[i];
      }
      Record("pen " + std::to_string(data ? data->dwData : 0) + " " + platform::Utf16ToUtf8(text));
      return 1;
    }
    case platform::WM_DESTROY:
      if (!g_closing) {
        // Sent by the tool bar: a request to close, carried out through the loop.
        g_closing = true;
        Record("close");
        platform::PostMessage(hwnd, platform::WM_CLOSE, 0, 0);
        return 0;
      }
      platform::PostQuitMessage(0);
      return 0;
    default:
      return platform::DefWindowProc(hwnd, message, wparam, lparam);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string arguments;
  for (int i = 1; i < argc; ++i) arguments += (i > 1 ? " " : "") + std::string(argv[i]);
  Record("start " + arguments);
  platform::WNDCLASSEX wc;
  wc.lpszClassName = "KelmAnnotation";
  wc.lpfnWndProc = Procedure;
  if (!platform::RegisterClassEx(wc)) return 1;
  platform::HWND window = platform::CreateWindowEx(platform::WS_EX_TOOLWINDOW, "KelmAnnotation",
                                                   "Annotation", platform::WS_POPUP, 0, 0, 1, 1);
  if (!window) return 1;
  g_closing = false;
  return platform::RunMessageLoop();
}
