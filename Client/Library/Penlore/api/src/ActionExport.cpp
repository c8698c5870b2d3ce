// Inkr_Action: loading, configuration and the one-shot services through one request record.
#include "Penlore.h"
#include "Session.h"

namespace penlore {
namespace {

// A step counts as done only when its mark holds exactly this value, so a zeroed record starts
// with nothing loaded.
constexpr int32_t kMark = 0x12345678;

enum : int32_t {
  kRecognize = 0x10000001,
  kTradToSimp = 0x10000002,
  kSimpToTrad = 0x10000003,
  kHomophones = 0x10000004,
  kLearnChar = 0x10000005,
  kLearnWord = 0x10000006,
  kPredict = 0x10000007,
  kExit = 0x10000008,
};

// Runs a load step once per record: a failure stays unmarked so the next request retries.
template <typename Step>
int Once(int32_t* mark, bool present, Step&& step) {
  if (!present || *mark == kMark) return 0;
  const int rc = step();
  if (rc == 0) *mark = kMark;
  return rc;
}

// Loads what the record offers, then applies the parameters. The first failure ends it, and steps
// already marked are skipped on the retry. The blobs come before the user data because
// LoadUserDict and LoadUserWord answer -2 while their side's state is 0.
int LoadStage(Session& session, ActionRequest* r) {
  void* work = r->params ? r->params->workBuffer : nullptr;
  const int workSize = r->params ? r->params->workSize : -1;
  int rc = Once(&r->blob1Mark, r->blob1 != nullptr,
                [&] { return session.LoadBlob(r->blob1, r->blob1Size, work, workSize); });
  if (rc == 0)
    rc = Once(&r->blob2Mark, r->blob2 != nullptr,
              [&] { return session.LoadBlob(r->blob2, r->blob2Size, work, workSize); });
  if (rc == 0)
    rc = Once(&r->userDictMark, r->userDict != nullptr,
              [&] { return session.LoadUserDict(r->userDict, r->userDictSize); });
  if (rc == 0)
    rc = Once(&r->userWordsMark, r->userWords != nullptr,
              [&] { return session.LoadUserWord(r->userWords, r->userWordsSize); });
  if (rc != 0) return rc;
  // Sent again on each pass until the record is ready. The order counts: what goes out for
  // parameter 4 depends on the engine mode set before it. The answers for 2 and 3 are dropped, so
  // a refused mode does not stop the request.
  if (const ActionParams* p = r->params) {
    if ((rc = session.SetParam(0, p->recogType)) != 0) return rc;
    if ((rc = session.SetParam(1, p->subFlags)) != 0) return rc;
    session.SetParam(2, p->engineMode);
    session.SetParam(3, p->lmMode);
    if ((rc = session.SetParam(4, p->candCount)) != 0) return rc;
  }
  // An absent item is never marked, so a record with only blob1 comes back through this stage on
  // later requests too. While readyMark stands, changed settings in params are not applied.
  if (r->blob1Mark == kMark && r->blob2Mark == kMark && r->userDictMark == kMark &&
      r->userWordsMark == kMark)
    r->readyMark = kMark;
  return 0;
}

int Convert(ActionRequest* r, uint16_t (*convert)(int)) {
  if (!r->out || !r->count || *r->count < 1) return -3;
  // A character without a counterpart comes back unchanged and succeeds. A unit whose low 16 bits
  // are 0, such as 0x10000, gives 0 and ends as -1.
  const uint16_t c = convert(r->unit);
  if (c == 0) {
    *r->count = 0;
    return -1;
  }
  r->out[0] = c;
  *r->count = 1;
  return 0;
}

// n units written, or an error that leaves a count of 0.
int Counted(int32_t* count, int n) {
  *count = n < 0 ? 0 : n;
  return n < 0 ? n : 0;
}

}  // namespace

int Session::Action(ActionRequest* r) {
  if (!r) return -3;
  switch (r->code) {
    case kExit:
      // With the marks left in place, the next request would skip its loads and meet a session
      // without an engine.
      r->readyMark = r->blob1Mark = r->blob2Mark = r->userDictMark = r->userWordsMark = 0;
      return Exit();
    case kHomophones: {
      if (!r->count) return -3;
      const int n = Inkr_GetHomophone(r->unit, r->out, *r->count);
      return Counted(r->count, n < 1 ? -1 : n);
    }
    case kSimpToTrad:
      return Convert(r, Inkr_Simp2Trad);
    case kTradToSimp:
      return Convert(r, Inkr_Trad2Simp);
    default:
      break;
  }
  if ((r->code == kRecognize || r->code == kLearnChar) && !r->params) return -3;
  if ((r->code == kLearnWord || r->code == kPredict) && !r->word) return -3;
  if ((r->code == kRecognize || r->code == kPredict) && !r->count) return -3;
  if (r->readyMark != kMark) {
    const int rc = LoadStage(*this, r);
    if (rc != 0) return rc;
  }
  switch (r->code) {
    case kRecognize:
      return Counted(r->count,
                     Recognize(r->params->points, r->params->pointCount, r->out, *r->count));
    case kLearnChar:
      if (r->unit == 0) return -3;
      return LearnChar(r->params->points, r->params->pointCount, r->unit);
    case kLearnWord:
      return LearnWord(r->word->text, r->word->count);
    case kPredict:
      return Counted(r->count, Predict(r->word->text, r->word->count, r->out, *r->count));
    default:
      return -3;
  }
}

}  // namespace penlore

// An exit request ends the exports' session as Inkr_Exit does.
extern "C" int Inkr_Action(ActionRequest* r) {
  // Noted first and acted on last, because Action runs on the session that EndExports destroys.
  const bool exits = r && r->code == penlore::kExit;
  const int rc = penlore::Exports().Action(r);
  if (exits) penlore::EndExports();
  return rc;
}
