// Scoring: prototype candidates, sequence rescoring, their combination, scoring of given codes,
// geometry scores, adaptation and the user-data store.
#include <algorithm>
#include <cstring>

#include "EngineInternal.h"
#include "penlore/FixedTables.h"

namespace penlore {
namespace {

// AlignFrames extends a path only while its score stays above this; anything else counts as
// unreachable.
constexpr int64_t kDeadPath = -99999999;
// A whole-path score at or below this becomes kUnknownDistance in SequenceDistance instead of
// being averaged into an ordinary distance.
constexpr int64_t kDeadClass = -49999999;
// Stands in for a rank whose weighted products would leave the 32-bit range. It is INT32_MAX / 2
// rounded down.
constexpr int32_t kRankCeiling = 1073741823;
constexpr uint32_t kTypeMask = 0x0FFFFFFF;

struct Cand {
  uint32_t code;
  int32_t dist;
};

// One shared bit among the low 28 is enough, and the top four bits are ignored. Flags of 0 match
// nothing, so UserBoost passes over an entry learned with such flags.
bool TypeMatches(int32_t setFlags, int32_t type) {
  return (static_cast<uint32_t>(setFlags) & static_cast<uint32_t>(type) & kTypeMask) != 0;
}

// Half the negated squared distance between x and codeword n, so higher is better. The sequence
// kind weights each dimension and adds a bias per codeword; the other kind uses one scale and one
// bias for the whole codebook. With x = (3, 5), mean (1, 2), scale 1 and bias 0 the sum is 4 + 9 =
// 13, and -13 >> 1 gives -7, since the shift rounds down.
int64_t SubScore(const ClassifierModel& m, const int16_t* x, int n) {
  const LoadedCodebook& cb = m.cb;
  const uint8_t* mean = cb.means + 2LL * n * cb.stride;
  int64_t sum = 0;
  if (m.kind == kSequenceKind) {
    const uint8_t* w = cb.invVariances + 2LL * n * cb.stride;
    for (int k = 0; k < cb.dim; ++k) {
      int64_t d = x[k] - Rd16(mean + 2 * k);
      sum += d * d * RdU16(w + 2 * k);
    }
    return -(sum + Rd32(cb.biases + 4LL * n)) >> 1;
  }
  for (int k = 0; k < cb.dim; ++k) {
    int64_t d = x[k] - Rd16(mean + 2 * k);
    sum += d * d;
  }
  return (-sum * cb.scale - cb.bias) >> 1;
}

// Flips the sign: scores grow with likeness, distances shrink with it. A length of 0 or less gives
// kUnknownDistance instead of a division by zero.
int64_t Divide(int64_t score, int64_t by) { return by > 0 ? -score / by : kUnknownDistance; }

}  // namespace

// Adds up one codeword score per sub-vector, with list holding the codeword index for each. A
// table must come from PrescoreTable with the same model and the same x, because the values in it
// already contain x.
int64_t ListScore(const ClassifierModel& m, const int16_t* x, const uint8_t* list,
                  const int32_t* table) {
  int64_t sum = 0;
  for (int v = 0; v < m.cb.subVectors; ++v)
    sum += table ? table[list[v] * m.cb.subVectors + v] : SubScore(m, x + v * m.cb.dim, list[v]);
  return sum;
}

// Scores each codeword against each sub-vector once, so that many prototypes can share the work. A
// null result means either that the model does not ask for a table or that the arena is full;
// ListScore then computes the scores directly, so callers need not tell the two apart. The table
// lives in the caller's arena scope.
int32_t* PrescoreTable(ScratchArena& arena, const ClassifierModel& m, const int16_t* x) {
  if (m.words[kWordPrescored] == 0) return nullptr;
  int32_t* t = arena.AllocArray<int32_t>(int64_t{m.cb.count} * m.cb.subVectors);
  if (!t) return nullptr;
  for (int n = 0; n < m.cb.count; ++n)
    for (int v = 0; v < m.cb.subVectors; ++v)
      t[n * m.cb.subVectors + v] = Clamp32(SubScore(m, x + v * m.cb.dim, n));
  return t;
}

// An entry takes 12 bytes: two 32-bit fields, then two 16-bit ones. Entry 2 thus starts 24 bytes
// after kUserEntriesAt. WriteUserEntry must keep the same offsets.
UserEntry ReadUserEntry(const uint8_t* area, int i) {
  const uint8_t* p = area + kUserEntriesAt + 12 * i;
  return {Rd32(p), Rd32(p + 4), Rd16(p + 8), Rd16(p + 10)};
}

namespace {

// Stores the lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01. The
// cast to unsigned keeps the shift well defined for negative values.
void Wr32(uint8_t* p, int32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}
void Wr16(uint8_t* p, int16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
}

}  // namespace

void WriteUserEntry(uint8_t* area, int i, const UserEntry& e) {
  uint8_t* p = area + kUserEntriesAt + 12 * i;
  Wr32(p, e.setFlags);
  Wr32(p + 4, e.code);
  Wr16(p + 8, e.frames);
  Wr16(p + 10, e.age);
}

// Approximates the logarithm of a sum: the larger value plus a correction looked up by a quarter
// of the gap. For -100 and -140 the gap of 40 reads entry 10. Past the end of the table the
// smaller value adds nothing. The subtraction is done in 64 bits because two distant int32 values
// would overflow.
int32_t LogAdd(int32_t a, int32_t b) {
  int64_t hi = a > b ? a : b;
  int64_t diff = (static_cast<int64_t>(a) - b) / 4;
  if (diff < 0) diff = -diff;
  return Clamp32(diff < kLogAddSize ? hi + LogAddTable()[diff] : hi);
}

// Expects ranks in ascending order and drops those more than 1280 behind the first. Ranks 100,
// 1300 and 1381 leave two, as 1381 - 100 = 1281. The first entry survives whatever its rank, and n
// = 0 stays 0.
int TailCut(const int32_t* rank, int n) {
  while (n > 1 && static_cast<int64_t>(rank[n - 1]) - rank[0] > 1280) --n;
  return n;
}

namespace {

// The best path of frames through states; emit(s, f), cost(s, kind) with kind 0 stay,
// 1 next, 2 skip (or -1 when the state allows no skip), 3 final.
template <typename Emit, typename Cost>
int64_t AlignFrames(ScratchArena& arena, int states, int frames, Emit emit, Cost cost, bool* ok) {
  *ok = true;
  if (states <= 0 || frames <= 0) return kLogZero;
  // Too few frames to pass the states, or so many that the class is not this ink.
  if (2LL * frames < states || frames >= 2LL * states) return kLogZero;
  // With 5 states, only inks of 3 to 9 frames get this far. Two rows are enough because a frame
  // depends on the one before it alone.
  ArenaScope scope(arena);
  int64_t* prev = arena.AllocArray<int64_t>(states);
  int64_t* cur = arena.AllocArray<int64_t>(states);
  if (!prev || !cur) {
    *ok = false;
    return kLogZero;
  }
  // Only state 0 is reachable at frame 0, which forces every path to begin there.
  for (int s = 0; s < states; ++s) prev[s] = kLogZero;
  prev[0] = emit(0, 0);
  for (int f = 1; f < frames; ++f) {
    int left = frames - 1 - f;
    for (int s = 0; s < states; ++s) {
      // A move is charged to the state it leaves, so staying uses s, stepping uses s - 1 and
      // skipping uses s - 2.
      int64_t best = prev[s] > kDeadPath ? prev[s] - cost(s, 0) : kLogZero;
      if (s > 0 && prev[s - 1] > kDeadPath) best = std::max(best, prev[s - 1] - cost(s - 1, 1));
      if (s > 1 && prev[s - 2] > kDeadPath) {
        int64_t skip = cost(s - 2, 2);
        if (skip >= 0) best = std::max(best, prev[s - 2] - skip);
      }
      // A state too far from the end is dropped before its costly emission is computed. With 9
      // states, s = 0 and 2 frames left, (9 - 0 - 3) / 2 = 3 exceeds 2: two skips would reach only
      // state 4. The bound is loose, so some hopeless states pass, but the check of the last state
      // after the loop still rejects them.
      if (best < kDeadPath || (states - s - 3) / 2 > left)
        cur[s] = kLogZero;
      else
        cur[s] = best + emit(s, f);
    }
    std::swap(prev, cur);
  }
  if (prev[states - 1] <= kDeadPath) return kLogZero;
  // A path counts only if it ends in the last state, whose final cost is added here.
  return prev[states - 1] - cost(states - 1, 3);
}

// Averages over frames and dimensions so that inks of different lengths compare: a score of -4800
// over 10 frames of 8 values gives 60. Both divisors must be nonzero when the score is alive.
int32_t SequenceDistance(int64_t score, int frames, int dim) {
  if (score <= kDeadClass) return kUnknownDistance;
  return Clamp32(-score / frames / dim);
}

const uint8_t* UserPrototype(const uint8_t* area, int i) {
  return area + kUserPrototypesAt + kUserPrototypeBytes * i;
}

// Measures classes against the ink held in the engine state, using e_->proto for prototype models
// and e_->frames for sequence models. The pointer is borrowed, and the ink must be set before any
// method is called.
class Scorer {
 public:
  explicit Scorer(EngineState* e) : e_(e) {}

