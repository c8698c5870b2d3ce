// A camera's settings windows: the property pages, the stream format page and the source
// dialog, as modal windows of the kit.
#include "platform/camera_dialogs.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "modal.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "platform/ui.h"

namespace platform {
namespace {

namespace L = camera_page;

// The rows of the two pages, in the order the pages show them, with the labels of a
// Chinese system.
struct RowSpec {
  uint32_t id;
  const char* label;
};
// These rows go to pages[0] and kCameraRows to pages[1]; LabelOf searches both tables for the
// label. Moving a line here moves the row on the page.
const RowSpec kPictureRows[] = {
    {V4L2_CID_BRIGHTNESS, "亮度"},
    {V4L2_CID_CONTRAST, "对比度"},
    {V4L2_CID_HUE, "色调"},
    {V4L2_CID_SATURATION, "饱和度"},
    {V4L2_CID_SHARPNESS, "清晰度"},
    {V4L2_CID_GAMMA, "伽玛"},
    {V4L2_CID_WHITE_BALANCE_TEMPERATURE, "白平衡"},
    {V4L2_CID_BACKLIGHT_COMPENSATION, "逆光对比"},
    {V4L2_CID_GAIN, "增益"},
    {V4L2_CID_POWER_LINE_FREQUENCY, "电力线频率"},
};
const RowSpec kCameraRows[] = {
    {V4L2_CID_EXPOSURE_ABSOLUTE, "曝光"}, {V4L2_CID_FOCUS_ABSOLUTE, "焦点"},
    {V4L2_CID_ZOOM_ABSOLUTE, "缩放"},     {V4L2_CID_PAN_ABSOLUTE, "全景"},
    {V4L2_CID_TILT_ABSOLUTE, "倾斜"},
};
// Indexed by page number before empty pages are dropped, so the titles must stay in the order
// picture, camera.
const char* const kPageTitles[] = {"视频 Proc Amp", "照相机控制"};

constexpr Argb kFace = 0xFFF0F0F0u;
constexpr const char* kFocusBorder = "#FF0078D7";

// The decimal id makes control names unique within the window: V4L2_CID_BRIGHTNESS (0x00980900)
// gives "slider.9963776", "label.9963776" and so on.
std::string Id(uint32_t id) { return std::to_string(id); }

void StyleButton(ui::Control* button, const char* text) {
  button->SetText(text);
  button->SetAttribute("bkcolor", "#FFE1E1E1");
  button->SetAttribute("bordercolor", "#FFADADAD");
  button->SetAttribute("bordersize", "1");
  button->SetAttribute("hotbkcolor", "#FFE5F1FB");
}

void StyleList(ui::Control* list) {
  list->SetAttribute("bkcolor", "#FFFFFFFF");
  list->SetAttribute("bordercolor", "#FF828790");
  list->SetAttribute("bordersize", "1");
}

// What every one of these windows does alike: Enter is OK, Escape and the close button
// Cancel; OK and Cancel buttons in the band at the bottom. The keyboard reaches every control
// as in a Windows dialog: Tab and Shift+Tab move the focus through the controls that are
// shown and enabled (the window's own, then OK and Cancel), arrow keys move a focused slider
// or list, Space presses a focused button, tab or box.
class CameraWindow : public ui::Form {
 public:
  CameraWindow(const char* class_name, int width, int height)
      : ui::Form(class_name, width, height), width_(width), height_(height) {
    Root()->SetAttribute("bkcolor", "#FFF0F0F0");
    const int y = height - L::kBand + (L::kBand - L::kButtonHeight) / 2;
    // Leaves 12 pixels to the right of Cancel and 8 between the buttons: OK starts at x, Cancel
    // one button width plus 8 later, and its right edge lands on width - 12.
    int x = width - 12 - 2 * L::kButtonWidth - 8;
    struct {
      const char* name;
      const char* text;
      int code;
    } const buttons[] = {{"ok", "确定", IDOK}, {"cancel", "取消", IDCANCEL}};
    for (const auto& b : buttons) {
      auto* button = Add<ui::Button>(b.name, RECT{x, y, x + L::kButtonWidth, y + L::kButtonHeight});
      StyleButton(button, b.text);
      // The code is captured by value because b refers to an array that is gone once the
      // constructor returns, long before a click.
      button->On("click", [this, code = b.code](const ui::Notification&) { Close(code); });
      buttons_.push_back(button);
      x += L::kButtonWidth + 8;
    }
  }

