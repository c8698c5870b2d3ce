/*
 * Searches for the most likely reading of handwritten ink by growing a tree of paths over the
 * candidate lattice. Advance takes the traces in order: the lattice classifies what may end at a
 * trace, Expand hangs those characters on the paths that stop just before them, and Prune cuts
 * weak paths back. Nodes are positions between characters and edges are the characters, carrying
 * running scores, so a sentence is read backwards from its last node. RemoveStale drops branches
 * whose lattice nodes have changed, and Collect turns the paths that reach the end into ranked
 * sentences with confidences.
 */
#include "penlore/chinese/PathSearch.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "penlore/HeapSort.h"
#include "penlore/chinese/CandLattice.h"
#include "penlore/chinese/CharSegmenter.h"
#include "penlore/chinese/InkWorkspace.h"
#include "penlore/chinese/LMSet.h"
#include "penlore/chinese/ScoreTables.h"

namespace penlore {
namespace {

constexpr uint32_t kIterationMark = 0x3005;
constexpr uint16_t kSentenceEnd = 2;
// Keeps the low 29 bits of a position, so the casts to int32_t in the comparisons below cannot
// give a negative number.
constexpr uint32_t kPositionMask = 0x1FFFFFFF;
constexpr int kMaxSentences = SentenceResultSet::kMaxResults;
constexpr int kMaxChars = SentenceResult::kMaxCands;

// Scores saturate at the int32 limits; INT32_MIN is minus infinity and stays so.
int32_t Clamp(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}
int32_t Add(int32_t a, int64_t b) {
  // Without this test a bonus added to minus infinity would give an ordinary, very low score that
  // could climb again.
  if (a == INT32_MIN || b <= INT32_MIN) return INT32_MIN;
  return Clamp(a + b);
}
int32_t Sub(int32_t a, int32_t b) {
  if (a == INT32_MIN) return INT32_MIN;
  return Clamp(int64_t{a} - b);
}

bool IsPunctuation(uint32_t c) {
  // Must stay in ascending order for the binary search; a new mark goes in its place by value, not
  // at the end.
  static constexpr uint32_t kMarks[] = {0x0021, 0x0022, 0x0028, 0x0029, 0x002C, 0x002E, 0x003A,
                                        0x003B, 0x003F, 0x3001, 0x3002, 0x3008, 0x3009, 0x300A,
                                        0x300B, 0x301D, 0x301E, 0xFF01, 0xFF02, 0xFF08, 0xFF09,
                                        0xFF0C, 0xFF0E, 0xFF1A, 0xFF1B, 0xFF1F};
  return std::binary_search(std::begin(kMarks), std::end(kMarks), c);
}

}  // namespace

PathSearch::PathSearch(InkWorkspace* ink, CandLattice* lattice, chinese::LMSet* lmSet,
                       BackoffModel* auxModel)
    : ink_(ink), lattice_(lattice), lmSet_(lmSet), auxModel_(auxModel) {
  Reset();
}

PathSearch::~PathSearch() = default;

// Both ends of the node list are members, not pool blocks. With them in place, inserting and
// unlinking a node needs no test for an empty list.
void PathSearch::Link() {
  root_ = PathNode{};
  tail_ = PathNode{};
  root_.next = &tail_;
  tail_.prev = &root_;
}

void PathSearch::Reset() {
  // Dropping the pools returns every node and edge at once.
  nodePool_ = BlockPool::Create(sizeof(PathNode), 2048);
  edgePool_ = BlockPool::Create(sizeof(PathEdge), 2048);
  nodeCount_ = edgeCount_ = 0;
  // The ends still point at nodes of the dropped pools until this call, so it must come before any
  // walk over the list.
  Link();
  best_ = nullptr;
  bestScore_ = INT32_MIN;
  frontier_ = 0;
}

// The average score per character, by which Prune compares paths of different lengths. Minus
// infinity is passed through, since dividing it would make it a finite score.
int32_t PathSearch::NodeScore(const PathNode* n) {
  if (!n->incoming || n->length <= 0) return 0;
  const int32_t s = n->incoming->score;
  return s == INT32_MIN ? INT32_MIN : s / n->length;
}

int64_t PathSearch::PerLength(int64_t sum, int64_t n) const {
  if (n <= 0 || sum == INT32_MIN) return sum;
  // By the average alone, a character read as its two halves (很 as 彳 and 艮, each a fair
  // character of its own) outscores the whole; by the plain sum two characters read as one
  // blob outscore the pair. On a line, where geometry scores tell a half from a whole, the
  // square root of the length sits between the two and reads people's lines best. Without a
  // line the lattice offers merges the ink does not support, so the average stays.
  const CharSegmenter* seg = lattice_->segmenter();
  if (seg && seg->Mode() == SEG_LINE) {
    const auto root = chinese::ScaledSqrt(static_cast<uint32_t>(std::min<int64_t>(n, 1023)));
    // Multiplies before dividing to keep precision. A sum of -400 over 4 characters gives about
    // -200 here, against -100 by the average.
    return sum * chinese::ScaledSqrt(1) / root;
  }
  return sum / n;
}

// Appends before the tail, so a parent always precedes its children in the list. The node has no
// incoming edge yet: the caller must set it. Returns null when the pool gives no block.
PathNode* PathSearch::NewNode(uint32_t position, int32_t length) {
  void* block = nodePool_ ? nodePool_->Alloc() : nullptr;
  if (!block) return nullptr;
  PathNode* n = new (block) PathNode();
  n->position = position & kPositionMask;
  n->length = length;
  n->prev = tail_.prev;
  n->next = &tail_;
  tail_.prev->next = n;
  tail_.prev = n;
  ++nodeCount_;
  return n;
}

// Frees everything below the node and then the node itself, but not the edge that leads to it;
// that one is left to the caller. The sibling link is read before its edge is freed.
void PathSearch::RemoveSubtree(PathNode* node) {
  if (PathEdge* first = node->children) {
    node->children = nullptr;
    PathEdge* e = first;
    do {
      PathEdge* next = e->nextSibling;
      RemoveSubtree(e->target);
      edgePool_->Free(e);
      --edgeCount_;
      e = next;
    } while (e != first);
  }
  // The root is a member, so it loses its children but is neither unlinked nor given to the pool.
  if (node == &root_) return;
  if (best_ == node) best_ = nullptr;
  node->prev->next = node->next;
  node->next->prev = node->prev;
  nodePool_->Free(node);
  --nodeCount_;
}

// Takes the edge out of its parent's ring of children, then frees the subtree behind it and the
// edge.
void PathSearch::RemoveEdge(PathEdge* edge) {
  PathNode* source = SourceOf(edge);
  PathEdge* first = source->children;
  if (first) {
    PathEdge* before = first;
    // Stops at the edge's predecessor, or at the last sibling if the edge is not in the ring. When
    // the edge is the first child, the last sibling is its predecessor.
    while (before->nextSibling != edge && before->nextSibling != first)
      before = before->nextSibling;
    if (before->nextSibling == edge) {
      if (edge->nextSibling == edge) {
        source->children = nullptr;
      } else {
        before->nextSibling = edge->nextSibling;
        if (first == edge) source->children = edge->nextSibling;
      }
    }
  }
  RemoveSubtree(edge->target);
  edgePool_->Free(edge);
  --edgeCount_;
}

void PathSearch::RemoveStale() {
  std::vector<PathEdge*> stale;
  for (PathNode* n = &root_; n != &tail_; n = n->next) {
    stale.clear();
    if (PathEdge* first = n->children) {
      PathEdge* e = first;
      do {
        // Edges are gathered first and removed afterwards, because removal changes the ring being
        // walked.
        if (lattice_->IsTouched(e->latticeId) || lattice_->IsDead(e->latticeId)) stale.push_back(e);
        e = e->nextSibling;
      } while (e != first);
    }
    // Only nodes behind n go with these edges, so the walk can go on from n.
    for (PathEdge* e : stale) RemoveEdge(e);
    // Lets Advance start again from the furthest node left: with nodes up to 3 and a frontier of
    // 6, it would otherwise skip traces 3 to 5.
    if (!stale.empty()) frontier_ = 0;
  }
}

// Scores one code in the context held in state and moves state on past it. For a class this is the
// average over its letters, so a long text is not punished for its length.
int32_t PathSearch::CodeLMScore(uint32_t code, uint32_t* state) {
  if (code & kMultiCharBit) {
    // A class is scored letter by letter; one without a text scores nothing.
    const char* text = MultiCharText(code);
    const int64_t letters = text ? static_cast<int64_t>(std::strlen(text)) : 0;
    if (letters == 0) return 0;
    int64_t sum = 0;
    for (int64_t i = 0; i < letters; ++i) {
      sum += lmSet_->Score(state, static_cast<uint8_t>(text[i]));
    }
    return Clamp(sum / letters);
  }
  // State 0 is the start of a sentence, where codes in this set count half their score.
  if (*state == 0 && InStartHalvingSet(code)) {
    return lmSet_->Score(state, static_cast<uint16_t>(code)) / 2;
  }
  return lmSet_->Score(state, static_cast<uint16_t>(code));
}

int32_t PathSearch::EdgeLMScore(const PathEdge* prev, uint32_t code, uint32_t* state) {
  *state = prev ? prev->lmState : 0;
  // The iteration mark repeats the character before it and scores like it; at the start it
  // scores as itself, never halved.
  if (code == kIterationMark) {
    // The state already includes the repeated character. After a second mark in a row, the code
    // before is the mark itself and is scored as such.
    return prev ? CodeLMScore(prev->code, state) : lmSet_->Score(state, kIterationMark);
  }
  return CodeLMScore(code, state);
}

// Scores how well the spacing on a line fits one character. The boundary to its right is not
// counted here; a character that starts at the next segment counts it as its own left one.
int32_t PathSearch::SpacingScore(int latticeId) const {
  const CharSegmenter* seg = lattice_->segmenter();
  if (!useSpacing_ || !seg || seg->Mode() != SEG_LINE) return 0;
  const int32_t f = lattice_->NodeFirstSegment(latticeId), l = lattice_->NodeLastSegment(latticeId);
  if (f < 0 || l < f) return 0;
  int64_t total = 0;
  // A likely cut on the left speaks for the character: a cut score of 40 against a rival of 10
  // adds 90.
  if (f > 0) total += 3 * (int64_t{seg->CutScoreAt(f - 1)} - seg->RivalScoreAt(f - 1));
  int64_t inner = 0;
  for (int32_t k = f; k < l; ++k) {
    // Here a likely cut inside speaks against the character, so the cut score is subtracted. The
    // floor of 1 leaves at least 3 per boundary.
    inner += 3 * std::max<int64_t>(
                     int64_t{seg->RivalScoreAt(k)} + seg->CutScaleIfAny() - seg->CutScoreAt(k), 1);
  }
  // Averaged, so that a character of many segments gains nothing from having more inner
  // boundaries.
  if (l - f >= 2) inner /= l - f;
  return Clamp(total + inner);
}

// Cuts the candidates down to the best few in the context of this path. The sums serve for ranking
// alone: the copy keeps its separate scores, and Expand adds the terms up again. Candidates past
// kRescored are dropped.
void PathSearch::RescoreCandidates(const PathNode* source, LatticeNode* copy) {
  const int n = std::min(copy->count, kRescored);
  if (n <= 0) {
    copy->count = 0;
    return;
  }
  int32_t values[kRescored], sorted[kRescored];
  for (int k = 0; k < n; ++k) {
    int32_t v = copy->scores[k];
    if (useGeo_) v = Add(v, copy->geoScores[k]);
    if (useLM_) {
      uint32_t state = 0;
      v = Add(v, EdgeLMScore(source->incoming, copy->codes[k], &state));
    }
    values[k] = sorted[k] = v;
  }
  HeapSort(sorted, n);  // ascending
  // The score of the kCandsPerNode-th best candidate, or the lowest one when there are no more
  // than that, so then all stay.
  const int32_t threshold = sorted[n - std::min(n, kCandsPerNode)];
  int kept = 0;
  for (int k = 0; k < n; ++k) {
    if (values[k] < threshold) continue;  // ties at the threshold all stay
    copy->codes[kept] = copy->codes[k];
    copy->scores[kept] = copy->scores[k];
    copy->geoScores[kept] = copy->geoScores[k];
    ++kept;
  }
  copy->count = kept;
}

// Adds to the tree every character that ends at trace p. The walk also reaches nodes appended
// during this call; these start at p + 1.
void PathSearch::Expand(int32_t p) {
  if (!Usable()) return;
  for (PathNode* s = &root_; s != &tail_; s = s->next) {
    int32_t* found = nullptr;
    const int n = lattice_->Successors(static_cast<int32_t>(s->position), &found);
    // The list is copied before the other lattice calls, so the loop does not depend on the
    // lattice's own array. kIndexRoom must hold all n ends.
    int32_t ends[CandLattice::kIndexRoom];
    std::copy(found, found + n, ends);
    for (int i = 0; i < n; ++i) {
      if (ends[i] != p) continue;
      const int id = lattice_->FindNode(static_cast<int32_t>(s->position), p);
      if (id < 0 || lattice_->IsDead(id)) continue;
      std::unique_ptr<LatticeNode> copy = lattice_->GetNode(id)->Copy();
      if (!copy) continue;
      RescoreCandidates(s, copy.get());
      const int32_t base = s->incoming ? s->incoming->score : 0;
      const int32_t spacing = SpacingScore(id);
      for (int k = 0; k < copy->count; ++k) {
        void* block = edgePool_->Alloc();
        if (!block) continue;
        PathNode* target = NewNode(static_cast<uint32_t>(p) + 1, s->length + 1);
        // The edge is constructed after its target is secured, so no edge without a target can
        // enter the tree.
        if (!target) {
          edgePool_->Free(block);
          continue;
        }
        PathEdge* e = new (block) PathEdge();
        ++edgeCount_;
        e->prevEdge = s->incoming;
        e->target = target;
        e->latticeId = id;
        e->code = copy->codes[k];
        target->incoming = e;
        // Children form a ring: the last one points to the first, and an only child points to
        // itself. The removal loops rely on this.
        if (PathEdge* first = s->children) {
          PathEdge* last = first;
          while (last->nextSibling != first) last = last->nextSibling;
          last->nextSibling = e;
          e->nextSibling = first;
        } else {
          s->children = e;
          e->nextSibling = e;
        }
        int32_t score = Add(base, copy->scores[k]);
        if (useGeo_) score = Add(score, copy->geoScores[k]);
        if (useLM_) {
          // Also stores the state after this character, from which the characters that follow are
          // scored.
          e->lmScore = EdgeLMScore(s->incoming, e->code, &e->lmState);
          score = Add(score, e->lmScore);
          if (IsPunctuation(e->code)) score = Add(score, kPunctuationBonus);
        }
        e->score = Add(score, spacing);
      }
    }
  }
}

// Compares the nodes past trace p. Nodes at or before p stay, because a longer character may still
// start from them.
void PathSearch::Prune(int32_t p) {
  std::vector<std::pair<int32_t, PathNode*>> ahead;
  for (PathNode* n = root_.next; n != &tail_; n = n->next) {
    if (static_cast<int32_t>(n->position) > p) ahead.emplace_back(NodeScore(n), n);
  }
  if (ahead.empty()) return;
  std::sort(ahead.begin(), ahead.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  best_ = ahead.front().second;
  bestScore_ = ahead.front().first;
  const std::size_t at = std::min<std::size_t>(kKeptPerStep, ahead.size()) - 1;
  // The stricter of two limits: the kKeptPerStep-th best score and the best score less kBeam. Ties
  // at the limit stay, so more than kKeptPerStep nodes can survive.
  const int32_t threshold = std::max(ahead[at].first, Sub(bestScore_, kBeam));
  std::vector<PathNode*> drop;
  for (const auto& f : ahead) {
    if (f.first < threshold) drop.push_back(f.second);
  }
  // Deeper nodes first: a node may lie behind another one being dropped.
  std::sort(drop.begin(), drop.end(),
            [](const PathNode* a, const PathNode* b) { return a->position > b->position; });
  for (PathNode* n : drop) RemoveEdge(n->incoming);
}

// Searches at most the rest of one section per call. Returns 0 after a step and 1 when there is
// nothing to do yet.
int PathSearch::Advance(int waitForSegment) {
  InkWorkspace& w = *ink_;
  if (!Usable() || w.traces.Empty() || w.sections.Empty()) return 1;
  int32_t i = frontier_;
  for (const PathNode* n = &root_; n != &tail_; n = n->next) {
    i = std::max(i, static_cast<int32_t>(n->position));
  }
  i = std::max(i, w.traces.Head());
  // Every trace searched already: nothing to do until more ink comes.
  if (i > w.traces.LastIndex()) return 1;
  const int32_t a = w.Trace(i).section;
  if (!w.IsSection(a)) return 1;
  // The last section may still grow, so a caller that asks to wait gets it when another has
  // followed.
  if (waitForSegment && a == w.sections.LastIndex()) return 1;
  // Never less than i, so at least one trace is handled and the frontier moves on.
  const int32_t end = std::max(i, std::min(lattice_->MaxEnd(), w.Section(a).lastTrace));
  w.traces.SetSelection(i, end);
  for (int32_t p = i; p <= end; ++p) {
    // The order matters: Expand needs the candidates found here, and Prune needs the nodes made by
    // Expand.
    lattice_->Classify(p);
    Expand(p);
    Prune(p);
  }
  // Moves past these traces even if no path reached their end; otherwise the next call would
  // search them again.
  frontier_ = end + 1;
  return 0;
}

// Follows the edges back from the node and turns the running scores into one score per character.
// A path longer than kMaxChars keeps its last characters.
void PathSearch::ToSentence(const PathNode* node, SentenceResult* out) {
  const PathEdge* edges[kMaxChars];
  int count = 0;
  for (const PathEdge* e = node->incoming; e && count < kMaxChars; e = e->prevEdge) {
    edges[count++] = e;
  }
  std::reverse(edges, edges + count);
  out->count = count;
  out->score = 0;
  for (int k = 0; k < count; ++k) {
    const PathEdge* e = edges[k];
    SentenceCand& c = out->cands[k];
    c.firstTrace = e->prevEdge ? static_cast<int32_t>(e->prevEdge->target->position) : 0;
    c.lastTrace = static_cast<int32_t>(e->target->position) - 1;
    c.code = static_cast<int32_t>(e->code);
    c.score = e->score;
    c.confidence = 0;
  }
  if (count == 0) return;
  SentenceCand& last = out->cands[count - 1];
  if (useLM_) {
    uint32_t state = edges[count - 1]->lmState;
    // The score for ending the sentence here is credited to the last character.
    last.score = Add(last.score, lmSet_->Score(&state, kSentenceEnd));
  }
  out->score = last.score;
  // Goes backwards because each step needs the running score before it: -100, -250, -300 becomes
  // -100, -150, -50.
  for (int k = count - 1; k > 0; --k)
    out->cands[k].score = Sub(out->cands[k].score, out->cands[k - 1].score);
}

void PathSearch::Collect(SentenceResultSet* set) {
  set->count = 0;
  // With a single live lattice node there is nothing to search: its candidates become
  // one-character sentences with their own scores.
  if (lattice_->LiveCount() == 1) {
    for (int id = 0; id < lattice_->NodeCount(); ++id) {
      const LatticeNode* node = lattice_->GetNode(id);
      if (!node || lattice_->IsDead(id)) continue;
      for (int k = 0; k < node->count && set->count < kMaxSentences; ++k) {
        SentenceResult& r = set->results[set->count++];
        r.count = 1;
        r.score = node->scores[k];
        r.cands[0] = {node->firstTrace, node->lastTrace, static_cast<int32_t>(node->codes[k]),
                      node->scores[k], 0};
      }
      return;
    }
  }
  // A path is complete when its position is past this trace: with a limit of 7, position 8 means
  // that trace 7 is read.
  const int32_t limit = std::min(lattice_->MaxEnd(), ink_->traces.SelLast());
  std::vector<std::pair<int32_t, const PathNode*>> done;
  for (const PathNode* n = root_.next; n != &tail_; n = n->next) {
    if (static_cast<int32_t>(n->position) <= limit) continue;
    done.emplace_back(n->incoming ? Clamp(PerLength(n->incoming->score, n->length)) : 0, n);
  }
  if (done.empty()) return;
  std::stable_sort(done.begin(), done.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<SentenceResult> sentences(done.size());
  for (std::size_t i = 0; i < done.size(); ++i) ToSentence(done[i].second, &sentences[i]);

  // The first sentence is the best over the whole writing. Judging each stretch where two
  // sentences part on its own misread lines: the character after a stretch is scored in the
  // context the stretch leaves, so a stretch read as one rare character (以南 as 蝻) made the
  // next character look likelier and won against the sentence that was better as a whole.
  best_ = done[0].second;
  set->results[0] = sentences[0];
  set->count = 1;
  for (std::size_t i = 1; i < done.size() && set->count < kMaxSentences; ++i) {
    const SentenceResult& s = sentences[i];
    bool repeated = false;
    for (int r = 0; r < set->count && !repeated; ++r) {
      const SentenceResult& o = set->results[r];
      // Readings with the same characters count as one even if they divide the ink differently;
      // the better one comes first and stays.
      repeated = o.count == s.count;
      for (int k = 0; k < s.count && repeated; ++k) repeated = o.cands[k].code == s.cands[k].code;
    }
    if (!repeated) set->results[set->count++] = s;
  }

  // Confidences of the best sentence: the share of the paths that agree on each character.
  int32_t total = INT32_MIN;
  // Repeated readings count here too, since they are further evidence for the same characters.
  for (const SentenceResult& s : sentences) total = chinese::LogAdd(total, s.score);
  SentenceResult& top = set->results[0];
  for (int j = 0; j < top.count; ++j) {
    const SentenceCand& c = top.cands[j];
    int32_t conf = INT32_MIN;
    for (const SentenceResult& s : sentences) {
      for (int k = 0; k < s.count; ++k) {
        const SentenceCand& o = s.cands[k];
        if (o.firstTrace == c.firstTrace && o.lastTrace == c.lastTrace && o.code == c.code) {
          conf = chinese::LogAdd(conf, s.score);
          break;
        }
      }
    }
    // A logarithm of a share: 0 when all paths agree. If one of two equally scored paths has the
    // character, the result is -2839, which is 4096 times ln(1/2).
    top.cands[j].confidence = Sub(conf, total);
  }
}

}  // namespace penlore
