/*
 * Buffers the ink of the current writing and turns it into candidate and prediction texts on a
 * worker thread. Requests travel as posted messages, while the strokes and the text to predict
 * from wait in members guarded by lock_. The worker loop takes one message at a time, runs the
 * engine under that lock, and hands both lists to the registered receiver after releasing it. Init
 * has to come first, since it makes the engine instance and the thread; without a thread the start
 * calls do nothing.
 */
#include "HWRecognize.h"

#include <cstdlib>
#include <mutex>

#include "HcrResult.h"
#include "LogAdditions.h"
#include "logger/logger.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace quillpad {

std::atomic<bool> g_bGestureSwitch{false};

namespace {

// The parser is told a capacity of 256, below the 300 units of the array it fills, so the zeroed
// tail is never written.
constexpr int kResultUnits = 300;
constexpr int kResultCapacity = 256;
constexpr int kCandidateUnits = 255;
constexpr size_t kMaxCandidates = 6;
constexpr size_t kMaxPredictions = 5;

std::mutex g_folder_mu;
std::string g_resource_folder;

std::string ResourceFolder() {
  // The folder is returned as a copy made under the lock, so a concurrent SetResourceFolder cannot
  // change it in the caller's hands.
  std::lock_guard<std::mutex> lock(g_folder_mu);
  return g_resource_folder.empty() ? platform::ExeDir() : g_resource_folder;
}

// A code the engine answered: an error line when it is not 0, else an info line.
void LogCode(int code, const char* format) __attribute__((format(printf, 2, 0)));
void LogCode(int code, const char* format) {
  if (!g_log_impl.load()) return;
  if (code != 0) {
    log_error(format, code);
  } else {
    log_info(format, code);
  }
}

// One negative coordinate is enough to make a point an end-of-stroke marker instead of ink.
bool IsMarker(const InkPoint5& p) { return p.x < 0 || p.y < 0; }

}  // namespace

bool IsChineseTail(const std::u16string& text) {
  return !text.empty() && text.back() >= 0x4E00 && text.back() <= 0x9FA5;
}

std::u16string ToHalfWidth(const std::u16string& text) {
  if (text.size() != 1 || text[0] < 0xFF01 || text[0] > 0xFF5E) return std::u16string();
  // The full-width block lies 0xFEE0 above ASCII: U+FF21 minus 0xFEE0 is 0x41, "A". The range
  // check keeps the result within 0x21 to 0x7E, so the cast to char loses nothing.
  return LocaleToWide(std::string(1, static_cast<char>(text[0] - 0xFEE0)));
}

int CRecognizeThread::Run() {
  if (g_log_impl.load()) log_warning("\n^_^");
  return service_ ? service_->GetResultMsgThreadFun() : 0;
}

void CHWRecognize::SetResourceFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_folder_mu);
  // The folder is read when an engine instance is created, so a change reaches an existing
  // instance only if Recognizing has to create it again.
  g_resource_folder = folder;
}

CHWRecognize::CHWRecognize() { QP_TRACE_PERF("CHWRecognize::CHWRecognize"); }

CHWRecognize::~CHWRecognize() {
  QP_TRACE_PERF("CHWRecognize::~CHWRecognize");
  // No engine call may still run when the instance goes: end the worker and wait for it.
  if (thread_) {
    // A worker that has already ended gets no message; the wait below then just joins it. The
    // engine instance must outlive this wait, because the worker calls into it.
    if (thread_->IsRunning()) thread_->PostMessage(WM_HWR_QUIT, 0, 0);
    thread_->Wait(platform::INFINITE);
    thread_.reset();
  }
  PenloreJsonAPI_loader& api = PenloreJsonAPI_INST();
  if (g_bKelmHcrLoaded.load() && instance_ready_.load() && api.KelmHcrModuleDestroy)
    api.KelmHcrModuleDestroy(handle_);
  associate_text_.clear();
}

bool CHWRecognize::EngineReady() const { return g_bKelmHcrLoaded.load() && instance_ready_.load(); }

