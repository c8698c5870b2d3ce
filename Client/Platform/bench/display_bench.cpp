// Frames per second of painting (and, with a display, presenting) a 1001 x 649 skin window,
// text layouts per second, and what a top-most window that raises itself every 16 ms (as the
// tool bar does) costs while nothing else happens. Headless unless DISPLAY is set and
// VANTREL_HEADLESS is not 1.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/image.h"
#include "platform/message_loop.h"
#include "platform/presenter.h"
#include "platform/screen.h"
#include "platform/ui.h"

namespace p = platform;

namespace {

constexpr char kSkin[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Window size="1001,649" caption="0,0,0,40">
  <Font id="0" name="微软雅黑" size="12" default="true"/>
  <Font id="1" name="宋体" size="18" bold="true"/>
  <VerticalLayout bkcolor="#FFF4F6FA" inset="12,0,12,12" childpadding="6">
    <HorizontalLayout height="40" bkcolor="#FF2B579A">
      <Label text="课堂助手 · 文件下载" font="1" textcolor="#FFFFFFFF"/>
      <Button name="closeBtn" width="40" text="X" textcolor="#FFFFFFFF"/>
    </HorizontalLayout>
    <Label text="温馨提示：文件下载失败！请检查网络后重试。" height="30"/>
    <List name="files" height="380">
      <ListLabelElement text="第一课 拼音 a o e.mp3"/>
      <ListLabelElement text="第二课 汉字书写练习.pdf"/>
      <ListLabelElement text="Unit 3 Reading practice.docx"/>
      <ListLabelElement text="课后作业 拍照上传.jpg"/>
    </List>
    <Progress name="progress" height="12" value="62"/>
    <HorizontalLayout height="36" childpadding="10">
      <Control/>
      <Button name="retry" text="重试" width="100" bkcolor="#FF2B579A" textcolor="#FFFFFFFF"/>
      <Button name="cancel" text="取消" width="100" bkcolor="#FFDDDDDD"/>
    </HorizontalLayout>
  </VerticalLayout>
</Window>)";

class BenchWindow : public p::ui::Window {
 public:
  std::string GetWindowClassName() const override { return "DisplayBenchWnd"; }
  std::unique_ptr<p::ui::Control> BuildRoot(std::string* error) override {
    return p::ui::DialogBuilder::CreateFromText(kSkin, &manager_, nullptr, error);
  }
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

// `--shot FILE`: saves what the screen shows of the window (a look at the real thing).
int main(int argc, char** argv) {
  BenchWindow window;
  if (!window.Create(nullptr, "Vantrel display bench", p::WS_POPUP, 0, 50, 50)) {
    std::fprintf(stderr, "cannot create the window: %s\n", window.last_error().c_str());
    return 1;
  }
  window.ShowWindow();
  p::PumpMessages();
  bool presenting = p::PresenterRunning();
  const int frames = 200;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) {
    p::InvalidateRect(window, nullptr, false);
    p::UpdateWindow(window);  // WM_PAINT, and with a presenter the frame goes to X
  }
  double paint = Seconds(start);
  std::printf("paint%s of a 1001x649 skin window: %.1f frames/s\n",
              presenting ? " and present" : "", frames / paint);

  p::Font font;
  font.face = "微软雅黑";
  font.size = 12;
  const std::string texts[] = {"温馨提示", "文件下载失败！", "Unit 3 Reading practice.docx",
                               "拍照"};
  const int layouts = 20000;
  start = std::chrono::steady_clock::now();
  long total = 0;
  for (int i = 0; i < layouts; ++i) total += p::MeasureText(texts[i % 4] + std::to_string(i), font);
  double text = Seconds(start);
  std::printf("text layout: %.0f layouts/s (checksum %ld)\n", layouts / text, total);

  // Idle: the window raised every 16 ms and nothing changing in it.
  p::SetWindowPos(window, p::HWND_TOPMOST, 0, 0, 0, 0,
                  p::SWP_NOMOVE | p::SWP_NOSIZE | p::SWP_NOACTIVATE);
  p::SetTimer(window, 1, 16, [](p::HWND hwnd, p::UINT, uintptr_t, p::DWORD) {
    p::SetWindowPos(hwnd, p::HWND_TOPMOST, 0, 0, 0, 0,
                    p::SWP_NOMOVE | p::SWP_NOSIZE | p::SWP_NOACTIVATE);
  });
  p::PumpMessagesUntil([] { return false; }, 500);  // settled
  auto cpu = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);  // every thread, the presenter's too
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  const double cpu_before = cpu();
  start = std::chrono::steady_clock::now();
  p::PumpMessagesUntil([] { return false; }, 5000);
  const double idle = Seconds(start);
  p::KillTimer(window, 1);
  std::printf("top-most raise every 16 ms%s, idle: %.2f %% of a core\n",
              presenting ? " (presented)" : "", 100 * (cpu() - cpu_before) / idle);
  if (argc == 3 && std::string(argv[1]) == "--shot") {
    p::Bitmap32 shot;
    std::string error;
    if (!p::CaptureScreen(p::RECT{0, 0, 1101, 749}, &shot, &error) ||
        !p::SaveImageFile(argv[2], shot, 90, &error))
      std::fprintf(stderr, "no shot: %s\n", error.c_str());
  }
  p::StopPresenter();
  return 0;
}
