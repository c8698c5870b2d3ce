#pragma once
// The window kit: windows built from XML skins (the DuiLib shape) or in code (the VCL form
// shape), over one control model. Headless: controls lay themselves out and paint on the
// window's surface; tests click them by name and render the window to a bitmap.
//
// Skin dialect:
//   <Window size="400,300" caption="0,0,0,30" roundcorner="6,6">
//     <Font id="0" size="12" bold="false" default="true"/>
//     <Default name="Button" value="textcolor=&quot;#FF000000&quot;"/>
//     <VerticalLayout bkcolor="#FFFFFFFF" inset="4,4,4,4" childpadding="2">
//       <Label name="title" text="..." height="30" textcolor="#FF333333" font="0"/>
//       <TabLayout name="pages" selectedid="0"> ... </TabLayout>
//       <HorizontalLayout height="40">
//         <Button name="okBtn" text="OK" width="80" bkimage="file='ok.png' dest='0,0,80,40'"/>
//         <Option name="a" group="g" selected="true"/> <Edit name="e"/> <Progress value="30"/>
//         <List name="l"><ListLabelElement text="one"/></List>
//       </HorizontalLayout>
//     </VerticalLayout>
//   </Window>
// A control with "pos" (left,top,right,bottom relative to its parent) floats there unless
// float="false". Width/height of 0 stretch. Unknown attributes are kept and readable.
// Text: one line, vertically centred, unless the control's text style (SetTextStyle, DT_*
// flags) asks for DT_WORDBREAK: then the text wraps at the control's width (at a blank when
// a line has one, else between characters), each line centred with DT_CENTER. With
// showhtml="true" the text's "<n>" starts a new line and "<y N>" adds N pixels before the
// next one; other tags are dropped.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/canvas.h"
#include "platform/dialog.h"  // IDOK
#include "platform/draw.h"
#include "platform/window.h"

namespace platform {
namespace ui {

// Where skin files come from: a folder or a zip archive. Names use "/" or "\"; a zip lookup
// falls back to a case-insensitive match.
class SkinSource {
 public:
  virtual ~SkinSource() = default;
  static std::shared_ptr<SkinSource> FromFolder(const std::string& folder);
  // nullptr (and `error`) when the archive cannot be opened.
  static std::shared_ptr<SkinSource> FromZip(const std::string& zip_path,
                                             std::string* error = nullptr);
  virtual bool Read(const std::string& name, std::string* bytes) const = 0;
  // Decoded and cached; false when missing or not an image.
  bool LoadImage(const std::string& name, Bitmap32* out) const;

 private:
  mutable std::mutex cache_mu_;
  mutable std::map<std::string, Bitmap32> cache_;
};

// The process-wide skin resources (CPaintManagerUI::SetResourcePath / SetResourceZip);
// the folder of the program when nothing was set.
void SetResourcePath(const std::string& folder);
bool SetResourceZip(const std::string& zip_path, std::string* error = nullptr);
std::shared_ptr<SkinSource> DefaultSkin();

class Control;
class PaintManager;

struct Notification {
  std::string type;  // "windowinit", "click", "timer", "selectchanged", "itemselect",
                     // "textchanged", "return"
  Control* sender = nullptr;
  WPARAM wparam = 0;  // "timer": the timer id; "itemselect": the new index
  LPARAM lparam = 0;
  POINT pt;
};
using NotifyHandler = std::function<void(const Notification&)>;

// Text styles (DrawText's DT_* flags) as the kit reads them.
constexpr UINT DT_LEFT = 0x0, DT_CENTER = 0x1, DT_RIGHT = 0x2, DT_VCENTER = 0x4,
               DT_WORDBREAK = 0x10, DT_SINGLELINE = 0x20, DT_END_ELLIPSIS = 0x8000;

class Control {
 public:
  explicit Control(std::string class_name = "ControlUI");
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  const std::string& GetClass() const { return class_name_; }  // "ButtonUI", "LabelUI", ...
  const std::string& GetName() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  const std::string& GetText() const { return text_; }
  virtual void SetText(const std::string& text);
  const std::string& GetToolTip() const { return tooltip_; }
  void SetToolTip(const std::string& text) { tooltip_ = text; }
  bool IsVisible() const { return visible_; }  // its own flag
  bool IsReallyVisible() const;                // and every parent's
  void SetVisible(bool visible);
  bool IsEnabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  int GetFixedWidth() const { return fixed_width_; }
  int GetFixedHeight() const { return fixed_height_; }
  void SetFixedWidth(int width);
  void SetFixedHeight(int height);
  bool IsFloat() const { return float_; }
  RECT GetFloatPos() const { return float_pos_; }
  RECT GetPadding() const { return padding_; }
  void SetFloatPos(const RECT& pos);  // relative to the parent; makes the control float
  const std::string& GetBkImage() const { return bkimage_; }
  void SetBkImage(const std::string& image);
  Argb GetTextColor() const { return text_color_; }
  // DT_* flags; kNoTextStyle (the default) keeps the kind's own one-line placement.
  static constexpr UINT kNoTextStyle = 0xFFFFFFFFu;
  UINT GetTextStyle() const { return text_style_; }
  void SetTextStyle(UINT style) {
    text_style_ = style;
    Invalidate();
  }
  int GetFont() const { return font_; }
  // Known names change the state above; every value is also kept for GetAttribute. A name
  // the control's kind does not know is reported (once per kind and name, through
  // OutputDebugString): it would change nothing.
  virtual void SetAttribute(const std::string& name, const std::string& value);
  // Whether the kind reads `name` (each kind adds its own to its base's).
  virtual bool KnowsAttribute(const std::string& name) const;
  // "name=\"value\" other='x'" (the form of <Default value=...>).
  void ApplyAttributeList(const std::string& list);
  std::string GetAttribute(const std::string& name) const;