int CHWRecognize::Init() {
  QP_TRACE_PERF("CHWRecognize::Init");
  if (g_bKelmHcrLoaded.load()) {
    int code = doKelmHcrModuleCreate();
    LogCode(code, "CWriteFrameWnd::Init() | KelmHcrModuleCreate ret:%d");
    if (code != 0) {
      if (g_log_impl.load()) log_error("CHWRecognize::Init | 手写引擎创建实例失败,无法使用");
    } else {
      // Set only after a creation that returned 0. EngineReady and the destructor rely on it, so a
      // failed handle is neither used by the worker loop nor destroyed.
      instance_ready_ = true;
    }
  }
  thread_ = std::make_unique<CRecognizeThread>(this);
  thread_->Create(true);
  if (g_log_impl.load())
    log_info("CHWRecognize::Init | start thread id::%d", static_cast<int>(thread_->GetThreadId()));
  // The answer is 1 even when the engine could not be created; that outcome is kept in
  // instance_ready_, and the worker ends at its first request.
  return 1;
}

bool CHWRecognize::RegisterHandWitingUI(IHandWrtingUI* ui) {
  QP_TRACE_PERF("CHWRecognize::RegisterHandWitingUI");
  ui_ = ui;
  return ui != nullptr;
}

void CHWRecognize::UnregisterHandWritingUI() { ui_ = nullptr; }

void CHWRecognize::AddInkPoint(const InkPoint5& point) {
  ScopedCriticalSection guard(&lock_);
  // Markers are stored only behind ink: one on an empty buffer or directly after another marker is
  // dropped. The buffer therefore never begins with a marker and never holds two in a row, which
  // RemoveLastStroke depends on.
  if (!IsMarker(point)) {
    // The single-point case below looks at the whole buffer, so a tap that follows an earlier
    // stroke is kept.
    strokes_.push_back(point);
  } else if (strokes_.size() == 1) {
    strokes_.clear();  // a lone tap is no writing
  } else if (!strokes_.empty() && !IsMarker(strokes_.back())) {
    strokes_.push_back(point);
  }
}

void CHWRecognize::ClearInkPoint() {
  ScopedCriticalSection guard(&lock_);
  strokes_.clear();
}

void CHWRecognize::RemoveLastStroke() {
  QP_TRACE_PERF("CHWRecognize::RemoveLastStroke");
  ScopedCriticalSection guard(&lock_);
  if (strokes_.empty()) return;
  // The closing marker goes first, or the loop below would stop at once. With two points, a
  // marker, two points and a marker, the last three entries go and the first stroke keeps its
  // marker. A stroke still being drawn has no marker and loses just its points.
  if (IsMarker(strokes_.back())) strokes_.pop_back();
  while (!strokes_.empty() && !IsMarker(strokes_.back())) strokes_.pop_back();
}

std::vector<InkPoint5> CHWRecognize::InkPoints() {
  ScopedCriticalSection guard(&lock_);
  return strokes_;
}

int CHWRecognize::GetHrcPointNum() {
  ScopedCriticalSection guard(&lock_);
  // Markers are counted too: one finished stroke of five points gives 6.
  return static_cast<int>(strokes_.size());
}

int CHWRecognize::SetSingleCharMode(bool single) {
  ScopedCriticalSection guard(&lock_);
  single_char_ = single ? 1 : 0;
  return 1;
}

void CHWRecognize::StartRecognize() {
  QP_TRACE_PERF("CHWRecognize::StartRecognize");
  if (!thread_) return;
  // The worker loop returns after a quit message or when the engine is not ready, so it may have
  // to be started again before the request is posted.
  if (!thread_->IsRunning()) thread_->Create(true);
  thread_->PostMessage(WM_HWR_RECOGNIZE, 0, 0);
}

void CHWRecognize::StopRecognize() {
  if (thread_) thread_->PostMessage(WM_HWR_QUIT, 0, 0);
}

void CHWRecognize::StartAssociate(const std::u16string& text) {
  QP_TRACE_PERF("CHWRecognize::StartAssociate");
  {
    ScopedCriticalSection guard(&lock_);
    // The text is stored before the message is posted. If two requests come in quickly, the worker
    // may use the newer text for both, as only one is held.
    associate_text_ = text;
  }
  if (thread_ && !text.empty()) thread_->PostMessage(WM_HWR_ASSOCIATE, 0, 0);
}

int CHWRecognize::Start() {
  QP_TRACE_PERF("CHWRecognize::Start");
  if (thread_ && !thread_->IsRunning()) thread_->Create(true);
  return 0;
}

