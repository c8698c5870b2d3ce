#pragma once
// Cuts the ink written between two resets into character-sized sections while the user writes.
// Fed one stroke at a time; after each stroke only the region behind the last stable boundary
// is examined again. Integer heuristics over stroke boxes and point geometry throughout.
#include <array>
#include <cstdint>

#include "penlore/RingBuffer.h"
#include "penlore/chinese/InkWorkspace.h"

namespace penlore {

enum SegMode : int32_t { SEG_NONE = 0, SEG_LINE = 1, SEG_AREA = 2, SEG_FREE = 3 };

// The size values of one section that its boundary scores are measured against.
struct SectionSizes {
  int32_t charSize = 0;
  int32_t widthEst = 0;
  int32_t heightEst = 0;
  int32_t avgSize = 0;
  int32_t avgWidth = 0;
  int32_t avgHeight = 0;
};

// The segmenter's ordered lists over rings. Indices are ring indices between head and tail; an
// empty list answers its tail (where an insert goes), and writers refuse a full ring.
namespace seglist {
// First index whose value is below v: the insertion point in a descending list.
int32_t FindFirstBelow(const PairBuffer& list, int32_t v);
// Index of the entry with key k, or -1.
int32_t FindKey(const PairBuffer& list, int32_t k, int32_t* found);
bool InsertAt(PairBuffer& list, int32_t i, int32_t k, int32_t v);
void RemoveAt(PairBuffer& list, int32_t i);
// From start, the first index whose key is not below k; found when that key is k.
int32_t FindCut(const PairBuffer& list, int32_t k, int32_t* found, int32_t start);
int32_t FindSorted(const IntRing& list, int32_t t, int32_t* found, int32_t start);
void SetInsert(IntRing& list, int32_t t);
void SetToggle(IntRing& list, int32_t t);
void SetErase(IntRing& list, int32_t t);
bool Contains(const IntRing& list, int32_t t);
}  // namespace seglist

class CharSegmenter {
 public:
  explicit CharSegmenter(InkWorkspace* ws);
  CharSegmenter(const CharSegmenter&) = delete;
  CharSegmenter& operator=(const CharSegmenter&) = delete;

