#include "KelmHcr.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/library.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

constexpr char kEngineName[] = "Penlore.dll";
constexpr char kResourceKey[] = "__HWR_RES__=";
constexpr size_t kMaxModelBytes = 256u << 20;
constexpr int kMaxPoints = 50000;
constexpr int kTextUnits = 1024;
constexpr int kPredictUnits = 256;
constexpr int kCandidates = 10;
constexpr int kChineseType = static_cast<int>(0x80000100u);
constexpr int kMinGestureLength = 30;
constexpr int kSingleMode = 0x1000;
// The engine splits a writing where a stroke starts more than 80 units left of the strokes
// before it, and reads characters best at about its own scale: one character is fitted into
// 80 units (so it stays whole), a line into a height of 60.
constexpr int kCharacterSize = 80;
constexpr int kLineHeight = 60;
constexpr int kInkMargin = 8;

struct HwrPoint {
  int16_t x, y;
};

struct Instance {
  std::vector<HwrPoint> points;
  int type = kChineseType;
  int mode = 0x2003;
  bool gestures = false;
  std::u16string context;
  std::string held;  // the last text handed out
};

struct Kelm {
  std::mutex mu;
  // The engine reads the model until Inkr_Exit: declared first, so it goes last.
  std::vector<char> model;
  std::unique_ptr<platform::Library> engine;
  int (*Inkr_Init)(const void*, int) = nullptr;
  int (*Inkr_SetParam)(int, int) = nullptr;
  int (*Inkr_Recognize)(HwrPoint*, int, uint16_t*, int) = nullptr;
  int (*Inkr_Predict)(const uint16_t*, int, uint16_t*, int) = nullptr;
  int (*Inkr_Exit)() = nullptr;
  bool running = false;
  std::map<int, Instance> instances;
  int next_handle = 1;

  ~Kelm() {
    if (running && Inkr_Exit) Inkr_Exit();
  }
};

Kelm& State() {
  static Kelm kelm;
  return kelm;
}

std::string OwnFolder() {
  static const char anchor = 0;
  return platform::ModuleDir(&anchor);
}

// The tail of "__HWR_RES__=..." with every run of either separator made one '/'.
std::string ModelPath(const char* params) {
  std::string text = params ? params : "";
  size_t at = text.find(kResourceKey);
  if (at == std::string::npos) return std::string();
  std::string path;
  for (char c : text.substr(at + sizeof kResourceKey - 1)) {
    if (c == '\\' || c == '/') {
      if (path.empty() || path.back() != '/') path += '/';
    } else {
      path += c;
    }
  }
  return path;
}

bool StartEngine(Kelm& k, const char* params) {
  if (k.running) return true;
  if (!k.engine) {
    k.engine = platform::Library::Load(kEngineName, OwnFolder());
    // The stand-in lies in tools/Quillpad; the engine ships at the suite root.
    if (!k.engine)
      k.engine = platform::Library::Load(kEngineName, platform::JoinPath(OwnFolder(), "../.."));
    if (!k.engine) return false;
    k.Inkr_Init = k.engine->Function<decltype(k.Inkr_Init)>("Inkr_Init");
    k.Inkr_SetParam = k.engine->Function<decltype(k.Inkr_SetParam)>("Inkr_SetParam");
    k.Inkr_Recognize = k.engine->Function<decltype(k.Inkr_Recognize)>("Inkr_Recognize");
    k.Inkr_Predict = k.engine->Function<decltype(k.Inkr_Predict)>("Inkr_Predict");
    k.Inkr_Exit = k.engine->Function<decltype(k.Inkr_Exit)>("Inkr_Exit");
  }
  if (!k.Inkr_Init || !k.Inkr_SetParam || !k.Inkr_Recognize) return false;
  if (k.model.empty()) {
    std::string bytes;
    std::string path = ModelPath(params);
    if (path.empty() || !platform::ReadRegularFile(path, kMaxModelBytes, &bytes) || bytes.empty())
      return false;
    k.model.assign(bytes.begin(), bytes.end());
  }
  k.running = k.Inkr_Init(k.model.data(), static_cast<int>(k.model.size())) == 0;
  return k.running;
}

Instance* Find(Kelm& k, int handle) {
  auto it = k.instances.find(handle);
  return it == k.instances.end() ? nullptr : &it->second;
}