  // Prototype distance of class i over all its prototypes (or only active ones).
  bool ProtoClass(const ClassifierModel& m, int i, const int16_t* x, int len, const int32_t* table,
                  const uint8_t* active, int32_t* dist) {
    // The class record names a run, and runEnds holds the exclusive end of each one. With ends 3
    // and 5, run 1 covers prototypes 3 and 4, while run 0 starts at 0 as it has no predecessor.
    int run = Rd32(m.classes + 12 * i + 8);
    int from = run == 0 ? 0 : RdU16(m.runEnds + 2 * (run - 1));
    int to = RdU16(m.runEnds + 2 * run);
    bool any = false;
    int64_t best = 0;
    for (int p = from; p < to; ++p) {
      if (active && !active[p]) continue;
      int64_t s = ListScore(m, x, m.codes + int64_t{p} * m.cb.subVectors, table);
      if (!any || s > best) best = s;
      any = true;
    }
    // With no prototype to compare, *dist is left as it was; ScoreGiven depends on this by
    // presetting kUnknownDistance.
    if (any) *dist = Clamp32(Divide(best, len));
    return any;
  }

  // A class is a slice of the state list, whose entries index 20-byte state records, so classes
  // can share states. A state emits the score of its best code list for the frame, and its
  // transition row holds four 32-bit costs indexed by kind.
  int64_t SequenceScore(const ClassifierModel& m, int cls, bool* ok) {
    const uint8_t* c = m.classes + 16 * cls;
    int offset = Rd32(c + 8), count = Rd32(c + 12);
    const int V = m.cb.subVectors;
    auto state = [&](int s) { return m.states + 20LL * Rd16(m.stateLists + 2LL * (offset + s)); };
    auto emit = [&](int s, int f) {
      const uint8_t* st = state(s);
      int first = Rd32(st + 4), lists = Rd32(st + 8);
      int64_t best = kLogZero;
      for (int l = first; l < first + lists; ++l)
        best = std::max(
            best, ListScore(m, e_->frames + f * e_->frameDim, m.codes + int64_t{l} * V, nullptr));
      return best;
    };
    auto cost = [&](int s, int kind) -> int64_t {
      const uint8_t* st = state(s);
      // Only a state with 3 in this field may be skipped from; -1 tells AlignFrames to leave that
      // move out.
      if (kind == 2 && Rd32(st + 12) != 3) return -1;
      return Rd32(m.transitions + 16LL * Rd32(st) + 4 * kind);
    };
    return AlignFrames(e_->arena, count, e_->frameCount, emit, cost, ok);
  }

