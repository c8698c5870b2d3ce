#include "penlorehcr.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HcrRequest.h"
#include "PenloreApi.h"
#include "platform/debug.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace penlorehcr {
namespace {

constexpr char kEngineName[] = "Penlore.dll";
constexpr int kLoadFailed = 2;
constexpr int kTextUnits = 1024;
constexpr int kMinPoints = 5;  // fewer points are no writing worth asking the engine about
constexpr int kCandidates = 10;

// The engine keeps one global state, so everything about it lives here, behind one lock.
struct Hcr {
  std::mutex lock;
  // The engine reads the model until Inkr_Exit; it is kept for the rest of the process and
  // declared before the library so the engine is unloaded first.
  std::vector<char> model;
  std::unique_ptr<platform::Library> engine;
  PenloreApi api;
  bool ready = false;  // Inkr_Init succeeded and no Inkr_Exit since
};

Hcr& State() {
  static Hcr hcr;
  return hcr;
}

std::string OwnFolder() {
  static const char anchor = 0;
  return platform::ModuleDir(&anchor);
}

bool LoadEngine(Hcr& hcr, const std::string& folder) {
  if (hcr.engine) return true;
  // Beside us when it is there, else the loader's own search.
  hcr.engine = platform::Library::Load(kEngineName, folder);
  if (!hcr.engine) {
    std::printf("loadLibray %s failed", kEngineName);
    std::fflush(stdout);
    platform::OutputDebugString("loadLibray Penlore.dll failed!!!");
    return false;
  }
  hcr.api.Bind(*hcr.engine);
  return true;
}

bool LoadModel(Hcr& hcr, const std::string& folder) {
  if (!hcr.model.empty()) return true;  // the engine may still hold the first buffer
  std::string path = platform::JoinPath(folder, "Penlore.dat");
  if (!platform::FileExists(path)) path = platform::JoinPath(folder, "KelmIme/Penlore.dat");
  std::vector<char> bytes;
  bool read = false;
  if (platform::FileExists(path)) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    read = in.good() || in.eof();
  }
  if (!read || bytes.size() > static_cast<size_t>(INT_MAX)) {
    std::fprintf(stderr, "Can't open file %s\n", path.c_str());
    platform::OutputDebugString("penlorehcr read penlore.dat null!!!");
    return false;
  }
  hcr.model = std::move(bytes);
  return true;
}

char* NewText(const std::string& text, size_t extra_zeros) {
  auto* out = static_cast<char*>(std::calloc(text.size() + extra_zeros, 1));
  if (out) std::memcpy(out, text.data(), text.size());
  return out;
}

std::string ToAnsi(const uint16_t* units, size_t count) {
  return platform::WideCharToMultiByte(platform::CP_ACP, std::u16string(units, units + count));
}

char* RecognizeChinese(const PenloreApi& api, const std::vector<InkPoint>& points) {
  if (!api.Inkr_RecognizeHZ) return nullptr;
  std::vector<uint16_t> text(kTextUnits, 0), range_a(kTextUnits, 0), range_b(kTextUnits, 0),
      line_values(kTextUnits, 0);
  uint16_t line_count = 0;
  int count =
      api.Inkr_RecognizeHZ(points.data(), static_cast<int>(points.size()), text.data(), kTextUnits,
                           range_a.data(), range_b.data(), &line_count, line_values.data());
  if (count < 0) return nullptr;
  // Positions 0..count hold the characters and the engine's closing 0; an engine that claims
  // more than the buffer holds is read no further than the buffer.
  const int last = std::min(count, kTextUnits - 1);
  std::string result;
  int start = 0;
  for (int i = 0; i <= last; ++i) {
    if (text[i] != 0) continue;
    result += ToAnsi(text.data() + start, static_cast<size_t>(i - start));
    // Which points formed each character, for whoever watches the error output.
    for (int j = 0; j < i - start; ++j) std::fprintf(stderr, "(%d,%d)", range_a[j], range_b[j]);
    std::fprintf(stderr, "\n");
    start = i + 1;
  }
  return NewText(result, 2);
}

