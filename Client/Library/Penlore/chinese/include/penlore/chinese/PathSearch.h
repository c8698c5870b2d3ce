#pragma once
// The best-path search: a tree of partial sentences grown over the candidate lattice trace by
// trace, scored with the classifier, position, language-model and spacing terms, pruned to a
// beam after every trace. Only the branches whose lattice nodes changed are searched again.
#include <cstdint>
#include <memory>

#include "penlore/chinese/BlockPool.h"
#include "penlore/chinese/SentenceResult.h"

namespace penlore {

class CandLattice;
class CharSegmenter;
class InkWorkspace;
struct LatticeNode;
namespace chinese {
class LMSet;
}

// The engine's auxiliary n-gram slot: nothing ever loads it, so it scores every code 0.
class BackoffModel {
 public:
  int Score(uint32_t* /*state*/, uint16_t /*code*/) const { return 0; }
};

struct PathEdge;

struct PathNode {
  uint32_t position = 0;         // the next trace the path has to consume
  int32_t length = 0;            // edges on the path
  PathEdge* children = nullptr;  // circular, first inserted first
  PathEdge* incoming = nullptr;  // null at the root
  PathNode* prev = nullptr;
  PathNode* next = nullptr;
};

struct PathEdge {
  PathEdge* prevEdge = nullptr;  // the source node's incoming edge; null from the root
  PathEdge* nextSibling = nullptr;
  PathNode* target = nullptr;
  uint32_t lmState = 0;
  int32_t latticeId = -1;
  int32_t score = 0;  // accumulated over the whole path
  uint32_t code = 0;  // bit 31: a multi-character class
  int32_t lmScore = 0;
};

// Whether the language model halves the score of code at the start of a sentence: most
// ideographs and the common marks, not the few thousand characters that often start one.
bool InStartHalvingSet(uint32_t code);

class PathSearch {
 public:
  static constexpr int32_t kBeam = 5000, kPunctuationBonus = 256;
  static constexpr int kKeptPerStep = 200, kCandsPerNode = 8, kRescored = 50;

  PathSearch(InkWorkspace* ink, CandLattice* lattice, chinese::LMSet* lmSet,
             BackoffModel* auxModel);
  ~PathSearch();
  PathSearch(const PathSearch&) = delete;
  PathSearch& operator=(const PathSearch&) = delete;

  // False when the pools could not be made; such a search finds nothing.
  bool Usable() const { return nodePool_ && edgePool_; }
  void Reset();
  void SetUseGeoScores(int on) { useGeo_ = on != 0; }
  bool UsesGeoScores() const { return useGeo_; }
  void SetUseSpacing(int on) { useSpacing_ = on != 0; }
  void SetUseLM(int on) { useLM_ = on != 0; }
  // Drops every edge into a touched or dead lattice node with the subtree behind it.
  void RemoveStale();
  // Searches the traces up to the end of the next section; 1 when nothing was done (waiting
  // for the open last section, no ink, or every trace already searched).
  int Advance(int waitForSegment);
  // Fills set (arriving empty) with up to 10 distinct sentences, the best first.
  void Collect(SentenceResultSet* set);

  int32_t nodeCount() const { return nodeCount_; }
  int32_t edgeCount() const { return edgeCount_; }
  int32_t bestScore() const { return bestScore_; }
  // The path nodes in creation order: from the root up to, not including, End().
  const PathNode* Root() const { return &root_; }
  const PathNode* End() const { return &tail_; }

  // The steps of Advance, open for the tests.
  void Expand(int32_t p);
  void Prune(int32_t p);
  // The language-model score of code after the path ending in prev (null: the start); *state
  // arrives as prev's state and leaves as the state after code.
  int32_t EdgeLMScore(const PathEdge* prev, uint32_t code, uint32_t* state);
  void ToSentence(const PathNode* node, SentenceResult* out);

 private:
  static int32_t NodeScore(const PathNode* n);
  // A score summed over n characters, made comparable with sums over other lengths.
  int64_t PerLength(int64_t sum, int64_t n) const;
  int32_t CodeLMScore(uint32_t code, uint32_t* state);
  int32_t SpacingScore(int latticeId) const;
  void RescoreCandidates(const PathNode* source, LatticeNode* copy);
  PathNode* NewNode(uint32_t position, int32_t length);
  void RemoveSubtree(PathNode* node);
  // Unlinks edge from its source's children and frees it with its target's subtree.
  void RemoveEdge(PathEdge* edge);
  PathNode* SourceOf(const PathEdge* edge) {
    return edge->prevEdge ? edge->prevEdge->target : &root_;
  }
  void Link();

  InkWorkspace* ink_;
  CandLattice* lattice_;
  chinese::LMSet* lmSet_;
  BackoffModel* auxModel_;
  std::unique_ptr<BlockPool> nodePool_, edgePool_;
  PathNode root_, tail_;
  const PathNode* best_ = nullptr;
  int32_t bestScore_;
  int32_t nodeCount_ = 0, edgeCount_ = 0;
  // One past the last trace the latest Advance searched; back to 0 when paths were removed.
  int32_t frontier_ = 0;
  bool useGeo_ = true, useSpacing_ = true, useLM_ = true;
};

}  // namespace penlore
