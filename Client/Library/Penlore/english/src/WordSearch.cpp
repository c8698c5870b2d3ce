// The character level of the English word search.
#include "penlore/english/WordSearch.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace penlore::english {

// Expand uses cls to look up the score of a mark, and THEORY::Text uses it to find the mark again.
// keyOffset is added to the node's depth in the theory key, so the offsets must differ for marks
// after the same word to stay separate theories.
const PunctRow PunctTable[9] = {{'H', 72, '.', 1}, {'I', 73, ',', 2}, {'E', 69, ';', 3},
                                {'F', 70, ':', 4}, {'B', 66, '!', 5}, {'A', 65, '?', 6},
                                {'@', 64, '@', 8}, {'K', 75, '-', 9}, {'M', 77, '/', 10}};

namespace {

// Longer text is cut, so the target needs room for kPathTextMax characters and the terminator.
void CopyText(char* to, const char* from) {
  const size_t n = strnlen(from, kPathTextMax);
  std::memcpy(to, from, n);
  to[n] = 0;
}

}  // namespace

// ---- histogram ----

void SCORE_HIST::Reset(float base) {
  std::fill(std::begin(bins_), std::end(bins_), 0);
  base_ = base;
}

// Scores equal to the base fall in bin 64, and those beyond either end are counted in the
// outermost bin.
void SCORE_HIST::Add(float x) {
  // Clamped before the conversion: a dead score is far outside an int.
  const double bin = std::floor((double{x} - base_) * inverse_) + 64;
  ++bins_[static_cast<int>(std::clamp(bin, 0.0, 127.0))];
}

// Counts down from the highest bin until n scores are covered and returns that bin's lower edge.
// With 3 scores in bin 70 and 4 in bin 68, rank 5 gives base_ plus 4 widths. With fewer than n
// scores the result lies 32 below the base.
float SCORE_HIST::ScoreAtRank(int n) const {
  int sum = 0;
  for (int bin = 127; bin >= 0; --bin) {
    sum += bins_[bin];
    if (sum >= n) return base_ + width_ * static_cast<float>(bin - 64);
  }
  return base_ - 32;
}

// ---- theories ----

bool THEORY::Text(char* out) const {
  out[0] = 0;
  if (dict == nullptr) return false;
  bcd_GetWord(dict, static_cast<uint32_t>(index), out, kDictMaxWord);
  size_t n = std::strlen(out);
  // Tested before a mark is added, so only a full stop in the dictionary entry itself makes an
  // abbreviation, not one the writer put after the word.
  const bool abbreviation =
      n > 0 && std::isupper(static_cast<unsigned char>(out[0])) && out[n - 1] == '.';
  if (Has(punctAdded)) {
    for (const PunctRow& r : PunctTable) {
      if (r.cls == punctClass) {
        out[n++] = r.mark;
        out[n] = 0;
      }
    }
  }
  // Mode 1 walked a lower-case entry while matching a capital, so the capital is put back here.
  if (CaseMode() == 1 && n > 0)
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return abbreviation;
}

TH_SET::TH_SET(EnInk* ink, CHAR_REC* rec, const REC_PARAMS* p, const DictHeader* dict,
               uint32_t diacriticState)
    : ink_(ink),
      walker_(p, diacriticState, dict),
      rec_(rec),
      initialState_(diacriticState),
      params_(p),
      slots_(static_cast<size_t>(std::max(p->maxTheories, 1))),
      flagArray_(2 * slots_.size(), 0),
      hash_(static_cast<size_t>(std::max(p->theoryHashSize, 1)), nullptr),
      propagateBeam_(p->propagateBeam),
      wordEndBeam_(p->wordEndBeam) {
  // Each slot has two neighbouring items, its flags and its kind. The theories keep pointers into
  // this array, so it must not be resized.
  for (size_t i = 0; i < slots_.size(); ++i) slots_[i].flags = &flagArray_[2 * i];
}

