#pragma once
// Tab sheets of the window kit (the VCL page-control shape): a strip of tabs with captions and
// close buttons above the sheets, one sheet shown at a time. Each sheet's tab is a button
// named "<sheet>_tab" and its close button "<sheet>_close", so tests click them by name.
#include <functional>
#include <string>

#include "platform/ui.h"

namespace platform {
namespace ui {

class PageControl;

class TabSheet : public Container {
 public:
  TabSheet() : Container("TabSheetUI") {}
  const std::string& GetCaption() const { return caption_; }
  void SetCaption(const std::string& caption);
  int GetSheetTag() const { return sheet_tag_; }
  void SetSheetTag(int tag) { sheet_tag_ = tag; }
  Argb GetColor() const { return color_; }
  void SetColor(Argb color) { color_ = color; }
  void Paint(Bitmap32* surface) override;

 private:
  friend class PageControl;
  std::string caption_;
  int sheet_tag_ = 0;
  Argb color_ = 0xFFFFFFFFu;
  Button* tab_ = nullptr;
  Button* close_ = nullptr;
  Container* header_ = nullptr;
};

class PageControl : public Container {
 public:
  PageControl();
  // A new sheet at the end (not made active).
  TabSheet* AddSheet(const std::string& name, const std::string& caption, bool show_close = true);
  bool RemoveSheet(TabSheet* sheet);
  int GetPageCount() const { return static_cast<int>(sheets_.size()); }
  TabSheet* GetPage(int index) const;
  int IndexOf(const TabSheet* sheet) const;
  int GetActivePageIndex() const { return active_; }
  TabSheet* GetActivePage() const { return GetPage(active_); }
  // Asks OnChanging (unless `ask` is false), switches, then OnChange. False when vetoed or
  // out of range.
  bool SetActivePageIndex(int index, bool ask = true);
  // Before a user's switch away from the active page: false keeps it.
  std::function<bool()> OnChanging;
  std::function<void()> OnChange;
  // A sheet's close button: true lets the sheet go, which happens after the click's handlers
  // have run (the button is part of the sheet).
  std::function<bool(TabSheet*)> OnCloseQuery;
  // Where the sheets are, in window client coordinates.
  RECT SheetRect() const;
  static constexpr int kHeaderHeight = 26;

 protected:
  void LayoutChildren() override;

 private:
  void CloseClicked(TabSheet* sheet);
  Container* strip_;
  std::vector<TabSheet*> sheets_;
  int active_ = -1;
};

}  // namespace ui
}  // namespace platform
