/*
 * Turns rendered words into labelled feature vectors and trains a one-hidden-layer character
 * classifier on them. RenderedHypotheses draws a text with DrawText, renders it and passes the ink
 * to WordHypotheses, which compares each span the recognizer builds with the labels of its points.
 * The samples of all texts are joined in text order and go to TrainCharNet, where ShareTeam
 * spreads each batch over threads. Seeds per text and a fixed order of addition keep the result
 * independent of the thread count. CharTablesBlob stands apart and writes tables of the logistic
 * function that is also the hidden activation.
 */
#include "EnNetGen.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "Numerics.h"
#include "penlore/english/CharRec.h"
#include "penlore/english/EnInk.h"
#include "penlore/tools/HandLetters.h"

namespace penlore::datagen {

using english::CHAR_HYP;
using english::CHAR_HYP_SET;
using english::EnInk;
using penlore::InkPoint;

namespace {

// A span teaches a character when this share of its points is that character and it holds this
// share of the character's points.
constexpr double kPure = 0.8, kWhole = 0.8;

// The share of the hand-letter texts written in the hand's plain forms.
constexpr double kPlainHandShare = 0.5;

// Writes the highest byte first: 1563 goes out as 00 00 06 1B.
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<uint8_t>(v >> s));
}
void Put16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

float Logistic(double x) { return static_cast<float>(1 / (1 + std::exp(-x))); }

// Threads that stay for a whole training and work the shares of one batch per round: starting
// threads for every batch of 32 would cost about as much as the batch itself.
class ShareTeam {
 public:
  // The thread that calls Round works too, so one thread fewer is started: 2 threads and 8 shares
  // give a pool of one. With threads at 1 or below the pool stays empty and the caller does every
  // share.
  ShareTeam(int threads, int shares, std::function<void(int)> job)
      : shares_(shares), job_(std::move(job)) {
    for (int t = 1; t < std::min(threads, shares); ++t) pool_.emplace_back([this] { Serve(); });
  }
  ~ShareTeam() {
    {
      // The flag is set under the mutex so that a thread between testing its condition and falling
      // asleep cannot miss the wake-up and leave join waiting for ever.
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    start_.notify_all();
    for (std::thread& t : pool_) t.join();
  }
  // Every share once; returns when all are done.
  void Round() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The counters can be reset here because the previous Round returned only after all its
      // shares were done. A thread still leaving that round may take shares of the new one at
      // once; when it later notices the new round number it merely finds nothing left.
      next_ = 0;
      done_ = 0;
      ++round_;
    }
    start_.notify_all();
    Work();
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [this] { return done_ == shares_; });
  }

 private:
  void Work() {
    for (;;) {
      int share;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (next_ >= shares_) return;
        share = next_++;
      }
      // The job runs without the lock, otherwise the shares would go one after another. Taking the
      // lock again to count it as done also makes the job's writes visible to the thread waiting
      // in Round.
      job_(share);
      std::lock_guard<std::mutex> lock(mutex_);
      if (++done_ == shares_) finished_.notify_all();
    }
  }
  void Serve() {
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // Comparing round numbers instead of relying on the notification lets a thread that starts
        // or wakes late still join the current round, and keeps it from serving the same round
        // twice.
        start_.wait(lock, [&] { return stop_ || round_ != seen; });
        if (stop_) return;
        seen = round_;
      }
      Work();
    }
  }

  const int shares_;
  const std::function<void(int)> job_;
  std::vector<std::thread> pool_;
  std::mutex mutex_;
  std::condition_variable start_, finished_;
  uint64_t round_ = 0;
  int next_ = 0, done_ = 0;
  bool stop_ = false;
};

}  // namespace

void HypSamples::Append(const HypSamples& more) {
  inputs.insert(inputs.end(), more.inputs.begin(), more.inputs.end());
  classes.insert(classes.end(), more.classes.begin(), more.classes.end());
}

