#pragma once
// The English cursive recognizer as the engine API reaches it: its front EnRecognizer and the
// result list WORD_CAND_LIST. The API includes only this header, so tests can link a scripted
// recognizer in place of the real one.
#include <cstdint>
#include <memory>
#include <vector>

namespace penlore::english {

// A point of the English ink: y grows upward; penDown 0 marks a pen-up.
struct EnPoint {
  int32_t x;
  int32_t y;
  int32_t penDown;
};

struct Ink {
  int32_t count;
  const EnPoint* points;
};

struct WORD_CAND {
  char* text;  // 0-ended ASCII, owned by the list
  float score;
};

class WORD_CAND_LIST {
 public:
  // capacity 0 means 10.
  explicit WORD_CAND_LIST(int capacity = 0);
  ~WORD_CAND_LIST();
  WORD_CAND_LIST(const WORD_CAND_LIST&) = delete;
  WORD_CAND_LIST& operator=(const WORD_CAND_LIST&) = delete;

  int Count() const { return count_; }
  int Capacity() const { return capacity_; }
  WORD_CAND& At(int i) { return entries_[i]; }
  // Takes the heap text (allocated with new[]); -1 when the list is full, else 0.
  int Add(char* text, float score);
  // Frees the texts; the segment lists stay.
  void Clear();
  // Exchanges the entries and segment lists with another list.
  void Swap(WORD_CAND_LIST& other);
  // Per entry, the segment where each of its words starts, last word first.
  std::vector<std::vector<int32_t>>& Segments() { return segments_; }

 private:
  WORD_CAND* entries_ = nullptr;
  int32_t capacity_ = 0;
  int32_t count_ = 0;
  std::vector<std::vector<int32_t>> segments_;
};

struct REC_PARAMS;
struct WORD_REC;
struct EnLoadedTables;
class EnInk;

// The recognizer's tables: character nets, character tables, the word dictionary and the
// unigram scores of its words.
struct EnTables {
  const uint8_t* nets = nullptr;
  int32_t netsSize = 0;
  const uint8_t* tables = nullptr;
  int32_t tablesSize = 0;
  const uint8_t* dict = nullptr;
  int32_t dictSize = 0;
  const uint8_t* unigrams = nullptr;
  int32_t unigramsSize = 0;
};
// The tables built into the library (linked from penlore_english, not penlore_english_base).
EnTables BuiltinTables();

class EnRecognizer {
 public:
  EnRecognizer();
  ~EnRecognizer();
  EnRecognizer(const EnRecognizer&) = delete;
  EnRecognizer& operator=(const EnRecognizer&) = delete;

  // Parameters over the built-in tables and the word recognizer instance; 0 when a name is
  // null or the set-up fails. The built-in tables are read and checked once per process and
  // shared by every recognizer over them.
  int InitBuiltin(const char* data, const char* table, const char* dict);
  // The same over the given tables, which must outlive the recognizer: 1 when an instance was
  // made and loaded them all, else 0 (a second call keeps the first instance).
  int InitTables(const EnTables& t);
  int CreateInstance();
  // 3 clears the ink and both hypothesis stores; 0 without a recognizer.
  int Reset(int what);
  int SetRecogUnit(int which, int unit);
  int SetOption(int option, int on);
  // Fills out with the word candidates of the ink; 0 without a recognizer or ink.
  int RecognizeInk(const Ink* ink, WORD_CAND_LIST* out);
  // The ink object of the current recognition; null without an instance.
  EnInk* GetInk();
  const REC_PARAMS* Params() const { return params_; }
  const WORD_REC* Instance() const { return instance_; }

 private:
  int Init(const EnTables& t, std::shared_ptr<const EnLoadedTables> loaded);
  // One recognition of the ink into out; false when its copy cannot be allocated.
  bool Read(const Ink& ink, WORD_CAND_LIST* out);
  // The same of the caller's ink, with small writing read several ways.
  bool ReadAsWritten(const Ink& ink, WORD_CAND_LIST* out);

  WORD_REC* instance_ = nullptr;
  REC_PARAMS* params_ = nullptr;
  EnTables tables_;                               // the unigram table goes to the next instance
  std::shared_ptr<const EnLoadedTables> loaded_;  // the next instance's tables, when shared
};

// The index of the first ink point of a word boundary (a segment of the current recognition's
// ink), -1 when there is no such segment.
int SegmentFirstPoint(EnRecognizer& recognizer, int segment);

}  // namespace penlore::english
