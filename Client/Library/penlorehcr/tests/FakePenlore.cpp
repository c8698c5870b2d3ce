// A scripted recognition engine with the exports the wrapper binds: it answers what the test
// set up and records what the wrapper passed.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {

struct Engine {
  bool running = false;
  const void* model = nullptr;
  std::string model_bytes;
  int init_result = 0;
  std::vector<uint16_t> text;  // written verbatim into the caller's text buffer
  int recognize_result = 0;
  std::vector<std::pair<int, int>> params;
  std::vector<int16_t> points;       // x, y, x, y ...
  std::vector<uint16_t> prediction;  // Inkr_Predict's answer
  int predict_result = -1;
  std::vector<uint16_t> context;  // the last context Inkr_Predict was given
  int text_size = 0;
  std::map<std::string, int> calls;
};

// Destroyed when the test unloads this library, after the wrapper copy that uses it.
Engine& E() {
  static Engine engine;
  return engine;
}

// The real engine keeps one global state: two callers inside it at once is a wrapper fault.
std::atomic<int> inside{0};
std::atomic<int> overlaps{0};

class Visit {
 public:
  Visit() {
    if (inside.fetch_add(1) != 0) overlaps++;
    for (int i = 0; i < 20; ++i) std::this_thread::yield();  // widen the window
  }
  ~Visit() { inside.fetch_sub(1); }
};

int Recognize(const char* name, const int16_t* points, int count, uint16_t* text, int text_size,
              uint16_t* range_a, uint16_t* range_b, uint16_t* line_count, uint16_t* lines) {
  Visit visit;
  Engine& e = E();
  e.calls[name]++;
  e.points.assign(points, points + 2 * count);
  e.text_size = text_size;
  if (!e.running) return -2;
  if (e.recognize_result < 0) return e.recognize_result;
  for (size_t i = 0; i < e.text.size() && static_cast<int>(i) < text_size; ++i) {
    text[i] = e.text[i];
    if (range_a) range_a[i] = static_cast<uint16_t>(2 * i);
    if (range_b) range_b[i] = static_cast<uint16_t>(2 * i + 1);
  }
  if (static_cast<int>(e.text.size()) < text_size) text[e.text.size()] = 0;
  *line_count = 1;
  lines[0] = static_cast<uint16_t>(e.text.size());
  return e.recognize_result;
}

}  // namespace

// ---- test controls ----

FAKE_API void FakePenlore_SetInitResult(int rc) { E().init_result = rc; }
// `units` UTF-16 units (zeros included) go into the text buffer; `result` is returned.
FAKE_API void FakePenlore_SetText(const uint16_t* units, int count, int result) {
  E().text.assign(units, units + count);
  E().recognize_result = result;
}
FAKE_API int FakePenlore_Calls(const char* name) { return E().calls[name]; }
FAKE_API const char* FakePenlore_Model(int* size) {
  *size = static_cast<int>(E().model_bytes.size());
  return E().model_bytes.data();
}
FAKE_API int FakePenlore_Params(int* which_value_pairs, int max_pairs) {
  int n = 0;
  for (const auto& [which, value] : E().params) {
    if (n == max_pairs) break;
    which_value_pairs[2 * n] = which;
    which_value_pairs[2 * n + 1] = value;
    ++n;
  }
  return static_cast<int>(E().params.size());
}
FAKE_API const int16_t* FakePenlore_Points(int* count) {
  *count = static_cast<int>(E().points.size() / 2);
  return E().points.data();
}
FAKE_API int FakePenlore_TextSize() { return E().text_size; }
FAKE_API int FakePenlore_Overlaps() { return overlaps.load(); }

// ---- the engine's exports ----

FAKE_API int Inkr_Init(const void* model, int size) {
  Engine& e = E();
  e.calls["Inkr_Init"]++;
  if (e.running && model == e.model) return 0;
  if (e.init_result != 0) return e.init_result;
  e.model = model;
  e.model_bytes.assign(static_cast<const char*>(model), static_cast<size_t>(size));
  e.running = true;
  return 0;
}

