#pragma once
// The classifier's model data: a run of sections, each a tag ended by a line feed, an int32
// little-endian length and a model record. Kind 3 is the prototype model ("gmm", "geo"),
// kind 4 the sequence model ("hmm"). ModelWriter writes them, ReadModelSections reads them
// back; the engine reads them in place.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace penlore {

inline constexpr int32_t kPrototypeKind = 3;
inline constexpr int32_t kSequenceKind = 4;
inline constexpr int kMaxCodewords = 256;  // codes are one byte per sub-vector
inline constexpr int kModelSlots = 32;
// Slot of each known section tag.
inline constexpr const char* kModelSlotNames[] = {"gmm", "hmm", "geo", "qik"};
inline constexpr int kGmmSlot = 0, kHmmSlot = 1, kGeoSlot = 2, kQikSlot = 3;

// Header words that carry meaning (kind 3 words 1..11, kind 4 words 0..13).
inline constexpr int kWordPrescored = 2;
inline constexpr int kWordCount3 = 3;  // kind 3: prototype runs; kind 4: state records
inline constexpr int kWordCodeFactor = 4;
inline constexpr int kWordShift = 6;   // shift correction of the transform
inline constexpr int kWordCodes3 = 9;  // kind 3: with word 4 and D sizes the prototype codes
inline constexpr int kWordTransitions4 = 9;
inline constexpr int kWordCodes4 = 10;
inline constexpr int kWordTransform4 = 13;

struct ModelTransform {
  int32_t rows = 0, cols = 0, shift = 0;
  std::vector<int16_t> matrix;  // rows x cols
};

struct ModelCoarse {
  int32_t activationTotal = 0;
  int32_t unnamed = 0;
  std::vector<uint8_t> clusterCodes;  // K x V codeword numbers
  std::vector<int32_t> groupCluster;  // cluster of every prototype (code list)
  std::vector<int32_t> clusterSizes;  // K
};

struct ModelCodebook {
  int32_t count = 0, stride = 0, dim = 0, subVectors = 0;
  int32_t scale = 1, bias = 0;         // kind 3 only
  std::vector<int16_t> means;          // count x stride
  std::vector<uint16_t> invVariances;  // kind 4: count x stride
  std::vector<int32_t> biases;         // kind 4: count x stride / dim
};

struct PrototypeClass {
  int32_t setFlags, code, run;
};

// Kind 3. words[k] is header word k (1..11); the writer fills words 3, 4 and 9 from the data.
struct PrototypeModel {
  int32_t words[12] = {};
  std::optional<ModelTransform> transform;
  ModelCodebook codebook;
  std::optional<ModelCoarse> coarse;
  std::vector<uint8_t> codes;     // V codeword numbers per prototype
  std::vector<uint16_t> runEnds;  // end of every class's prototype run
  int32_t classWords[3] = {};
  std::vector<PrototypeClass> classes;  // sorted by code
  int32_t weight = 1;
};

struct SequenceTransition {
  int32_t stay, next, skip, final;  // costs, subtracted from the path score
};
// A state: its transition row, its codeword lists (first, count) and a flag (3 = may skip).
struct SequenceState {
  int32_t transition, firstList, listCount, flag, reserved;
};
struct SequenceClass {
  int32_t setFlags, code, stateOffset, stateCount;
};

// Kind 4. words[k] is header word k (0..13); the writer fills words 0, 3, 4, 9, 10 and 13.
struct SequenceModel {
  int32_t words[14] = {};
  std::optional<ModelTransform> transform;
  ModelCodebook codebook;
  std::optional<ModelCoarse> coarse;
  std::vector<uint8_t> codes;  // V codeword numbers per codeword list
  std::vector<SequenceTransition> transitions;
  std::vector<SequenceState> states;
  int32_t listWords[2] = {};
  std::vector<int16_t> stateLists;
  std::vector<SequenceClass> classes;  // sorted by code
  int32_t weight = 1;
};

// Writes classifier sections. FieldOffset names the position of every count the engine checks
// ("<tag>.<field>"), so that a test can damage one.
class ModelWriter {
 public:
  void Add(const std::string& tag, const PrototypeModel& model);
  void Add(const std::string& tag, const SequenceModel& model);
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  size_t FieldOffset(const std::string& name) const { return fields_.at(name); }
  const std::map<std::string, size_t>& fields() const { return fields_; }

 private:
  void Begin(const std::string& tag);
  void End();
  void Mark(const std::string& field) { fields_[tag_ + "." + field] = bytes_.size(); }
  void I32(int32_t v);
  void I16(int16_t v);
  void Bytes(const std::vector<uint8_t>& v);
  void Pad4();
  void Transform(const ModelTransform& t);
  void CodebookHeader(const ModelCodebook& cb);  // N, S, D, V: both kinds start so
  void Coarse(const std::optional<ModelCoarse>& c);

  std::vector<uint8_t> bytes_;
  std::map<std::string, size_t> fields_;
  std::string tag_;
  size_t lengthAt_ = 0, recordAt_ = 0;
};

// A classifier section read back into its fields: the writer's counterpart, for the model
// tools and their tests (the engine itself reads records in place).
struct ModelSectionRecord {
  std::string tag;
  std::optional<PrototypeModel> prototype;
  std::optional<SequenceModel> sequence;
};
// nullopt when a section is cut short, of an unknown kind, or not exactly its stored length.
std::optional<std::vector<ModelSectionRecord>> ReadModelSections(const uint8_t* data, size_t size);

}  // namespace penlore
