// A scripted handwriting engine with KelmHcr's seven exports: it answers what the test set
// up and logs every call, one line each.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

// C linkage keeps the names unmangled and default visibility keeps them exported, so they can be
// looked up by their plain names.
#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {

#pragma pack(push, 1)
// Packed to 5 bytes (2 + 2 + 1). With normal alignment it would take 6, and every point after the
// first in a caller's array would be read from the wrong offset.
struct Point {
  int16_t x, y;
  uint8_t flag;
};
#pragma pack(pop)

struct Fake {
  std::mutex mu;
  int create_result = 0;
  int next_handle = 7;
  std::deque<int> start_results;
  std::string result;
  bool has_result = true;
  std::string prediction;
  std::vector<Point> points;
  std::string log;
  std::string log_copy;
  // Backs the pointer handed out by both GetResult and GetPredictResult, so a later call of either
  // one replaces the text an earlier one returned.
  std::string held;
};

Fake& F() {
  static Fake fake;
  return fake;
}

// The caller must already hold f.mu; the mutex is not recursive, so locking it here again would
// deadlock.
void Log(Fake& f, const std::string& line) { f.log += line + "\n"; }

}  // namespace

// ---- test controls ----

FAKE_API void FakeKelm_Reset() {
  // next_handle is left alone, so handles keep rising across resets and one from an earlier test
  // is not given out again.
  Fake& f = F();
  std::lock_guard<std::mutex> lock(f.mu);
  f.create_result = 0;
  f.start_results.clear();
  f.result = "[]";
  f.has_result = true;
  f.prediction.clear();
  f.points.clear();
  f.log.clear();
}
FAKE_API void FakeKelm_SetCreateResult(int code) {
  std::lock_guard<std::mutex> lock(F().mu);
  F().create_result = code;
}
// Codes the next starts answer, in order; 0 after them.
FAKE_API void FakeKelm_QueueStartResult(int code) {
  std::lock_guard<std::mutex> lock(F().mu);
  F().start_results.push_back(code);
}
// Null: GetResult leaves the pointer null.
FAKE_API void FakeKelm_SetResult(const char* json) {
  std::lock_guard<std::mutex> lock(F().mu);
  F().has_result = json != nullptr;
  F().result = json ? json : "";
}
FAKE_API void FakeKelm_SetPrediction(const char* utf8) {
  std::lock_guard<std::mutex> lock(F().mu);
  F().prediction = utf8 ? utf8 : "";
}
// The call log so far; the text stays valid until the next call of this function.
FAKE_API const char* FakeKelm_Log() {
  std::lock_guard<std::mutex> lock(F().mu);
  // Returning a copy keeps the caller's text steady while further engine calls append to the log.
  F().log_copy = F().log;
  return F().log_copy.c_str();
}

// ---- the engine's exports ----

FAKE_API int KelmHcrModuleCreate(int* handle, const char* params) {
  Fake& f = F();
  std::lock_guard<std::mutex> lock(f.mu);
  Log(f, std::string("create ") + (params ? params : "(null)"));
  // The handle is written only on success: the first good create gives 7, the next 8, and a failed
  // one uses up no number.
  if (f.create_result == 0) *handle = f.next_handle++;
  return f.create_result;
}

FAKE_API int KelmHcrModuleDestroy(int handle) {
  Fake& f = F();
  std::lock_guard<std::mutex> lock(f.mu);
  Log(f, "destroy " + std::to_string(handle));
  return 0;
}

FAKE_API int KelmHcrModuleStart(int handle, int type, int mode, int a, int b, int c, int d, int e,
                                int g) {
  Fake& f = F();
  std::lock_guard<std::mutex> lock(f.mu);
  char line[160];
  // Type and mode are logged in hex, the rest in decimal: handle 7, type 16, mode 1 begins "start
  // 7 0x10 0x1".
  std::snprintf(line, sizeof line, "start %d 0x%X 0x%X %d %d %d %d %d %d", handle,
                static_cast<unsigned>(type), static_cast<unsigned>(mode), a, b, c, d, e, g);
  Log(f, line);
  // With 5 queued once, the first start answers 5 and the next 0.
  if (f.start_results.empty()) return 0;
  int code = f.start_results.front();
  f.start_results.pop_front();
  return code;
}

FAKE_API int KelmHcrModuleAppendStrokes(int handle, const Point* points, int count) {
  Fake& f = F();
  std::lock_guard<std::mutex> lock(f.mu);
  // Two points (10, 20) and (30, 40) with flags 0 and 1 on handle 7 log as "append 7 2: 10,20,0
  // 30,40,1".
  std::string line = "append " + std::to_string(handle) + " " + std::to_string(count) + ":";
  for (int i = 0; i < count; ++i)
    line += " " + std::to_string(points[i].x) + "," + std::to_string(points[i].y) + "," +
            std::to_string(points[i].flag);
  Log(f, line);
  return 0;
}

FAKE_API int KelmHcrModuleGetResult(int handle, const char** result) {
  Fake& f = F();
  std::lock_guard<std::mutex> lock(f.mu);
  Log(f, "result " + std::to_string(handle));
  // Copied so that a test changing the scripted result afterwards does not alter text the caller
  // still points at.
  f.held = f.result;
  *result = f.has_result ? f.held.c_str() : nullptr;
  return 0;
}

FAKE_API int KelmHcrSetPredictData(int handle, const char* text) {
  Fake& f = F();
  std::lock_guard<std::mutex> lock(f.mu);
  Log(f, "predictdata " + std::to_string(handle) + " " + (text ? text : "(null)"));
  return 0;
}

FAKE_API int KelmHcrGetPredictResult(int handle, const char** result) {
  Fake& f = F();
  std::lock_guard<std::mutex> lock(f.mu);
  Log(f, "predict " + std::to_string(handle));
  f.held = f.prediction;
  *result = f.held.c_str();
  return 0;
}