bool WordHypotheses(const tools::WordInk& word, double rejectShare, tools::Rng* rng,
                    HypSamples* out) {
  // The points as the engine API hands them over: y negated, pen-ups with flag 0.
  std::vector<InkPoint> pts;
  // Exactly one point goes in for each labelled point, pen-ups included, so that a source index
  // coming back from the pipeline can index word.points directly.
  for (const tools::LabelledPoint& p : word.points)
    pts.push_back(p.label >= 0 ? InkPoint{p.x, -p.y, 1} : InkPoint{-1, 1, 0});
  auto ink = std::make_unique<EnInk>();
  ink->steadyShakyInk = false;  // the net learns to bear the pen noise it is given
  ink->SetMode();
  int count = static_cast<int>(pts.size());
  if (count == 0 || ink->Process(pts.data(), &count, true) != 0 || !ink->HasSelectedTraces())
    return false;

  // The character and mark flag of every resampled point; -1 for pen-ups and joins.
  const EnInk& k = *ink;
  auto labelOf = [&](int r, bool* mark) {
    // Two steps lead back to the label: resampled point to raw point, raw point to input point.
    // Both tables are rings, hence the modulo by the capacity.
    const int raw = k.resSource[r % k.res.Capacity()];
    const int src = k.sourceIndex[raw % k.raw.Capacity()];
    *mark = false;
    if (!(k.res.At(r)->flags & 1) || src < 0 || src >= static_cast<int>(word.points.size()))
      return -1;
    *mark = word.points[static_cast<size_t>(src)].mark;
    return static_cast<int>(word.points[static_cast<size_t>(src)].label);
  };
  // For each character of the text, the number of its resampled points without marks: the
  // denominator of the kWhole test. It is counted after resampling because the spans below are
  // counted in the same points.
  std::vector<int> whole(word.text.size(), 0);
  for (int r = k.res.Head(); r < k.res.Tail(); ++r) {
    bool mark;
    const int l = labelOf(r, &mark);
    if (l >= 0 && !mark) ++whole[static_cast<size_t>(l)];
  }

  english::ZORV_CHAR_REC rec(ink.get(), nullptr, nullptr, nullptr, 1, 0.9f, -4.0f);
  std::vector<int> counts(word.text.size());
  float x[kNetInputs];
  for (int a = k.atoms.SelHead(); a < k.atoms.SelTail(); ++a) {
    CHAR_HYP_SET* set = rec.SetOfAtom(a);
    if (!set) continue;
    for (const auto& hyp : set->hyps) {
      if (!hyp) continue;
      std::fill(counts.begin(), counts.end(), 0);
      int n = 0;
      for (int r = hyp->firstPt; r <= hyp->lastPt; ++r) {
        bool mark;
        const int l = labelOf(r, &mark);
        if (l < 0 || mark) continue;
        ++counts[static_cast<size_t>(l)];
        ++n;
      }
      // A span made only of marks, pen-ups or joins says nothing about a character, not even that
      // it is a reject.
      if (n == 0) continue;
      const auto top = std::max_element(counts.begin(), counts.end()) - counts.begin();
      const int c = counts[static_cast<size_t>(top)];
      int cls = 0;
      // Both shares must hold. A span of 10 labelled points with 9 from one character is pure
      // enough (9 >= 8), but if that character has 12 points in all it is not whole (9 < 9.6), so
      // the span stays class 0.
      if (c >= kPure * n && c >= kWhole * whole[static_cast<size_t>(top)]) {
        cls = english::CharToClass(word.text[static_cast<size_t>(top)]);
        if (cls <= 0 || cls >= kNetOutputs) continue;  // a mark the rules score
      }
      // At a rejectShare of 1 or more all rejects stay and no number is drawn; between 0 and 1 one
      // number is drawn per reject, and without an rng the reject is dropped.
      if (cls == 0 &&
          (rejectShare <= 0 || (rejectShare < 1 && (!rng || rng->Uniform() >= rejectShare))))
        continue;
      hyp->Features(x);
      // Inputs and classes must grow together, since Count goes by the classes and Input by a
      // stride of kNetInputs.
      out->inputs.insert(out->inputs.end(), x, x + kNetInputs);
      out->classes.push_back(static_cast<uint8_t>(cls));
    }
  }
  return true;
}