// Finds the theory with this key and predecessor or claims a free slot for it, then adds one more
// path to it. The path text comes from pathBuffer_, which the caller must have filled first. Null
// means that all slots are in use.
THEORY* TH_SET::MakeTheory(const DictNode& node, int32_t index, int32_t offset, uint32_t flags,
                           int32_t predecessor, int32_t start, int kind, float score,
                           uint32_t state) {
  // The index is spread by 128 to leave room for the offset: index 3 with offset 5 gives 389. The
  // flags keep theories of different case modes apart.
  const uint32_t key =
      ((128u * static_cast<uint32_t>(index) + static_cast<uint32_t>(offset)) & 0x07FFFFFFu) |
      (flags & kKeyFlags);
  const size_t bucket = (key ^ static_cast<uint32_t>(predecessor)) % hash_.size();
  THEORY* t = hash_[bucket];
  while (t != nullptr && !(t->key == key && t->predecessor == predecessor)) t = t->next;
  if (t == nullptr) {
    const int n = SlotCount();
    // The scan starts behind the slot handed out last and wraps around once at most.
    int i = cursor_, step = 0;
    while (step < n && (*slots_[static_cast<size_t>(i)].flags & inUse)) {
      i = (i + 1) % n;
      ++step;
    }
    if (step == n) return nullptr;
    t = &slots_[static_cast<size_t>(i)];
    ++active_;
    *t->flags = inUse;
    t->key = key;
    t->predecessor = predecessor;
    t->next = hash_[bucket];
    if (t->next != nullptr) t->next->link = &t->next;
    // link points at whichever pointer leads to this theory, the bucket head or another theory's
    // next, so Free can unlink it without searching the bucket.
    t->link = &hash_[bucket];
    hash_[bucket] = t;
    cursor_ = (i + 1) % n;
    t->kind = static_cast<uint8_t>(kind);
    t->flags[1] = t->kind;
    t->ch = ClassToChar(kind);
    t->punctClass = 0;
    t->created = start;
    t->index = index;
    t->pathBits = 0;
    t->dict = walker_.Dict();
    t->node = node;
    t->record[0] = 0;
    t->score = kDeadScore;
    t->Set(wordComplete, bcd_IsWord(&node));
  }
  int k = 0;
  while (k < kPaths && (t->pathBits & (1 << k))) ++k;
  // With all paths taken, the one that started earliest gives way; if none began before the
  // current segment, it is path 0.
  if (k == kPaths) {
    k = 0;
    int32_t smallest = segment_;
    for (int j = 0; j < kPaths; ++j) {
      if (t->pathStart[j] < smallest) {
        smallest = t->pathStart[j];
        k = j;
      }
    }
  }
  t->pathStart[k] = start;
  t->pathScore[k] = score;
  t->pathState[k] = state;
  t->pathBits = static_cast<uint8_t>(t->pathBits | (1 << k));
  CopyText(t->pathText[k], pathBuffer_);
  return t;
}

void TH_SET::Free(THEORY* t) {
  // A slot that is already free is left alone, which keeps active_ and the hash chains right when
  // a theory is freed twice.
  if (!(*t->flags & inUse)) return;
  *t->link = t->next;
  if (t->next != nullptr) t->next->link = t->link;
  t->next = nullptr;
  t->link = nullptr;
  *t->flags = 0;
  t->pathBits = 0;
  t->score = kDeadScore;
  --active_;
}

void TH_SET::RecordRoot(THEORY* t) {
  if (rootCount_ < 20) roots_[rootCount_++] = t;
}

// Runs between Propagate and Evaluate: the roots have been expanded by then and are not characters
// to be scored.
void TH_SET::ReleaseRoots() {
  for (int i = 0; i < rootCount_; ++i) Free(roots_[i]);
  rootCount_ = 0;
}

void TH_SET::Propagate() {
  if (best_ <= kDeadScore) return;
  const int s = segment_;
  // At most a fifth of the free slots may be expanded, since each expansion can claim several:
  // with 1000 slots and 400 active, q is at most 120.
  const int q = std::min((SlotCount() - active_) * 20 / 100, params_->propagateRank);
  threshold_ = best_ - propagateBeam_;
  // The beam alone could let too many through, so the rank can raise the threshold but not lower
  // it.
  if (scoredCount_ >= q) threshold_ = std::max(threshold_, hist_.ScoreAtRank(q));
  float scores[kClassCount];
  rec_->GetCharScores(s, scores);
  float ahead[kClassCount];
  for (int c = 0; c < kClassCount; ++c)
    ahead[c] = scores[c] >= kNoScore ? kDeadScore : -scores[c] + params_->penPhone;
  for (THEORY& t : slots_) {
    // Theories created during this loop are not yet scored, so they wait for Evaluate even when
    // their slot comes up later in the same pass.
    if ((*t.flags & (inUse | scored)) != (inUse | scored)) continue;
    if (threshold_ < t.score && ink_->SameWord(t.created, s))
      walker_.Expand(&t, this, ahead, threshold_);
    // The theory stays in use and may still grow over this segment, but it needs a new score from
    // Evaluate to be expanded again.
    t.score = kDeadScore;
    t.Set(scored, false);
    t.Set(diacriticUnit, false);
  }
}