  // Enter and Escape are settled first, then OnKey has its turn, and only what is left reaches the
  // kit. A key for which OnKey returns false, such as an arrow on a slider, therefore still gets
  // there.
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override {
    if (message == WM_KEYDOWN && wparam == VK_RETURN) {
      // Enter presses a focused push button (Cancel, "默认值"), else OK.
      ui::Control* focus = manager().GetFocus();
      // A tab is an Option, so Enter on it closes the window with OK instead of turning the page;
      // Space is the key that presses it.
      if (dynamic_cast<ui::Button*>(focus) && !dynamic_cast<ui::Option*>(focus) &&
          focus->IsReallyVisible() && focus->IsEnabled())
        focus->Activate();
      else
        Close(IDOK);
      return 0;
    }
    if (message == WM_KEYDOWN && wparam == VK_ESCAPE) {
      Close(IDCANCEL);
      return 0;
    }
    if (message == WM_KEYDOWN && OnKey(wparam)) return 0;
    // A close message with 0 carries no answer, so it becomes Cancel; a nonzero code passes
    // through unchanged.
    if (message == WM_CLOSE && wparam == 0) wparam = IDCANCEL;
    const LRESULT result = ui::Form::HandleMessage(message, wparam, lparam);
    // A slider pressed with the mouse takes the focus: the mark leaves the control it was on.
    if (message == WM_LBUTTONDOWN && focus_mark_.control &&
        manager().GetFocus() != focus_mark_.control)
      Focus(manager().GetFocus());
    return result;
  }

  // Shows the window owned by `owner` and waits for the answer; IDCANCEL when none came.
  int Run(HWND owner, const std::string& caption) {
    internal::ModalOwner modal(owner);
    RECT around;
    // Without an owner window, or when its rectangle can't be read, the window is centred in the
    // work area instead.
    if (!modal.window() || !GetWindowRect(modal.window(), &around)) around = GetWorkArea();
    // Centres the window over the rectangle: an owner at left 100 and 800 wide with a 500 wide
    // window gives 100 + 150 = 250. A window larger than its owner can give a negative position,
    // which the call below raises to 0 so that the caption's left end stays reachable.
    const int x = around.left + (around.width() - width_) / 2;
    const int y = around.top + (around.height() - height_) / 2;
    HWND hwnd = Create(modal.window(), caption, WS_POPUP | WS_CAPTION | WS_SYSMENU, 0,
                       std::max<int>(0, x), std::max<int>(0, y), width_, height_);
    if (!hwnd) return IDCANCEL;
    MoveFocus(true);  // the first control takes the keyboard
    // A display lost (its server gone, or the windows' connection refused or never made)
    // leaves no one to answer, as does the program's stop: the window is cancelled.
    int answer;
    {
      // The inner block ends this object's life as soon as ShowModal returns, before the handle is
      // checked and perhaps destroyed below.
      const internal::Unanswerable unanswerable(hwnd, IDCANCEL, IDCANCEL);
      answer = ShowModal();
    }
    if (IsWindow(hwnd)) {  // a WM_QUIT ended the loop: unanswered
      DestroyWindow(hwnd);
      answer = IDCANCEL;
    }
    // Every answer but IDOK counts as Cancel, so callers need to test for one value only.
    return answer == IDOK ? IDOK : IDCANCEL;
  }

 protected:
  // A control the keyboard reaches, in the order Tab reaches it (before OK and Cancel).
  void AddStop(ui::Control* control) { stops_.push_back(control); }

  int width_, height_;

