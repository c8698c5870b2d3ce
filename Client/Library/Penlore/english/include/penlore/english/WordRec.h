#pragma once
// The word level of the English recognizer: the word language model, word theories and the
// word-end lists of one recognition (TH_LISTS), and the recognizer instance WORD_REC that runs a
// recognition from ink to a ranked word list.
#include <cstdint>
#include <memory>
#include <vector>

#include "penlore/english/EnRecognizer.h"
#include "penlore/english/WordSearch.h"

namespace penlore::english {

struct UnigramEntry {
  uint32_t id;
  uint16_t score;
};

// Unigram only: a table of word ids in ascending order with their scores.
class WordModel {
 public:
  WordModel() = default;
  explicit WordModel(std::vector<UnigramEntry> table) : table_(std::move(table)) {}
  // The entry of the id; 0 when the id is absent (an absent word scores as the first entry).
  int UnigramIndex(uint32_t id) const;
  // A log probability, at most 0; 0 for an empty table.
  float UnigramScore(int i) const;
  uint8_t Type() const { return 0; }

 private:
  std::vector<UnigramEntry> table_;
};

// A unigram blob (entries of 8 bytes: little-endian uint32 id, uint16 score, 2 reserved) as a
// table; empty when the size is not whole entries or the ids do not ascend.
std::vector<UnigramEntry> ReadUnigrams(const uint8_t* data, size_t size);

inline constexpr int kWordEndMax = 10;
inline constexpr int kMaxRecognizers = 4;
inline constexpr uint32_t kStartClassMask = 3u << 16;

struct WORD_THEORY {
  int32_t wordId = 0;
  float score = 0;
  int32_t predecessor = 0;
  int32_t successorClass = 0;
  WORD_THEORY* best = nullptr;
  int32_t capAbbrev = 0;
  std::unique_ptr<char[]> text;
  std::unique_ptr<char[]> pathText;

  // The words of the chain, first word first, single spaces between; new[]-allocated.
  char* FullText() const;
  // The segment where the word's first character starts: the number after the leading "%c ".
  int32_t StartSegment() const;
};

struct WORD_END_LIST {
  std::unique_ptr<WORD_THEORY> words[kWordEndMax];
  int32_t count = 0;
  float highest[kMaxRecognizers] = {kDeadScore, kDeadScore, kDeadScore, kDeadScore};
  int32_t found[kMaxRecognizers] = {};
};

class TH_LISTS {
 public:
  TH_LISTS(std::vector<CHAR_REC*> recs, const DictHeader* dict, const WordModel* model, EnInk* ink,
           const REC_PARAMS* params, uint32_t diacriticState);

  void Run(int first, int last);
  void StartWords();
  int CollectWordEnds();
  void LinkWord(WORD_THEORY* w);
  void FillResults(WORD_CAND_LIST* out);
  // Appends w while fewer than ten are stored, else replaces the lowest when w is strictly
  // better; false when w is discarded.
  static bool KeepBest(WORD_END_LIST* L, std::unique_ptr<WORD_THEORY> w);

  int HistoryCount() const { return static_cast<int>(history_.size()); }
  WORD_END_LIST& History(int i) { return *history_[static_cast<size_t>(i)]; }
  TH_SET& Set(int r) { return *sets_[static_cast<size_t>(r)]; }
  int Current() const { return current_; }

 private:
  std::vector<CHAR_REC*> recs_;
  std::vector<std::unique_ptr<TH_SET>> sets_;
  EnInk* ink_;
  const REC_PARAMS* params_;
  const WordModel* model_;
  std::vector<std::unique_ptr<WORD_END_LIST>> history_;
  int32_t current_ = 0, last_ = 0;
  float space_ = 0;
};

// The tables of a recognizer parsed from their blobs: read-only once loaded, so every recognizer
// over the same blobs (one per session) shares them across sessions and threads. result is what
// LoadCharNets or LoadDictionary answers for them.
struct EnLoadedNets {
  int result = -3;
  NNET net;  // weights only: each recognizer binds its own work buffer to a copy
  CharTableA tableA;
  CharTableB tableB;
};
struct EnLoadedDict {
  int result = -3;
  DictHeader dict;
};
struct EnLoadedTables {
  EnTables from;  // the blobs they were read from
  std::shared_ptr<const EnLoadedNets> nets;
  std::shared_ptr<const EnLoadedDict> dict;
  std::shared_ptr<const WordModel> model;
};
std::shared_ptr<const EnLoadedNets> LoadEnNets(const uint8_t* nets, int32_t netsSize,
                                               const uint8_t* tables, int32_t tablesSize);
std::shared_ptr<const EnLoadedDict> LoadEnDict(const uint8_t* dict, int32_t dictSize);
// All of them, for recognizers over t; null when memory runs out.
std::shared_ptr<const EnLoadedTables> LoadEnTables(const EnTables& t);

struct WORD_REC {
  explicit WORD_REC(REC_PARAMS* p, std::vector<UnigramEntry> unigrams = {});
  // Over tables loaded before: LoadCharNets and LoadDictionary take them while the record
  // names their blobs.
  WORD_REC(REC_PARAMS* p, std::shared_ptr<const EnLoadedTables> loaded);
  ~WORD_REC();
  WORD_REC(const WORD_REC&) = delete;
  WORD_REC& operator=(const WORD_REC&) = delete;

  int LoadCharNets();
  int LoadDictionary();
  int SetCharSetMode();
  int Recognize(InkPoint* points, int* count, bool final, WORD_CAND_LIST* out);
  int Reset(int what);
  EnInk* GetInk() { return ink.get(); }

  std::unique_ptr<EnInk> ink;
  REC_PARAMS* params;
  std::shared_ptr<const EnLoadedTables> loaded;
  CHAR_NETS nets;  // a copy of the loaded net with this recognizer's work buffer
  std::shared_ptr<const EnLoadedNets> netTables;
  std::shared_ptr<const WordModel> model;
  std::shared_ptr<const EnLoadedDict> dict;
  std::unique_ptr<ZORV_CHAR_REC> rec;
  std::unique_ptr<TH_LISTS> lists;
};

}  // namespace penlore::english