// One straight horizontal stroke: -1 leftwards, 1 rightwards, 0 anything else.
int LineGesture(const std::vector<HwrPoint>& points) {
  std::vector<HwrPoint> stroke;
  bool closed = false;
  for (const HwrPoint& p : points) {
    if (p.x < 0) {
      closed = true;
      continue;
    }
    if (closed) return 0;  // a second stroke
    stroke.push_back(p);
  }
  if (stroke.size() < 2) return 0;
  int dx = stroke.back().x - stroke.front().x;
  auto [low, high] = std::minmax_element(
      stroke.begin(), stroke.end(), [](const HwrPoint& a, const HwrPoint& b) { return a.y < b.y; });
  int rise = high->y - low->y;
  if (std::abs(dx) < kMinGestureLength || rise * 5 > std::abs(dx)) return 0;
  return dx < 0 ? -1 : 1;
}

// Writing in the pad's space (thousands of units) made as small as the engine's own scale,
// its shape kept, moved to a small margin from the origin; smaller writing stays as it is.
void FitWriting(std::vector<HwrPoint>* points, bool single) {
  int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
  for (const HwrPoint& p : *points) {
    if (p.x < 0) continue;
    left = std::min<int>(left, p.x), right = std::max<int>(right, p.x);
    top = std::min<int>(top, p.y), bottom = std::max<int>(bottom, p.y);
  }
  if (left > right) return;
  const int size = single ? std::max(right - left, bottom - top) : bottom - top;
  const int scaled = single ? kCharacterSize : kLineHeight;
  if (size <= scaled) return;
  for (HwrPoint& p : *points) {
    if (p.x < 0) continue;
    p.x = static_cast<int16_t>(kInkMargin + static_cast<int64_t>(p.x - left) * scaled / size);
    p.y = static_cast<int16_t>(kInkMargin + static_cast<int64_t>(p.y - top) * scaled / size);
  }
}

// The characters of a text, a surrogate pair counting as one.
std::vector<std::u16string> Characters(const std::u16string& text) {
  std::vector<std::u16string> out;
  for (size_t i = 0; i < text.size(); ++i) {
    size_t length = (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size()) ? 2 : 1;
    out.push_back(text.substr(i, length));
    i += length - 1;
  }
  return out;
}

std::vector<std::u16string> Recognize(Kelm& k, Instance& in) {
  std::vector<std::u16string> candidates;
  if (int gesture = in.gestures ? LineGesture(in.points) : 0)
    candidates.push_back(gesture < 0 ? u"\b" : u" ");
  std::vector<HwrPoint> points = in.points;
  if (points.empty() || !k.running) return candidates;
  if (points.back().x >= 0) points.push_back({-1, -1});
  FitWriting(&points, in.mode == kSingleMode);
  k.Inkr_SetParam(0, (in.type & static_cast<int>(0x80000000u)) ? kChineseType : in.type);
  k.Inkr_SetParam(2, in.mode);
  k.Inkr_SetParam(4, kCandidates);
  std::vector<uint16_t> text(kTextUnits, 0);
  int n = k.Inkr_Recognize(points.data(), static_cast<int>(points.size()), text.data(), kTextUnits);
  n = std::min(n, kTextUnits);
  std::vector<std::u16string> found;
  std::u16string current;
  for (int i = 0; i < n; ++i) {
    if (text[i] != 0) {
      current += static_cast<char16_t>(text[i]);
    } else if (!current.empty()) {
      found.push_back(current);
      current.clear();
    }
  }
  if (!current.empty()) found.push_back(current);
  for (const std::u16string& text : found) {
    if (in.mode != kSingleMode) {
      candidates.push_back(text);
      continue;
    }
    // One character asked: the engine runs its candidates together, one character each.
    for (const std::u16string& character : Characters(text)) candidates.push_back(character);
  }
  return candidates;
}

std::string ResultJson(const std::vector<std::u16string>& candidates, int point_count) {
  cJSON* root = cJSON_CreateArray();
  cJSON* sentence = cJSON_CreateObject();
  cJSON_AddItemToArray(root, sentence);
  cJSON_AddNumberToObject(sentence, "sn", 0);
  cJSON_AddBoolToObject(sentence, "lastsn", true);
  cJSON_AddNumberToObject(sentence, "b", 0);
  cJSON_AddNumberToObject(sentence, "e", point_count);
  cJSON* cs = cJSON_AddArrayToObject(sentence, "cs");
  int rank = 0;
  for (const std::u16string& text : candidates) {
    cJSON* candidate = cJSON_CreateObject();
    cJSON_AddItemToArray(cs, candidate);
    cJSON_AddNumberToObject(candidate, "sc", 100 - rank++);
    cJSON* ws = cJSON_AddArrayToObject(candidate, "ws");
    int position = 0;
    for (const std::u16string& character : Characters(text)) {
      cJSON* word = cJSON_CreateObject();
      cJSON_AddItemToArray(ws, word);
      cJSON_AddNumberToObject(word, "b", position++);
      cJSON* cw = cJSON_AddArrayToObject(word, "cw");
      cJSON* alternative = cJSON_CreateObject();
      cJSON_AddItemToArray(cw, alternative);
      cJSON_AddStringToObject(alternative, "w", platform::Utf16ToUtf8(character).c_str());
      cJSON_AddNumberToObject(alternative, "sc", 0);
    }
  }
  char* printed = cJSON_PrintUnformatted(root);
  std::string json = printed ? printed : "[]";
  cJSON_free(printed);
  cJSON_Delete(root);
  return json;
}