 private:
  // To the next (previous) control after the focused one that is shown and enabled; from the
  // start (end) when none has the focus.
  void MoveFocus(bool forward) {
    // The derived window's stops come first and OK and Cancel last, although the base constructor
    // created those two before any of the stops.
    std::vector<ui::Control*> all = stops_;
    all.insert(all.end(), buttons_.begin(), buttons_.end());
    const size_t n = all.size();
    const auto at = std::find(all.begin(), all.end(), manager().GetFocus());
    // With no focused stop the search begins one place outside the wanted end. For n = 5, forward
    // starts at 4 and tries (4 + 1) % 5 = 0 first; backward starts at 0 and tries (0 + 4) % 5 = 4
    // first. n is at least 2, since the constructor adds OK and Cancel, so the remainder is
    // defined.
    size_t index = at == all.end() ? (forward ? n - 1 : 0) : static_cast<size_t>(at - all.begin());
    // At most n steps: the last one comes back to the starting control, and if none is shown and
    // enabled the focus stays where it was.
    for (size_t step = 0; step < n; ++step) {
      index = forward ? (index + 1) % n : (index + n - 1) % n;
      if (all[index]->IsReallyVisible() && all[index]->IsEnabled()) return Focus(all[index]);
    }
  }

  // A slider draws its own focus; every other control shows it with a blue border.
  void Focus(ui::Control* control) {
    // The old mark is undone before the new border is read. If the same control is focused again,
    // its own border is saved then, not the blue one.
    if (focus_mark_.control) {
      focus_mark_.control->SetAttribute("bordercolor", focus_mark_.color);
      focus_mark_.control->SetAttribute("bordersize", focus_mark_.size);
      focus_mark_.control->Invalidate();
      focus_mark_ = {};
    }
    // A slider leaves no focus mark behind, so the previous holder is repainted here as well.
    if (ui::Control* before = manager().GetFocus()) before->Invalidate();
    manager().SetFocus(control);
    if (!control) return;
    control->Invalidate();
    if (dynamic_cast<ui::Slider*>(control)) return;
    const std::string size = control->GetAttribute("bordersize");
    // An unset border size is remembered as "0", so that restoring it removes the 2 pixel focus
    // border rather than passing an empty value.
    focus_mark_ = {control, control->GetAttribute("bordercolor"), size.empty() ? "0" : size};
    control->SetAttribute("bordercolor", kFocusBorder);
    control->SetAttribute("bordersize", "2");
  }

  // Returns true when the key is used up; HandleMessage then doesn't pass it to the kit.
  bool OnKey(WPARAM key) {
    ui::Control* focus = manager().GetFocus();
    if (key == VK_TAB) {
      // GetKeyState is negative while the key is down, so a value of 0 or more means plain Tab and
      // a move forward.
      MoveFocus(GetKeyState(VK_SHIFT) >= 0);
      return true;
    }
    // Tab is handled above this check, so the keyboard can still leave a control that has been
    // hidden or disabled, such as a slider that went automatic.
    if (!focus || !focus->IsReallyVisible() || !focus->IsEnabled()) return false;
    if (key == VK_SPACE && focus->IsClickable() && !dynamic_cast<ui::Slider*>(focus)) {
      focus->Activate();
      // A tab that turned the page may leave the focus on a control no longer shown.
      if (!focus->IsReallyVisible()) MoveFocus(true);
      return true;
    }
    if (auto* list = dynamic_cast<ui::List*>(focus); list && (key == VK_UP || key == VK_DOWN)) {
      const int next = list->GetCurSel() + (key == VK_UP ? -1 : 1);
      // At either end the key is used up but the selection stays: with 3 rows and row 2 selected,
      // Down gives 3, which is out of range.
      if (next >= 0 && next < list->GetCount()) list->SelectItem(next, true);
      return true;
    }
    return false;  // a focused slider takes its keys through the kit
  }

  // A null control means that no border is marked, as when a slider has the focus.
  struct FocusMark {
    ui::Control* control = nullptr;
    std::string color, size;  // what its border was
  };
  std::vector<ui::Control*> stops_;
  std::vector<ui::Control*> buttons_;
  FocusMark focus_mark_;
};

// ---- The property pages ----

class PropertyPages : public CameraWindow {
 public:
  // One control of the device with its widgets. `automatic` stays null when the device has no
  // automatic mode for it, so it is tested before use. The opened_ fields are taken once in AddRow
  // and read again only by Restore.
  struct Row {
    CameraControlInfo info;
    ui::Slider* slider = nullptr;
    ui::Label* value = nullptr;
    ui::CheckBox* automatic = nullptr;
    int32_t opened_value = 0;
    bool opened_auto = false;
  };

