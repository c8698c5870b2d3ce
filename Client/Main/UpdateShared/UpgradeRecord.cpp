/*
 * Reads the update record into an UpgradeInfo and shows its notes on labels. ParseUpgradeInfo
 * takes the fields in a fixed order and cuts the notes with SplitFeatureLines, whose result has
 * the form ShowFeatureLines expects.
 */
#include "UpgradeRecord.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <sstream>

#include "platform/json_depth.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace upgrade_record {

namespace pt = boost::property_tree;

std::vector<std::string> SplitFeatureLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    // Runs of blanks give no empty items: "a  b " yields "a" and "b", and the trailing blank
    // leaves end equal to at.
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

bool ParseUpgradeInfo(const std::string& gbk_text, Reader reader, UpgradeInfo* info,
                      std::string* error) {
  try {
    const std::string text = platform::AnsiToUtf8(gbk_text);
    // Checked before read_json, whose parser recurses with the nesting.
    if (!platform::JsonNestingWithin(text)) throw std::runtime_error("record nested too deep");
    pt::ptree record;
    std::istringstream in(text);
    pt::read_json(in, record);
    if (reader == Reader::kVerscout) {
      info->has_update = record.get<bool>("hasUpdate");
      if (!info->has_update) return true;
    }
    info->version = record.get<std::string>("version");
    for (const auto& element : record.get_child("info")) {
      // The first entry with the record's version wins; with no match, features stays as it was
      // and the result is still true. An entry without "version" throws, even if a later one would
      // match.
      if (element.second.get<std::string>("version") != info->version) continue;
      info->features = SplitFeatureLines(element.second.get<std::string>("features"));
      break;
    }
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

void ShowFeatureLines(platform::ui::PaintManager& manager, const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size() && i < 5; ++i) {
    if (auto* label = manager.FindControl("info" + std::to_string(i + 1) + "Label")) {
      label->SetText(lines[i]);
      label->SetVisible(true);
    }
  }
}

}  // namespace upgrade_record