  // Distance of a code in the sequence model (unknown codes keep 100,000,000).
  int32_t SequenceCode(const ClassifierModel& m, uint32_t code, bool* ok) {
    *ok = true;
    int cls = m.FindClass(code);
    if (cls < 0) return kUnknownDistance;
    // The same code may fill several neighbouring classes with different set flags. The first one
    // that matches the wanted type wins; if none does, the class from FindClass is still scored.
    for (int i = cls; i < m.classCount && static_cast<uint32_t>(m.ClassCode(i)) == code; ++i)
      if (TypeMatches(m.ClassFlags(i), e_->recogType)) {
        cls = i;
        break;
      }
    return SequenceDistance(SequenceScore(m, cls, ok), e_->frameCount, e_->frameDim);
  }

  // The learned entries of a matching set can only lower a candidate's distance.
  void UserBoost(const ClassifierModel& m, Cand* c, int n, bool sequence) {
    const uint8_t* area = m.userArea;
    if (!area) return;
    int entries = Rd32(area + 4);
    const int V = m.cb.subVectors;
    for (int k = 0; k < entries; ++k) {
      UserEntry u = ReadUserEntry(area, k);
      if (u.frames <= 0 || !TypeMatches(u.setFlags, e_->recogType)) continue;
      const uint8_t* proto = UserPrototype(area, k);
      for (int i = 0; i < n; ++i) {
        if (c[i].code != static_cast<uint32_t>(u.code)) continue;
        int32_t d;
        if (!sequence) {
          d = Clamp32(Divide(ListScore(m, e_->proto, proto, nullptr), e_->protoLen));
        } else {
          bool ok;
          // Each learned frame acts as one state with a single code list of V codewords.
          auto emit = [&](int s, int f) {
            return ListScore(m, e_->frames + f * e_->frameDim, proto + s * V, nullptr);
          };
          // Staying and stepping are free and skipping is barred, so the ink needs at least as
          // many frames as were learned. Together with the limit in AlignFrames, an entry of 6
          // frames can match inks of 6 to 11.
          auto cost = [](int, int kind) -> int64_t { return kind == 2 ? -1 : 0; };
          int64_t s = AlignFrames(e_->arena, u.frames, e_->frameCount, emit, cost, &ok);
          d = SequenceDistance(s, e_->frameCount, e_->frameDim);
        }
        c[i].dist = std::min(c[i].dist, d);
      }
    }
  }

