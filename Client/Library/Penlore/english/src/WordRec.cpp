/*
 * Turns ink into ranked word sequences with a dictionary search that advances segment by segment.
 * WORD_REC::Recognize feeds the ink, builds the character recognizer and the search when they are
 * missing, runs the search over the selected segments and fills the candidate list. TH_LISTS seeds
 * word roots in one TH_SET per recognizer, gathers finished words into history_ and links each to
 * its best predecessor, so a result is read by following best backwards. The search holds pointers
 * to the recognizer and the dictionary, so it has to be dropped before either is replaced.
 */
#include "penlore/english/WordRec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "penlore/english/EnGeometry.h"
#include "penlore/english/MemStream.h"

namespace penlore::english {

namespace {

// The history index lives in the low 16 bits of a word's predecessor reference.
constexpr size_t kMaxHistory = 0xFFFF;

std::unique_ptr<char[]> HeapCopy(const char* s) {
  const size_t n = std::strlen(s);
  std::unique_ptr<char[]> out(new (std::nothrow) char[n + 1]);
  if (out) std::memcpy(out.get(), s, n + 1);
  return out;
}

}  // namespace

// A missing id shares index 0 with the first entry, and so takes that entry's score.
int WordModel::UnigramIndex(uint32_t id) const {
  auto it = std::lower_bound(table_.begin(), table_.end(), id,
                             [](const UnigramEntry& e, uint32_t v) { return e.id < v; });
  if (it == table_.end() || it->id != id) return 0;
  return static_cast<int>(it - table_.begin());
}

// Each 8-byte record is a little-endian 32-bit id, a 16-bit score and two bytes that are not read.
// A size that is no multiple of 8, or an id that does not rise, gives an empty table, since the
// binary search in UnigramIndex needs strictly ascending ids.
std::vector<UnigramEntry> ReadUnigrams(const uint8_t* data, size_t size) {
  std::vector<UnigramEntry> table;
  if (!data || size % 8 != 0) return table;
  table.reserve(size / 8);
  for (size_t i = 0; i < size; i += 8) {
    const uint8_t* e = data + i;
    const uint32_t id = e[0] | (e[1] << 8) | (e[2] << 16) | (static_cast<uint32_t>(e[3]) << 24);
    if (!table.empty() && id <= table.back().id) return {};
    table.push_back(UnigramEntry{id, static_cast<uint16_t>(e[4] | (e[5] << 8))});
  }
  return table;
}

float WordModel::UnigramScore(int i) const {
  if (i < 0 || static_cast<size_t>(i) >= table_.size()) return 0;
  // A stored 12000 becomes -1.2, so larger stored numbers are worse scores.
  return static_cast<float>(table_[static_cast<size_t>(i)].score) * -0.0001f;
}

// The best links run from the last word to the first, so the texts are gathered that way and
// joined in reverse. The caller owns the array and frees it with delete[]; it is null when the
// copy could not be allocated.
char* WORD_THEORY::FullText() const {
  std::vector<const char*> words;
  for (const WORD_THEORY* w = this; w != nullptr; w = w->best)
    words.push_back(w->text ? w->text.get() : "");
  std::string joined;
  for (auto it = words.rbegin(); it != words.rend(); ++it) {
    if (!joined.empty()) joined += ' ';
    joined += *it;
  }
  return HeapCopy(joined.c_str()).release();
}

int32_t WORD_THEORY::StartSegment() const {
  // The record starts "%c %d": read by position, since the character may itself be a digit
  // or a sign.
  if (!pathText || std::strlen(pathText.get()) < 3) return -1;
  char* end = nullptr;
  // A record "7 12 15 -3.20 | " gives 12, the segment where the word's first character starts.
  const long v = std::strtol(pathText.get() + 2, &end, 10);
  if (end == pathText.get() + 2 || v < 0 || v > INT32_MAX) return -1;
  return static_cast<int32_t>(v);
}

TH_LISTS::TH_LISTS(std::vector<CHAR_REC*> recs, const DictHeader* dict, const WordModel* model,
                   EnInk* ink, const REC_PARAMS* params, uint32_t diacriticState)
    : recs_(std::move(recs)), ink_(ink), params_(params), model_(model) {
  // StartWords and CollectWordEnds index arrays of kMaxRecognizers items by set, so surplus
  // recognizers are dropped here.
  if (recs_.size() > static_cast<size_t>(kMaxRecognizers)) recs_.resize(kMaxRecognizers);
  for (CHAR_REC* r : recs_)
    sets_.push_back(std::make_unique<TH_SET>(ink, r, params, dict, diacriticState));
}

void TH_LISTS::Run(int first, int last) {
  // A later call goes on from the segment where the last one stopped, unless first lies beyond it.
  current_ = std::max(current_, first);
  if (current_ == ink_->segments.SelHead()) StartWords();
  last_ = last;
  bool wordsEnded = false;
  for (int s = current_; s <= last; ++s) {
    current_ = s;
    for (auto& set : sets_) set->SetSegment(s);
    // Roots take the set's current segment as their start, so a word end found in the previous
    // round seeds them only after SetSegment has moved on.
    if (wordsEnded) StartWords();
    for (auto& set : sets_) {
      // The order matters: Propagate extends the theories scored in the last round and the fresh
      // roots, the roots are then freed, and Evaluate scores the characters that remain.
      set->Propagate();
      set->ReleaseRoots();
      set->Evaluate();
    }
    wordsEnded = params_->recogUnit >= 2 && CollectWordEnds() > 0;
  }
  current_ = last;
  // Below recogUnit 2 the ink is not a line of words, so word ends are gathered just once, at the
  // last segment.
  if (params_->recogUnit <= 1) CollectWordEnds();
}

void TH_LISTS::StartWords() {
  const int R = static_cast<int>(sets_.size());
  int32_t refs[4] = {0, 0, 0, 0};
  bool caps = false, asWritten = false;
  bool take[kMaxRecognizers] = {};
  float base[kMaxRecognizers] = {};
  if (!history_.empty()) {
    const int32_t h = static_cast<int32_t>(history_.size() - 1);
    // The low 16 bits name the history list and the bits above them the predecessor classes a root
    // accepts: with five lists in the history, refs[2] is 0x20004.
    for (int c = 1; c <= 3; ++c) refs[c] = h | (c << 16);
    WORD_END_LIST& L = *history_.back();
    for (int i = 0; i < L.count; ++i) {
      WORD_THEORY& w = *L.words[i];
      if (!w.text || w.text[0] == 0) continue;
      const char end = w.text[std::strlen(w.text.get()) - 1];
      if (params_->proposeCaps && std::strchr(".!?", end) != nullptr) {
        // A word such as "Dr." may or may not close a sentence, so it gets both class bits and can
        // precede either kind of root.
        w.successorClass = (w.capAbbrev ? 3 : 1) << 16;
        caps = true;
        if (w.capAbbrev) asWritten = true;
      } else {
        w.successorClass = 2 << 16;
        asWritten = true;
      }
    }
    for (int r = 0; r < R; ++r) {
      // Roots start from the best score of the previous word end. Which word really came before is
      // settled later in LinkWord, which takes this score out again.
      base[r] = L.highest[r];
      take[r] = L.found[r] > 0;
    }
  } else {
    asWritten = true;
    caps = params_->proposeCaps != 0;
    for (int r = 0; r < R; ++r) take[r] = true;
  }
  for (int r = 0; r < R; ++r) {
    if (!take[r]) continue;
    TH_SET* set = sets_[static_cast<size_t>(r)].get();
    const float score = base[r] + space_ + params_->penWord;
    // Case mode 2 follows dictionary entries that begin with a capital and accepts both
    // predecessor classes. Mode 1 writes lower-case entries with a capital, and mode 0 takes
    // entries as they stand.
    set->Walker().NewRoots(set, refs[3], 2u << kCaseShift, score);
    if (caps) set->Walker().NewRoots(set, refs[1], 1u << kCaseShift, score);
    if (asWritten) set->Walker().NewRoots(set, refs[2], 0, score);
  }
}

int TH_LISTS::CollectWordEnds() {
  if (recs_.empty() || !recs_[0]->IsWordEndPossible(current_)) return 0;
  if (current_ < last_) {
    // The space score is a cost, negated here because higher is better in the search; StartWords
    // adds it to the roots of the next word.
    space_ = -recs_[0]->SpaceScore(current_ + 1);
    if (space_ < params_->spaceThresh) return 0;
  }
  const int R = static_cast<int>(sets_.size());
  WORD_END_CANDS cands[kMaxRecognizers];
  bool any = false;
  for (int r = 0; r < R; ++r) {
    sets_[static_cast<size_t>(r)]->CollectWordEndTheories(&cands[r]);
    any = any || cands[r].count > 0;
  }
  // A full history stops new word ends, because a larger index would run into the class bits of
  // the predecessor reference.
  if (!any || history_.size() >= kMaxHistory) return 0;
  std::unique_ptr<WORD_END_LIST> list(new (std::nothrow) WORD_END_LIST);
  if (!list) return 0;
  try {
    if (history_.size() == history_.capacity()) history_.reserve(history_.capacity() + 100);
    history_.push_back(nullptr);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  WORD_END_LIST& L = *list;
  // Only ownership moves, so L still refers to the same list.
  history_.back() = std::move(list);
  for (int r = 0; r < R; ++r) {
    L.highest[r] = cands[r].highest;
    L.found[r] = cands[r].count;
  }
  char text[kDictMaxWord + 8];
  for (int r = 0; r < R; ++r) {
    WORD_END_CANDS& c = cands[r];
    for (int i = 0; i < c.count && i < 20; ++i) {
      if (c.taken[i]) continue;
      c.taken[i] = true;
      THEORY* th = c.th[i];
      std::unique_ptr<WORD_THEORY> w(new (std::nothrow) WORD_THEORY);
      if (!w) continue;
      w->wordId = th->index;
      w->score = th->score;
      w->predecessor = th->predecessor;
      w->capAbbrev = th->Text(text) ? 1 : 0;
      w->text = HeapCopy(text);
      w->pathText = HeapCopy(th->record);
      // Further recognizers add their score for the same word, or their lowest.
      for (int r2 = r + 1; r2 < R; ++r2) {
        WORD_END_CANDS& o = cands[r2];
        float add = o.lowest;
        bool found = false;
        char other[kDictMaxWord + 8];
        for (int j = 0; j < o.count && j < 20; ++j) {
          // The same text after another predecessor reference is a different theory and is not
          // merged.
          if (o.th[j]->predecessor != w->predecessor) continue;
          o.th[j]->Text(other);
          if (std::strcmp(other, text) != 0) continue;
          if (!found || o.th[j]->score > add) add = o.th[j]->score;
          found = true;
          // Marked so that the outer loop does not list this word again when it reaches the other
          // recognizer.
          o.taken[j] = true;
        }
        if (o.count > 0) w->score += add;
      }
      // Linking comes first because it changes the score that KeepBest compares.
      LinkWord(w.get());
      KeepBest(&L, std::move(w));
    }
  }
  return L.count;
}

// A full list gives up its lowest word only to a strictly higher score; otherwise w is destroyed
// on return.
bool TH_LISTS::KeepBest(WORD_END_LIST* L, std::unique_ptr<WORD_THEORY> w) {
  if (L->count < kWordEndMax) {
    L->words[L->count++] = std::move(w);
    return true;
  }
  float lowest = 1e20f;
  int at = 0;
  for (int k = 0; k < kWordEndMax; ++k) {
    if (L->words[k]->score < lowest) {
      lowest = L->words[k]->score;
      at = k;
    }
  }
  if (!(w->score > lowest)) return false;
  L->words[at] = std::move(w);
  return true;
}

void TH_LISTS::LinkWord(WORD_THEORY* w) {
  w->best = nullptr;
  // Zero can only mean a first word, since later references carry a class bit even for history
  // index 0. Only first words get the unigram score.
  if (w->predecessor == 0) {
    w->score += params_->lmWeight *
                model_->UnigramScore(model_->UnigramIndex(static_cast<uint32_t>(w->wordId)));
    return;
  }
  const size_t h = static_cast<size_t>(w->predecessor) & 0xFFFF;
  if (h >= history_.size()) return;
  const WORD_END_LIST& L = *history_[h];
  // The roots began at each recognizer's highest score, so those are subtracted and the chosen
  // predecessor's own score is added. With one recognizer, a highest of -2.0, a predecessor at
  // -2.5 and a word at -5.0, the result is -5.5.
  float sum = 0;
  for (size_t r = 0; r < sets_.size(); ++r)
    if (L.found[r] > 0) sum += L.highest[r];
  float best = kDeadScore;
  for (int i = 0; i < L.count; ++i) {
    WORD_THEORY* p = L.words[i].get();
    // Without a shared class bit the pair is not allowed: a root that needs a sentence end cannot
    // follow a word marked 2 << 16. If no predecessor fits, best stays null and the score starts
    // from kDeadScore.
    if ((p->successorClass & w->predecessor & static_cast<int32_t>(kStartClassMask)) == 0) continue;
    const float candidate = w->score + p->score;
    if (candidate > best) {
      best = candidate;
      w->best = p;
    }
  }
  w->score = best - sum;
}

void TH_LISTS::FillResults(WORD_CAND_LIST* out) {
  out->Clear();
  if (history_.empty()) return;
  const WORD_END_LIST& L = *history_.back();
  ScorePair pairs[kWordEndMax];
  for (int i = 0; i < L.count; ++i) pairs[i] = {L.words[i]->score, i};
  SortScorePairs(pairs, L.count);
  for (int i = L.count - 1; i >= 0 && out->Count() < out->Capacity(); --i) {
    const WORD_THEORY& w = *L.words[pairs[i].value];
    char* text = w.FullText();
    // Add owns text from here on, even when it refuses it, so the break frees nothing.
    if (!text || out->Add(text, w.score) < 0) break;
    std::vector<int32_t>& segs = out->Segments()[static_cast<size_t>(out->Count() - 1)];
    segs.clear();
    // The starts are stored last word first, the reverse of the order in the text.
    for (const WORD_THEORY* p = &w; p != nullptr; p = p->best) segs.push_back(p->StartSegment());
  }
}

std::shared_ptr<const EnLoadedNets> LoadEnNets(const uint8_t* nets, int32_t netsSize,
                                               const uint8_t* tables, int32_t tablesSize) {
  auto out = std::make_shared<EnLoadedNets>();
  if (netsSize <= 0 || tablesSize <= 0) return out;
  auto s = MemStream::Create(nets, static_cast<size_t>(netsSize));
  if (!s || out->net.Load(s.get()) != 0) return out;
  // Both tables come from one stream, B from where A ended, so their loads cannot be swapped.
  s = MemStream::Create(tables, static_cast<size_t>(tablesSize));
  if (!s || LoadCharTableA(s.get(), &out->tableA) != 0 ||
      LoadCharTableB(s.get(), &out->tableB) != 0)
    return out;
  out->result = 0;
  return out;
}

std::shared_ptr<const EnLoadedDict> LoadEnDict(const uint8_t* dict, int32_t dictSize) {
  auto out = std::make_shared<EnLoadedDict>();
  if (dict == nullptr || dictSize <= 0) return out;
  auto s = MemStream::Create(dict, static_cast<size_t>(dictSize));
  // A dictionary that fails its check is never walked.
  if (s && bcd_Load(&out->dict, s.get()) == 0 && out->dict.wordCount > 0) out->result = 0;
  return out;
}

std::shared_ptr<const EnLoadedTables> LoadEnTables(const EnTables& t) {
  try {
    auto out = std::make_shared<EnLoadedTables>();
    // The source pointers and sizes are kept so that WORD_REC can tell whether its parameters name
    // the data already loaded here.
    out->from = t;
    out->nets = LoadEnNets(t.nets, t.netsSize, t.tables, t.tablesSize);
    out->dict = LoadEnDict(t.dict, t.dictSize);
    const size_t unigrams = t.unigramsSize > 0 ? static_cast<size_t>(t.unigramsSize) : 0;
    out->model = std::make_shared<const WordModel>(ReadUnigrams(t.unigrams, unigrams));
    return out;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

WORD_REC::WORD_REC(REC_PARAMS* p, std::vector<UnigramEntry> unigrams)
    : ink(std::make_unique<EnInk>()),
      params(p),
      model(std::make_shared<const WordModel>(std::move(unigrams))) {}

WORD_REC::WORD_REC(REC_PARAMS* p, std::shared_ptr<const EnLoadedTables> tables)
    : ink(std::make_unique<EnInk>()), params(p), loaded(std::move(tables)) {
  // A null set of tables still gives a model, an empty one that scores each word 0.
  model = loaded ? loaded->model : std::make_shared<const WordModel>();
}

WORD_REC::~WORD_REC() {
  // The search points at the recognizer, so it goes first.
  lists.reset();
  rec.reset();
}

int WORD_REC::LoadCharNets() {
  // The recognizer walks the net being replaced.
  lists.reset();
  rec.reset();
  const REC_PARAMS& p = *params;
  // The match is by address and size, not by content; data at another address is loaded afresh.
  if (loaded && loaded->from.nets == p.charNetData && loaded->from.netsSize == p.charNetSize &&
      loaded->from.tables == p.tableData && loaded->from.tablesSize == p.tableSize)
    netTables = loaded->nets;
  else
    netTables = LoadEnNets(p.charNetData, p.charNetSize, p.tableData, p.tableSize);
  nets = CHAR_NETS{};
  nets.net = netTables->net;
  return netTables->result;
}

int WORD_REC::LoadDictionary() {
  const REC_PARAMS& p = *params;
  // With no data given, a dictionary loaded earlier stays in use and counts as success.
  if (p.pDictData == nullptr || p.dictSize <= 0) return dict ? 0 : -3;
  std::shared_ptr<const EnLoadedDict> d =
      loaded && loaded->from.dict == p.pDictData && loaded->from.dictSize == p.dictSize
          ? loaded->dict
          : LoadEnDict(p.pDictData, p.dictSize);
  // A failed load returns before anything is replaced, so the old dictionary and its search stay.
  if (d->result != 0) return -3;
  lists.reset();  // a search must not outlive the dictionary it walks
  dict = std::move(d);
  return 0;
}

int WORD_REC::SetCharSetMode() {
  if ((params->charSet & 0x1F) == 0) return -1;
  ink->SetMode();
  return 0;
}

int WORD_REC::Recognize(InkPoint* points, int* count, bool final, WORD_CAND_LIST* out) {
  out->Clear();
  // A count of 0 adds no ink and searches what is already held.
  if (*count != 0) {
    ink->lineOfWords = params->recogUnit >= 2;
    ink->magnifySmallInk = true;
    const int r = ink->Process(points, count, final);
    if (r != 0) {
      ink->Reset();
      return r;
    }
  }
  if (!ink->HasSelectedTraces()) return 0;
  const DictHeader* d = (params->dictSelect & 1) && dict ? &dict->dict : nullptr;
  if (d != nullptr) {
    // The writing style fills bits 2 and 3: style 2 gives flags 9.
    const uint32_t flags = 1u | (static_cast<uint32_t>(params->writingStyle & 3) << 2);
    uint32_t state = 0;
    // The recognizer and the search outlive the call, so ink that arrives in parts continues the
    // same search until a reset.
    if (!rec) {
      const CharTableA* a = netTables ? &netTables->tableA : nullptr;
      const CharTableB* b = netTables ? &netTables->tableB : nullptr;
      rec = std::make_unique<ZORV_CHAR_REC>(ink.get(), &nets, a, b, flags, params->wordSegThresh,
                                            params->wordSegRange);
      rec->BuildHyps(&params->charSet, state);
    }
    if (!lists)
      lists = std::make_unique<TH_LISTS>(std::vector<CHAR_REC*>{rec.get()}, d, model.get(),
                                         ink.get(), params, state);
    lists->Run(ink->segments.SelHead(), ink->segments.SelLast());
    lists->FillResults(out);
  }
  if (final) {
    ink->KeepSegmentStarts();
    Reset(3);
  }
  return 0;
}

// 0 clears the ink, 1 the recognizer together with its search, 2 the search alone and 3 all of
// them.
int WORD_REC::Reset(int what) {
  if (what == 0 || what == 3) ink->Reset();
  if (what == 2 || what == 3) lists.reset();
  if (what == 1 || what == 3) {
    lists.reset();  // the search holds the recognizer
    rec.reset();
  }
  return 0;
}

}  // namespace penlore::english
