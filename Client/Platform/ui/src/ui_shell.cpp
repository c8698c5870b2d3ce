// The notification-area icon and pop-up menus as models.
#include "platform/ui_shell.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "platform/presenter.h"
#include "platform/screen.h"
#include "platform/ui.h"
#include "presenter_internal.h"

namespace platform {
namespace {

// State shared by all the functions here, guarded by `mu`. The mutex is not recursive, so the
// public functions, which lock it themselves, must not be called while it is held.
struct ShellState {
  std::mutex mu;
  std::vector<NotifyIconState> icons;
  std::vector<NotifyIconCall> history;
  std::map<HMENU, std::vector<MenuItem>> menus;
  // Menu handles are counter values, not addresses; none is null or handed out twice.
  uintptr_t next_menu = 0x1000;
  MenuChoicePolicy policy;
  std::vector<ShownMenu> shown;
  std::map<int, Bitmap32> icon_images;
  std::map<int, Bitmap32> menu_images;
};

ShellState& Sh() {
  // Allocated once and never freed, so it stays usable while other static objects are being
  // destroyed at exit.
  static auto* state = new ShellState;
  return *state;
}

// The caller holds `mu`.
void Record(DWORD message, const NotifyIconState& state, bool ok) {
  auto& h = Sh().history;
  // A full history of 4096 drops its oldest 1024 in one go, so the shifting is paid for once in
  // many calls.
  if (h.size() >= 4096) h.erase(h.begin(), h.begin() + 1024);
  h.push_back({message, state, ok});
}

// The caller holds `mu`, and the result points into the menu's vector: use it before unlocking or
// appending. A position is looked up in this menu alone; a command id is searched depth first
// through sub-menus, and the first match wins. Entries that open a sub-menu never match by id.
MenuItem* FindItem(HMENU menu, UINT item, UINT flags) {
  auto it = Sh().menus.find(menu);
  if (it == Sh().menus.end()) return nullptr;
  auto& items = it->second;
  if (flags & MF_BYPOSITION) return item < items.size() ? &items[item] : nullptr;
  for (auto& i : items) {
    if (!(i.flags & MF_POPUP) && i.id == item) return &i;
    if (i.flags & MF_POPUP)
      if (MenuItem* inner = FindItem(i.submenu, item, flags)) return inner;
  }
  return nullptr;
}

void Destroy(HMENU menu) {
  auto it = Sh().menus.find(menu);
  if (it == Sh().menus.end()) return;
  // The entries are moved out and the menu erased before recursing, so a handle met a second time
  // is simply not found and the recursion ends.
  auto items = std::move(it->second);
  Sh().menus.erase(it);
  for (auto& i : items)
    if (i.flags & MF_POPUP) Destroy(i.submenu);
}

bool NotifyIconModel(DWORD message, const NOTIFYICONDATA* data);

}  // namespace

bool Shell_NotifyIcon(DWORD message, const NOTIFYICONDATA* data) {
  bool ok = NotifyIconModel(message, data);
  // Told after NotifyIconModel has released the lock, and just when the icons really changed.
  if (ok) internal::PresenterIconsChanged();
  return ok;
}

void SetNotifyIconImage(int icon, const Bitmap32& image) {
  {
    std::lock_guard<std::mutex> lock(Sh().mu);
    Sh().icon_images[icon] = image;
  }
  internal::PresenterIconsChanged();
}

void SetMenuBitmapImage(int bitmap, const Bitmap32& image) {
  std::lock_guard<std::mutex> lock(Sh().mu);
  Sh().menu_images[bitmap] = image;
}

bool GetMenuBitmapImage(int bitmap, Bitmap32* image) {
  std::lock_guard<std::mutex> lock(Sh().mu);
  auto it = Sh().menu_images.find(bitmap);
  // An empty bitmap counts as no image, so storing one withdraws the picture. A null `image` turns
  // the call into a plain test for existence.
  if (it == Sh().menu_images.end() || it->second.empty()) return false;
  if (image) *image = it->second;
  return true;
}

bool GetNotifyIconImage(int icon, Bitmap32* image) {
  std::lock_guard<std::mutex> lock(Sh().mu);
  auto it = Sh().icon_images.find(icon);
  if (it == Sh().icon_images.end() || it->second.empty()) return false;
  if (image) *image = it->second;
  return true;
}

namespace {

// Applies one message to the icon list, where window and id together identify an icon. Adding
// fails for a duplicate or a dead window; modifying and deleting fail for an unknown icon.
bool NotifyIconModel(DWORD message, const NOTIFYICONDATA* data) {
  if (!data) return false;
  bool window_ok = IsWindow(data->hWnd);
  std::lock_guard<std::mutex> lock(Sh().mu);
  auto& icons = Sh().icons;
  auto it = std::find_if(icons.begin(), icons.end(), [&](const NotifyIconState& s) {
    return s.hwnd == data->hWnd && s.id == data->uID;
  });
  // A failed call is recorded with this blank state, which still tells which window and id it was
  // for.
  NotifyIconState state{data->hWnd, data->uID, 0, 0, ""};
  bool ok = false;
  switch (message) {
    case NIM_ADD:
    case NIM_MODIFY: {
      if (message == NIM_ADD ? (it != icons.end() || !window_ok) : it == icons.end()) break;
      // insert may move the vector's storage, so `it` is taken anew. From here adding and
      // modifying share the code, and fields not named in uFlags keep their value.
      if (message == NIM_ADD) it = icons.insert(icons.end(), state);
      if (data->uFlags & NIF_MESSAGE) it->callback_message = data->uCallbackMessage;
      if (data->uFlags & NIF_ICON) it->icon = data->hIcon;
      // Win32 holds the tip in 128 characters including the terminator, hence 127.
      if (data->uFlags & NIF_TIP) it->tip = data->szTip.substr(0, 127);
      state = *it;
      ok = true;
      break;
    }
    case NIM_DELETE:
      if (it == icons.end()) break;
      // Copied before the erase, so the history shows the icon as it last was.
      state = *it;
      icons.erase(it);
      ok = true;
      break;
    default:
      break;
  }
  // Refused and unknown messages are recorded too; a null `data` returned earlier and is not.
  Record(message, state, ok);
  return ok;
}

}  // namespace

std::vector<NotifyIconState> GetNotifyIcons() {
  std::lock_guard<std::mutex> lock(Sh().mu);
  return Sh().icons;
}

std::vector<NotifyIconCall> NotifyIconHistory() {
  std::lock_guard<std::mutex> lock(Sh().mu);
  return Sh().history;
}

void ClearNotifyIconHistory() {
  std::lock_guard<std::mutex> lock(Sh().mu);
  Sh().history.clear();
}

// Plays a mouse event on an icon by posting its callback message, with the id as wparam and the
// mouse message as lparam. Returns false when the icon is unknown or has set no callback message.
bool ClickNotifyIcon(HWND hwnd, UINT id, UINT mouse_message) {
  UINT callback = 0;
  {
    std::lock_guard<std::mutex> lock(Sh().mu);
    for (auto& s : Sh().icons)
      if (s.hwnd == hwnd && s.id == id) callback = s.callback_message;
  }
  return callback && PostMessage(hwnd, callback, id, mouse_message);
}

HMENU CreateMenu() {
  std::lock_guard<std::mutex> lock(Sh().mu);
  HMENU menu = reinterpret_cast<HMENU>(Sh().next_menu++);
  // Indexing creates the empty entry that makes the handle known; without it AppendMenu would
  // refuse the menu.
  Sh().menus[menu];
  return menu;
}

HMENU CreatePopupMenu() { return CreateMenu(); }

bool DestroyMenu(HMENU menu) {
  std::lock_guard<std::mutex> lock(Sh().mu);
  if (!Sh().menus.count(menu)) return false;
  Destroy(menu);
  return true;
}

bool AppendMenu(HMENU menu, UINT flags, uintptr_t id_or_submenu, const std::string& text) {
  std::lock_guard<std::mutex> lock(Sh().mu);
  auto it = Sh().menus.find(menu);
  if (it == Sh().menus.end()) return false;
  MenuItem item;
  item.flags = flags;
  item.text = text;
  if (flags & MF_POPUP) {
    item.submenu = reinterpret_cast<HMENU>(id_or_submenu);
    // A sub-menu must exist before it is attached, and a menu can't hold itself. The entry stores
    // the handle, so items added to the sub-menu later still show.
    if (!Sh().menus.count(item.submenu) || item.submenu == menu) return false;
  } else {
    item.id = static_cast<UINT>(id_or_submenu);
  }
  it->second.push_back(item);
  return true;
}

HMENU GetSubMenu(HMENU menu, int position) {
  std::lock_guard<std::mutex> lock(Sh().mu);
  auto it = Sh().menus.find(menu);
  if (it == Sh().menus.end() || position < 0 || position >= static_cast<int>(it->second.size()))
    return nullptr;
  return it->second[static_cast<size_t>(position)].submenu;
}

// -1 means an unknown menu, 0 a menu without entries.
int GetMenuItemCount(HMENU menu) {
  std::lock_guard<std::mutex> lock(Sh().mu);
  auto it = Sh().menus.find(menu);
  return it == Sh().menus.end() ? -1 : static_cast<int>(it->second.size());
}

UINT GetMenuItemID(HMENU menu, int position) {
  std::lock_guard<std::mutex> lock(Sh().mu);
  MenuItem* item =
      position < 0 ? nullptr : FindItem(menu, static_cast<UINT>(position), MF_BYPOSITION);
  if (!item) return 0xFFFFFFFF;
  // An entry that opens a sub-menu has no command id and gives the same value as a missing one.
  return item->flags & MF_POPUP ? 0xFFFFFFFF : item->id;
}

bool SetMenuItemBitmaps(HMENU menu, UINT item, UINT flags, int unchecked_bitmap, int) {
  std::lock_guard<std::mutex> lock(Sh().mu);
  MenuItem* found = FindItem(menu, item, flags);
  if (!found) return false;
  // One picture is kept per entry, whether checked or not; the last parameter is ignored.
  found->bitmap = unchecked_bitmap;
  return true;
}

bool EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::mutex> lock(Sh().mu);
  MenuItem* found = FindItem(menu, item, flags);
  if (!found) return false;
  // `flags` carries both the way to find the item and its new state. Just the grayed and disabled
  // bits are replaced, so a check mark or sub-menu bit survives; passing neither bit enables the
  // item.
  found->flags = (found->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return true;
}

// Returns a copy, so the caller can walk the entries without the lock.
std::vector<MenuItem> GetMenuItems(HMENU menu) {
  std::lock_guard<std::mutex> lock(Sh().mu);
  auto it = Sh().menus.find(menu);
  return it == Sh().menus.end() ? std::vector<MenuItem>{} : it->second;
}

// An empty policy hands the choice back to the menu on screen.
void SetMenuChoicePolicy(MenuChoicePolicy policy) {
  std::lock_guard<std::mutex> lock(Sh().mu);
  Sh().policy = std::move(policy);
}

std::vector<ShownMenu> MenuHistory() {
  std::lock_guard<std::mutex> lock(Sh().mu);
  return Sh().shown;
}

void ClearMenuHistory() {
  std::lock_guard<std::mutex> lock(Sh().mu);
  Sh().shown.clear();
}

namespace {

constexpr int kMenuItemHeight = 24;

// The menu on screen: a top-most tool window of the kit with one row per command. A click
// chooses; Escape, a click elsewhere (the focus leaves) or closing it dismisses.
class MenuPopup : public ui::Form {
 public:
  explicit MenuPopup(int width, int height) : ui::Form("VantrelMenuPopup", width, height) {}
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override {
    // Closing with 0 means nothing was chosen. The message still goes on to the form's own
    // handling.
    if ((message == WM_KEYDOWN && wparam == VK_ESCAPE) || message == WM_KILLFOCUS) Close(0);
    return ui::Form::HandleMessage(message, wparam, lparam);
  }
};

// A row of the menu: its picture (when it has one) in a column `picture_width` wide at
// `picture_left`, and its text from `text_left` on, right of that column.
class MenuRow : public ui::Button {
 public:
  MenuRow(Bitmap32 picture, int picture_left, int picture_width, int text_left)
      : picture_(std::move(picture)),
        left_(picture_left),
        width_(picture_width),
        text_left_(text_left) {}
  void Paint(Bitmap32* surface) override {
    ui::Button::Paint(surface);
    if (picture_.empty()) return;
    // A picture wider than the column is cropped on the right; a narrower one is centred, so 16 in
    // a column of 48 starts 16 in.
    const int w = std::min(picture_.width(), width_);
    const int x = pos_.left + left_ + (width_ - w) / 2;
    const int y = pos_.top + (pos_.height() - picture_.height()) / 2;
    Blit(surface, x, y, picture_, RECT{0, 0, w, picture_.height()}, true);
  }

