// The character net: blobs from EnNetWriter, loading and refusals, the forward pass against a
// double-precision reference, and the holder's attach.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "penlore/english/CharNet.h"

namespace penlore::english {
namespace {

// A linear congruential generator gives the same weights for the same seed on each run. The
// unsigned product may wrap, which is well defined.
std::vector<float> Weights(size_t n, unsigned seed) {
  std::vector<float> w(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    // The remainder runs from 0 to 2000, so the weights run from -1 to 1 in steps of 0.001: 0
    // gives -1, 1000 gives 0.
    w[i] = static_cast<float>((seed >> 8) % 2001) / 1000.0f - 1.0f;
  }
  return w;
}

// Gives back the result of Load: 0 when the net is taken, -3 when it is refused. Nets of another
// shape than the recognizer's must pass their own input and output counts.
int LoadBlob(NNET& net, const std::vector<uint8_t>& blob, int inputs = NNET::kInputs,
             int outputs = NNET::kOutputs) {
  auto s = MemStream::Create(blob.data(), blob.size());
  return net.Load(s.get(), inputs, outputs);
}

// The forward pass in double precision, straight from the net's definition.
std::vector<double> Reference(const std::vector<uint16_t>& nodes, const std::vector<float>& w,
                              std::vector<double> x) {
  // Runs through the weights once, in the order the writer is given them: for each node one weight
  // per node of the layer below, then its bias.
  size_t at = 0;
  for (size_t l = 1; l < nodes.size(); ++l) {
    std::vector<double> y(nodes[l]);
    for (int j = 0; j < nodes[l]; ++j) {
      double a = 0;
      for (int i = 0; i < nodes[l - 1]; ++i) a += double{w[at++]} * x[static_cast<size_t>(i)];
      a += w[at++];
      y[static_cast<size_t>(j)] = a;
      // Hidden layers use a sigmoid lowered by a half, so 0 gives 0 and anything past 15 gives
      // 0.5. The output layer is left as it is for the softmax below.
      if (l + 1 < nodes.size())
        y[static_cast<size_t>(j)] = (a < -15 ? 0 : a > 15 ? 1 : 1 / (1 + std::exp(-a))) - 0.5;
    }
    x = y;
  }
  double sum = 0;
  // A plain exponential is enough for the small weights used with it, but it would overflow for
  // activations in the thousands.
  for (double v : x) sum += std::exp(v);
  for (double& v : x) v = std::exp(v) / sum;
  return x;
}

TEST(EnNet, ForwardMatchesADoublePrecisionReference) {
  const std::vector<uint16_t> nodes = {4, 3, 2};
  EnNetWriter writer(nodes);
  // Each node has a weight per input and a bias: 3 nodes of 4 + 1 and 2 nodes of 3 + 1 make 23.
  ASSERT_EQ(writer.WeightCount(), 3u * 5 + 2u * 4);
  for (unsigned seed : {1u, 7u, 99u}) {
    const std::vector<float> w = Weights(writer.WeightCount(), seed);
    NNET net;
    ASSERT_EQ(LoadBlob(net, writer.Write(w), 4, 2), 0);
    // The net works in memory the caller provides, one float per node of all layers, here 9. It
    // must be bound before the inputs are written and outlive the pass.
    std::vector<float> buffer(static_cast<size_t>(net.TotalNodes()));
    net.BindBuffer(buffer.data());
    const std::vector<double> input = {0.5, -1, 0.25, 2};
    for (int i = 0; i < 4; ++i) net.Input()[i] = static_cast<float>(input[static_cast<size_t>(i)]);
    net.Forward();
    const std::vector<double> want = Reference(nodes, w, input);
    for (int j = 0; j < 2; ++j)
      EXPECT_NEAR(net.Output()[j], want[static_cast<size_t>(j)], 1e-5) << seed;
  }
}

TEST(EnNet, OutputsAreProbabilitiesEvenForHugeActivations) {
  EnNetWriter writer({4, 3, 3});
  for (float bias : {0.0f, 1e4f, -1e4f}) {
    std::vector<float> w = Weights(writer.WeightCount(), 5);
    w[w.size() - 1] = bias;  // the last output node's bias
    // Each output node has three weights and a bias, so four places before the last bias is that
    // of the middle node. The two are pushed apart by up to 20000.
    w[w.size() - 5] = -bias;
    NNET net;
    ASSERT_EQ(LoadBlob(net, writer.Write(w), 4, 3), 0);
    std::vector<float> buffer(static_cast<size_t>(net.TotalNodes()));
    net.BindBuffer(buffer.data());
    for (int i = 0; i < 4; ++i) net.Input()[i] = 1;
    net.Forward();
    double sum = 0;
    for (int j = 0; j < 3; ++j) {
      // The exponential of 10000 is infinite, and infinity over infinity is not a number. The
      // softmax has to avoid this, and the sum alone would not say which output went wrong.
      EXPECT_TRUE(std::isfinite(net.Output()[j])) << bias;
      sum += net.Output()[j];
    }
    EXPECT_NEAR(sum, 1, 1e-5) << bias;
  }
}

TEST(EnNet, TheRecognizersNetLoads) {
  EnNetWriter writer({256, 120, 72});
  const std::vector<uint8_t> blob = writer.Write(Weights(writer.WeightCount(), 3));
  // Eight bytes of header, a layer count and three layer sizes of two bytes each, and 39552
  // weights of four bytes.
  EXPECT_EQ(blob.size(), 158216u);
  CHAR_NETS nets;
  auto s = MemStream::Create(blob.data(), blob.size());
  ASSERT_EQ(nets.Load(s.get()), 0);
  EXPECT_EQ(nets.net.LayerCount(), 3);
  EXPECT_EQ(nets.net.TotalNodes(), 448);
  EXPECT_EQ(nets.net.TotalWeights(), 120 * 257 + 72 * 121);
  EXPECT_EQ(s->Remaining(), 0u);

  EXPECT_EQ(nets.Attach(nullptr, nullptr, 0), -1);
  EXPECT_EQ(nets.attached, 0);
  // Attach is only given two addresses that are not null; there are no tables behind them.
  const int tableA = 1, tableB = 2;
  const auto* a = reinterpret_cast<const CharTableA*>(&tableA);
  const auto* b = reinterpret_cast<const CharTableB*>(&tableB);
  ASSERT_EQ(nets.Attach(a, b, 0), 0);
  EXPECT_EQ(nets.attached, 1);
  EXPECT_EQ(nets.net.Input(), nets.work.get());
  // The layers lie one after another in the work buffer, so the outputs follow 256 inputs and 120
  // hidden nodes.
  EXPECT_EQ(nets.net.Output(), nets.work.get() + 376);
  float* work = nets.work.get();
  EXPECT_EQ(nets.Attach(a, b, 0), 0);  // already attached: nothing changes
  EXPECT_EQ(nets.work.get(), work);
  std::fill(work, work + 256, 0.1f);
  nets.net.Forward();
  double sum = 0;
  for (int j = 0; j < 72; ++j) sum += nets.net.Output()[j];
  EXPECT_NEAR(sum, 1, 1e-4);
}

TEST(EnNet, BrokenBlobsAreRefused) {
  const std::vector<uint8_t> good = EnNetWriter({256, 120, 72}).Write(Weights(39552, 3));
  // The cuts fall inside the layer count, right after it, inside the last layer size, after the
  // full header, among the weights and one byte before the end.
  for (size_t cut : {size_t{1}, size_t{2}, size_t{7}, size_t{8}, size_t{1000}, good.size() - 1}) {
    NNET net;
    EXPECT_EQ(
        LoadBlob(net, std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(cut))),
        -3)
        << cut;
    // A refused load must leave the net without layers, not half filled.
    EXPECT_EQ(net.LayerCount(), 0) << cut;
  }
  NNET none;
  EXPECT_EQ(none.Load(nullptr), -3);
  EXPECT_EQ(MemStream::Create(good.data(), 0), nullptr);

  struct Case {
    std::string name;
    std::vector<uint16_t> nodes;
  } cases[] = {
      {"input of 255", {255, 120, 72}},
      {"output of 71", {256, 120, 71}},
      {"one layer", {256}},
      {"an empty layer", {256, 0, 72}},
  };
  // These blobs are whole and have all their weights, so only the shape can be the reason for
  // refusing them.
  for (const Case& c : cases) {
    EnNetWriter writer(c.nodes);
    NNET net;
    EXPECT_EQ(LoadBlob(net, writer.Write(Weights(writer.WeightCount(), 1))), -3) << c.name;
  }
  // Counts that promise far more weights than the blob holds are refused before allocating.
  std::vector<uint8_t> huge = {0, 3, 1, 0, 0xFF, 0xFF, 0, 72, 0, 0, 0, 0};
  NNET net;
  // The header reads as 3 layers of 256, 65535 and 72 nodes. The input and output counts are
  // right, but the middle layer asks for over 21 million weights where four bytes are left.
  EXPECT_EQ(LoadBlob(net, huge), -3);
}

}  // namespace
}  // namespace penlore::english