std::string DrawText(const std::vector<std::string>& words, tools::Rng& rng) {
  auto pick = [&]() {
    // The min keeps the index in range should the product round up to the size of the list.
    return words[std::min(words.size() - 1, static_cast<size_t>(rng.Uniform() * words.size()))];
  };
  auto digits = [&](int lo, int hi) {
    std::string s;
    const int n = lo + static_cast<int>(rng.Uniform() * (hi - lo + 1));
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + static_cast<int>(rng.Uniform() * 10));
    return s;
  };
  const double u = rng.Uniform();
  // The word is drawn before the kind of text is decided, even when digits are returned. Moving
  // the draw into the branches would shift all later draws and change the ink of a given seed.
  std::string w = words.empty() ? std::string("a") : pick();
  if (u < 0.64) return w;
  if (u < 0.76) {
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
    return w;
  }
  if (u < 0.84) {
    for (char& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return w;
  }
  if (u < 0.92) return digits(1, 5);
  static const char* const kForms[] = {"$%d",    "(%w)",  "%w?",   "%w!",  "%w;",  "%w:",
                                       "\"%w\"", "%w@%w", "%d:%d", "(%d)", "%w?!", "$%d!"};
  const std::string form = kForms[static_cast<size_t>(rng.Uniform() * 12) % 12];
  std::string out;
  for (size_t i = 0; i < form.size(); ++i) {
    if (form[i] == '%' && i + 1 < form.size()) {
      // Each placeholder draws afresh, so "%w@%w" usually joins two different words and "%d:%d"
      // may give "12:7".
      out += form[i + 1] == 'd' ? digits(1, 3) : pick();
      ++i;
    } else {
      out += form[i];
    }
  }
  return out;
}

HypSamples RenderedHypotheses(const std::vector<tools::HersheyFont>& fonts,
                              const std::vector<std::string>& words, tools::SeedRange range,
                              uint32_t first, int count, int jittered, double rejectShare,
                              int threads, double handShare, double distortShare) {
  // One slot per text lets the threads write without a lock and keeps the samples in text order. A
  // negative count gives no slots.
  std::vector<HypSamples> parts(static_cast<size_t>(std::max(count, 0)));
  tools::ParallelFor(count, threads, [&](int i) {
    // The seed depends only on the range and the text's index, so calls with first = 0 and first =
    // 1000, each for 1000 texts, continue one another without overlap.
    tools::Rng rng(tools::InkSeed(range, 0xE17, first + static_cast<uint32_t>(i)));
    const std::string text = DrawText(words, rng);
    const bool jitter = jittered == 2 ? rng.Uniform() < 0.5 : jittered == 1;
    tools::WordStyle style = tools::DrawWordStyle(rng, jitter);
    // Draws past the first ones only where asked, so the Hershey-only ink stays as it was.
    const bool hand = handShare > 0 && !fonts.empty() && rng.Uniform() < handShare;
    tools::WordInk ink;
    if (hand) {
      // A hand of its own for every text: the control points wobble, the pen noise does not.
      // Half the hands write plain stems: no Hershey font joins letters that way.
      const double wobble = rng.Uniform(0.1, jitter ? 0.7 : 0.45);
      const bool plain = rng.Uniform() < kPlainHandShare;
      const tools::HersheyFont font = tools::HandLetterFont(fonts.back(), rng, wobble, plain);
      style.noise = 0;
      style.letterGap = 0;
      ink = tools::RenderWordIn(font, true, text, style, rng);
    } else {
      ink = tools::RenderWord(fonts, text, style, rng);
    }
    if (distortShare > 0 && rng.Uniform() < distortShare)
      tools::DistortWord(&ink, tools::DrawInkDistortion(rng), rng);
    // The result can be ignored: refused ink returns before anything is added, so its slot stays
    // empty.
    WordHypotheses(ink, rejectShare, &rng, &parts[static_cast<size_t>(i)]);
  });
  HypSamples all;
  for (HypSamples& p : parts) {
    all.Append(p);
    // Each part is emptied once copied, so the samples are not all held twice at the end.
    p = HypSamples{};
  }
  return all;
}