void TH_SET::Evaluate() {
  const int s = segment_;
  scoredCount_ = 0;
  best_ = kDeadScore;
  int valid[kClassCount] = {};
  // Leaving early keeps best_ dead, and the next Propagate then does nothing unless new roots
  // raise it.
  if (rec_->MarkUnitFlags(s, valid) != 0) return;
  if (std::none_of(valid, valid + kClassCount, [](int v) { return v != 0; })) return;
  hist_.Reset(threshold_);
  for (THEORY& t : slots_) {
    if (!(*t.flags & inUse) || !valid[t.kind]) continue;
    int bestPath = -1;
    float bestValue = kDeadScore;
    t.diacriticState = initialState_;
    for (int k = 0; k < kPaths; ++k) {
      if (!(t.pathBits & (1 << k))) continue;
      uint32_t state = t.pathState[k], newState = state;
      UnitRequest req{&state, t.kind, t.pathStart[k], s};
      CHAR_HYP* hyp = nullptr;
      int second = 0;
      float unit = 0;
      const int status = rec_->EvalUnit(&req, &hyp, &second, &unit, &newState);
      if (status == UNIT_DEAD) {
        // A dead path is dropped for good; other results keep it, as it may score once more
        // segments are included.
        t.pathBits = static_cast<uint8_t>(t.pathBits & ~(1 << k));
      } else if (status == UNIT_OK || status == UNIT_TICK) {
        const float v = -unit;
        if (v <= -10000) continue;
        t.Set(scored, true);
        // The unit covers the whole span from the path's start to this segment, so its score is
        // added to the score before the character, not to the last round's total.
        float value = v + t.pathScore[k];
        if (t.kind != 0 && t.kind != kPauseClass) value += params_->penPhone;
        if (value > bestValue) {
          bestValue = value;
          bestPath = k;
          t.diacriticState = newState;
          // Makes Expand start the followers one segment earlier.
          t.Set(diacriticUnit, status == UNIT_TICK);
        }
      }
    }
    if (t.pathBits == 0) {
      Free(&t);
      continue;
    }
    t.score = bestValue;
    if (t.Has(scored)) {
      hist_.Add(t.score);
      ++scoredCount_;
      best_ = std::max(best_, t.score);
    }
    t.record[0] = 0;
    if (bestPath >= 0) {
      CopyText(t.record, t.pathText[bestPath]);
      char item[80];
      // Character, first segment, last segment and total: "a 12 14 -3.20 | ".
      // WORD_THEORY::StartSegment reads the first number by position, so the start of this format
      // must not change.
      const int n = std::snprintf(item, sizeof item, "%c %d %d %5.2f | ", t.ch,
                                  t.pathStart[bestPath], s, static_cast<double>(t.score));
      const size_t have = std::strlen(t.record);
      // A full record takes no further items: only its first item is ever read.
      if (n > 0 && have + static_cast<size_t>(n) <= kPathTextMax)
        std::memcpy(t.record + have, item, static_cast<size_t>(n) + 1);
    }
  }
  peak_ = std::max(peak_, active_);
}

bool TH_SET::CollectWordEndTheories(WORD_END_CANDS* c) {
  auto recompute = [c] {
    c->lowest = 1e20f;
    c->highest = kDeadScore;
    for (int i = 0; i < c->count; ++i) {
      if (c->th[i]->score < c->lowest) {
        c->lowest = c->th[i]->score;
        c->lowestIndex = i;
      }
      c->highest = std::max(c->highest, c->th[i]->score);
    }
  };
  bool took = false;
  for (THEORY& t : slots_) {
    if ((*t.flags & (inUse | scored | wordComplete)) != (inUse | scored | wordComplete)) continue;
    // Word ends have their own beam below the best score of this segment.
    if (t.score < best_ - wordEndBeam_) continue;
    int dup = -1;
    for (int i = 0; i < c->count && dup < 0; ++i) {
      const THEORY& o = *c->th[i];
      // Two theories compete for one place when they share the dictionary entry and the
      // capitalisation and exactly one of them ends in the pause class. The higher score stays.
      if (o.index == t.index && (o.CaseMode() == 1) == (t.CaseMode() == 1) &&
          ((o.kind == kPauseClass) != (t.kind == kPauseClass)))
        dup = i;
    }
    if (dup >= 0) {
      if (t.score > c->th[dup]->score) {
        c->th[dup] = &t;
        recompute();
        took = true;
      }
      continue;
    }
    if (c->count < 20) {
      c->taken[c->count] = false;
      c->th[c->count++] = &t;
      if (t.score < c->lowest) {
        c->lowest = t.score;
        c->lowestIndex = c->count - 1;
      }
      c->highest = std::max(c->highest, t.score);
      took = true;
    } else if (!(c->lowest > t.score)) {
      // A full list replaces its lowest entry, also on a tie, and the bounds must then be computed
      // again because the old lowest is gone.
      c->th[c->lowestIndex] = &t;
      recompute();
      took = true;
    }
  }
  return took;
}

