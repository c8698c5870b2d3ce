// The recognizer front: the parameter record, the word recognizer instance over the tables, the
// options the engine API switches, and one recognition into the shared result list.
#include "penlore/english/EnRecognizer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "penlore/english/EnInk.h"
#include "penlore/english/EnRestroke.h"
#include "penlore/english/WordRec.h"

namespace penlore::english {

namespace {
// Larger inks are refused rather than copied: the engine API accepts at most 50,000 points.
constexpr int32_t kMaxInkPoints = 50000;
// Another reading of a word replaces the ink as written only when its best word scores this
// much better (a natural log of likelihood): a near tie keeps what the writer drew.
constexpr float kRereadMargin = 1.0f;

// The words of several readings of one ink, each scored by its mean over them; a reading that
// lacks a word lends it its worst score. Ties keep the order the words were first met in, the
// last reading's first; each word keeps the segments of the reading it was first met in.
void VoteWords(const std::vector<std::unique_ptr<WORD_CAND_LIST>>& lists, WORD_CAND_LIST* out) {
  std::vector<WORD_CAND_LIST*> voters;
  for (auto it = lists.rbegin(); it != lists.rend(); ++it)
    if ((*it)->Count() > 0) voters.push_back(it->get());
  auto find = [](WORD_CAND_LIST* l, const char* text) {
    for (int i = 0; i < l->Count(); ++i)
      if (std::strcmp(l->At(i).text, text) == 0) return i;
    return -1;
  };
  struct Word {
    WORD_CAND_LIST* from;
    int at;
    double mean;
  };
  std::vector<Word> words;
  for (WORD_CAND_LIST* l : voters) {
    for (int i = 0; i < l->Count(); ++i) {
      const char* text = l->At(i).text;
      if (std::any_of(words.begin(), words.end(),
                      [&](const Word& w) { return std::strcmp(w.from->At(w.at).text, text) == 0; }))
        continue;
      double sum = 0;
      for (WORD_CAND_LIST* v : voters) {
        const int k = find(v, text);
        sum += v->At(k >= 0 ? k : v->Count() - 1).score;
      }
      words.push_back(Word{l, i, sum / static_cast<double>(voters.size())});
    }
  }
  std::stable_sort(words.begin(), words.end(),
                   [](const Word& a, const Word& b) { return a.mean > b.mean; });
  WORD_CAND_LIST voted(out->Capacity());
  for (const Word& w : words) {
    const char* text = w.from->At(w.at).text;
    const size_t size = std::strlen(text) + 1;
    char* copy = new (std::nothrow) char[size];
    if (!copy) break;
    std::memcpy(copy, text, size);
    const auto k = static_cast<size_t>(voted.Count());
    if (voted.Add(copy, static_cast<float>(w.mean)) != 0) break;
    const auto& from = w.from->Segments();
    if (static_cast<size_t>(w.at) < from.size())
      voted.Segments()[k] = from[static_cast<size_t>(w.at)];
  }
  out->Swap(voted);
}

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
    return ReadAsWritten(*ink, out) ? 1 : 0;
  WORD_CAND_LIST others[kOthers] = {WORD_CAND_LIST(out->Capacity()),
                                    WORD_CAND_LIST(out->Capacity()),
                                    WORD_CAND_LIST(out->Capacity())};
  bool read[kOthers] = {};
  for (int k = 0; k < kOthers; ++k) {
    const std::vector<EnPoint>& pts = restroked[k];
    if (!pts.empty()) read[k] = Read(Ink{static_cast<int32_t>(pts.size()), pts.data()}, &others[k]);
  }
  if (!ReadAsWritten(*ink, out)) return 0;
  for (int k = 0; k < kOthers; ++k) {
    if (read[k] && others[k].Count() > 0 &&
        (out->Count() == 0 || others[k].At(0).score > out->At(0).score + kRereadMargin))
      out->Swap(others[k]);
  }
  return 1;
}

bool EnRecognizer::ReadAsWritten(const Ink& ink, WORD_CAND_LIST* out) {
  // A small word the pad rounded to whole pixels has lost where in its pixel each point was:
  // it is read as several plausible originals, the points as they came last, and each word
  // scores its mean over the readings (a reading without it, that reading's worst score).
  EnInk* e = GetInk();
  if (!e || params_->recogUnit > 1) return Read(ink, out);
  e->subPixelReading = 1;
  const bool first = Read(ink, out);
  e->subPixelReading = 0;
  const int readings = e->SubPixelReadings();
  if (!first || readings <= 1) return first;
  std::vector<std::unique_ptr<WORD_CAND_LIST>> lists;
  try {
    lists.push_back(std::make_unique<WORD_CAND_LIST>(out->Capacity()));
    lists.back()->Swap(*out);
    for (int r = 2; r <= readings; ++r) {
      lists.push_back(std::make_unique<WORD_CAND_LIST>(out->Capacity()));
      e->subPixelReading = r < readings ? r : 0;
      if (!Read(ink, lists.back().get())) lists.pop_back();
    }
  } catch (const std::bad_alloc&) {
    e->subPixelReading = 0;
    return Read(ink, out);
  }
  e->subPixelReading = 0;
  VoteWords(lists, out);
  return true;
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