char* RecognizeEnglish(const PenloreApi& api, const std::vector<InkPoint>& points) {
  if (!api.Inkr_RecognizeEnglishMultiLine) return nullptr;
  std::vector<uint16_t> text(kTextUnits, 0), range_a(kTextUnits, 0), range_b(kTextUnits, 0),
      line_values(kTextUnits, 0);
  uint16_t line_count = 0;
  int count = api.Inkr_RecognizeEnglishMultiLine(points.data(), static_cast<int>(points.size()),
                                                 text.data(), kTextUnits, range_a.data(),
                                                 range_b.data(), &line_count, line_values.data());
  if (count < 0) return nullptr;
  text[kTextUnits - 1] = 0;  // never read past the buffer
  size_t length = std::find(text.begin(), text.end(), uint16_t{0}) - text.begin();
  return NewText(ToAnsi(text.data(), length), 1);
}

}  // namespace
}  // namespace penlorehcr

using penlorehcr::Hcr;
using penlorehcr::State;

extern "C" int Init(void) {
  try {
    Hcr& hcr = State();
    std::lock_guard<std::mutex> guard(hcr.lock);
    std::string folder = penlorehcr::OwnFolder();
    if (!penlorehcr::LoadEngine(hcr, folder)) return penlorehcr::kLoadFailed;
    if (!hcr.api.Inkr_Init) return penlorehcr::kLoadFailed;
    if (!penlorehcr::LoadModel(hcr, folder)) return penlorehcr::kLoadFailed;
    // The same buffer every time: a running engine answers 0 at once.
    int rc = hcr.api.Inkr_Init(hcr.model.data(), static_cast<int>(hcr.model.size()));
    hcr.ready = rc == 0;
    return rc;
  } catch (...) {  // nothing crosses the C boundary
    return penlorehcr::kLoadFailed;
  }
}

extern "C" char* RecognizeJSON(const char* request) {
  try {
    if (!request) return nullptr;
    Hcr& hcr = State();
    std::lock_guard<std::mutex> guard(hcr.lock);
    if (!hcr.ready) return nullptr;
    std::optional<penlorehcr::HcrRequest> parsed = penlorehcr::ParseHcrRequest(request);
    if (!parsed || parsed->points.size() < static_cast<size_t>(penlorehcr::kMinPoints) ||
        parsed->points.size() > static_cast<size_t>(INT_MAX))
      return nullptr;
    const penlorehcr::PenloreApi& api = hcr.api;
    if (api.Inkr_SetParam) {
      // The engine takes the recognition type as the bits of an int.
      api.Inkr_SetParam(0, static_cast<int>(parsed->lan));
      api.Inkr_SetParam(2, parsed->manner);
      api.Inkr_SetParam(1, parsed->mode);
      api.Inkr_SetParam(4, penlorehcr::kCandidates);
    }
    if (parsed->lan == penlorehcr::kChineseWriting)
      return penlorehcr::RecognizeChinese(api, parsed->points);
    return penlorehcr::RecognizeEnglish(api, parsed->points);
  } catch (...) {
    return nullptr;
  }
}

extern "C" char* Pinyin2HZ(const char16_t* pinyin) {
  try {
    if (!pinyin) return nullptr;
    Hcr& hcr = State();
    std::lock_guard<std::mutex> guard(hcr.lock);
    if (!hcr.ready || !hcr.api.py2hz) return nullptr;
    const auto* syllable = reinterpret_cast<const uint16_t*>(pinyin);
    int count = hcr.api.py2hz(syllable, nullptr);
    if (count <= 0) return nullptr;
    std::vector<uint16_t> characters(static_cast<size_t>(count) + 1, 0);
    int filled = hcr.api.py2hz(syllable, characters.data());
    if (filled <= 0) return nullptr;
    std::string text =
        penlorehcr::ToAnsi(characters.data(), static_cast<size_t>(std::min(filled, count)));
    return penlorehcr::NewText(text, 1);
  } catch (...) {
    return nullptr;
  }
}

extern "C" int UnInit(void) {
  try {
    Hcr& hcr = State();
    std::lock_guard<std::mutex> guard(hcr.lock);
    if (!hcr.ready || !hcr.api.Inkr_Exit) return -1;
    hcr.ready = false;
    return hcr.api.Inkr_Exit();
  } catch (...) {
    return -1;
  }
}