  RECT GetPos() const { return pos_; }  // window client coordinates, after layout
  virtual void SetPos(const RECT& pos);
  Control* GetParent() const { return parent_; }
  PaintManager* GetManager() const { return manager_; }
  virtual void SetManager(PaintManager* manager, Control* parent);
  // Deepest visible control under a client point (this one, or nullptr when outside).
  virtual Control* FindControlAt(POINT pt);
  virtual Control* FindControlByName(const std::string& name);
  virtual void ForEach(const std::function<void(Control*)>& fn) { fn(this); }

  virtual void Paint(Bitmap32* surface);
  void Invalidate();
  // Whether a press and release on it makes a "click".
  virtual bool IsClickable() const { return false; }
  // A full click on the control: "click" and what the kind adds (option selection, ...).
  virtual void Activate();
  // The pointer pressed on the control (it was found clickable) and, while the button stays
  // down, each move: for controls that follow the pointer (a slider's thumb).
  virtual void Track(POINT pt) { (void)pt; }
  // A key while the control has the focus; true when it took it.
  virtual bool OnKey(WPARAM key) {
    (void)key;
    return false;
  }

  // Event routing shared by skins and forms: handlers per notification type.
  void On(const std::string& type, NotifyHandler handler) {
    handlers_[type].push_back(std::move(handler));
  }
  bool Dispatch(const Notification& n) const;  // false when no handler took it
  void* GetTag() const { return tag_; }
  void SetTag(void* tag) { tag_ = tag; }

 protected:
  void PaintText(Bitmap32* surface, const RECT& rect, const std::string& text, bool centered);

  std::string class_name_, name_, text_, tooltip_, bkimage_;
  std::map<std::string, std::string> attributes_;
  bool visible_ = true, enabled_ = true, float_ = false;
  int fixed_width_ = 0, fixed_height_ = 0, font_ = -1;
  UINT text_style_ = kNoTextStyle;
  RECT float_pos_, pos_, padding_;
  Argb bk_color_ = 0, text_color_ = 0xFF000000u, border_color_ = 0;
  int border_size_ = 0;
  Control* parent_ = nullptr;
  PaintManager* manager_ = nullptr;
  std::map<std::string, std::vector<NotifyHandler>> handlers_;
  void* tag_ = nullptr;
};

class Container : public Control {
 public:
  explicit Container(std::string class_name = "ContainerUI") : Control(std::move(class_name)) {}
  Control* Add(std::unique_ptr<Control> child);  // returns it
  bool Remove(Control* child);
  int GetCount() const { return static_cast<int>(items_.size()); }
  Control* GetItemAt(int index) const;
  int GetItemIndex(Control* child) const;
  void SetAttribute(const std::string& name, const std::string& value) override;
  bool KnowsAttribute(const std::string& name) const override;
  void SetPos(const RECT& pos) override;
  void SetManager(PaintManager* manager, Control* parent) override;
  Control* FindControlAt(POINT pt) override;
  Control* FindControlByName(const std::string& name) override;
  void ForEach(const std::function<void(Control*)>& fn) override;
  void Paint(Bitmap32* surface) override;