// Runs `work` on the handle's instance under the engine lock; 5006 for an unknown handle.
// The text the handle handed out last is dropped first: it lives until the next call.
template <typename Work>
int WithInstance(int handle, Work work) {
  try {
    Kelm& k = State();
    std::lock_guard<std::mutex> lock(k.mu);
    Instance* in = Find(k, handle);
    if (!in) return KelmHcr_ERROR_ModuleStart_INVINST;
    in->held.clear();
    return work(k, *in);
  } catch (...) {  // nothing crosses the C boundary
    return KelmHcr_ERROR_Engine;
  }
}

}  // namespace

extern "C" {

int KelmHcrModuleCreate(int* handle, const char* params) {
  try {
    if (!handle) return KelmHcr_ERROR_InvalidArgument;
    Kelm& k = State();
    std::lock_guard<std::mutex> lock(k.mu);
    if (!StartEngine(k, params)) return k.engine ? KelmHcr_ERROR_Engine : KelmHcr_ERROR_LoadEngine;
    if (k.next_handle == INT_MAX) return KelmHcr_ERROR_Engine;
    *handle = k.next_handle++;
    k.instances[*handle] = Instance();
    return KelmHcr_OK;
  } catch (...) {  // nothing crosses the C boundary
    return KelmHcr_ERROR_Engine;
  }
}

int KelmHcrModuleDestroy(int handle) {
  return WithInstance(handle, [handle](Kelm& k, Instance&) {
    k.instances.erase(handle);
    // With the last instance the engine stops now, while it is surely loaded: at exit its
    // own statics may go before this library's.
    if (k.instances.empty() && k.running && k.Inkr_Exit) {
      k.Inkr_Exit();
      k.running = false;
    }
    return KelmHcr_OK;
  });
}

int KelmHcrModuleStart(int handle, int type, int mode, int, int, int, int, int, int) {
  return WithInstance(handle, [=](Kelm&, Instance& in) {
    if (mode != 0x1000 && mode != 0x2003) return KelmHcr_ERROR_InvalidArgument;
    in.type = type;
    in.mode = mode;
    in.gestures = (type & 0x10) != 0;
    in.points.clear();
    return KelmHcr_OK;
  });
}

int KelmHcrModuleAppendStrokes(int handle, const KelmHcrPoint* points, int count) {
  return WithInstance(handle, [=](Kelm&, Instance& in) {
    if (count < 0 || (count > 0 && !points) ||
        static_cast<int64_t>(in.points.size()) + count > kMaxPoints)
      return KelmHcr_ERROR_InvalidArgument;
    for (int i = 0; i < count; ++i) {
      const bool end = points[i].x < 0 || points[i].y < 0;
      in.points.push_back(end ? HwrPoint{-1, -1} : HwrPoint{points[i].x, points[i].y});
    }
    return KelmHcr_OK;
  });
}

int KelmHcrModuleGetResult(int handle, const char** result) {
  return WithInstance(handle, [=](Kelm& k, Instance& in) {
    if (!result) return KelmHcr_ERROR_InvalidArgument;
    in.held = ResultJson(Recognize(k, in), static_cast<int>(in.points.size()));
    *result = in.held.c_str();
    return KelmHcr_OK;
  });
}

int KelmHcrSetPredictData(int handle, const char* utf8_text) {
  return WithInstance(handle, [=](Kelm&, Instance& in) {
    in.context = platform::Utf8ToUtf16(utf8_text ? utf8_text : "");
    return KelmHcr_OK;
  });
}

int KelmHcrGetPredictResult(int handle, const char** result) {
  return WithInstance(handle, [=](Kelm& k, Instance& in) {
    if (!result) return KelmHcr_ERROR_InvalidArgument;
    if (k.running && k.Inkr_Predict && !in.context.empty()) {
      std::vector<uint16_t> out(kPredictUnits, 0);
      int n = k.Inkr_Predict(reinterpret_cast<const uint16_t*>(in.context.data()),
                             static_cast<int>(in.context.size()), out.data(), kPredictUnits);
      if (n > 0)
        in.held = platform::Utf16ToUtf8(
            std::u16string(out.begin(), out.begin() + std::min(n, kPredictUnits)));
    }
    *result = in.held.c_str();
    return KelmHcr_OK;
  });
}

}  // extern "C"
