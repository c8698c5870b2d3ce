// The recognizer front: the parameter record, the word recognizer instance over the tables, the
// options the engine API switches, and one recognition into the shared result list.
#include "penlore/english/EnRecognizer.h"

#include <memory>
#include <new>

#include "penlore/english/EnRestroke.h"
#include "penlore/english/WordRec.h"

namespace penlore::english {

namespace {
// Larger inks are refused rather than copied: the engine API accepts at most 50,000 points.
constexpr int32_t kMaxInkPoints = 50000;
// Another reading of a word replaces the ink as written only when its best word scores this
// much better (a natural log of likelihood): a near tie keeps what the writer drew.
constexpr float kRereadMargin = 1.0f;
}  // namespace

void REC_PARAMS::SetWordMode() {
  recogUnit = 2;
  writingStyle = 0;
  charSet |= recogLowerCase | recogUpperCase | recogDigits;
  dictSelect = (dictSelect | 1u) & ~8u;
  trainOn = 0;
  initRandomWts = 0;
  penPhone = 1.5f;
  penWord = -1.0f;
  spaceThresh = -99.0f;
  lmWeight = 0.77f;
  propagateBeam = 15.0f;
  wordEndBeam = 99.0f;
  propagateRank = 50;
  maxTheories = 1600;
  theoryHashSize = 3200;
  proposePunct = 1;
  proposeCaps = 1;
  wordSegThresh = 0.9f;
  wordSegRange = -4.0f;
}

EnRecognizer::EnRecognizer() = default;

EnRecognizer::~EnRecognizer() {
  delete instance_;
  delete params_;
}

int EnRecognizer::InitTables(const EnTables& t) { return Init(t, nullptr); }

int EnRecognizer::Init(const EnTables& t, std::shared_ptr<const EnLoadedTables> loaded) {
  if (!params_) params_ = new (std::nothrow) REC_PARAMS;
  if (!params_) return 0;
  params_->SetDefaults();
  params_->SetWordMode();
  params_->charNetData = t.nets;
  params_->charNetSize = t.netsSize;
  params_->tableData = t.tables;
  params_->tableSize = t.tablesSize;
  params_->pDictData = t.dict;
  params_->dictSize = t.dictSize;
  tables_ = t;
  if (!instance_) loaded_ = std::move(loaded);
  return CreateInstance();
}

int EnRecognizer::CreateInstance() {
  if (!params_ || instance_) return 0;
  if (loaded_) {
    instance_ = new (std::nothrow) WORD_REC(params_, loaded_);
  } else {
    const size_t unigramsSize =
        tables_.unigramsSize > 0 ? static_cast<size_t>(tables_.unigramsSize) : 0;
    instance_ = new (std::nothrow) WORD_REC(params_, ReadUnigrams(tables_.unigrams, unigramsSize));
  }
  if (!instance_) return 0;
  if (!params_->initRandomWts && instance_->LoadCharNets() != 0) return 0;
  if (!params_->trainOn && instance_->LoadDictionary() != 0) return 0;
  return 1;
}

int EnRecognizer::Reset(int what) {
  if (!instance_) return 0;
  instance_->Reset(what);
  return 1;
}

int EnRecognizer::SetRecogUnit(int which, int unit) {
  if (which != 0 || !params_) return 0;
  params_->recogUnit = static_cast<uint8_t>(unit);
  return 1;
}

int EnRecognizer::SetOption(int option, int on) {
  if (!params_) return 0;
  auto set = [&](uint32_t bits) {
    params_->charSet = (on & 1) ? params_->charSet | bits : params_->charSet & ~bits;
  };
  switch (option) {
    case 2:
      set(recogDigits);
      break;
    case 3:
      set(recogLowerCase);
      break;
    case 4:
      set(recogUpperCase);
      break;
    case 5:
      set(recogSymbols);
      break;
    case 6:
      set(recogAll | recogLowerCase | recogUpperCase | recogSymbols | recogDigits);
      break;
    case 7:
      params_->proposePunct = on;
      break;
    case 8:
      params_->proposeCaps = on;
      break;
    case 9:
      params_->dictSelect = (params_->dictSelect & ~1u) | static_cast<uint32_t>(on & 1);
      break;
    default:
      return 0;  // 10, the user dictionary, is never present
  }
  return 1;
}

int EnRecognizer::RecognizeInk(const Ink* ink, WORD_CAND_LIST* out) {
  if (!instance_ || !params_ || !out) return 0;
  if (!ink || ink->count <= 0 || !ink->points) return 0;
  // Once the ink is accepted the list answers for it: a recognition that cannot run leaves it
  // empty rather than showing the previous ink's words.
  if (ink->count > kMaxInkPoints) {
    out->Clear();
    return 0;
  }
  if (instance_->SetCharSetMode() != 0) {
    out->Clear();
    return 1;
  }
  // A single word is read again as joined strokes where it was written in pieces, once as the
  // pieces meet and once cut at its sharp corners first, and without a lead-in into its first
  // letter; those readings go before the ink as written, so that the ink left behind is the
  // caller's.
  constexpr int kOthers = 3;
  std::vector<EnPoint> restroked[kOthers];
  if (params_->recogUnit <= 1) {
    try {
      for (int k = 0; k < 2; ++k) RestrokeInk(ink->points, ink->count, k == 1, &restroked[k]);
      TrimLeadIn(ink->points, ink->count, &restroked[2]);
    } catch (const std::bad_alloc&) {
      for (auto& r : restroked) r.clear();
    }
  }
  if (restroked[0].empty() && restroked[1].empty() && restroked[2].empty())
    return Read(*ink, out) ? 1 : 0;
  WORD_CAND_LIST others[kOthers] = {WORD_CAND_LIST(out->Capacity()),
                                    WORD_CAND_LIST(out->Capacity()),
                                    WORD_CAND_LIST(out->Capacity())};
  bool read[kOthers] = {};
  for (int k = 0; k < kOthers; ++k) {
    const std::vector<EnPoint>& pts = restroked[k];
    if (!pts.empty()) read[k] = Read(Ink{static_cast<int32_t>(pts.size()), pts.data()}, &others[k]);
  }
  if (!Read(*ink, out)) return 0;
  for (int k = 0; k < kOthers; ++k) {
    if (read[k] && others[k].Count() > 0 &&
        (out->Count() == 0 || others[k].At(0).score > out->At(0).score + kRereadMargin))
      out->Swap(others[k]);
  }
  return 1;
}

bool EnRecognizer::Read(const Ink& ink, WORD_CAND_LIST* out) {
  std::unique_ptr<InkPoint[]> copy(new (std::nothrow) InkPoint[static_cast<size_t>(ink.count)]);
  if (!copy) {
    out->Clear();
    return false;
  }
  for (int32_t i = 0; i < ink.count; ++i) {
    const EnPoint& p = ink.points[i];
    copy[static_cast<size_t>(i)] = InkPoint{p.x, p.y, p.penDown ? 1 : 0};
  }
  int count = ink.count;
  // Every reading starts as the first: the part turns are measured from no earlier direction.
  instance_->SetCharSetMode();
  instance_->Recognize(copy.get(), &count, true, out);
  return true;
}

EnInk* EnRecognizer::GetInk() { return instance_ ? instance_->GetInk() : nullptr; }

}  // namespace penlore::english