int CHWRecognize::Stop() {
  QP_TRACE_PERF("CHWRecognize::Stop");
  if (thread_ && thread_->IsRunning()) {
    thread_->PostMessage(WM_HWR_QUIT, 0, 0);
    // The wait is bounded, so the worker may still be inside an engine call when this returns; the
    // destructor is the place that waits without limit.
    thread_->Wait(100);
  }
  return 0;
}

long CHWRecognize::SuspendRecognize() { return thread_ ? thread_->Suspend() : -1; }
long CHWRecognize::ResumeRecognize() { return thread_ ? thread_->Resume() : -1; }

int CHWRecognize::GetResultMsgThreadFun() { return RecognizationFun(); }

int CHWRecognize::RecognizationFun() {
  QP_TRACE_PERF("CHWRecognize::RecognizationFun");
  std::vector<std::u16string> candidates, predictions;
  platform::MSG msg;
  for (;;) {
    if (platform::GetMessage(&msg) <= 0) return 1;
    // The pause point lies before the lock is taken, so a worker held here does not block the
    // window's stroke calls.
    if (thread_) thread_->PauseIfSuspended();
    candidates.clear();
    predictions.clear();
    if (msg.message == WM_HWR_QUIT) return 0;
    // Without an engine the worker ends; the next request starts it again.
    if (!EngineReady()) return 0;
    {
      // Held through the engine calls so the strokes cannot change under them; AddInkPoint and the
      // other stroke calls wait meanwhile.
      ScopedCriticalSection guard(&lock_);
      if (msg.message == WM_HWR_ASSOCIATE) {
        if (IsChineseTail(associate_text_)) Associating(associate_text_, predictions);
      } else if (msg.message == WM_HWR_RECOGNIZE) {
        // Leaving here skips the callback. A recognition without candidates, or a prediction for a
        // text without a Chinese tail, still reports, with empty lists.
        if (strokes_.empty()) continue;
        Recognizing(candidates);
        if (!candidates.empty()) {
          if (IsChineseTail(candidates[0])) Associating(candidates[0], predictions);
          for (std::u16string& candidate : candidates) {
            std::u16string half = ToHalfWidth(candidate);
            if (!half.empty()) candidate = half;
          }
        }
      } else {
        continue;
      }
    }
    // The lock is released by now, so ink can be added while the receiver works. The pointer is
    // loaded once, so the test and the call use the same value.
    if (IHandWrtingUI* ui = ui_.load()) ui->OnRecogResult(candidates, predictions);
  }
}

int CHWRecognize::doKelmHcrModuleCreate() {
  QP_TRACE_PERF("CHWRecognize::doKelmHcrModuleCreate");
  PenloreJsonAPI_loader& api = PenloreJsonAPI_INST();
  if (!api.KelmHcrModuleCreate) return -1;
  // The folder with its separator, then the file with one of its own: the engine takes
  // the doubled separator as one.
  std::string params = "__HWR_RES__=" + ResourceFolder() + "/" + "\\Penlore.dat";
  int code = api.KelmHcrModuleCreate(&handle_, params.c_str());
  LogCode(code, "CWriteFrameWnd::doKelmHcrModuleCreate() | KelmHcrModuleCreate ret:%d");
  return code;
}

int CHWRecognize::doKelmHcrModuleStart() {
  QP_TRACE_PERF("CHWRecognize::doKelmHcrModuleStart");
  PenloreJsonAPI_loader& api = PenloreJsonAPI_INST();
  if (!api.KelmHcrModuleStart) return -1;
  // The two values differ only in bit 0x10. Both switches are read at each start, so a change
  // applies from the next recognition.
  const int type = static_cast<int>(g_bGestureSwitch.load() ? 0x8000091Bu : 0x8000090Bu);
  const int mode = single_char_.load() ? 0x1000 : 0x2003;
  return api.KelmHcrModuleStart(handle_, type, mode, 1, 50, 0, 0, 5000, 4000);
}