 protected:
  RECT TextArea() const override {
    return RECT{pos_.left + text_left_, pos_.top, pos_.right, pos_.bottom};
  }

 private:
  Bitmap32 picture_;
  int left_, width_, text_left_;
};

// Sub-menus are not opened separately: their entries follow the parent entry in the same list, one
// level deeper. The depth limit also ends the walk if menus contain each other. GetMenuItems locks
// `mu`, so the caller must not hold it.
void FlattenMenu(const std::vector<MenuItem>& items, int depth,
                 std::vector<std::pair<MenuItem, int>>* out) {
  for (const auto& item : items) {
    out->push_back({item, depth});
    if ((item.flags & MF_POPUP) && depth < 8)
      FlattenMenu(GetMenuItems(item.submenu), depth + 1, out);
  }
}

// Builds the rows, places the window and blocks until it closes. Returns the chosen id, or 0 when
// the menu is empty, dismissed or can't be created. Must be called without `mu`, which the image
// and sub-menu lookups take.
UINT ShowMenuPopup(const ShownMenu& shown) {
  std::vector<std::pair<MenuItem, int>> rows;
  FlattenMenu(shown.items, 0, &rows);
  if (rows.empty()) return 0;
  Font font;
  // Entries with pictures (SetMenuItemBitmaps with an image for the number) put them in a
  // column of their own before the texts.
  std::map<int, Bitmap32> pictures;
  int picture_width = 0;
  for (const auto& [item, depth] : rows) {
    Bitmap32 image;
    if (item.bitmap && GetMenuBitmapImage(item.bitmap, &image)) {
      // Pictures widen the column to 48 at most; MenuRow crops the rest.
      picture_width = std::max(picture_width, std::min(image.width(), 48));
      pictures[item.bitmap] = std::move(image);
    }
  }
  // With pictures 16 wide the texts move 32 to the right; with none, no column is reserved.
  const int text_left = picture_width ? picture_width + 16 : 0;
  int width = 120, height = 2;
  for (const auto& [item, depth] : rows) {
    // A text 100 wide, one level deep, beside pictures 16 wide needs 100 + 40 + 12 + 32 = 184.
    width = std::max(width, MeasureText(item.text, font) + 40 + depth * 12 + text_left);
    // Starting from 2 for the border lines, three commands and a separator make 2 + 72 + 7 = 81.
    // The loop that places the rows must use the same heights.
    height += item.flags & MF_SEPARATOR ? 7 : kMenuItemHeight;
  }
  // Inside the work area, as a menu opened at the tray (bottom right) must be: a panel's task
  // bar may stand above it (icewm's does), and would hide its last entries.
  const RECT work = GetWorkArea();
  // With a work area from 0 to 1920 and a width of 200, x 1900 becomes 1720. The inner max keeps
  // the upper bound from falling below the lower one, which std::clamp requires, when the menu is
  // wider than the area.
  int x = std::clamp(shown.x, static_cast<int>(work.left),
                     std::max(static_cast<int>(work.left), static_cast<int>(work.right) - width));
  int y = std::clamp(shown.y, static_cast<int>(work.top),
                     std::max(static_cast<int>(work.top), static_cast<int>(work.bottom) - height));
  MenuPopup popup(width, height);
  popup.Root()->SetAttribute("bkcolor", "#FFFFFFFF");
  popup.Root()->SetAttribute("bordercolor", "#FF999999");
  popup.Root()->SetAttribute("bordersize", "1");
  int top = 1;
  for (const auto& [item, depth] : rows) {
    if (item.flags & MF_SEPARATOR) {
      auto* line = popup.Add<ui::Control>("", RECT{8, top + 3, width - 8, top + 4});
      line->SetAttribute("bkcolor", "#FFDDDDDD");
      top += 7;
      continue;
    }
    auto picture = pictures.find(item.bitmap);
    auto* row = static_cast<MenuRow*>(popup.AddControl(
        std::make_unique<MenuRow>(picture != pictures.end() ? picture->second : Bitmap32(),
                                  8 + depth * 12, picture_width, 12 + depth * 12 + text_left),
        "item" + std::to_string(item.id), RECT{1, top, width - 1, top + kMenuItemHeight}));
    row->SetText((item.flags & MF_CHECKED ? "✓ " : "") + item.text +
                 (item.flags & MF_POPUP ? "  ▸" : ""));
    row->SetAttribute("align", "left");
    row->SetAttribute("hotbkcolor",
                      "#FFCCE8FF");  // the row under the pointer, as system menus show it
    // An entry with a sub-menu is a mere heading here, since its entries are listed right below
    // it.
    bool enabled = !(item.flags & (MF_GRAYED | MF_DISABLED | MF_POPUP));
    row->SetEnabled(enabled);
    // Copied for the click handler, which outlives this turn of the loop. `popup` can be captured
    // by reference because it lives until ShowModal has returned.
    UINT id = item.id;
    if (enabled)
      row->On("click",
              [&popup, id](const ui::Notification&) { popup.Close(static_cast<int>(id)); });
    top += kMenuItemHeight;
  }
  if (!popup.Create(nullptr, "", WS_POPUP, WS_EX_TOPMOST | WS_EX_TOOLWINDOW, x, y)) return 0;
  int choice = popup.ShowModal();
  return choice > 0 ? static_cast<UINT>(choice) : 0;
}

}  // namespace

// Records the menu, obtains a choice, checks it and reports it as Win32 does. An unknown menu
// returns 0 and leaves no trace in the history.
int TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  ShownMenu shown;
  MenuChoicePolicy policy;
  {
    std::lock_guard<std::mutex> lock(Sh().mu);
    auto it = Sh().menus.find(menu);
    if (it == Sh().menus.end()) return 0;
    shown.items = it->second;
    shown.x = x, shown.y = y, shown.flags = flags, shown.owner = owner;
    if (Sh().shown.size() >= 1024) Sh().shown.erase(Sh().shown.begin());
    Sh().shown.push_back(shown);
    policy = Sh().policy;
  }
  // Tests script the choice; a person on a display picks it from the menu on screen.
  UINT choice = policy ? policy(shown) : PresenterRunning() ? ShowMenuPopup(shown) : 0;
  if (choice) {
    // Only an enabled command of this menu (or its sub-menus) can be chosen.
    std::lock_guard<std::mutex> lock(Sh().mu);
    // Searched again, since the menu may have changed or been destroyed while it was open, and a
    // policy can return any number.
    MenuItem* item = FindItem(menu, choice, MF_BYCOMMAND);
    if (!item || (item->flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR))) choice = 0;
  }
  // With TPM_RETURNCMD the id is the result and nothing is posted; otherwise the owner gets
  // WM_COMMAND and the result just says whether something was chosen.
  if (flags & TPM_RETURNCMD) return static_cast<int>(choice);
  if (choice && owner) PostMessage(owner, WM_COMMAND, choice, 0);
  return choice ? 1 : 0;
}

}  // namespace platform