  PropertyPages(CameraStream* stream, std::vector<std::vector<CameraControlInfo>> pages, int height)
      : CameraWindow("VantrelCameraProperties", L::kWidth, height), stream_(stream) {
    for (size_t p = 0; p < pages.size(); ++p) {
      // A page without rows gets no tab. Positions and names below therefore count tabs_.size(),
      // not p: with camera controls alone, p is 1 but the tab is "tab0", while its title still
      // comes from kPageTitles[1].
      if (pages[p].empty()) continue;
      const int x = 12 + static_cast<int>(tabs_.size()) * (L::kTabWidth + 4);
      auto* tab =
          Add<ui::Option>("tab" + std::to_string(tabs_.size()),
                          RECT{x, L::kTabTop, x + L::kTabWidth, L::kTabTop + L::kTabHeight});
      tab->SetText(kPageTitles[p]);
      tab->SetAttribute("group", "pages");
      tab->SetAttribute("bkcolor", "#FFFFFFFF");
      AddStop(tab);
      auto* page = Add<ui::Container>("page" + std::to_string(tabs_.size()),
                                      RECT{0, L::kRowTop, L::kWidth, height - L::kBand});
      // Taken before the push_back calls, so it is this page's position in tabs_, page_controls_
      // and page_rows_ alike. The three vectors must grow together.
      const size_t index = tabs_.size();
      tab->On("selectchanged", [this, tab, index](const ui::Notification&) {
        // A tab that has just lost the selection must not turn the page to itself.
        if (tab->IsSelected()) ShowPage(index);
      });
      tabs_.push_back(tab);
      page_controls_.push_back(page);
      // AddRow appends to page_rows_.back(), so the page's list has to exist before its rows are
      // added.
      page_rows_.emplace_back();
      for (size_t r = 0; r < pages[p].size(); ++r) AddRow(page, static_cast<int>(r), pages[p][r]);
    }
    auto* reset =
        Add<ui::Button>("default", RECT{12, height - L::kBand + (L::kBand - L::kButtonHeight) / 2,
                                        12 + L::kButtonWidth,
                                        height - L::kBand + (L::kBand + L::kButtonHeight) / 2});
    StyleButton(reset, "默认值");
    reset->On("click", [this](const ui::Notification&) { Defaults(); });
    // Added after all the rows, which puts this button between the last row and OK in the Tab
    // order.
    AddStop(reset);
    if (!tabs_.empty()) tabs_.front()->Selected(true, false);
    // Hides every page but the first; until this call nothing in the constructor has chosen one.
    ShowPage(0);
  }

  // Puts back what every row had when the pages opened.
  void Restore() {
    // Sliders and boxes write to the device at once, so Cancel has to undo them. Rows of both
    // pages are put back, from the saved values alone and without touching a widget, because this
    // runs after the window has closed.
    for (auto& row : rows_) {
      stream_->SetControlValue(row->info.id, row->opened_value);
      if (row->opened_auto) stream_->SetControlAuto(row->info.id, true);
    }
  }