 protected:
  RECT Inner() const;
  virtual void LayoutChildren();
  std::vector<std::unique_ptr<Control>> items_;
  RECT inset_;
  int child_padding_ = 0;
};

class VerticalLayout : public Container {
 public:
  VerticalLayout() : Container("VerticalLayoutUI") {}

 protected:
  void LayoutChildren() override;
};

class HorizontalLayout : public Container {
 public:
  HorizontalLayout() : Container("HorizontalLayoutUI") {}

 protected:
  void LayoutChildren() override;
};

// Shows one child at a time.
class TabLayout : public Container {
 public:
  TabLayout() : Container("TabLayoutUI") {}
  int GetCurSel() const { return selected_; }
  bool SelectItem(int index);  // false when out of range
  void SetAttribute(const std::string& name, const std::string& value) override;
  bool KnowsAttribute(const std::string& name) const override;

 protected:
  void LayoutChildren() override;
  int selected_ = 0;
};

class Label : public Control {
 public:
  Label() : Control("LabelUI") {}
  bool KnowsAttribute(const std::string& name) const override;
  void Paint(Bitmap32* surface) override;

 protected:
  explicit Label(std::string class_name) : Control(std::move(class_name)) {}
  // Where the text goes: the whole control, unless a kind keeps a part for something else.
  virtual RECT TextArea() const { return pos_; }
};

class Text : public Label {
 public:
  Text() : Label("TextUI") {}
};

class Button : public Label {
 public:
  Button() : Label("ButtonUI") {}
  bool IsClickable() const override { return true; }
  void SetNormalImage(const std::string& image) { SetAttribute("normalimage", image); }
  void SetHotImage(const std::string& image) { SetAttribute("hotimage", image); }
  void SetPushedImage(const std::string& image) { SetAttribute("pushedimage", image); }
  bool KnowsAttribute(const std::string& name) const override;
  void Paint(Bitmap32* surface) override;

 protected:
  explicit Button(std::string class_name) : Label(std::move(class_name)) {}
};

// A button that stays selected; within a group only one is.
class Option : public Button {
 public:
  Option() : Button("OptionUI") {}
  bool IsSelected() const { return selected_; }
  // Sends "selectchanged" when the state changes (and `notify`); unselects the group.
  void Selected(bool selected, bool notify = true);
  const std::string& GetGroup() const { return group_; }
  void SetAttribute(const std::string& name, const std::string& value) override;
  bool KnowsAttribute(const std::string& name) const override;
  void Activate() override;
  void Paint(Bitmap32* surface) override;

 private:
  bool selected_ = false;
  std::string group_;
};

// One line of text; typed characters (WM_CHAR) go in while it has the focus, Backspace
// removes the last character, Enter sends "return". Each change sends "textchanged".
class Edit : public Label {
 public:
  Edit() : Label("EditUI") {}
  bool IsClickable() const override { return true; }
  void Activate() override;
  bool IsReadOnly() const { return read_only_; }
  void SetAttribute(const std::string& name, const std::string& value) override;
  bool KnowsAttribute(const std::string& name) const override;
  void Paint(Bitmap32* surface) override;

 private:
  bool read_only_ = false;
};

class ListItem : public Label {
 public:
  ListItem() : Label("ListLabelElementUI") {}
  bool IsClickable() const override { return true; }
  void Activate() override;
};

// A vertical list of items; a click selects one and sends "itemselect" (wParam = index).
class List : public VerticalLayout {
 public:
  List();
  ListItem* AddItem(const std::string& text);
  int GetCurSel() const { return cur_sel_; }
  bool SelectItem(int index, bool notify = true);
  void Paint(Bitmap32* surface) override;

 private:
  int cur_sel_ = -1;
};

class Progress : public Label {
 public:
  Progress() : Label("ProgressUI") {}
  int GetValue() const { return value_; }
  void SetValue(int value);  // clamped to [min, max]
  void SetAttribute(const std::string& name, const std::string& value) override;
  bool KnowsAttribute(const std::string& name) const override;
  void Paint(Bitmap32* surface) override;

