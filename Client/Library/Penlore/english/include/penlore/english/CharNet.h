#pragma once
// The character net (a layered net whose 72 outputs are class probabilities), its holder with
// the shared work buffer, the shape features that open every net input, and a writer of net
// blobs for the tests and the model generator.
#include <cstdint>
#include <memory>
#include <vector>

#include "penlore/english/MemStream.h"

namespace penlore::english {

struct CharTableA;
struct CharTableB;

enum class NetActivation : int32_t { kNone, kLogistic, kShiftedLogistic };

struct NNET_LAYER {
  int32_t nodes = 0;
  int32_t weights = 0;  // nodes x (previous nodes + 1); 0 for the input layer
  int32_t firstNode = 0;
  float* activations = nullptr;
  const float* w = nullptr;
  NetActivation activation = NetActivation::kNone;
};

class NNET {
 public:
  static constexpr int kInputs = 256;
  static constexpr int kOutputs = 72;

  // Reads the net data: 0, -3 for a blob that is short, malformed or whose input and output
  // layers are not inputs and outputs nodes, -2 when memory runs out. A failed load holds
  // nothing.
  int Load(MemStream* s, int inputs = kInputs, int outputs = kOutputs);
  // Layer i's activations become buf + the number of nodes before layer i.
  void BindBuffer(float* buf);
  // The input layer's activations hold the input; afterwards the output layer's hold the class
  // probabilities.
  void Forward();

  int LayerCount() const { return static_cast<int>(layers_.size()); }
  int32_t TotalWeights() const { return totalWeights_; }
  int32_t TotalNodes() const { return totalNodes_; }
  const NNET_LAYER& Layer(int i) const { return layers_[static_cast<size_t>(i)]; }
  float* Input() { return layers_.empty() ? nullptr : layers_.front().activations; }
  const float* Output() const { return layers_.empty() ? nullptr : layers_.back().activations; }

 private:
  std::vector<NNET_LAYER> layers_;
  // Read-only once loaded: a copy of the net shares them and binds a work buffer of its own.
  std::shared_ptr<const float[]> weightData_;
  int32_t totalWeights_ = 0;
  int32_t totalNodes_ = 0;
  float* buffer_ = nullptr;
};

struct CHAR_NETS {
  int32_t attached = 0;
  NNET net;
  const CharTableA* tableA = nullptr;
  const CharTableB* tableB = nullptr;
  std::unique_ptr<uint64_t[]> outputPairs;  // one zeroed 8-byte pair per output node
  std::unique_ptr<float[]> work;            // one float per node of all layers

  int Load(MemStream* s) { return net.Load(s); }
  // 0; -1 without tables; -2 when memory runs out; nothing when already attached.
  int Attach(const CharTableA* a, const CharTableB* b, int flags);
};

// The numbers of the three groups of shape features, in the order they are written.
inline constexpr int kDirectionFeatures = 72;
inline constexpr int kCrossingFeatures = 8;
inline constexpr int kConcavityFeatures = 26;
inline constexpr int kShapeFeatures = kDirectionFeatures + kCrossingFeatures + kConcavityFeatures;

// points: (x, y) pairs, (-1, -1) a pen-up; n counts the closing (-1, -1). *dim is the room in
// out; it returns where the last group written ends (0 when none was). A group needs 2 points
// and its own scratch room; without them its part of out is left as it was. Returns 0, or -1 for
// missing arguments.
int ShapeFeatures(const int16_t (*points)[2], int n, int16_t* out, int* dim);

// Net blobs in the layout NNET::Load reads: layer count, node counts, then per layer and node
// the weights of the previous layer's nodes and the bias, all big-endian.
class EnNetWriter {
 public:
  explicit EnNetWriter(std::vector<uint16_t> nodes) : nodes_(std::move(nodes)) {}
  size_t WeightCount() const;
  // Empty when weights does not hold WeightCount() values.
  std::vector<uint8_t> Write(const std::vector<float>& weights) const;

 private:
  std::vector<uint16_t> nodes_;
};

}  // namespace penlore::english
