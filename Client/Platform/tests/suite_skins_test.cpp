// Every skin the suite ships, as the window kit builds it: no attribute in it is one that its
// control's kind does not read (it would change nothing on screen). The skins are the layout
// files in the suite folder and in the skin archives there.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/debug.h"
#include "platform/ui.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A layout of the kit: its root element is <Window>.
bool IsLayout(const std::string& xml) {
  const size_t open = xml.find("<Window");
  if (open == std::string::npos) return false;
  for (size_t at = 0; (at = xml.find('<', at)) < open; ++at)
    if (xml.compare(at, 2, "<?") != 0 && xml.compare(at, 4, "<!--") != 0) return false;
  return true;
}

struct Layout {
  std::string where;  // the file, or the archive and the entry
  std::string xml;
};

std::vector<Layout> ShippedLayouts(const std::string& suite) {
  std::vector<Layout> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(suite, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string path = it->path().string();
    if (EndsWith(path, ".xml")) {
      std::ifstream in(path, std::ios::binary);
      std::string xml{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (IsLayout(xml)) found.push_back({path, xml});
    } else if (EndsWith(path, ".zip")) {
      auto skin = ui::SkinSource::FromZip(path);
      int err = 0;
      zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &err);
      if (!skin || !archive) {
        if (archive) zip_discard(archive);
        continue;
      }
      for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        std::string xml;
        if (name && EndsWith(name, ".xml") && skin->Read(name, &xml) && IsLayout(xml))
          found.push_back({path + ":" + name, xml});
      }
      zip_discard(archive);
    }
  }
  return found;
}

TEST(SuiteSkinsTest, EveryAttributeIsOneItsControlReads) {
  const std::vector<Layout> layouts = ShippedLayouts(VANTREL_SUITE_DIR);
  // The tray's archive is there, so the walk found the suite's skins.
  bool tray_skin = false;
  for (const Layout& layout : layouts)
    tray_skin = tray_skin || layout.where.find("PZTrayRes.zip:confirm.xml") != std::string::npos;
  ASSERT_TRUE(tray_skin) << "no skins in " << VANTREL_SUITE_DIR;
  std::vector<std::string> said;
  SetDebugOutputSink([&](const std::string& text) { said.push_back(text); });
  for (const Layout& layout : layouts) {
    said.clear();
    ui::PaintManager manager;
    std::string error;
    // Controls a program adds under tags of its own are containers of the kit: their
    // attributes and children are checked as well.
    auto root = ui::DialogBuilder::CreateFromText(
        layout.xml, &manager, [](const std::string&) { return std::make_unique<ui::Container>(); },
        &error);
    EXPECT_NE(root, nullptr) << layout.where << ": " << error;
    EXPECT_EQ(said, std::vector<std::string>{}) << layout.where;
  }
  SetDebugOutputSink(nullptr);
}

}  // namespace
}  // namespace platform
