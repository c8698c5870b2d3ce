// Skin sources (a folder or a zip) and the images and attribute values skins name.
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "platform/image.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "platform/zip_archive.h"
#include "ui_internal.h"

namespace platform {
namespace ui {

namespace detail {

// Parts that are not numbers count as 0, so "1,,3" gives 1, 0, 3; an empty text gives no values.
std::vector<int> ParseInts(const std::string& text) {
  std::vector<int> values;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) values.push_back(std::atoi(part.c_str()));
  return values;
}

RECT ParseRect(const std::string& text) {
  auto v = ParseInts(text);
  // Pads with zeros and also drops numbers past the fourth: "5,5" becomes 5, 5, 0, 0.
  v.resize(4, 0);
  return RECT{v[0], v[1], v[2], v[3]};
}

bool ParseBool(const std::string& text) { return text == "true" || text == "1"; }

// "file='a.png' dest='0,0,60,60'" or a bare file name.
struct ImageSpec {
  std::string file;
  bool has_dest = false;
  RECT dest;
};

// Skins write "key='v'" and "key = 'v'" alike.
std::string QuotedValue(const std::string& spec, const std::string& key) {
  size_t start = std::string::npos;
  // A hit counts when '=' follows, after blanks if need be. In "file='dest.png' dest='0,0,60,60'"
  // the first "dest" is followed by '.' and skipped, and the second gives the value.
  for (size_t at = spec.find(key); at != std::string::npos; at = spec.find(key, at + 1)) {
    size_t next = at + key.size();
    while (next < spec.size() && spec[next] == ' ') ++next;
    if (next < spec.size() && spec[next] == '=') {
      start = next + 1;
      break;
    }
  }
  if (start == std::string::npos) return "";
  while (start < spec.size() && spec[start] == ' ') ++start;
  // An unquoted value is treated as missing.
  if (start >= spec.size() || (spec[start] != '\'' && spec[start] != '"')) return "";
  // The value ends at the same kind of quote that opened it, so the other kind may occur inside.
  // Without a closing quote it runs to the end of the text.
  size_t end = spec.find(spec[start], start + 1);
  return spec.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

ImageSpec ParseImage(const std::string& spec) {
  ImageSpec image;
  // Without a `file` value the whole text is taken as the file name.
  if (QuotedValue(spec, "file").empty()) {
    image.file = spec;
    return image;
  }
  image.file = QuotedValue(spec, "file");
  std::string dest = QuotedValue(spec, "dest");
  if (!dest.empty()) {
    image.has_dest = true;
    image.dest = ParseRect(dest);
  }
  return image;
}

void PaintImage(Bitmap32* surface, const RECT& pos, const std::string& spec,
                const PaintManager* manager) {
  // An empty spec, a missing manager or an image that can't be loaded paints nothing.
  if (spec.empty() || !manager) return;
  ImageSpec image = ParseImage(spec);
  Bitmap32 picture;
  if (!manager->LoadImage(image.file, &picture)) return;
  RECT target = pos;
  // All four `dest` numbers count from the top left corner of `pos`: with pos.left 100,
  // "0,0,60,60" covers 100 to 160 across.
  if (image.has_dest)
    target = RECT{pos.left + image.dest.left, pos.top + image.dest.top, pos.left + image.dest.right,
                  pos.top + image.dest.bottom};
  StretchBlit(surface, target, picture, StretchFilter::kSmooth);
}

}  // namespace detail

namespace {

using detail::ParseImage;

// Gives different spellings one form, which is also the key of the image cache: ".\img\a.png"
// becomes "img/a.png". Backslashes are turned first, or a leading ".\" would not be recognised.
std::string NormalizeName(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  while (name.rfind("./", 0) == 0) name.erase(0, 2);
  while (!name.empty() && name[0] == '/') name.erase(0, 1);
  return name;
}

class FolderSource : public SkinSource {
 public:
  explicit FolderSource(std::string folder) : folder_(std::move(folder)) {}
  bool Read(const std::string& name, std::string* bytes) const override {
    std::ifstream in(JoinPath(folder_, NormalizeName(name)), std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
  }

 private:
  std::string folder_;
};

// Takes over the archive handle and closes it with zip_discard, which writes nothing back.
class ZipSource : public SkinSource {
 public:
  explicit ZipSource(zip_t* archive) : archive_(archive) {}
  ~ZipSource() override { zip_discard(archive_); }
  bool Read(const std::string& name, std::string* bytes) const override {
    std::lock_guard<std::mutex> lock(mu_);  // one archive handle is not thread-safe
    std::string entry = NormalizeName(name);
    // The exact name goes first, so that entries differing in case alone stay distinct; then case
    // is ignored, as skins may be written for file systems that do so.
    zip_int64_t index = zip_name_locate(archive_, entry.c_str(), 0);
    if (index < 0) index = zip_name_locate(archive_, entry.c_str(), ZIP_FL_NOCASE);
    if (index < 0) return false;
    zip_stat_t st;
    // The size must be known and at most 256 MiB before memory is set aside for it.
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
        !(st.valid & ZIP_STAT_SIZE) || st.size > (256u << 20))
      return false;
    zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
    if (!file) return false;
    bytes->resize(st.size);
    // An empty entry is a success with no bytes.
    zip_int64_t got = st.size ? zip_fread(file, bytes->data(), st.size) : 0;
    zip_fclose(file);
    // A short read is a failure, though `bytes` has been resized by then; callers must go by the
    // result.
    return got == static_cast<zip_int64_t>(st.size);
  }

