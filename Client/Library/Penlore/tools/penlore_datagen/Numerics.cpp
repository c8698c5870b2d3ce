/*
 * Runs loops over several threads, diagonalises symmetric matrices and clusters points. KMeans
 * spreads only its nearest-centre search over ParallelFor; the random draws and the sums stay on
 * the calling thread, so the seed alone fixes the result. SymmetricEigen runs on one thread and
 * works on its own copy of the matrix.
 */
#include "Numerics.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "penlore/tools/InkRender.h"

namespace penlore::tools {

// Workers claim indices from one shared counter, so slow items don't hold up a fixed share. The
// caller works too: threads = 4 starts three more, and threads or n of 1 or less starts none.
// Order is not fixed, so body(i) may write only what belongs to i, and it must not throw, since an
// exception leaving a std::thread ends the program.
void ParallelFor(int n, int threads, const std::function<void(int)>& body) {
  std::atomic<int> next{0};
  auto work = [&] {
    for (int i = next++; i < n; i = next++) body(i);
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < std::min(threads, n); ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
}

void SymmetricEigen(std::vector<double> a, int n, std::vector<double>* values,
                    std::vector<double>* vectors) {
  // Starts as the identity and gathers every rotation, so its columns end up as the eigenvectors.
  std::vector<double> v(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i) * n + i] = 1;
  auto at = [&](int i, int j) -> double& { return a[static_cast<size_t>(i) * n + j]; };
  for (int sweep = 0; sweep < 60; ++sweep) {
    double off = 0, diag = 0;
    for (int i = 0; i < n; ++i) {
      diag += at(i, i) * at(i, i);
      for (int j = i + 1; j < n; ++j) off += at(i, j) * at(i, j);
    }
    // Relative to the diagonal, so the scale of the matrix doesn't matter; an all-zero matrix
    // stops here at once.
    if (off <= 1e-22 * diag) break;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) {
        double apq = at(p, q);
        // Already zero in effect, and dividing by it below would overflow.
        if (std::fabs(apq) < 1e-300) continue;
        double theta = (at(q, q) - at(p, p)) / (2 * apq);
        // The smaller root of t*t + 2*theta*t - 1 = 0 keeps the turn within 45 degrees. For
        // diagonal 2, 2 and apq = 1, theta is 0, t is 1, and the diagonal becomes 1 and 3.
        double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < n; ++k) {
          double akp = at(k, p), akq = at(k, q);
          at(k, p) = c * akp - s * akq;
          at(k, q) = s * akp + c * akq;
        }
        // Rows second, on the values the column pass has just written; together they keep the
        // matrix symmetric.
        for (int k = 0; k < n; ++k) {
          double apk = at(p, k), aqk = at(q, k);
          at(p, k) = c * apk - s * aqk;
          at(q, k) = s * apk + c * aqk;
        }
        for (int k = 0; k < n; ++k) {
          double* row = &v[static_cast<size_t>(k) * n];
          double vkp = row[p], vkq = row[q];
          row[p] = c * vkp - s * vkq;
          row[q] = s * vkp + c * vkq;
        }
      }
  }
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[i] = i;
  // Stable, so equal eigenvalues keep their index order.
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return at(x, x) > at(y, y); });
  values->assign(n, 0);
  vectors->assign(static_cast<size_t>(n) * n, 0);
  for (int k = 0; k < n; ++k) {
    (*values)[k] = at(order[k], order[k]);
    for (int i = 0; i < n; ++i)
      (*vectors)[static_cast<size_t>(i) * n + k] = v[static_cast<size_t>(i) * n + order[k]];
  }
}

// Compares squared distances; a tie goes to the lowest index, and k = 0 gives 0.
int Closest(const float* x, const float* centres, int k, int dim) {
  int best = 0;
  float bestD = 0;
  for (int c = 0; c < k; ++c) {
    const float* m = centres + static_cast<size_t>(c) * dim;
    float d = 0;
    for (int j = 0; j < dim; ++j) d += (x[j] - m[j]) * (x[j] - m[j]);
    if (c == 0 || d < bestD) {
      bestD = d;
      best = c;
    }
  }
  return best;
}

std::vector<float> KMeans(const float* points, int n, int dim, int k, int iterations, uint64_t seed,
                          int threads, std::vector<int>* assign) {
  // With fewer points than k, fewer centres come back. n must be at least 1, as the draws take a
  // remainder by it.
  k = std::min(k, n);
  std::vector<float> centres(static_cast<size_t>(k) * dim);
  Rng rng(seed);
  // Start: each next centre the farthest of a few random candidates from those chosen.
  std::vector<float> nearest(n, 3.4e38f);
  auto take = [&](int c, int p) {
    std::copy(points + static_cast<size_t>(p) * dim, points + static_cast<size_t>(p + 1) * dim,
              centres.begin() + static_cast<size_t>(c) * dim);
  };
  auto dist = [&](int p, int c) {
    float d = 0;
    for (int j = 0; j < dim; ++j) {
      float e =
          points[static_cast<size_t>(p) * dim + j] - centres[static_cast<size_t>(c) * dim + j];
      d += e * e;
    }
    return d;
  };
  take(0, static_cast<int>(rng.Next() % n));
  for (int c = 1; c < k; ++c) {
    int pick = 0;
    // Below any distance, so the first candidate is taken even when it coincides with a centre.
    float far = -1;
    for (int t = 0; t < 8; ++t) {
      int p = static_cast<int>(rng.Next() % n);
      // Only drawn points are measured, and only against the newest centre, so nearest holds the
      // smallest distance measured so far, not the true minimum.
      float d = std::min(nearest[p], dist(p, c - 1));
      nearest[p] = d;
      if (d > far) {
        far = d;
        pick = p;
      }
    }
    take(c, pick);
  }
  assign->assign(n, 0);
  const int blocks = 64;
  // One more assignment than updates, so assign matches the centres returned.
  for (int it = 0; it <= iterations; ++it) {
    ParallelFor(blocks, threads, [&](int b) {
      // Blocks cover the points without gap or overlap: for n = 100, block 0 takes point 0 and
      // block 1 takes points 1 and 2.
      for (int p = b * n / blocks; p < (b + 1) * n / blocks; ++p)
        (*assign)[p] = Closest(points + static_cast<size_t>(p) * dim, centres.data(), k, dim);
    });
    if (it == iterations) break;
    // Summed in point order on one thread, since floating-point sums depend on their order.
    std::vector<double> sum(static_cast<size_t>(k) * dim, 0.0);
    std::vector<int> count(k, 0);
    for (int p = 0; p < n; ++p) {
      int c = (*assign)[p];
      ++count[c];
      for (int j = 0; j < dim; ++j)
        sum[static_cast<size_t>(c) * dim + j] += points[static_cast<size_t>(p) * dim + j];
    }
    for (int c = 0; c < k; ++c) {
      if (count[c] == 0) {
        take(c, static_cast<int>(rng.Next() % n));  // an empty centre starts over elsewhere
        continue;
      }
      for (int j = 0; j < dim; ++j)
        centres[static_cast<size_t>(c) * dim + j] =
            static_cast<float>(sum[static_cast<size_t>(c) * dim + j] / count[c]);
    }
  }
  return centres;
}

}  // namespace penlore::tools