int CHWRecognize::Recognizing(std::vector<std::u16string>& candidates) {
  QP_TRACE_PERF("CHWRecognize::Recognizing");
  // RecognizationFun already holds this lock on the same thread, so the lock has to be re-entrant.
  ScopedCriticalSection guard(&lock_);
  PenloreJsonAPI_loader& api = PenloreJsonAPI_INST();
  int code = doKelmHcrModuleStart();
  LogCode(code, "CHWRecognize::Recognizing | doKelmHcrModuleStart ret:%d");
  // This one code leads to a new instance and a second start, tried once. Other codes are only
  // logged.
  if (code == KelmHcr_ERROR_ModuleStart_INVINST) {
    if (g_log_impl.load())
      log_error(
          "CHWRecognize::Recognizing | doKelmHcrModuleStart error is "
          "KelmHcr_ERROR_ModuleStart_INVINST, try to create again!!!");
    int created = doKelmHcrModuleCreate();
    LogCode(created, "CHWRecognize::Recognizing | doKelmHcrModuleCreate ret:%d");
    code = doKelmHcrModuleStart();
    LogCode(code, "CHWRecognize::Recognizing | doKelmHcrModuleStart ret:%d");
  }
  int appended = api.KelmHcrModuleAppendStrokes
                     ? api.KelmHcrModuleAppendStrokes(handle_, strokes_.data(),
                                                      static_cast<int>(strokes_.size()))
                     : -1;
  LogCode(appended, "CHWRecognize::Recognizing | KelmHcrModuleAppendStrokes ret:%d");
  if (g_log_impl.load()) {
    const char* line = appended == 0 ? "func_KelmHcrModuleAppendStrokes_ok\t%d\t%d\t%d"
                                     : "func_KelmHcrModuleAppendStrokes_err\t%d\t%d\t%d";
    for (const InkPoint5& p : strokes_)
      log_debug(line, static_cast<int>(p.x), static_cast<int>(p.y), static_cast<int>(p.flag));
  }
  const char* result = nullptr;
  if (api.KelmHcrModuleGetResult) api.KelmHcrModuleGetResult(handle_, &result);

  char16_t units[kResultUnits] = {0};
  // Carries the capacity in and the number of units written out.
  int count = kResultCapacity;
  ParseHcrResult(result, units, nullptr, &count);
  std::u16string current;
  int ended = 0;
  for (int i = 0; i < count && candidates.size() < kMaxCandidates; ++i) {
    char16_t unit = units[i];
    if (unit != 0) {
      if (unit == u'&') {
        // An ampersand is doubled whole or dropped: with 254 units held, 254 + 2 exceeds 255 and
        // nothing is added.
        if (current.size() + 2 <= static_cast<size_t>(kCandidateUnits)) current += u"&&";
      } else if (current.size() < static_cast<size_t>(kCandidateUnits)) {
        current += unit;
      }
      continue;
    }
    // An empty text, such as two 0 units in a row, ends the list, and whatever follows it is
    // ignored.
    if (current.empty()) break;
    const char16_t first = current[0];
    const bool control = first == 8 || first == 13 || first == 9 || first == 32;
    // Backspace, tab, return and space count only as the first text. The run "a", return, "b"
    // gives "a" and "b".
    if (!control || ended == 0) candidates.push_back(current);
    ++ended;
    current.clear();
  }
  // A text the capacity cut before its 0 is unfinished and is not offered.
  return 1;
}

void CHWRecognize::Associating(const std::u16string& text,
                               std::vector<std::u16string>& predictions) {
  QP_TRACE_PERF("CHWRecognize::Associating");
  ScopedCriticalSection guard(&lock_);
  PenloreJsonAPI_loader& api = PenloreJsonAPI_INST();
  if (g_log_impl.load())
    log_info("CHWRecognize::Associating | 联想词：%s", platform::Utf16ToUtf8(text).c_str());
  char* utf8 = _ucs2utf8s(text.c_str());
  if (api.KelmHcrSetPredictData) api.KelmHcrSetPredictData(handle_, utf8);
  std::free(utf8);
  const char* result = nullptr;
  if (api.KelmHcrGetPredictResult) api.KelmHcrGetPredictResult(handle_, &result);
  char16_t* wide = _utf8ucs2s(result);
  // Each unit becomes a prediction of its own, five at most; a result of three characters gives
  // three one-character texts.
  for (size_t i = 0; wide && i < kMaxPredictions && wide[i]; ++i)
    predictions.push_back(std::u16string(1, wide[i]));
  if (g_log_impl.load())
    log_info("CHWRecognize::Associating | 第一个联想结果：%s",
             predictions.empty() ? "" : platform::Utf16ToUtf8(predictions[0]).c_str());
  std::free(wide);
}

}  // namespace quillpad