FAKE_API int Inkr_SetParam(int which, int value) {
  E().calls["Inkr_SetParam"]++;
  E().params.emplace_back(which, value);
  if (!E().running) return -2;
  return (which < 0 || which > 4 || value == 0) ? -3 : 0;
}

FAKE_API int Inkr_SetWritingArea(int, int, int, int) { return 0; }
// The scripted text as one writing's candidates: at most `text_size` units, their count
// returned (or the scripted failure).
FAKE_API int Inkr_Recognize(const int16_t* points, int count, uint16_t* text, int text_size) {
  Visit visit;
  Engine& e = E();
  e.calls["Inkr_Recognize"]++;
  e.points.assign(points, points + 2 * count);
  e.text_size = text_size;
  if (!e.running) return -2;
  if (e.recognize_result < 0) return e.recognize_result;
  int n = std::min(static_cast<int>(e.text.size()), text_size);
  for (int i = 0; i < n; ++i) text[i] = e.text[i];
  return n;
}

// `units` answer every later Inkr_Predict (cut to its room); `result` < 0 fails instead.
FAKE_API void FakePenlore_SetPrediction(const uint16_t* units, int count, int result) {
  E().prediction.assign(units, units + count);
  E().predict_result = result;
}
FAKE_API const uint16_t* FakePenlore_Context(int* count) {
  *count = static_cast<int>(E().context.size());
  return E().context.data();
}

FAKE_API int Inkr_Predict(const uint16_t* context, int count, uint16_t* out, int out_max) {
  Visit visit;
  Engine& e = E();
  e.calls["Inkr_Predict"]++;
  if (!e.running) return -2;
  if (!context || count < 1 || !out || out_max < 1) return -3;
  e.context.assign(context, context + count);
  if (e.predict_result < 0) return e.predict_result;
  int n = std::min(static_cast<int>(e.prediction.size()), out_max);
  for (int i = 0; i < n; ++i) out[i] = e.prediction[i];
  return n;
}
FAKE_API int Inkr_GetResultPoint(int, int*, int*) { return -3; }

FAKE_API int Inkr_RecognizeHZ(const int16_t* points, int count, uint16_t* text, int text_size,
                              uint16_t* range_a, uint16_t* range_b, uint16_t* line_count,
                              uint16_t* lines) {
  return Recognize("Inkr_RecognizeHZ", points, count, text, text_size, range_a, range_b, line_count,
                   lines);
}

FAKE_API int Inkr_RecognizeEnglishMultiLine(const int16_t* points, int count, uint16_t* text,
                                            int text_size, uint16_t*, uint16_t*,
                                            uint16_t* line_count, uint16_t* lines) {
  return Recognize("Inkr_RecognizeEnglishMultiLine", points, count, text, text_size, nullptr,
                   nullptr, line_count, lines);
}

FAKE_API int Inkr_Exit() {
  E().calls["Inkr_Exit"]++;
  if (!E().running) return -2;
  E().running = false;
  return 0;
}

// "zhong" -> 中钟忠, "hao" -> 好; anything else is no syllable.
FAKE_API int py2hz(const uint16_t* pinyin, uint16_t* out) {
  Visit visit;
  E().calls["py2hz"]++;
  std::string syllable;
  for (const uint16_t* p = pinyin; *p; ++p) syllable += static_cast<char>(*p < 128 ? *p : '?');
  std::vector<uint16_t> hz;
  if (syllable == "zhong") hz = {0x4E2D, 0x949F, 0x5FE0};
  if (syllable == "hao") hz = {0x597D};
  if (out)
    for (size_t i = 0; i < hz.size(); ++i) out[i] = hz[i];
  return static_cast<int>(hz.size());
}
