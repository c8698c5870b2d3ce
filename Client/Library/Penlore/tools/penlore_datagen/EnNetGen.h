#pragma once
// The English character net and character tables: hypotheses built by the recognizer's own ink
// pipeline from rendered words, each with the class its labelled points teach, and the training
// of the 256-120-72 net on them.
#include <cstdint>
#include <string>
#include <vector>

#include "penlore/tools/WordInk.h"

namespace penlore::datagen {

inline constexpr int kNetInputs = 256;
inline constexpr int kNetOutputs = 72;

struct HypSamples {
  std::vector<float> inputs;     // kNetInputs per sample
  std::vector<uint8_t> classes;  // 0 (reject) or the class of one whole character
  size_t Count() const { return classes.size(); }
  const float* Input(size_t i) const { return inputs.data() + i * kNetInputs; }
  void Append(const HypSamples& more);
};

// Runs the word's ink through the recognizer's ink pipeline and adds every character hypothesis
// it builds: a span whose labelled points are (nearly) all one whole character teaches that
// character's class, any other span class 0. Spans of a character outside the net's classes
// (the marks scored by rules) teach nothing. Each class-0 span is kept with the probability
// rejectShare, drawn from rng (0: only character spans). Returns false when the pipeline
// refuses the ink.
bool WordHypotheses(const tools::WordInk& ink, double rejectShare, tools::Rng* rng,
                    HypSamples* out);

// A training or test text: mostly dictionary words as listed, some capitalised or in capitals,
// some numbers and words with the symbols the net knows.
std::string DrawText(const std::vector<std::string>& words, tools::Rng& rng);

// Hypotheses of `count` rendered texts with the seeds of range `range` from index `first` on;
// jittered: 0 clean, 1 jittered, 2 either (drawn per word). A share handShare of the texts is
// written in the hand letters of HandLetters.h instead of a Hershey font, and a share
// distortShare of all texts gets the pad and hand distortions of DrawInkDistortion.
// Deterministic whatever the threads.
HypSamples RenderedHypotheses(const std::vector<tools::HersheyFont>& fonts,
                              const std::vector<std::string>& words, tools::SeedRange range,
                              uint32_t first, int count, int jittered, double rejectShare,
                              int threads, double handShare = 0, double distortShare = 0);

struct NetTrainOptions {
  int hidden = 120;
  int epochs = 10;
  int batch = 64;
  float rate = 0.1f;
  float momentum = 0.9f;
  uint64_t seed = 1;
  // A batch is cut into this many shares whose gradients add in share order, so the bytes are
  // the same every run whatever the threads that work the shares.
  int shares = 8;
  int threads = 2;
};

// Cross-entropy training of an inputs-hidden-72 net (hidden activation s(x) - 0.5, softmax
// output) by SGD with momentum on standardised inputs, the standardisation folded into the
// first layer at the end. Returns the weights in the order EnNetWriter takes them; losses gets
// the mean loss of every epoch. Batches are shared among the threads.
std::vector<float> TrainCharNet(const HypSamples& samples, const NetTrainOptions& options,
                                std::vector<double>* losses);

// The two character tables in their loaders' layout: a logistic table over -5..5 in 1,563
// steps (table A) and the same function in three ranges, -18..-5, -5..5 and 5..18 (table B).
// The recognizer loads and attaches them but reads no value.
std::vector<uint8_t> CharTablesBlob();

}  // namespace penlore::datagen