 private:
  int min_ = 0, max_ = 100, value_ = 0;
};

// A drop-down list (the csDropDownList combo box): items, one of them selected. There is no
// list to drop down here: a click moves the selection to the next item (round), and a choice
// by click or by SelectItem with `notify` sends "itemselect" (wParam = index).
class ComboBox : public Label {
 public:
  ComboBox() : Label("ComboBoxUI") {}
  bool IsClickable() const override { return true; }
  int AddItem(const std::string& text);  // returns its index
  void Clear();
  int GetCount() const { return static_cast<int>(items_.size()); }
  std::string GetItemText(int index) const;  // "" out of range
  int GetCurSel() const { return cur_sel_; }
  bool SelectItem(int index, bool notify = true);  // -1 clears; false when out of range
  void Activate() override;
  void Paint(Bitmap32* surface) override;

 private:
  std::vector<std::string> items_;
  int cur_sel_ = -1;
};

// A check box (an Option without a group that draws a box and a tick before its text);
// a click toggles it and sends "selectchanged".
class CheckBox : public Option {
 public:
  CheckBox();
  void Paint(Bitmap32* surface) override;
};

// A horizontal track bar: a value from min to max in steps, moved by pressing or dragging
// along the track (the value under the pointer) and by the arrow keys (one step), Page Up
// and Page Down (a tenth of the range), Home and End. A change a person makes sends
// "valuechanged" (wParam = the new value); SetValue sends nothing.
class Slider : public Control {
 public:
  Slider() : Control("SliderUI") {}
  bool IsClickable() const override { return true; }
  void SetRange(int min, int max, int step);
  int GetMin() const { return min_; }
  int GetMax() const { return max_; }
  int GetStep() const { return step_; }
  int GetValue() const { return value_; }
  void SetValue(int value);  // snapped to a step from min and clamped to the range
  void Track(POINT pt) override;
  bool OnKey(WPARAM key) override;
  void Paint(Bitmap32* surface) override;
  // Where a value sits on the track (client x), and the track's ends.
  int XOf(int value) const;
  static constexpr int kThumbWidth = 10;

 private:
  void Change(int value);  // SetValue, then "valuechanged" when it moved
  int min_ = 0, max_ = 100, step_ = 1, value_ = 0;
};

// A fixed-size drawing surface (the TPaintBox): others draw on its canvas, which has the
// control's size; the control shows it (blended, so an untouched canvas lets its parent show
// through), clipped to its parent.
class PaintBox : public Control {
 public:
  PaintBox();
  Canvas& GetCanvas() { return *canvas_; }
  void SetPos(const RECT& pos) override;
  void Paint(Bitmap32* surface) override;

 private:
  std::unique_ptr<Canvas> canvas_;
};

// Makes a control for a tag ("Button", "VerticalLayout", ...); nullptr for unknown tags.
std::unique_ptr<Control> CreateBuiltinControl(const std::string& tag);

class INotifyUI {
 public:
  virtual ~INotifyUI() = default;
  virtual void Notify(const Notification& n) = 0;
};
class IMessageFilterUI {
 public:
  virtual ~IMessageFilterUI() = default;
  // Sets `handled` to stop the message; the result is then the answer.
  virtual LRESULT MessageHandler(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) = 0;
};

// Holds a window's control tree and turns window messages into control behaviour.
class PaintManager {
 public:
  PaintManager();
  ~PaintManager();
  void Init(HWND hwnd);
  HWND GetPaintWindow() const { return hwnd_; }
  void SetSkin(std::shared_ptr<SkinSource> skin) { skin_ = std::move(skin); }
  const std::shared_ptr<SkinSource>& GetSkin() const { return skin_; }
  // Images named by controls are looked up in this folder of the skin first, then at its top.
  void SetResourceFolder(const std::string& folder) { resource_folder_ = folder; }
  bool LoadImage(const std::string& name, Bitmap32* out) const;

  // Takes the tree; posts "windowinit" (delivered through the window's loop).
  bool AttachDialog(std::unique_ptr<Control> root);
  Control* GetRoot() const { return root_.get(); }
  Control* FindControl(const std::string& name) const;
  Control* FindControl(POINT pt) const;
  template <typename T>
  T* Find(const std::string& name) const {
    return dynamic_cast<T*>(FindControl(name));
  }