  // A new mode resets the segmenter first (with the mode it leaves).
  void SetMode(int32_t m);
  void SetSplitLigatures(int32_t on) { splitLigatures = on != 0 ? 1 : 0; }
  void SetScriptType(int32_t t);
  void SetWritingArea(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void Reset();
  // 1 when the stroke was taken; 0 when the workspace refused it or a ring is full (then the
  // segmenter's own state is unchanged).
  int AddStroke(const InkPoint* pts, int n);
  int32_t Mode() const { return mode; }

  // What the lattice and the path search read. They know these as CanMerge (MayMerge),
  // ExpectedBox (LineGeometry), CutGap (CutScoreAt), CutThreshold (RivalScoreAt) and Pitch
  // (CutScaleIfAny).
  int32_t CutScoreAt(int32_t i) const;
  int32_t RivalScoreAt(int32_t i) const;
  int32_t CutScaleIfAny() const;
  void LineGeometry(int32_t firstTrace, int32_t lastTrace, int32_t* centerY, int32_t* height) const;
  void PairScores(int32_t firstSection, int32_t lastSection, int32_t* shapeScore,
                  int32_t* cutWeakness) const;
  int MayMerge(int32_t firstSection, int32_t lastSection) const;
  int32_t AreaFill(const BBox& box1, const BBox& box2) const;
  // The walk over sections never skips one.
  int SkipNext(int32_t /*section*/) const { return 0; }
  // The area-mode crossing measure of traces j < k inside the matrix range.
  int32_t CrossAt(int32_t j, int32_t k) const;

  // The passes of one stroke.
  void BuildPieces();
  void CutPass();
  int32_t CutLikelihood(TracePiece& piece);
  void UpdateSections();
  void UpdateCrossMatrix();
  void SegmentSections();
  void MergePasses();
  void EndStroke();
  int32_t RegionStart() const;

  // Boundaries of one section: every trace boundary is scored with the mode's cut score, the
  // likely ones become candidates and are verified against the join of their two sides.
  int ExamineSectionLine(int32_t section, int32_t charSize, int32_t widthEst, int32_t heightEst,
                         int32_t avgSize, int32_t avgWidth, int32_t avgHeight);
  int ExamineSectionArea(int32_t section);
  int ExamineSectionFree(int32_t section, int32_t charSize, int32_t widthEst, int32_t heightEst,
                         int32_t avgSize, int32_t avgWidth, int32_t avgHeight);
  void CandidateCuts(int32_t h, int32_t l, const SectionSizes& z);
  void VerifyCandidates(int32_t h, int32_t l, const SectionSizes& z);
  // The candidate list of the current mode.
  PairBuffer& Candidates();
  int32_t CutScore(int32_t a, int32_t charSize);
  int32_t JoinScore(int32_t section, int32_t a, int32_t charSize, int32_t widthEst,
                    int32_t heightEst, int32_t avgSize, int32_t avgWidth, int32_t avgHeight) const;
  static int32_t JoinShape(const BBox& box1, const BBox& box2, int32_t expectedWidth);
  // Records the reliable boundary after trace t as a kind-1 span, in trace order.
  void RecordBoundary(int32_t t, int32_t relia);

  // Area and free mode scores.
  int32_t AreaCutScore(int32_t a, int32_t spanB, int32_t spanC);
  int32_t ArchPenalty(int32_t a, const BBox& L, const BBox& R, int32_t cxL, int32_t cxR, int32_t mx,
                      int32_t my) const;
  int32_t CrossJoin(int32_t first, int32_t last, int32_t a) const;
  // 45 less the damped crossing amount s; negative for heavy crossings.
  static int32_t CrossJoinOfSum(int64_t s);
  int32_t FreeCutScore(int32_t a, const SectionSizes& z);
  int32_t FreeSplitScore(const BBox& L, const BBox& R, const BBox& U, int32_t ew, int32_t eh,
                         int32_t extraA, int32_t extraB) const;
  int32_t FreeJoinScore(int32_t first, int32_t last, int32_t a) const;
  int32_t FreeJoinShape(const BBox& L, const BBox& R, const BBox& U, int32_t first, int32_t a,
                        int32_t last) const;
  // The character size free mode's join scores measure against: the learned one, or before
  // any is learned (-1) the writing's own, the shorter side of the box of all its ink.
  void JoinSize(int32_t* width, int32_t* height) const;

  // Join marking and merging of neighbouring sections.
  void JoinMarking();
  int32_t LineJoinScore(int32_t a, int32_t expected) const;
  int32_t FreeMergeScore(int32_t first, int32_t a, int32_t last);
  void MergePair(int32_t section, int32_t trace);
  void MergePass();
  void UpdateCharSize(const BBox& box1, const BBox& box2);

  // Script runs (line mode) and special-character spans (area mode).
  void ScriptLikelihood(int32_t first, int32_t last, int32_t* likeCursive,
                        int32_t* likeEnScript) const;
  void ScriptRuns();
  void ExtraSpanPass();
  void ClassifyExtra(int32_t t, int32_t* last, int32_t* relia, int32_t* extraID) const;
  int Shape11(int32_t t) const;
  int Shape12(int32_t t, int32_t* last, int32_t* relia, int detect) const;
  int Shape13(int32_t t) const;
  int32_t Shape12Detail(int32_t A, int32_t b, const BBox& B, int32_t dirA) const;
  void ScoreExtraSpan(int32_t index);

  PairBuffer cutList;
  PairBuffer rivalList;
  PairBuffer lineCandidates;
  PairBuffer areaCandidates;
  PairBuffer freeCandidates;
  LongIntRing crossMatrix;
  int32_t crossFirstRow = 0;
  int32_t crossLastRow = 0;
  IntRing sureJoins;
  IntRing possibleJoins;
  IntRing decidedCuts;
  InkWorkspace* workspace;
  int32_t stableCut = -1;
  int32_t lineCenterY = 0;
  int32_t charHeight = 0;
  int32_t charWidth = 0;
  int32_t areaTop = 0, areaBottom = 0, areaLeft = 0, areaRight = 0, areaWidth = 0, areaHeight = 0;
  int32_t cutScale = 120;
  int32_t firstChangedTrace = -1;
  int32_t mode = SEG_LINE;
  int32_t splitLigatures = 1;
  int32_t scriptType = 1;

 private:
  // The last writing area, re-applied by Reset. Kept per segmenter: one engine exists at a
  // time, and a new one starts from zero instead of an old engine's area.
  struct SavedArea {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t centerY = 0, height = 0, width = 0;
  } saved_;
  // Gap boxes between the pieces of one stroke, one per new piece at most.
  std::array<BBox, 1024> gapBoxes_;

  InkWorkspace& ws() const { return *workspace; }
  bool AnyRingFull() const;
  void OneSection();
  void DetectPieces(int32_t t);
  void BoxPieces();
  void BoxTraces();
  void FindCutPoints(TracePiece& piece);
  void CutPiece(int32_t k);
  void MergeRegionFrom(int32_t section);
  int ExamineSection(int32_t section, const SectionSizes& z);
  int32_t ScanScore(int32_t k, const int32_t* accepted, const SectionSizes& z);
  // Sets the boundary after trace t to (v, j), inserting it and splitting its section when new.
  void SetBoundary(int32_t t, int32_t v, int32_t j);
  // Removes the boundary after trace t from the lists; stableCut keeps naming the last boundary
  // before the re-examined region.
  void RemoveBoundary(int32_t t);
  bool PenDownAfter(int32_t t) const;
  // The possibleJoins entry i and its section (-1 when it has no next section), and the entry
  // after it when that ends the next section (else -1).
  int32_t JoinAt(int32_t i, int32_t* section) const;
  int32_t JoinAfter(int32_t i, int32_t section) const;
  void MergePassLine();
  void MergePassArea();
  void MergePassFree();
  void OverCutMerge();
};

}  // namespace penlore