 private:
  void AddRow(ui::Container* page, int r, const CameraControlInfo& info) {
    auto row = std::make_unique<Row>();
    row->info = info;
    bool automatic = false;
    // If the device can't be read, the default stands in as the opened value, and it is also what
    // Restore would write.
    if (!stream_->GetControlValue(info.id, &row->opened_value, &automatic))
      row->opened_value = info.default_value;
    row->opened_auto = info.has_auto && automatic;
    // Coordinates count from the top of the page, so row 0 starts near 0; the second term centres
    // the slider in its row.
    const int top = r * L::kRowHeight + (L::kRowHeight - L::kSliderHeight) / 2;
    const int bottom = top + L::kSliderHeight;
    auto* label =
        Add<ui::Label>("label." + Id(info.id),
                       RECT{L::kLabelLeft, top, L::kLabelLeft + L::kLabelWidth, bottom}, page);
    label->SetText(LabelOf(info));
    row->slider =
        Add<ui::Slider>("slider." + Id(info.id),
                        RECT{L::kSliderLeft, top, L::kSliderLeft + L::kSliderWidth, bottom}, page);
    row->slider->SetRange(info.min, info.max, info.step);
    row->slider->SetValue(row->opened_value);
    AddStop(row->slider);
    row->value =
        Add<ui::Label>("value." + Id(info.id),
                       RECT{L::kValueLeft, top, L::kValueLeft + L::kValueWidth, bottom}, page);
    if (info.has_auto) {
      row->automatic =
          Add<ui::CheckBox>("auto." + Id(info.id),
                            RECT{L::kAutoLeft, top, L::kAutoLeft + L::kAutoWidth, bottom}, page);
      row->automatic->SetText("自动");
      row->automatic->Selected(row->opened_auto, false);
      AddStop(row->automatic);
    }
    // The handlers keep a plain pointer to the row. It stays valid when the unique_ptr moves into
    // rows_ below, since the Row itself doesn't move.
    Row* raw = row.get();
    row->slider->On("valuechanged", [this, raw](const ui::Notification&) {
      // The new value goes to the device first, then Refresh reads back what the device holds,
      // which may differ from what was asked.
      stream_->SetControlValue(raw->info.id, raw->slider->GetValue());
      Refresh(raw);
    });
    if (row->automatic)
      row->automatic->On("selectchanged", [this, raw](const ui::Notification&) {
        stream_->SetControlAuto(raw->info.id, raw->automatic->IsSelected());
        Refresh(raw);
      });
    Refresh(raw);
    page_rows_.back().push_back(raw);
    rows_.push_back(std::move(row));
  }

  static std::string LabelOf(const CameraControlInfo& info) {
    for (const RowSpec& spec : kPictureRows)
      if (spec.id == info.id) return spec.label;
    for (const RowSpec& spec : kCameraRows)
      if (spec.id == info.id) return spec.label;
    // An id found in neither table shows the name from its control info.
    return info.name;
  }

  // The row as the device has it now.
  void Refresh(Row* row) {
    // Starts from the slider's own value; when the read fails the slider is left as it stands.
    int32_t value = row->slider->GetValue();
    bool automatic = false;
    if (stream_->GetControlValue(row->info.id, &value, &automatic)) row->slider->SetValue(value);
    if (row->automatic) row->automatic->Selected(automatic, false);
    // An automatic control can't be dragged, and MoveFocus skips its slider because it is
    // disabled.
    row->slider->SetEnabled(!(row->automatic && automatic));
    const int32_t shown = row->slider->GetValue();
    // Menu entries are counted from the control's minimum: with min 1 and value 2 the text is
    // menu[1]. A value outside the menu, or an entry without text, is shown as a number.
    const int32_t item = shown - row->info.min;
    if (row->info.kind == CameraControlKind::kMenu && item >= 0 &&
        item < static_cast<int32_t>(row->info.menu.size()) && !row->info.menu[item].empty())
      row->value->SetText(row->info.menu[item]);
    else
      row->value->SetText(std::to_string(shown));
  }

  void ShowPage(size_t index) {
    // Also covers a window without pages, where index 0 is already out of range.
    if (index >= page_controls_.size()) return;
    // Remembered for Defaults, which resets only the page in view.
    current_ = index;
    for (size_t i = 0; i < page_controls_.size(); ++i) page_controls_[i]->SetVisible(i == index);
    manager().NeedUpdate();
  }

  // The shown page's controls at their defaults, automatic where they can be.
  void Defaults() {
    if (current_ >= page_rows_.size()) return;
    for (Row* row : page_rows_[current_]) {
      // The value is written before the automatic mode is switched on, the same order as in
      // Restore.
      stream_->SetControlValue(row->info.id, row->info.default_value);
      if (row->info.has_auto) stream_->SetControlAuto(row->info.id, true);
      Refresh(row);
    }
  }