// ---- the walker ----

void DICT_WALKER::NewRoots(TH_SET* set, int32_t predecessor, uint32_t caseMode, float score) {
  set_ = set;
  // An empty buffer makes the record begin with the word's first character.
  set->pathBuffer_[0] = 0;
  if (dict_ == nullptr) return;
  const DictNode root = bcd_Root(dict_);
  THEORY* t = set->MakeTheory(root, 0, 0, caseMode | kMainDictKey, predecessor, set->segment_, 0,
                              score, initialState_);
  if (t == nullptr) return;
  t->Set(scored, true);
  t->Set(wordStart, true);
  // MakeTheory may have marked the node as a word, but a root has no characters yet and must not
  // end one.
  t->Set(wordComplete, false);
  t->score = score;
  t->diacriticState = initialState_;
  t->record[0] = 0;
  ++set->scoredCount_;
  // The root is this step's best so far: propagation, which runs before the roots are released
  // and skips a set without a best score, must expand it.
  set->hist_.Add(score);
  set->best_ = std::max(set->best_, score);
  set->RecordRoot(t);
}

// A follower stays on the same dictionary node, so it is still a complete word; only the key
// offset and the kind set it apart. A mark with offset 6 on a node of depth 4 gets offset 10.
void DICT_WALKER::AddFollower(THEORY* t, TH_SET* set, int kind, int offset, int punct, int start) {
  THEORY* n =
      set->MakeTheory(t->node, t->index, static_cast<int32_t>(t->node.depth) + offset,
                      t->key & kKeyFlags, t->predecessor, start, kind, t->score, t->diacriticState);
  if (n != nullptr && punct != 0) {
    n->Set(punctAdded, true);
    n->punctClass = punct;
  }
}

void DICT_WALKER::Expand(THEORY* t, TH_SET* set, const float* ahead, float threshold) {
  set_ = set;
  segment_ = set->segment_;
  // At segment 9, the followers of such a unit start at 8.
  const int b = t->Has(diacriticUnit) ? segment_ - 1 : segment_;
  CopyText(set->pathBuffer_, t->record);
  if (t->Has(wordComplete)) {
    // Nothing follows an added mark, and below, a pause leads to no letter or second pause.
    if (t->Has(punctAdded)) return;
    if (params_->proposePunct) {
      for (const PunctRow& r : PunctTable) {
        if (threshold <= t->score + ahead[r.cls]) AddFollower(t, set, r.cls, r.keyOffset, r.cls, b);
      }
    }
    if (t->kind == kPauseClass) return;
    AddFollower(t, set, kPauseClass, kPauseKeyOffset, 0, b);
  }
  if (!bcd_HasChildren(&t->node)) return;
  const int n = bcd_Children(dict_, &t->node, kids_, 100);
  const uint32_t cs = params_->charSet, mode = t->CaseMode();
  for (int i = 0; i < n; ++i) {
    const unsigned char ch = kids_[i].character;
    int cls = CharToClass(static_cast<char>(ch));
    bool take;
    if (t->Has(wordStart)) {
      if (mode == 2) {
        if (!std::isupper(ch) || !(cs & recogUpperCase)) continue;
      } else if (mode == 1) {
        if (!std::islower(ch) || !(cs & recogUpperCase)) continue;
        // The ink is matched against the capital while the walk stays on the lower-case node.
        cls = CharToClass(static_cast<char>(std::toupper(ch)));
      } else if (std::isupper(ch) || (std::isdigit(ch) && !(cs & recogDigits)) ||
                 (std::ispunct(ch) && !(cs & recogSymbols)) ||
                 (std::islower(ch) && !(cs & recogLowerCase))) {
        continue;
      }
      // After a diacritic unit the followers start one segment earlier than the look-ahead scores
      // apply to, so the threshold is not used.
      take = t->Has(diacriticUnit) || threshold <= t->score + ahead[cls];
    } else {
      // With recogUnit 0 only roots are expanded to letters, which limits words to one character.
      if (params_->recogUnit == 0) return;
      if (mode == 2 && std::islower(ch) && !(cs & recogLowerCase)) continue;
      take = cls > 71 || t->Has(diacriticUnit) || threshold <= t->score + ahead[cls];
    }
    if (!take) continue;
    // The parent's score becomes the path score, to which Evaluate adds the new character.
    set->MakeTheory(kids_[i], kids_[i].firstId, kids_[i].depth, t->key & kKeyFlags, t->predecessor,
                    b, cls, t->score, t->diacriticState);
  }
}

}  // namespace penlore::english