// Each epoch shuffles the samples, and each batch goes through two rounds of the team: gradients
// first, then the weight update. The weights live in one flat array that both rounds index
// directly. No samples or no hidden units give an empty result.
std::vector<float> TrainCharNet(const HypSamples& samples, const NetTrainOptions& o,
                                std::vector<double>* losses) {
  const int I = kNetInputs, H = o.hidden, O = kNetOutputs;
  const size_t n = samples.Count();
  // Each unit owns one row of weights with its bias last. With 120 hidden units that is 120 x 257
  // = 30,840 values for the first layer, then 72 x 121 = 8,712 for the second.
  const size_t w1Size = static_cast<size_t>(H) * (I + 1), w2Size = static_cast<size_t>(O) * (H + 1);
  std::vector<float> w(w1Size + w2Size);
  if (n == 0 || H <= 0) return {};

  // Standardised inputs: the net learns on z = (x - mean) / sd.
  std::vector<double> mean(I, 0), sd(I, 0);
  for (size_t s = 0; s < n; ++s)
    for (int i = 0; i < I; ++i) mean[i] += samples.Input(s)[i];
  for (int i = 0; i < I; ++i) mean[i] /= static_cast<double>(n);
  for (size_t s = 0; s < n; ++s)
    for (int i = 0; i < I; ++i) {
      const double d = samples.Input(s)[i] - mean[i];
      sd[i] += d * d;
    }
  // The small addition keeps an input that never varies from causing a division by zero.
  for (int i = 0; i < I; ++i) sd[i] = std::sqrt(sd[i] / static_cast<double>(n)) + 1e-3;
  std::vector<float> shift(I), scale(I);
  for (int i = 0; i < I; ++i) {
    shift[i] = static_cast<float>(mean[i]);
    scale[i] = static_cast<float>(1 / sd[i]);
  }
  tools::Rng rng(o.seed);
  float* w1 = w.data();
  float* w2 = w.data() + w1Size;
  // The random start shrinks with the number of inputs to a unit, so that the sums begin near the
  // steep middle of the logistic: here a deviation of 2 / 16 = 0.125.
  for (size_t k = 0; k < w1Size; ++k) w1[k] = static_cast<float>(rng.Normal() * 2 / std::sqrt(I));
  for (size_t k = 0; k < w2Size; ++k) w2[k] = static_cast<float>(rng.Normal() / std::sqrt(H));
  std::vector<float> velocity(w.size(), 0);
  std::vector<size_t> order(n);
  for (size_t s = 0; s < n; ++s) order[s] = s;
  // Each share of a batch goes into its own gradient; the shares are added in share order, so
  // the result depends neither on the timing nor on the number of the threads.
  struct Worker {
    std::vector<float> grad, h, d2, d1, out, x;
    double loss = 0;
  };
  const int workers = std::max(1, o.shares);
  std::vector<Worker> pool(static_cast<size_t>(workers));
  for (Worker& k : pool) {
    k.grad.assign(w.size(), 0);
    k.h.resize(static_cast<size_t>(H));
    k.d1.resize(static_cast<size_t>(H));
    k.d2.resize(O);
    k.out.resize(O);
    k.x.resize(I);
  }
  // Forward and backward pass for one sample. It reads the shared weights and writes only to its
  // own Worker, which is what lets the shares run side by side.
  auto learn = [&](Worker& k, size_t sample) {
    float* x = k.x.data();
    float* h = k.h.data();
    float* out = k.out.data();
    float* d1 = k.d1.data();
    float* d2 = k.d2.data();
    const float* raw = samples.Input(sample);
    for (int i = 0; i < I; ++i) x[i] = (raw[i] - shift[i]) * scale[i];
    const int cls = samples.classes[sample];
    for (int j = 0; j < H; ++j) {
      const float* wj = w1 + static_cast<size_t>(j) * (I + 1);
      float a = wj[I];
      for (int i = 0; i < I; ++i) a += wj[i] * x[i];
      h[j] = Logistic(a) - 0.5f;
    }
    // Subtracting the largest output before exp leaves the softmax unchanged but keeps each
    // exponent at or below 0, so nothing overflows.
    float top = -1e30f;
    for (int c = 0; c < O; ++c) {
      const float* wc = w2 + static_cast<size_t>(c) * (H + 1);
      float a = wc[H];
      for (int j = 0; j < H; ++j) a += wc[j] * h[j];
      out[c] = a;
      top = std::max(top, a);
    }
    double sum = 0;
    for (int c = 0; c < O; ++c) sum += std::exp(out[c] - top);
    for (int c = 0; c < O; ++c) out[c] = static_cast<float>(std::exp(out[c] - top) / sum);
    // The floor of 1e-12 stops a vanished probability from making the loss infinite; one sample
    // adds at most about 27.6.
    k.loss -= std::log(std::max(1e-12f, out[cls]));
    // For softmax with cross-entropy the derivative by each output sum is simply probability minus
    // target.
    for (int c = 0; c < O; ++c) d2[c] = out[c] - (c == cls ? 1.0f : 0.0f);
    std::fill(d1, d1 + H, 0.0f);
    float* g2 = k.grad.data() + w1Size;
    for (int c = 0; c < O; ++c) {
      const float* wc = w2 + static_cast<size_t>(c) * (H + 1);
      float* gc = g2 + static_cast<size_t>(c) * (H + 1);
      for (int j = 0; j < H; ++j) {
        gc[j] += d2[c] * h[j];
        d1[j] += d2[c] * wc[j];
      }
      gc[H] += d2[c];
    }
    for (int j = 0; j < H; ++j) {
      // The 0.5 taken off in the forward pass is put back, because the slope s(1 - s) needs the
      // plain logistic value: h = 0 means s = 0.5 and a slope of 0.25.
      const float s = h[j] + 0.5f;
      const float dj = d1[j] * s * (1 - s);
      float* gj = k.grad.data() + static_cast<size_t>(j) * (I + 1);
      for (int i = 0; i < I; ++i) gj[i] += dj * x[i];
      gj[I] += dj;
    }
  };

  // A batch takes two rounds: every share's gradient, then every share's slice of the weights
  // updated from the gradients added in share order.
  size_t b0 = 0, b1 = 0;
  bool updating = false;
  float step = 0;
  ShareTeam team(o.threads, workers, [&](int t) {
    if (updating) {
      // The slice is rounded up, so the last ones may be short or empty: 10 weights over 4 shares
      // give 0-2, 3-5, 6-8 and 9. The slices do not overlap, so no lock is needed.
      const size_t slice =
          (w.size() + static_cast<size_t>(workers) - 1) / static_cast<size_t>(workers);
      const size_t end = std::min(w.size(), slice * static_cast<size_t>(t + 1));
      for (size_t i = slice * static_cast<size_t>(t); i < end; ++i) {
        float g = 0;
        // Float addition depends on its order; going through the pool from first to last gives the
        // same bits on each run.
        for (const Worker& k : pool) g += k.grad[i];
        velocity[i] = o.momentum * velocity[i] - step * (g + 1e-5f * w[i]);
        w[i] += velocity[i];
      }
      return;
    }
    Worker& k = pool[static_cast<size_t>(t)];
    // This must happen even for a share that gets no samples: a last batch of 10 over 8 shares
    // fills five with 2 each, and the other three would otherwise add old gradients again.
    std::fill(k.grad.begin(), k.grad.end(), 0.0f);
    const size_t share =
        (b1 - b0 + static_cast<size_t>(workers) - 1) / static_cast<size_t>(workers);
    const size_t from = b0 + share * static_cast<size_t>(t);
    for (size_t bi = from; bi < std::min(b1, from + share); ++bi) learn(k, order[bi]);
  });
  for (int epoch = 0; epoch < o.epochs; ++epoch) {
    for (size_t s = n; s > 1; --s)  // a seeded shuffle
      std::swap(order[s - 1], order[static_cast<size_t>(rng.Next() % s)]);
    // With 10 epochs, epochs 0 to 4 run at the full rate, 5 and 6 at 0.3 of it and 7 to 9 at 0.1.
    const float rate = o.rate * (epoch < o.epochs / 2       ? 1.0f
                                 : epoch < 3 * o.epochs / 4 ? 0.3f
                                                            : 0.1f);
    for (Worker& k : pool) k.loss = 0;
    for (b0 = 0; b0 < n; b0 += static_cast<size_t>(o.batch)) {
      b1 = std::min(n, b0 + static_cast<size_t>(o.batch));
      updating = false;
      team.Round();
      // The gradients are sums over the batch, so the step is divided by the batch's real size,
      // which may be smaller at the end of an epoch.
      step = rate / static_cast<float>(b1 - b0);
      updating = true;
      team.Round();
    }
    double loss = 0;
    for (const Worker& k : pool) loss += k.loss;
    if (losses) losses->push_back(loss / static_cast<double>(n));
  }

  // Fold the standardisation into the first layer: w' = w / sd, bias' = bias - sum w mean / sd.
  for (int j = 0; j < H; ++j) {
    float* wj = w1 + static_cast<size_t>(j) * (I + 1);
    double bias = wj[I];
    for (int i = 0; i < I; ++i) {
      // The bias has to take the old weight, so this line comes before the next one. With w = 2,
      // mean = 3, sd = 4 and bias = 1 the new values are 0.5 and -0.5, and an input of 7 gives 3
      // either way.
      bias -= wj[i] * mean[i] / sd[i];
      wj[i] = static_cast<float>(wj[i] / sd[i]);
    }
    wj[I] = static_cast<float>(bias);
  }
  return w;
}