  CameraStream* stream_;
  std::vector<ui::Option*> tabs_;
  std::vector<ui::Container*> page_controls_;
  std::vector<std::vector<Row*>> page_rows_;
  // Owns the rows; page_rows_ and the handlers only point to them, so nothing may be removed here
  // while the window lives.
  std::vector<std::unique_ptr<Row>> rows_;
  size_t current_ = 0;
};

// ---- The stream format page ----

std::string RateText(const CameraFrameInterval& interval) {
  char text[32];
  // The interval is seconds per frame, so the rate is its inverse: 1/30 gives "30.000" and
  // 1001/30000 gives "29.970".
  std::snprintf(text, sizeof text, "%.3f",
                static_cast<double>(interval.denominator) / interval.numerator);
  return text;
}

// Three lists that depend on each other from left to right: the format decides the sizes, the size
// decides the rates. Unlike the property pages, choices here touch the device only in Apply, after
// OK.
class StreamPage : public CameraWindow {
 public:
  explicit StreamPage(CameraStream* stream)
      : CameraWindow("VantrelCameraStream", L::kWidth,
                     L::kListTop + L::kListHeight + 12 + L::kBand),
        stream_(stream),
        caps_(stream->Capabilities()) {
    const char* headings[3] = {"颜色空间/压缩", "输出大小", "帧速率"};
    const char* names[3] = {"formats", "sizes", "rates"};
    for (int i = 0; i < 3; ++i) {
      const int x = L::kStreamListLeft[i];
      Add<ui::Label>(std::string(names[i]) + ".heading",
                     RECT{x, L::kListTop - 24, x + L::kStreamListWidth, L::kListTop - 4})
          ->SetText(headings[i]);
      lists_[i] = Add<ui::List>(
          names[i], RECT{x, L::kListTop, x + L::kStreamListWidth, L::kListTop + L::kListHeight});
      StyleList(lists_[i]);
      AddStop(lists_[i]);
    }
    CameraCapability current;
    const bool has_current = stream_->CurrentFormat(&current);
    CameraFrameInterval rate;
    has_rate_ = stream_->GetFrameInterval(&rate);
    // Each format is listed once, in order of first appearance: YUYV, MJPG, YUYV gives YUYV, MJPG.
    for (const auto& c : caps_)
      if (std::find(formats_.begin(), formats_.end(), c.fourcc) == formats_.end())
        formats_.push_back(c.fourcc);
    for (const auto& f : formats_) lists_[0]->AddItem(f);
    // A new format selects its first size, and FillSizes goes on to refill the rates; a new size
    // refills the rates only. Neither keeps the rate chosen before.
    lists_[0]->On("itemselect", [this](const ui::Notification&) { FillSizes(-1); });
    lists_[1]->On("itemselect", [this](const ui::Notification&) { FillRates(nullptr); });
    int format = 0;
    // has_current stands in the loop condition so that `current` is never compared unless it was
    // read; the first format is then the choice.
    for (size_t i = 0; has_current && i < formats_.size(); ++i)
      if (formats_[i] == current.fourcc) format = static_cast<int>(i);
    lists_[0]->SelectItem(formats_.empty() ? -1 : format, false);
    int size = -1;
    // Finds a position in caps_, not a row of the size list; FillSizes turns it into a row. It
    // stays -1 when nothing matches, which selects the first size.
    for (size_t i = 0; has_current && i < caps_.size(); ++i)
      if (caps_[i].fourcc == current.fourcc && caps_[i].width == current.width &&
          caps_[i].height == current.height)
        size = static_cast<int>(i);
    FillSizes(size, has_rate_ ? &rate : nullptr);
  }

  // Applies the choice to the stream; false when the device refused it.
  bool Apply() {
    // The lists are read after Run has returned, so the controls must outlive the native window.
    const int row = lists_[1]->GetCurSel();
    if (row < 0 || row >= static_cast<int>(size_rows_.size())) return false;
    const size_t index = size_rows_[row];
    if (!stream_->SetCapability(index)) return false;
    const int rate = lists_[2]->GetCurSel();
    // rates_ was listed for the chosen capability, so the interval is set after that capability is
    // in force.
    if (rate >= 0 && rate < static_cast<int>(rates_.size()))
      stream_->SetFrameInterval(rates_[rate]);
    return true;
  }

 private:
  static void Clear(ui::List* list) {
    // The selection is dropped first, so it never points at a row being removed; rows then go from
    // the end, which leaves the others' positions unchanged.
    list->SelectItem(-1, false);
    while (list->GetCount() > 0) list->Remove(list->GetItemAt(list->GetCount() - 1));
  }

