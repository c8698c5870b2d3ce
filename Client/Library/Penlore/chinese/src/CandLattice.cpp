/*
 * Keeps the graph of possible characters: each node is a run of traces with its classifier
 * candidates. Update adds nodes for runs of one to three sections from the section mark onwards
 * and flags as dead those whose sections changed. Classify fills live nodes that have no
 * candidates yet. Commit ends the round by clearing the touched flags and freeing dead nodes, so
 * IsTouched must be asked before it. A node's id is its place in nodes_, and index_ lists ids by
 * first trace so that a lookup need not scan the nodes.
 */
#include "penlore/chinese/CandLattice.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "penlore/chinese/CharSegmenter.h"
#include "penlore/chinese/InkWorkspace.h"
#include "penlore/classifier/CharClassifier.h"

namespace penlore {

// Copies just the entries inside the clamped count and leaves the flags at their defaults, so a
// copy does not carry a touched or dead mark. Null when memory runs out.
std::unique_ptr<LatticeNode> LatticeNode::Copy() const {
  std::unique_ptr<LatticeNode> c(new (std::nothrow) LatticeNode());
  if (!c) return c;
  c->firstTrace = firstTrace;
  c->lastTrace = lastTrace;
  c->count = std::clamp(count, 0, kMaxCands);
  std::copy(codes, codes + c->count, c->codes);
  std::copy(scores, scores + c->count, c->scores);
  std::copy(geoScores, geoScores + c->count, c->geoScores);
  c->center = center;
  c->height = height;
  return c;
}

// The ink and the segmenter are used without a check and must outlive the lattice. A null
// classifier is allowed and makes Classify do nothing.
CandLattice::CandLattice(InkWorkspace* ink, CharSegmenter* segmenter, CharClassifier* classifier)
    : ink_(ink), segmenter_(segmenter), classifier_(classifier) {
  nodes_.reserve(50);
  Reset();
}

// Ids start again at 0, so an id from before a Reset must not be used after it.
void CandLattice::Reset() {
  nodes_.clear();
  std::fill(&index_[0][0], &index_[0][0] + kIndexTraces * kIndexRoom, -1);
}

LatticeNode* CandLattice::GetNode(int id) const {
  return id >= 0 && id < NodeCount() ? nodes_[static_cast<std::size_t>(id)].get() : nullptr;
}

// A row is packed from the left and its first -1 ends the search; Commit keeps it packed when it
// removes an id.
int CandLattice::FindNode(int32_t first, int32_t last) const {
  if (!Indexed(first)) return -1;
  for (int k = 0; k < kIndexRoom && index_[first][k] != -1; ++k) {
    const LatticeNode* node = GetNode(index_[first][k]);
    if (node && node->lastTrace == last) return index_[first][k];
  }
  return -1;
}

void CandLattice::AddNode(int32_t first, int32_t last) {
  const int found = FindNode(first, last);
  if (found >= 0) {
    // Plain assignment also drops kDead: a run that is possible again is revived with the
    // candidates it already has.
    nodes_[static_cast<std::size_t>(found)]->flags = LatticeNode::kTouched;
    return;
  }
  // Traces past the index could never be found again, so they get no node (one writing keeps
  // its traces below the index size; a batch that carries past it is cut off here).
  if (!Indexed(first)) return;
  std::unique_ptr<LatticeNode> node(new (std::nothrow) LatticeNode());
  if (!node) return;
  node->firstTrace = first;
  node->lastTrace = last;
  node->flags = LatticeNode::kTouched;
  const int id = NodeCount();
  nodes_.push_back(std::move(node));
  int32_t* row = index_[first];
  for (int k = 0; k < kIndexRoom; ++k) {
    if (row[k] != -1) continue;
    row[k] = id;  // a sixth node for this trace stays unindexed
    break;
  }
}

void CandLattice::MarkDead(int32_t first, int32_t last) {
  const int id = FindNode(first, last);
  if (id >= 0) nodes_[static_cast<std::size_t>(id)]->flags |= LatticeNode::kDead;
}

int CandLattice::Update() {
  const InkWorkspace& w = *ink_;
  const int32_t head = w.sections.Head();
  for (int32_t i = std::max(w.sections.Mark(), head); i < w.sections.Tail(); ++i) {
    // Section i closes the runs that start at i - 2, i - 1 and i, cut short at the head: for i = 7
    // these are 5..7, 6..7 and 7 alone.
    for (int32_t j = std::max(i - 2, head); j <= i; ++j) {
      const int32_t first = w.Section(j).firstTrace, last = w.Section(i).lastTrace;
      if (segmenter_->MayMerge(j, i)) {
        AddNode(first, last);
      } else {
        MarkDead(first, last);
      }
    }
  }
  // A node whose ends no longer are section ends has lost its run of sections.
  auto isEnd = [&w](int32_t t, bool atStart) {
    if (!w.IsTrace(t)) return false;
    const int32_t s = w.Trace(t).section;
    if (!w.IsSection(s)) return false;
    return (atStart ? w.Section(s).firstTrace : w.Section(s).lastTrace) == t;
  };
  for (auto& node : nodes_) {
    // The loop above finds nodes by the present section ends only. If traces 3..5 and 6..8 were
    // two sections and are now one, the node 3..5 is caught here, because trace 5 no longer ends a
    // section.
    if (node && (!isEnd(node->firstTrace, true) || !isEnd(node->lastTrace, false))) {
      node->flags |= LatticeNode::kDead;
    }
  }
  return 0;
}

int CandLattice::Commit() {
  for (auto& node : nodes_) {
    if (node) node->flags &= ~LatticeNode::kTouched;
  }
  for (std::size_t id = 0; id < nodes_.size(); ++id) {
    LatticeNode* node = nodes_[id].get();
    if (!node || !(node->flags & LatticeNode::kDead)) continue;
    if (Indexed(node->firstTrace)) {
      int32_t* row = index_[node->firstTrace];
      int32_t* at = std::find(row, row + kIndexRoom, static_cast<int32_t>(id));
      if (at != row + kIndexRoom) {
        // Closes the gap, since FindNode would not look past a -1 left in the middle.
        std::copy(at + 1, row + kIndexRoom, at);
        row[kIndexRoom - 1] = -1;
      }
    }
    // The slot stays as a null entry. Erasing it would shift the later ids, which index_ still
    // holds.
    nodes_[id].reset();
  }
  return 0;
}

// Copies the run's points into points_ as one array for the classifier, replacing those of the
// previous run. Returns 0 when the traces or their points are no longer all in the rings.
int CandLattice::GatherPoints(int32_t firstTrace, int32_t lastTrace) {
  const InkWorkspace& w = *ink_;
  if (!w.IsTrace(firstTrace) || !w.IsTrace(lastTrace)) return 0;
  const int32_t from = w.Trace(firstTrace).firstPoint, to = w.Trace(lastTrace).lastPoint;
  if (from == kUnassigned || from > to || from < w.points.Head() || to >= w.points.Tail() ||
      to - from >= w.points.Capacity()) {
    return 0;
  }
  points_.clear();
  for (int32_t p = from; p <= to; ++p) points_.push_back(w.Point(p));
  return static_cast<int>(points_.size());
}

void CandLattice::Classify(int32_t lastTrace) {
  if (!classifier_) return;
  for (auto& slot : nodes_) {
    LatticeNode* node = slot.get();
    // A non-zero count marks a node as classified, so its ink is not classified twice. Nodes that
    // reach past lastTrace wait for a later call.
    if (!node || (node->flags & LatticeNode::kDead) || node->count != 0 ||
        node->lastTrace > lastTrace) {
      continue;
    }
    const int n = GatherPoints(node->firstTrace, node->lastTrace);
    if (n <= 0) continue;
    const int count =
        classifier_->Recognize(points_.data(), n, node->codes, node->scores, kClassifyCands);
    if (count <= 0) continue;  // classified again next time
    node->count = std::min(count, kClassifyCands);
    segmenter_->LineGeometry(node->firstTrace, node->lastTrace, &node->center, &node->height);
    // Outside mode 1 the scores stay zero until the character rules, which subtract from these
    // values and so have to run after they are filled.
    std::fill(node->geoScores, node->geoScores + LatticeNode::kMaxCands, 0);
    if (segmenter_->Mode() == 1) {
      classifier_->GeoScoreCands(points_.data(), n, node->center, node->height, node->codes,
                                 node->geoScores, node->count);
    }
    ApplyCharRules(node);
  }
}

// Lowers the geometric score of candidates that do not suit the way their ink fell into sections;
// they stay in the list. A node of one section has nothing to compare and is left alone.
// Measurements between sections are taken for exactly two.
void CandLattice::ApplyCharRules(LatticeNode* node) {
  const InkWorkspace& w = *ink_;
  if (!w.IsTrace(node->firstTrace) || !w.IsTrace(node->lastTrace)) return;
  const int32_t secA = w.Trace(node->firstTrace).section, secB = w.Trace(node->lastTrace).section;
  if (!w.IsSection(secA) || !w.IsSection(secB) || secB < secA) return;
  const int32_t s = secB - secA + 1;
  if (s == 1) return;

  bool joined = false;
  int32_t c = 0, unionWidth = 0, unionHeight = 0, tracesB = 0, heightA = 0, heightB = 0;
  if (s == 2) {
    const InkSection& A = w.Section(secA);
    const InkSection& B = w.Section(secB);
    const BBox& ba = A.box;
    const BBox& bb = B.box;
    const int32_t wA = ba.right - ba.left + 1, wB = bb.right - bb.left + 1;
    const int32_t span = std::max(bb.right - ba.left + 1, ba.right - bb.left + 1);
    const int32_t overlap = wA + wB - span;
    const int32_t ov = std::max(overlap, 0), gap = overlap < 0 ? -overlap : 0;
    // Horizontal overlap in 256ths of the narrower box, minus the gap in 256ths of the span. Boxes
    // 0..9 and 5..14 overlap by 5, giving 5 * 256 / 10 = 128; boxes 0..9 and 12..21 have a gap of
    // 2 in a span of 22, giving -23.
    c = ov * 256 / std::max(std::min(wA, wB), 1) - gap * 256 / std::max(span, 1);
    unionWidth = std::max(ba.right, bb.right) - std::min(ba.left, bb.left);
    unionHeight = std::max(ba.bottom, bb.bottom) - std::min(ba.top, bb.top);
    heightA = ba.height;
    heightB = bb.height;
    tracesB = B.lastTrace - B.firstTrace + 1;
    // One pen-down stroke links the two sections.
    if (w.IsTrace(A.lastTrace) && w.IsTrace(B.firstTrace)) {
      const int32_t from = w.Trace(A.lastTrace).lastPoint, to = w.Trace(B.firstTrace).firstPoint;
      if (from != kUnassigned && to != kUnassigned && from >= w.points.Head() &&
          to < w.points.Tail() && from <= to) {
        joined = true;
        // A single pen-up point between the two sections clears joined.
        for (int32_t p = from; p <= to && joined; ++p) joined = IsPenDown(w.Point(p));
      }
    }
  }
  const bool two = s == 2, many = s >= 3;
  for (int k = 0; k < node->count; ++k) {
    const uint32_t code = node->codes[k];
    bool penalise = false;
    if (code & kMultiCharBit) {
      const char* text = MultiCharText(code);
      const bool threeLetters = text && std::strlen(text) == 3;
      // A multi-character text in two sections needs the linking stroke, and one of three letters
      // must also be at least as wide as high. Three or more sections always cost the penalty.
      penalise = two ? (!joined || (threeLetters && unionWidth < unionHeight)) : many;
    } else if (code == 0x7684) {  // 的
      // Two unlinked sections are penalised when the second is less than half as high as the
      // first.
      penalise = two ? (!joined && heightB < heightA / 2) : many;
    } else if (code == 0x597D) {  // 好
      penalise = many;
    } else if (code == 0x60F3) {  // 想
      // Penalised unless the two boxes overlap by at least a sixteenth of the narrower one (16 of
      // 256). Three sections are accepted here, unlike for the other characters.
      penalise = two && c < 16;
    } else if (code == 0x80FD) {  // 能
      // With a union 40 high, a width of 61 is penalised and 60 is not.
      penalise = two ? (tracesB >= 5 || unionWidth > unionHeight * 3 / 2) : many;
    }
    if (penalise) node->geoScores[k] -= kRulePenalty;
  }
}

// Gives the last traces of the live nodes that start at trace, not their ids. The array belongs to
// the lattice and is overwritten by the next call.
int CandLattice::Successors(int32_t trace, int32_t** out) {
  int n = 0;
  if (Indexed(trace)) {
    for (int k = 0; k < kIndexRoom && index_[trace][k] != -1; ++k) {
      const LatticeNode* node = GetNode(index_[trace][k]);
      if (node && !(node->flags & LatticeNode::kDead)) successors_[n++] = node->lastTrace;
    }
  }
  if (out) *out = successors_;
  return n;
}

bool CandLattice::IsTouched(int id) const {
  const LatticeNode* node = GetNode(id);
  return node && (node->flags & LatticeNode::kTouched);
}

// An unknown or freed id counts as dead, so callers need no separate check for it.
bool CandLattice::IsDead(int id) const {
  const LatticeNode* node = GetNode(id);
  return !node || (node->flags & LatticeNode::kDead);
}

// Nodes flagged dead count until Commit frees them; -1 when there are none.
int32_t CandLattice::MaxEnd() const {
  int32_t end = -1;
  for (const auto& node : nodes_) {
    if (node) end = std::max(end, node->lastTrace);
  }
  return end;
}

int CandLattice::LiveCount() const {
  return static_cast<int>(std::count_if(nodes_.begin(), nodes_.end(), [](const auto& node) {
    return node && !(node->flags & LatticeNode::kDead);
  }));
}

// Goes through the trace's current section, so the answer follows later merges and splits; -1 once
// the node or its trace is gone.
int32_t CandLattice::NodeFirstSegment(int id) const {
  const LatticeNode* node = GetNode(id);
  return node && ink_->IsTrace(node->firstTrace) ? ink_->Trace(node->firstTrace).section : -1;
}

int32_t CandLattice::NodeLastSegment(int id) const {
  const LatticeNode* node = GetNode(id);
  return node && ink_->IsTrace(node->lastTrace) ? ink_->Trace(node->lastTrace).section : -1;
}

}  // namespace penlore