  void AddNotifier(INotifyUI* notifier);
  void RemoveNotifier(INotifyUI* notifier);
  void AddNotifier(NotifyHandler handler) { notify_handlers_.push_back(std::move(handler)); }
  void AddMessageFilter(IMessageFilterUI* filter);
  void AddPreMessageFilter(IMessageFilterUI* filter) { AddMessageFilter(filter); }
  void RemoveMessageFilter(IMessageFilterUI* filter);
  void RemovePreMessageFilter(IMessageFilterUI* filter) { RemoveMessageFilter(filter); }
  // To the sender's own handlers (Control::On), then to every notifier.
  void SendNotify(Control* sender, const std::string& type, WPARAM wparam = 0, LPARAM lparam = 0);

  // A control's timer: WM_TIMER on the window becomes a "timer" notification (wParam = id).
  bool SetTimer(Control* control, UINT id, UINT elapse_ms);
  bool KillTimer(Control* control, UINT id);
  void KillTimers(Control* control);

  // Message filters first, then mouse, keys, control timers, WM_SIZE layout and WM_PAINT.
  bool MessageHandler(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result);

  // Window attributes from the skin's root element.
  SIZE GetInitSize() const { return init_size_; }
  // "left,top,right,bottom": right is kept clear of the client's right edge, bottom is the
  // caption's height (the skins' form).
  RECT GetCaptionRect() const { return caption_; }
  bool InCaption(POINT pt) const;
  SIZE GetRoundCorner() const { return round_corner_; }
  void SetWindowAttribute(const std::string& name, const std::string& value);
  std::string GetWindowAttribute(const std::string& name) const;
  void AddFont(int id, const Font& font, bool is_default);
  Font GetFont(int id) const;  // the default font for -1 or an unknown id
  void SetDefaultAttributes(const std::string& tag, const std::string& list) {
    defaults_[tag] = list;
  }
  std::string GetDefaultAttributes(const std::string& tag) const;

  Control* GetFocus() const { return focus_; }
  void SetFocus(Control* control);
  // The control under the pointer. A button shows its "hotimage" and "hotbkcolor" then, and
  // a control with a tooltip shows it in a small window by the pointer after a short hover.
  Control* GetHot() const { return hot_; }
  void NeedUpdate();                     // lays the tree out again and invalidates the window
  void Render(Bitmap32* surface);        // paints the tree
  void ForgetControl(Control* control);  // a control going away

 private:
  void Layout();
  void SetHot(Control* control);
  void HideToolTip();
  HWND hwnd_ = nullptr;
  HWND tooltip_ = nullptr;  // the shown tooltip window
  std::shared_ptr<SkinSource> skin_;
  std::string resource_folder_;
  std::unique_ptr<Control> root_;
  std::vector<INotifyUI*> notifiers_;
  std::vector<NotifyHandler> notify_handlers_;
  std::vector<IMessageFilterUI*> filters_;
  std::map<UINT, std::pair<Control*, UINT>> timers_;  // window timer id -> control, its id
  UINT next_timer_ = 0x5000;
  Control* pressed_ = nullptr;
  Control* hot_ = nullptr;
  Control* focus_ = nullptr;
  // A press on the caption (outside clickable controls) drags the window.
  bool dragging_ = false;
  POINT drag_cursor_, drag_origin_;
  SIZE init_size_, round_corner_;
  RECT caption_;
  std::map<std::string, std::string> window_attributes_, defaults_;
  std::map<int, Font> fonts_;
  int default_font_ = -1;
  bool init_sent_ = false;
  std::shared_ptr<bool> alive_;
};

// Builds a control tree from a skin file (or text). `callback` makes controls for tags the
// kit does not know (as IDialogBuilderCallback); nullptr with `error` on failure.
class DialogBuilder {
 public:
  using Callback = std::function<std::unique_ptr<Control>(const std::string& tag)>;
  static std::unique_ptr<Control> Create(const std::string& skin_file, const SkinSource& skin,
                                         PaintManager* manager, const Callback& callback = nullptr,
                                         std::string* error = nullptr);
  static std::unique_ptr<Control> CreateFromText(const std::string& xml, PaintManager* manager,
                                                 const Callback& callback = nullptr,
                                                 std::string* error = nullptr);
};

// A window of the kit (the WindowImplBase shape). Subclasses name the class and the skin;
// the window loads the skin on WM_CREATE (creation fails when it cannot; WS_CAPTION goes
// then, as the kit draws the whole window), routes clicks and the other notifications to
// Notify, and supports modal use.
class Window : public INotifyUI {
 public:
  Window();
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  virtual std::string GetWindowClassName() const = 0;
  virtual std::string GetSkinFolder() const { return ""; }
  virtual std::string GetSkinFile() const { return ""; }  // empty: an empty root container
  virtual std::shared_ptr<SkinSource> GetSkinSource() const { return DefaultSkin(); }
  virtual std::unique_ptr<Control> CreateControl(const std::string& tag);
  // Builds the control tree on WM_CREATE: the skin file, or an empty container without one.
  virtual std::unique_ptr<Control> BuildRoot(std::string* error);
  virtual void InitWindow() {}
  // Every notification of the window (after the sender's own handlers have run).
  void Notify(const Notification& n) override { (void)n; }
  // Default: WM_CREATE builds the skin, WM_CLOSE keeps the modal result, then the paint
  // manager (the system close command, a window manager's close, clicks the layout's close
  // button: "closebtn", "closeBtn" or "closebutton"), then DefWindowProc.
  virtual LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  // After WM_NCDESTROY; the window handle is already gone. A subclass may `delete this`.
  virtual void OnFinalMessage(HWND hwnd) { (void)hwnd; }

