#pragma once
// The update record: the update-check library's one-line JSON answer ("upgrade.json" when the
// tray passes it on). Its strings are GBK; they are turned into UTF-8 before the JSON reader
// sees them (it refuses other bytes), so every text here is UTF-8.
#include <string>
#include <vector>

namespace platform {
namespace ui {
class PaintManager;
}
}  // namespace platform

namespace upgrade_record {

struct UpgradeInfo {
  bool has_update = false;
  std::string version;
  std::vector<std::string> features;  // display lines, at most what the text holds
};

// Which program reads: the check program reads "hasUpdate" first and nothing more when it is
// false; the prompt reads "version" and the notes.
enum class Reader { kVerscout, kNudgebox };

// Fills `info` step by step; false at the first step that fails, with what was read before
// it kept and the reader's error in `error`.
bool ParseUpgradeInfo(const std::string& gbk_text, Reader reader, UpgradeInfo* info,
                      std::string* error);

// Items separated by blanks (0x20 only), one line each.
std::vector<std::string> SplitFeatureLines(const std::string& text);

// The labels "info1Label" to "info5Label": line i's text, made visible; lines after the
// fifth are dropped.
void ShowFeatureLines(platform::ui::PaintManager& manager, const std::vector<std::string>& lines);

}  // namespace upgrade_record
