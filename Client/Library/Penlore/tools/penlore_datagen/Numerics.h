#pragma once
// The few numerical tools model training needs, deterministic whatever the thread count.
#include <cstdint>
#include <functional>
#include <vector>

namespace penlore::tools {

// Runs body(i) for i in [0, n) on up to `threads` joined workers.
void ParallelFor(int n, int threads, const std::function<void(int)>& body);

// Eigenvalues (descending) and eigenvectors (column k of vectors, n x n row-major) of the
// symmetric n x n matrix a (row-major), by cyclic Jacobi rotations.
void SymmetricEigen(std::vector<double> a, int n, std::vector<double>* values,
                    std::vector<double>* vectors);

// Lloyd's k-means of n points of dim values each; starts from k points drawn with the seed
// (farthest-first among a few candidates). Returns the centres; assign gets every point's one.
std::vector<float> KMeans(const float* points, int n, int dim, int k, int iterations, uint64_t seed,
                          int threads, std::vector<int>* assign);

// Index of the closest of k centres.
int Closest(const float* x, const float* centres, int k, int dim);

}  // namespace penlore::tools