  // The sizes of the chosen format; `select` the capability to select (else the first).
  void FillSizes(int select, const CameraFrameInterval* rate = nullptr) {
    Clear(lists_[1]);
    size_rows_.clear();
    const int format = lists_[0]->GetCurSel();
    // With no format chosen the size list is already empty, so FillRates finds no row and empties
    // the rates too.
    if (format < 0) return FillRates(nullptr);
    int chosen = 0;
    for (size_t i = 0; i < caps_.size(); ++i) {
      if (caps_[i].fourcc != formats_[format]) continue;
      // size_rows_ hasn't grown yet, so its size is the row about to be added. With formats YUYV,
      // MJPG, MJPG in caps_, MJPG chosen and select 2, size_rows_ becomes {1, 2} and chosen is 1.
      if (static_cast<int>(i) == select) chosen = static_cast<int>(size_rows_.size());
      size_rows_.push_back(i);
      lists_[1]->AddItem(std::to_string(caps_[i].width) + " x " + std::to_string(caps_[i].height));
    }
    lists_[1]->SelectItem(size_rows_.empty() ? -1 : chosen, false);
    FillRates(rate);
    manager().NeedUpdate();
  }

  void FillRates(const CameraFrameInterval* select) {
    Clear(lists_[2]);
    const int row = lists_[1]->GetCurSel();
    // The list row is turned back into a capability index, and the device is asked for that size's
    // intervals. Without a valid row the rate list ends up empty.
    rates_ = row >= 0 && row < static_cast<int>(size_rows_.size())
                 ? stream_->FrameIntervals(size_rows_[row])
                 : std::vector<CameraFrameInterval>{};
    int chosen = 0;
    for (size_t i = 0; i < rates_.size(); ++i) {
      // An interval not offered at this size leaves the first rate selected.
      if (select && rates_[i] == *select) chosen = static_cast<int>(i);
      lists_[2]->AddItem(RateText(rates_[i]));
    }
    lists_[2]->SelectItem(rates_.empty() ? -1 : chosen, false);
    manager().NeedUpdate();
  }

  CameraStream* stream_;
  // Const because size_rows_ holds positions in it, which also go to SetCapability and
  // FrameIntervals as they are.
  const std::vector<CameraCapability> caps_;
  ui::List* lists_[3] = {};
  std::vector<std::string> formats_;
  std::vector<size_t> size_rows_;  // capability index of each row of the size list
  std::vector<CameraFrameInterval> rates_;
  bool has_rate_ = false;
};

// ---- The source dialog ----

class SourceDialog : public CameraWindow {
 public:
  explicit SourceDialog(CameraStream* stream)
      : CameraWindow("VantrelCameraSource", L::kWidth,
                     L::kListTop + L::kListHeight + 12 + L::kBand),
        stream_(stream),
        inputs_(stream->Inputs()),
        standards_(stream->Standards()) {
    const char* headings[2] = {"视频输入", "视频标准"};
    const char* names[2] = {"inputs", "standards"};
    for (int i = 0; i < 2; ++i) {
      // A side with nothing to choose gets neither heading nor list, and its pointer stays null.
      // The filling loops below don't run for it, and Apply tests for null.
      if ((i == 0 ? inputs_.empty() : standards_.empty())) continue;
      const int x = L::kSourceListLeft[i];
      Add<ui::Label>(std::string(names[i]) + ".heading",
                     RECT{x, L::kListTop - 24, x + L::kSourceListWidth, L::kListTop - 4})
          ->SetText(headings[i]);
      lists_[i] = Add<ui::List>(
          names[i], RECT{x, L::kListTop, x + L::kSourceListWidth, L::kListTop + L::kListHeight});
      StyleList(lists_[i]);
      AddStop(lists_[i]);
    }
    uint32_t input = 0;
    const bool has_input = stream_->GetInput(&input);
    for (size_t i = 0; i < inputs_.size(); ++i) {
      lists_[0]->AddItem(inputs_[i].name);
      if (has_input && inputs_[i].index == input) lists_[0]->SelectItem(static_cast<int>(i), false);
    }
    uint64_t standard = 0;
    const bool has_standard = stream_->GetStandard(&standard);
    for (size_t i = 0; i < standards_.size(); ++i) {
      lists_[1]->AddItem(standards_[i].name);
      // Standard ids are bit sets, and an entry matches when all its bits are in the current one.
      // With entries 0x1 and 0x7 and current 0x7 both match and the later is selected; with
      // current 0x1 only the first does.
      if (has_standard && (standards_[i].id & standard) == standards_[i].id)
        lists_[1]->SelectItem(static_cast<int>(i), false);
    }
  }

