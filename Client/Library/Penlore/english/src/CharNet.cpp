// The character net: loading from a big-endian blob, the forward pass, its holder and the
// blob writer.
#include "penlore/english/CharNet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace penlore::english {

// Load parses the layer sizes and weights, keeps the weights in shared storage and gives each
// layer a node offset and a pointer to its weights. BindBuffer turns the offsets into activation
// pointers inside one float buffer that the net does not own; until then Forward returns at once.
// CHAR_NETS::Attach allocates that buffer and binds it, so the order is load, attach, fill the
// input layer's activations, then Forward, which overwrites the later layers in turn. EnNetWriter
// emits the layout that Load reads.
int NNET::Load(MemStream* s, int inputs, int outputs) {
  layers_.clear();
  weightData_.reset();
  totalWeights_ = totalNodes_ = 0;
  buffer_ = nullptr;
  if (s == nullptr) return -3;
  uint16_t n = 0;
  if (!s->Read16(&n, 1) || n < 2) return -3;
  std::vector<uint16_t> nodes;
  if (n > s->Remaining() / 2) return -3;  // before allocating for the counts
  nodes.resize(n);
  if (!s->Read16(nodes.data(), n)) return -3;
  if (nodes.front() != inputs || nodes.back() != outputs) return -3;
  int64_t weights = 0, total = 0;
  for (size_t i = 0; i < n; ++i) {
    if (nodes[i] == 0) return -3;
    total += nodes[i];
    // Each node has one weight per node of the layer before plus a bias: sizes 3, 2, 1 need 2 * 4
    // + 1 * 3 = 11 weights.
    if (i > 0) weights += int64_t{nodes[i]} * (nodes[i - 1] + 1);
  }
  // The 64-bit count is checked against the bytes left, at four a weight, before it sizes an
  // allocation.
  if (weights > static_cast<int64_t>(s->Remaining() / 4)) return -3;

  std::shared_ptr<float[]> data(new (std::nothrow) float[static_cast<size_t>(weights)],
                                std::default_delete<float[]>());
  std::vector<NNET_LAYER> layers;
  try {
    layers.resize(n);
  } catch (const std::bad_alloc&) {
    return -2;
  }
  if (!data) return -2;
  for (int64_t i = 0; i < weights; ++i) {
    uint32_t bits = 0;
    if (!s->Read32(&bits, 1)) return -3;
    std::memcpy(&data[static_cast<size_t>(i)], &bits, sizeof bits);
  }
  int32_t first = 0;
  const float* w = data.get();
  for (size_t i = 0; i < n; ++i) {
    NNET_LAYER& l = layers[i];
    l.nodes = nodes[i];
    l.firstNode = first;
    first += l.nodes;
    if (i == 0) continue;
    l.weights = l.nodes * (nodes[i - 1] + 1);
    l.w = w;
    w += l.weights;
    l.activation = i + 1 == n ? NetActivation::kLogistic : NetActivation::kShiftedLogistic;
  }
  // The members are set only once every read has succeeded, so a failed load leaves the net empty,
  // as cleared at the top.
  layers_ = std::move(layers);
  weightData_ = std::move(data);
  totalWeights_ = static_cast<int32_t>(weights);
  totalNodes_ = static_cast<int32_t>(total);
  return 0;
}

void NNET::BindBuffer(float* buf) {
  buffer_ = buf;
  for (NNET_LAYER& l : layers_) l.activations = buf ? buf + l.firstNode : nullptr;
}

void NNET::Forward() {
  if (buffer_ == nullptr || layers_.size() < 2) return;
  for (size_t li = 1; li < layers_.size(); ++li) {
    const NNET_LAYER& prev = layers_[li - 1];
    NNET_LAYER& l = layers_[li];
    const float* x = prev.activations;
    for (int j = 0; j < l.nodes; ++j) {
      const float* w = l.w + static_cast<size_t>(j) * (prev.nodes + 1);
      // Two running sums over alternate inputs; adding in another order would change the float
      // rounding and so the last bits of the scores.
      float even = 0, odd = 0;
      int i = 0;
      for (; i + 1 < prev.nodes; i += 2) {
        even += w[i] * x[i];
        odd += w[i + 1] * x[i + 1];
      }
      if (i < prev.nodes) even += w[i] * x[i];
      // The bias is the last weight of the node's row.
      const float a = even + odd + w[prev.nodes];
      if (l.activation == NetActivation::kShiftedLogistic) {
        l.activations[j] = (a < -15 ? 0.0f : a > 15 ? 1.0f : 1.0f / (1.0f + std::exp(-a))) - 0.5f;
      } else {
        // The last layer keeps its raw sums, which the softmax below needs.
        l.activations[j] = a;
      }
    }
  }
  // The output layer: a softmax taken from the largest activation, so no exp overflows.
  NNET_LAYER& out = layers_.back();
  const float top = *std::max_element(out.activations, out.activations + out.nodes);
  double sum = 0;
  for (int j = 0; j < out.nodes; ++j) {
    // The largest activation becomes exp(0) = 1, so for finite input the sum is at least 1 and the
    // division is sound.
    out.activations[j] = std::exp(out.activations[j] - top);
    sum += out.activations[j];
  }
  for (int j = 0; j < out.nodes; ++j)
    out.activations[j] = static_cast<float>(out.activations[j] / sum);
}

int CHAR_NETS::Attach(const CharTableA* a, const CharTableB* b, int) {
  // A second call keeps the first tables and buffer.
  if (attached) return 0;
  if (a == nullptr || b == nullptr) return -1;
  const int outputs = net.LayerCount() > 0 ? net.Layer(net.LayerCount() - 1).nodes : 0;
  std::unique_ptr<uint64_t[]> pairs(new (std::nothrow)
                                        uint64_t[static_cast<size_t>(outputs) + 1]());
  // The extra element keeps the size above zero for a net without layers.
  std::unique_ptr<float[]> buffer(
      new (std::nothrow) float[static_cast<size_t>(net.TotalNodes()) + 1]());
  if (!pairs || !buffer) return -2;
  tableA = a;
  tableB = b;
  outputPairs = std::move(pairs);
  work = std::move(buffer);
  net.BindBuffer(work.get());
  attached = 1;
  return 0;
}

size_t EnNetWriter::WeightCount() const {
  size_t n = 0;
  for (size_t i = 1; i < nodes_.size(); ++i) n += size_t{nodes_[i]} * (nodes_[i - 1] + 1u);
  return n;
}

std::vector<uint8_t> EnNetWriter::Write(const std::vector<float>& weights) const {
  std::vector<uint8_t> out;
  // A weight count that does not fit the layer sizes gives an empty blob.
  if (weights.size() != WeightCount()) return out;
  auto put16 = [&out](uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  };
  put16(static_cast<uint16_t>(nodes_.size()));
  for (uint16_t n : nodes_) put16(n);
  for (float w : weights) {
    uint32_t bits;
    std::memcpy(&bits, &w, sizeof bits);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(bits >> shift));
  }
  return out;
}

}  // namespace penlore::english