  // Size and position from the skin's "size" unless given (CW_USEDEFAULT).
  HWND Create(HWND parent, const std::string& title, DWORD style, DWORD ex_style,
              int x = CW_USEDEFAULT, int y = CW_USEDEFAULT, int width = CW_USEDEFAULT,
              int height = CW_USEDEFAULT);
  HWND GetHWND() const { return hwnd_; }
  operator HWND() const { return hwnd_; }
  void ShowWindow(bool show = true, bool take_focus = true);
  void CenterWindow();
  // Shows the window and runs a loop until it is destroyed; returns the wParam of the
  // WM_CLOSE that ended it (the code given to Close; 0 for a bare WM_CLOSE). The owner,
  // when any, is disabled meanwhile. A WM_QUIT met inside is passed on to the outer loop.
  int ShowModal();
  void Close(int code = IDOK);  // posts WM_CLOSE with the code in wParam
  PaintManager& manager() { return manager_; }
  const std::string& last_error() const { return last_error_; }

  // Test helpers: a posted mouse press and release at the control's centre (false when
  // it does not exist or is hidden), and the window's picture.
  bool Click(const std::string& control_name);
  bool Render(Bitmap32* out);

 protected:
  PaintManager manager_;
  HWND hwnd_ = nullptr;
  // Whether WS_CAPTION stays at WM_CREATE (a form's); the kit's other windows lose it.
  bool keeps_caption_ = false;

 private:
  static LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT OnCreate();
  std::shared_ptr<int> modal_result_;
  std::string last_error_;
  bool use_skin_size_ = false;
};

// The VCL-form shape of the same kit: a window whose controls are added in code, with the
// same event routing (control->On("click", ...)) and form timers.
class Form : public Window {
 public:
  explicit Form(std::string class_name, int width = 400, int height = 300);
  std::string GetWindowClassName() const override { return class_name_; }
  Container* Root();  // the form's client area (a plain container)
  // Adds `control` named `name` at `pos` (relative to `parent`, the root when null).
  template <typename T>
  T* Add(const std::string& name, const RECT& pos, Container* parent = nullptr) {
    auto control = std::make_unique<T>();
    T* raw = control.get();
    AddControl(std::move(control), name, pos, parent);
    return raw;
  }
  Control* AddControl(std::unique_ptr<Control> control, const std::string& name, const RECT& pos,
                      Container* parent = nullptr);
  // A TTimer: `handler` runs on each tick while enabled.
  bool SetFormTimer(UINT id, UINT interval_ms, std::function<void()> handler);
  bool KillFormTimer(UINT id);
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  std::unique_ptr<Control> BuildRoot(std::string* error) override;

 private:
  std::string class_name_;
  std::unique_ptr<Container> pending_root_;
  Container* root_;
  std::map<UINT, std::function<void()>> form_timers_;
};

}  // namespace ui
}  // namespace platform