  bool Apply() {
    // Each call stands to the left of && so that the standard is still tried after the input was
    // refused; one refusal makes the result false.
    bool ok = true;
    if (lists_[0] && lists_[0]->GetCurSel() >= 0)
      ok = stream_->SetInput(inputs_[lists_[0]->GetCurSel()].index) && ok;
    if (lists_[1] && lists_[1]->GetCurSel() >= 0)
      ok = stream_->SetStandard(standards_[lists_[1]->GetCurSel()].id) && ok;
    return ok;
  }

 private:
  CameraStream* stream_;
  const std::vector<CameraInput> inputs_;
  const std::vector<CameraStandard> standards_;
  ui::List* lists_[2] = {};
};

// Shown windows answer OK or Cancel; without a person (internal::PersonCanAnswer: no
// display, or none the windows can show on) none is shown.
bool NoPerson(const char* what) {
  if (internal::PersonCanAnswer()) return false;
  std::fprintf(stderr, "camera: %s not shown: no display to show it on\n", what);
  return true;
}

}  // namespace

CameraDialogAnswer ShowCameraPropertyPages(HWND owner, const std::string& caption,
                                           CameraStream* stream) {
  if (!stream) return CameraDialogAnswer::kNotShown;
  std::map<uint32_t, CameraControlInfo> present;
  // Keyed by id so that the tables, not the device, decide the order of the rows. A control in
  // neither table gets no row.
  for (auto& info : stream->Controls()) present[info.id] = info;
  std::vector<std::vector<CameraControlInfo>> pages(2);
  for (const RowSpec& spec : kPictureRows)
    if (present.count(spec.id)) pages[0].push_back(present[spec.id]);
  for (const RowSpec& spec : kCameraRows)
    if (present.count(spec.id)) pages[1].push_back(present[spec.id]);
  // The height follows the longer page, so turning pages never needs a resize: with 10 and 3 rows
  // there is room for 10.
  const size_t rows = std::max(pages[0].size(), pages[1].size());
  // NoPerson stands last because it prints a message, which is wanted only when there was
  // something to show.
  if (rows == 0 || NoPerson("the property pages")) return CameraDialogAnswer::kNotShown;
  const int height = L::kRowTop + static_cast<int>(rows) * L::kRowHeight + 8 + L::kBand;
  PropertyPages window(stream, std::move(pages), height);
  if (window.Run(owner, caption) == IDOK) return CameraDialogAnswer::kOk;
  window.Restore();
  return CameraDialogAnswer::kCancelled;
}

CameraDialogAnswer ShowCameraStreamPage(HWND owner, const std::string& caption,
                                        CameraStream* stream) {
  if (!stream || stream->Capabilities().empty() || NoPerson("the stream page"))
    return CameraDialogAnswer::kNotShown;
  StreamPage window(stream);
  // Apply runs only after OK, and a choice the device refuses is reported as cancelled.
  return window.Run(owner, caption) == IDOK && window.Apply() ? CameraDialogAnswer::kOk
                                                              : CameraDialogAnswer::kCancelled;
}

bool CameraHasSourceDialog(CameraStream* stream) {
  // A single input leaves nothing to choose, so it counts only from two up; one standard is
  // already enough.
  return stream && (stream->Inputs().size() > 1 || !stream->Standards().empty());
}

CameraDialogAnswer ShowCameraSourceDialog(HWND owner, CameraStream* stream) {
  // A null stream ends here too, since CameraHasSourceDialog returns false for it before the
  // window uses it.
  if (!CameraHasSourceDialog(stream) || NoPerson("the source dialog"))
    return CameraDialogAnswer::kNotShown;
  SourceDialog window(stream);
  return window.Run(owner, "视频源") == IDOK && window.Apply() ? CameraDialogAnswer::kOk
                                                               : CameraDialogAnswer::kCancelled;
}

}  // namespace platform