std::vector<uint8_t> CharTablesBlob() {
  std::vector<uint8_t> out;
  // Table A: n, a, b, c, d, e, then n values of 1024 s(x) for x from a to b.
  const uint32_t n = 1563;
  const int32_t a = -5, b = 5, c = 5, d = 1020;
  const uint16_t e = 1024;
  Put32(&out, n);
  for (int32_t v : {a, b, c, d}) Put32(&out, static_cast<uint32_t>(v));
  Put16(&out, e);
  // Both ends are included, hence the division by count - 1: of the 1,563 values of table A, index
  // 781 falls on x = 0 and gives 512.
  auto at = [](double lo, double hi, uint32_t i, uint32_t count) {
    return lo + (hi - lo) * i / (count - 1);
  };
  for (uint32_t i = 0; i < n; ++i)
    Put32(&out, static_cast<uint32_t>(std::lround(e * Logistic(at(a, b, i, n)))));
  // Table B: three ranges, their shared values, then per range (x in 1/1024, 1024 s(x)) pairs.
  struct Range {
    int32_t lo, hi;
    uint32_t count;
  };
  const Range ranges[] = {{-18, -5, 254}, {-5, 5, 1563}, {5, 18, 254}};
  Put16(&out, 3);
  for (size_t r = 0; r < 3; ++r) {
    Put32(&out, ranges[r].count);
    // Only the first range writes its lower end; each later one starts where the one before it
    // stops.
    if (r == 0) Put32(&out, static_cast<uint32_t>(ranges[r].lo));
    Put32(&out, static_cast<uint32_t>(ranges[r].hi));
  }
  for (int32_t v : {-18, 18, 1024, 0}) Put32(&out, static_cast<uint32_t>(v));
  Put16(&out, e);
  // The borders -5 and 5 appear twice, as the last pair of one range and the first of the next,
  // since each range includes both its ends.
  for (const Range& r : ranges)
    for (uint32_t i = 0; i < r.count; ++i) {
      const double x = at(r.lo, r.hi, i, r.count);
      // Negative positions go out in two's complement; x = -18 is stored as -18432.
      Put32(&out, static_cast<uint32_t>(static_cast<int32_t>(std::lround(x * 1024))));
      Put32(&out, static_cast<uint32_t>(std::lround(e * Logistic(x))));
    }
  return out;
}

}  // namespace penlore::datagen