 private:
  mutable std::mutex mu_;
  zip_t* archive_;
};

// Guards the two values below. The skin is shared, so whoever holds the old one can go on using it
// after a replacement.
std::mutex g_default_mu;
std::shared_ptr<SkinSource> g_default_skin;
std::string g_resource_path;

}  // namespace

std::shared_ptr<SkinSource> SkinSource::FromFolder(const std::string& folder) {
  return std::make_shared<FolderSource>(folder);
}

std::shared_ptr<SkinSource> SkinSource::FromZip(const std::string& zip_path, std::string* error) {
  // libzip reports an open failure as a bare code; it is turned into text below when the caller
  // wants it.
  int code = 0;
  zip_t* archive = OpenZipArchive(zip_path, &code);
  if (!archive) {
    if (error) {
      zip_error_t err;
      zip_error_init_with_code(&err, code);
      *error = "cannot open " + zip_path + ": " + zip_error_strerror(&err);
      zip_error_fini(&err);
    }
    return nullptr;
  }
  return std::make_shared<ZipSource>(archive);
}

// Looks in the cache, then reads and decodes without the lock, so a slow image doesn't hold up
// others. Two threads may decode the same image at once; the later one just replaces the entry.
// Failures are not cached, so a missing image is looked for again on each call.
bool SkinSource::LoadImage(const std::string& name, Bitmap32* out) const {
  std::string key = NormalizeName(name);
  {
    std::lock_guard<std::mutex> lock(cache_mu_);
    auto it = cache_.find(key);
    if (it != cache_.end()) {
      *out = it->second;
      return true;
    }
  }
  std::string bytes;
  if (!Read(key, &bytes)) return false;
  Bitmap32 picture;
  if (!DecodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &picture))
    return false;
  std::lock_guard<std::mutex> lock(cache_mu_);
  cache_[key] = picture;
  *out = std::move(picture);
  return true;
}

// Replaces the current default skin, a zip included, so it belongs before SetResourceZip, which
// also resolves its name against this folder.
void SetResourcePath(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_default_mu);
  g_resource_path = folder;
  g_default_skin = SkinSource::FromFolder(folder);
}

bool SetResourceZip(const std::string& zip_path, std::string* error) {
  std::lock_guard<std::mutex> lock(g_default_mu);
  // A relative archive name is taken from the resource folder, as the kit always did.
  std::string path = g_resource_path.empty() ? zip_path : JoinPath(g_resource_path, zip_path);
  auto skin = SkinSource::FromZip(path, error);
  // On failure the previous default skin stays in use.
  if (!skin) return false;
  g_default_skin = skin;
  return true;
}

std::shared_ptr<SkinSource> DefaultSkin() {
  std::lock_guard<std::mutex> lock(g_default_mu);
  // With nothing set, the folder of the executable serves, chosen at the first request.
  if (!g_default_skin) g_default_skin = SkinSource::FromFolder(ExeDir());
  return g_default_skin;
}

}  // namespace ui
}  // namespace platform