 private:
  EngineState* e_;
};

void SortByDistance(Cand* c, int n) {
  std::stable_sort(c, c + n, [](const Cand& a, const Cand& b) { return a.dist < b.dist; });
}

// The log-add of the negated three best distances, negated.
int32_t Normaliser(const Cand* c, int n) {
  // An empty list has no best distance to negate, so the norm is 0.
  if (n == 0) return 0;
  int32_t best[3] = {0, 0, 0};
  int k = 0;
  for (int i = 0; i < n; ++i) {
    int32_t d = c[i].dist;
    if (k < 3) {
      best[k++] = d;
    } else {
      // Once three values are held, a new one replaces the largest of them if it is smaller, which
      // avoids needing sorted input. This matters for sequence distances, which arrive in
      // prototype order.
      int worst = 0;
      for (int j = 1; j < 3; ++j)
        if (best[j] > best[worst]) worst = j;
      if (d < best[worst]) best[worst] = d;
    }
  }
  // A lone candidate at 340 gives a norm of 340, and Subtract then brings it to 0.
  int32_t sum = -best[0];
  for (int j = 1; j < k; ++j) sum = LogAdd(sum, -best[j]);
  return -sum;
}

// Unknown distances keep their marker value, so later steps still see them as unknown. Other
// distances may turn negative.
void Subtract(Cand* c, int n, int32_t norm) {
  for (int i = 0; i < n; ++i)
    if (c[i].dist < kUnknownDistance) c[i].dist = Clamp32(int64_t{c[i].dist} - norm);
}

// Up to max classes of the matching sets, closest first.
int ProtoCandidates(EngineState* e, const ClassifierModel& m, Cand* out, int max) {
  ScratchArena& arena = e->arena;
  ArenaScope scope(arena);
  const int32_t* table = PrescoreTable(arena, m, e->proto);
  uint8_t* active = nullptr;
  if (m.coarse.present) {
    const int K = m.coarse.clusters;
    active = arena.AllocArray<uint8_t>(m.codeLists);
    int64_t* score = arena.AllocArray<int64_t>(K);
    int32_t* order = arena.AllocArray<int32_t>(K);
    if (!active || !score || !order) return -1;
    // Scores are negated so that an ascending sort puts the closest cluster first.
    for (int k = 0; k < K; ++k) {
      score[k] = -ListScore(m, e->proto, m.coarse.codes + int64_t{k} * m.cb.subVectors, table);
      order[k] = k;
    }
    std::stable_sort(order, order + K, [&](int32_t a, int32_t b) { return score[a] < score[b]; });
    uint8_t* on = arena.AllocArray<uint8_t>(K);
    if (!on) return -1;
    std::memset(on, 0, K);
    int64_t total = 0;
    // Clusters are switched on, closest first, until their sizes reach the activation total. With
    // sizes 4, 3 and 5 and a total of 6, the first two are on (4, then 7) and the third stays off.
    for (int k = 0; k < K && total < m.coarse.activationTotal; ++k) {
      on[order[k]] = 1;
      total += Rd32(m.coarse.sizes + 4 * order[k]);
    }
    // Carries the cluster choice over to prototypes, which is the form ProtoClass tests.
    for (int p = 0; p < m.codeLists; ++p) active[p] = on[Rd32(m.coarse.groupCluster + 4 * p)];
  }
  Scorer scorer(e);
  int n = 0;
  for (int i = 0; i < m.classCount; ++i) {
    if (!TypeMatches(m.ClassFlags(i), e->recogType)) continue;
    int32_t d;
    if (!scorer.ProtoClass(m, i, e->proto, e->protoLen, table, active, &d)) continue;
    // The list stays sorted by insertion. When it is full, a candidate no closer than the last is
    // dropped, otherwise the last is overwritten. The strict comparison below keeps ties in class
    // order. This needs max to be at least 1.
    if (n == max && d >= out[n - 1].dist) continue;
    int at = n < max ? n++ : n - 1;
    while (at > 0 && out[at - 1].dist > d) {
      out[at] = out[at - 1];
      --at;
    }
    out[at] = {static_cast<uint32_t>(m.ClassCode(i)), d};
  }
  return n;
}

// Weights of the two models by the ink's strokes plus frames.
constexpr int kSequenceWeight[66] = {
    0,  0,  117, 113, 109, 105, 101, 98, 94, 91, 87, 84, 81, 78, 75, 73, 70, 67, 65, 63, 61, 59,
    57, 55, 53,  51,  50,  48,  47,  46, 45, 43, 42, 41, 41, 40, 39, 38, 38, 37, 37, 37, 36, 36,
    36, 36, 36,  36,  36,  36,  36,  37, 37, 37, 38, 38, 39, 39, 40, 40, 41, 42, 42, 43, 44, 40};

// Combines both models with their fixed weights only; the share by ink size affects the ranking
// but not this value. Distances 1000 and 2000 with weights of 1 give 3000 / 23 = 130.
int32_t Reported(int64_t g, int64_t h, int64_t P, int64_t Q) {
  return Clamp32((g * P + h * Q) / 23);
}

// Finds candidates with the prototype model, then lets the sequence model reorder them; the latter
// adds no codes of its own. The norms are left in the engine state for a later rescoring.
int Classify(EngineState* e, uint32_t* codes, int32_t* distances, int max) {
  const ClassifierModel* gmm = e->slots[kGmmSlot];
  const ClassifierModel* hmm = e->slots[kHmmSlot];
  if (!gmm || e->protoLen <= 0 || max <= 0) return 0;
  ScratchArena& arena = e->arena;
  ArenaScope scope(arena);
  Cand* g = arena.AllocArray<Cand>(kMaxCandidates);
  int32_t* rank = arena.AllocArray<int32_t>(kMaxCandidates);
  if (!g || !rank) return 0;
  int n = ProtoCandidates(e, *gmm, g, kMaxCandidates);
  if (n <= 0) return 0;
  Scorer scorer(e);
  // Learned entries must be applied before sorting and normalising, since they can lower distances
  // and so change both the order and the norm.
  scorer.UserBoost(*gmm, g, n, false);
  SortByDistance(g, n);
  e->protoNorm = Normaliser(g, n);
  Subtract(g, n, e->protoNorm);
  bool sequence = hmm && (e->recogFlags & kFlagSequence) && e->frameCount > 0;
  if (sequence) {
    Cand* h = arena.AllocArray<Cand>(kMaxCandidates);
    Cand* sorted = arena.AllocArray<Cand>(kMaxCandidates);
    int32_t* reported = arena.AllocArray<int32_t>(kMaxCandidates);
    if (!h || !sorted || !reported) return 0;
    // Entry i of this list belongs to entry i of the prototype list, and the combination below
    // pairs them by index, so neither may be sorted in between.
    for (int i = 0; i < n; ++i) {
      bool ok;
      h[i] = {g[i].code, scorer.SequenceCode(*hmm, g[i].code, &ok)};
      if (!ok) return 0;
    }
    scorer.UserBoost(*hmm, h, n, true);
    e->seqNorm = Normaliser(h, n);
    Subtract(h, n, e->seqNorm);
    int strokes = e->summary.strokes + e->frameCount;
    // This is the prototype model's share out of 128, and the sequence model gets the rest: a sum
    // of 10 gives 87 and 41. The range check below divides by the share, so the sum must be at
    // least 2, as the first two entries are 0.
    int64_t w = kSequenceWeight[strokes < 65 ? strokes : 65];
    int64_t P = gmm->weight, Q = hmm->weight;
    for (int i = 0; i < n; ++i) {
      int64_t gd = g[i].dist, hd = h[i].dist;
      int32_t r;
      // Tests by division before multiplying, so that huge or unknown distances take the ceiling
      // and sort last. With weights of 1, shares 87 and 41 and distances 1000 and 2000, the rank
      // is 169000 / 128 = 1320, doubled and divided by 23 = 114.
      if (gd >= INT32_MAX / (2 * P * w) || hd >= INT32_MAX / (2 * Q * (128 - w)))
        r = kRankCeiling;
      else
        r = Clamp32(((gd * P * w + hd * Q * (128 - w)) / 128) * 2 / 23);
      sorted[i] = {g[i].code, r};
      reported[i] = Reported(gd, hd, P, Q);
    }
    SortByDistance(sorted, n);
    // Codes follow the rank while the reported distances are sorted on their own. The output thus
    // ascends, but a distance may stem from a different candidate than the code beside it.
    std::sort(reported, reported + n);
    for (int i = 0; i < n; ++i) {
      g[i] = {sorted[i].code, reported[i]};
      rank[i] = sorted[i].dist;
    }
  } else {
    for (int i = 0; i < n; ++i) rank[i] = g[i].dist;
  }
  if (e->recogFlags & kFlagTailCut) n = TailCut(rank, n);
  // A negative candidate count is treated as 0, so it yields no results.
  n = std::min({n, max, std::max(e->candCount, 0)});
  for (int i = 0; i < n; ++i) {
    codes[i] = g[i].code;
    distances[i] = g[i].dist;
  }
  StrokeRuleFilter(e->summary, codes, distances, n);
  return n;
}

// Rescores the caller's codes and writes them back in place, closest first. With fresh set, new
// norms are computed and stored; otherwise the stored ones are reused, which keeps the results on
// the scale of the earlier call.
int ScoreGiven(EngineState* e, uint32_t* codes, int32_t* distances, int count, bool fresh) {
  const ClassifierModel* gmm = e->slots[kGmmSlot];
  const ClassifierModel* hmm = e->slots[kHmmSlot];
  if (!gmm || e->protoLen <= 0 || count <= 0) return 0;
  ScratchArena& arena = e->arena;
  ArenaScope scope(arena);
  Cand* g = arena.AllocArray<Cand>(count);
  Cand* h = arena.AllocArray<Cand>(count);
  int32_t* rank = arena.AllocArray<int32_t>(count);
  if (!g || !h || !rank) return 0;
  const int32_t* table = PrescoreTable(arena, *gmm, e->proto);
  Scorer scorer(e);
  for (int i = 0; i < count; ++i) {
    int cls = gmm->FindClass(codes[i]);
    // A code the model lacks borrows the prototypes of the catch-all class but keeps its own code
    // in the result.
    if (cls < 0) cls = gmm->FindClass(kCatchAllCode);
    int32_t d = kUnknownDistance;
    if (cls >= 0) scorer.ProtoClass(*gmm, cls, e->proto, e->protoLen, table, nullptr, &d);
    g[i] = {codes[i], d};
  }
  scorer.UserBoost(*gmm, g, count, false);
  if (fresh) e->protoNorm = Normaliser(g, count);
  Subtract(g, count, e->protoNorm);
  bool sequence = hmm && e->frameCount > 0;
  if (sequence) {
    for (int i = 0; i < count; ++i) {
      bool ok;
      h[i] = {codes[i], scorer.SequenceCode(*hmm, codes[i], &ok)};
      if (!ok) return 0;
    }
    scorer.UserBoost(*hmm, h, count, true);
    if (fresh) e->seqNorm = Normaliser(h, count);
    Subtract(h, count, e->seqNorm);
    for (int i = 0; i < count; ++i)
      g[i].dist = Reported(g[i].dist, h[i].dist, gmm->weight, hmm->weight);
  }
  SortByDistance(g, count);
  for (int i = 0; i < count; ++i) rank[i] = g[i].dist;
  // The cut applies here without a flag, so fewer codes than given may come back. The loop below
  // rewrites only the first n entries.
  int n = TailCut(rank, count);
  for (int i = 0; i < n; ++i) {
    codes[i] = g[i].code;
    distances[i] = g[i].dist;
  }
  StrokeRuleFilter(e->summary, codes, distances, n);
  return n;
}

}  // namespace

int EngineRecognize(EngineState* e, const HwrPoint* points, int count, uint32_t* codes,
                    int32_t* distances, int max) {
  if (!e || !codes || !distances || !EngineSetInk(e, points, count)) return 0;
  return Classify(e, codes, distances, max);
}

int EngineScoreCodes(EngineState* e, uint32_t* codes, int32_t* distances, int count) {
  return e && codes && distances ? ScoreGiven(e, codes, distances, count, true) : 0;
}

// Depends on the norms that an earlier EngineRecognize or EngineScoreCodes left in the state.
int EngineRescoreCodes(EngineState* e, uint32_t* codes, int32_t* distances, int count) {
  return e && codes && distances ? ScoreGiven(e, codes, distances, count, false) : 0;
}

// Stores the ink as a learned example of code in each model that has a user area. Null points
// reuse the ink already set. Refused ink also returns 1; only a null engine gives 0.
int EngineLearn(EngineState* e, const HwrPoint* points, int count, uint32_t code) {
  if (!e) return 0;
  if (points && !EngineSetInk(e, points, count)) return 1;
  for (int slot : {kGmmSlot, kHmmSlot}) {
    ClassifierModel* m = e->slots[slot];
    if (!m || !m->userArea) continue;
    bool sequence = slot == kHmmSlot;
    const int16_t* x = sequence ? e->frames : e->proto;
    int present = sequence ? e->frameCount : (e->protoLen > 0 ? 1 : 0);
    int stride = sequence ? e->frameDim : e->protoLen;
    if (!x || present <= 0) continue;
    uint8_t* area = m->userArea;
    Wr32(area, 1);
    int entries = Rd32(area + 4);
    // All entries age by one step, down to 0, before the new one is written with 255. An entry
    // followed by three more lessons therefore stands at 252, and the lowest age marks the oldest.
    for (int k = 0; k < entries; ++k) {
      UserEntry u = ReadUserEntry(area, k);
      if (u.age > 0) --u.age;
      WriteUserEntry(area, k, u);
    }
    int chosen;
    if (entries < kUserEntries) {
      chosen = entries++;
      Wr32(area + 4, entries);
    } else {
      // With the store full, the oldest entry is replaced; on a tie, the lowest index goes.
      chosen = 0;
      for (int k = 1; k < entries; ++k)
        if (ReadUserEntry(area, k).age < ReadUserEntry(area, chosen).age) chosen = k;
    }
    const int V = m->cb.subVectors;
    // Each frame takes V bytes, so frames beyond the fixed slot size are cut off.
    int frames = std::min(kUserPrototypeBytes / V, present);
    int cls = m->FindClass(code);
    // Flags stay 0 when no class has this code and a matching type. The entry is still stored, but
    // TypeMatches then keeps it out of scoring.
    int32_t flags = 0;
    for (int i = cls;
         cls >= 0 && i < m->classCount && static_cast<uint32_t>(m->ClassCode(i)) == code; ++i)
      if (TypeMatches(m->ClassFlags(i), e->recogType)) {
        flags = m->ClassFlags(i);
        break;
      }
    WriteUserEntry(area, chosen,
                   {flags, static_cast<int32_t>(code), static_cast<int16_t>(frames), 255});
    uint8_t* proto = area + kUserPrototypesAt + kUserPrototypeBytes * chosen;
    for (int f = 0; f < frames; ++f)
      for (int v = 0; v < V; ++v) {
        // Replaces the sub-vector by the index of its best-scoring codeword. The index is kept in
        // one byte, which ListScore reads back in the same order.
        const int16_t* sub = x + f * stride + v * m->cb.dim;
        int best = 0;
        int64_t bestScore = SubScore(*m, sub, 0);
        for (int c = 1; c < m->cb.count; ++c) {
          int64_t s = SubScore(*m, sub, c);
          if (s > bestScore) {
            bestScore = s;
            best = c;
          }
        }
        proto[f * V + v] = static_cast<uint8_t>(best);
      }
  }
  return 1;
}

int UserDataBytes(const EngineState* e) {
  int models = 0;
  for (const ClassifierModel* m : e->slots) models += m != nullptr;
  return 4 + kUserAreaBytes * models;
}

// Hands each loaded model its own area of the caller's buffer, which is used in place and must
// outlive the attachment. A null buffer detaches all models. Areas follow slot order with no
// label, so a saved buffer fits only the same set of loaded models.
int EngineAttachUserData(EngineState* e, void* buffer, int size) {
  if (!e) return 0;
  if (!buffer) {
    for (ClassifierModel* m : e->slots)
      if (m) m->userArea = nullptr;
    e->userData = nullptr;
    return 1;
  }
  if (size < UserDataBytes(e)) return 0;
  auto* data = static_cast<uint8_t*>(buffer);
  bool formatted = Rd32(data) == kUserMagic;
  if (formatted) {
    // A buffer written elsewhere must fit its areas before anything reads it.
    uint8_t* area = data + 4;
    // All areas are checked before any pointer changes, so a refused buffer leaves the previous
    // attachment in force.
    for (const ClassifierModel* m : e->slots) {
      if (!m) continue;
      int entries = Rd32(area + 4);
      if (entries < 0 || entries > kUserEntries) return 0;
      int maxFrames = kUserPrototypeBytes / m->cb.subVectors;
      for (int k = 0; k < entries; ++k) {
        int frames = ReadUserEntry(area, k).frames;
        if (frames < 0 || frames > maxFrames) return 0;
      }
      area += kUserAreaBytes;
    }
  } else {
    // Without the magic number the content is treated as blank and erased, which leaves zero
    // entries in each area.
    Wr32(data, kUserMagic);
    std::memset(data + 4, 0, size_t{kUserAreaBytes} * ((UserDataBytes(e) - 4) / kUserAreaBytes));
  }
  uint8_t* area = data + 4;
  for (ClassifierModel* m : e->slots) {
    if (!m) continue;
    m->userArea = area;
    area += kUserAreaBytes;
  }
  e->userData = data;
  return 1;
}

}  // namespace penlore
