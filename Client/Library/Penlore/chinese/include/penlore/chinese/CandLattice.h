#pragma once
// The candidate lattice of a line: one node for every run of one to three consecutive sections
// the segmenter lets form a character, with the classifier's candidates for its ink. Node ids
// are positions in the node array and never move; a deleted node leaves a null entry.
#include <cstdint>
#include <memory>
#include <vector>

#include "penlore/HwrPoint.h"

namespace penlore {

class CharClassifier;
class CharSegmenter;
class InkWorkspace;

struct LatticeNode {
  static constexpr int kMaxCands = 50;
  static constexpr int32_t kTouched = 1, kDead = 2;

  int32_t firstTrace = -1;
  int32_t lastTrace = -1;
  int32_t flags = 0;
  int32_t count = 0;  // 0: not classified yet
  uint32_t codes[kMaxCands] = {};
  int32_t scores[kMaxCands] = {};
  int32_t geoScores[kMaxCands] = {};  // position-and-size scores plus rule penalties
  int32_t center = 0;
  int32_t height = 0;

  // A new node with the same traces, candidates, center and height (flags 0).
  std::unique_ptr<LatticeNode> Copy() const;
};

// Bit 31 of a candidate code names a multi-character class keyed by the low 16 bits.
inline constexpr uint32_t kMultiCharBit = 0x80000000u;
// The text of a multi-character class, or null when its key is unknown.
const char* MultiCharText(uint32_t code);

class CandLattice {
 public:
  static constexpr int kIndexTraces = 512, kIndexRoom = 5, kClassifyCands = 16;
  static constexpr int32_t kRulePenalty = 0x8000;

  CandLattice(InkWorkspace* ink, CharSegmenter* segmenter, CharClassifier* classifier);
  CandLattice(const CandLattice&) = delete;
  CandLattice& operator=(const CandLattice&) = delete;

  void SetClassifier(CharClassifier* classifier) { classifier_ = classifier; }
  CharSegmenter* segmenter() const { return segmenter_; }
  // After the segmenter took a stroke: adds or re-confirms the runs it allows, kills the rest.
  int Update();
  // Settles every node and deletes the dead ones.
  int Commit();
  // Classifies the live, unclassified nodes that end at or before lastTrace.
  void Classify(int32_t lastTrace);
  void Reset();

  LatticeNode* GetNode(int id) const;
  int FindNode(int32_t first, int32_t last) const;
  // The last traces of the live nodes starting at trace, in index order; *out gets the array.
  int Successors(int32_t trace, int32_t** out);
  bool IsTouched(int id) const;
  bool IsDead(int id) const;
  int32_t MaxEnd() const;
  int LiveCount() const;
  int NodeCount() const { return static_cast<int>(nodes_.size()); }
  int32_t NodeFirst(int id) const { return GetNode(id) ? GetNode(id)->firstTrace : -1; }
  int32_t NodeLast(int id) const { return GetNode(id) ? GetNode(id)->lastTrace : -1; }
  int32_t NodeFirstSegment(int id) const;
  int32_t NodeLastSegment(int id) const;

 private:
  void AddNode(int32_t first, int32_t last);
  void MarkDead(int32_t first, int32_t last);
  void ApplyCharRules(LatticeNode* node);
  // Copies the ink of traces first..last into points_; the count.
  int GatherPoints(int32_t firstTrace, int32_t lastTrace);
  static bool Indexed(int32_t trace) { return trace >= 0 && trace < kIndexTraces; }

  InkWorkspace* ink_;
  CharSegmenter* segmenter_;
  CharClassifier* classifier_;
  std::vector<std::unique_ptr<LatticeNode>> nodes_;
  int32_t successors_[kIndexRoom] = {};
  int32_t index_[kIndexTraces][kIndexRoom];
  std::vector<InkPoint> points_;
};

}  // namespace penlore
