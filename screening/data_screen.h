// Screening and the largest useful lambda1 straight from the data, without the
// p-by-p-by-K covariance stack: the covariances are formed tile by tile, each
// tile tested with the zero-solution test of screening.h and then dropped.
//
// The covariances of the data routines, S_k(i,j), are
//   (x_1i*x_1j + x_2i*x_2j + ... + x_ni*x_nj) / n_k
// summed left to right with each product rounded (the columns x_i centred on
// their means), and, when standardised, S_k(i,j) / (s_i*s_j) with s_i =
// sqrt(S_k(i,i)). The layer vector of pair (i,j) is y_k = w_k * S_k(i,j). The
// order is fixed, so every value has the same bits whatever the tile size, the
// thread count or the instruction set; a stack formed in that order and given
// to screenPairs marks exactly the pairs these routines mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// K layers of data over the same p variables, column-major, every column
// centred (see centreColumns). n[k] >= 1.
struct DataLayers {
    std::int32_t p = 0;
    std::int32_t K = 0;
    const std::int32_t* n = nullptr;   // n[k]: rows (samples) of layer k
    const double* const* X = nullptr;  // X[k][t + n[k]*j]: sample t of variable j
    const double* w = nullptr;         // K layer weights
    // Standardised when not null: scale[j + p*k] = sqrt(S_k(j,j)), as
    // columnScales gives it.
    const double* scale = nullptr;
};

struct DataScreenOptions {
    std::int32_t tile = 128;   // variables per side of a tile (at least 1)
    std::int32_t threads = 1;  // worker threads (at least 1); results do not depend on it
    // dataLambda1Max: candidate values (K per pair) a thread keeps before it
    // raises its level instead (16 MiB by default); results do not depend on it.
    std::size_t candidateValues = std::size_t{1} << 21;
};

// Xc = X with every column less its mean, the mean summed left to right and
// divided by n. X and Xc are n-by-p; they may be the same array.
void centreColumns(const double* X, std::int32_t n, std::int32_t p, double* Xc);

// d[j] = S(j,j) of a centred n-by-p layer, in the order above.
void columnVariances(const double* Xc, std::int32_t n, std::int32_t p, double* d);

// scale[j] = sqrt(d[j]).
void columnScales(const double* d, std::int32_t p, double* scale);

// Marks every pair i < j whose layer vector fails zeroIsOptimal(y, K, lambda1,
// lambda2, 0) and joins marked pairs into components. labels[j] (p entries)
// receives the component of variable j, numbered 1, 2, ... in the order of
// their smallest variable; returns the number of components. When pairs is
// not null it receives every marked pair as (i, j), i < j, sorted by j and
// then i. Memory: O(tile^2 * K + p) per thread, plus the pairs when asked for.
// Memory for the buffers is taken before any thread starts; std::bad_alloc
// (there, or from a pair list inside a thread, passed on once all threads have
// stopped) leaves labels and pairs unspecified. A thread that cannot be started
// leaves its tiles to the others.
std::int32_t dataScreenComponents(const DataLayers& d, double lambda1, double lambda2,
                                  const DataScreenOptions& opts, std::int32_t* labels,
                                  std::vector<std::pair<std::int32_t, std::int32_t>>* pairs);

// The smallest lambda1 at which dataScreenComponents marks no pair at this
// lambda2. With M the largest of 0 and (|y_s + ... + y_e| - lambda2*ends) /
// (e-s+1) over all pairs and runs s..e (run sums from s left to right, ends the
// number of neighbouring layers outside the run; the whole vector has none),
// it is the smallest double m >= M at which no pair is marked. Marking only
// shrinks as lambda1 grows, so the pairs still marked at the running largest
// value are all the pass keeps (bounded: see data_screen.cpp). lambda2 = +Inf
// gives 0 (no pair is ever marked there).
double dataLambda1Max(const DataLayers& d, double lambda2, const DataScreenOptions& opts);

// The smallest lambda2 at which, at this lambda1, the zero test joins no two
// variables of different labels (labels[j], p entries, any values): the
// largest, over the pairs i < j with labels[i] ~= labels[j], of the chain's
// fusion threshold at zero (prox/penalties.h's fusionThreshold with c = 0 and
// every l1_k = lambda1) of their layer vector y. That is the largest
//   (|y_s + ... + y_e| - (e-s+1) lambda1) / ends
// over the runs s..e with an end inside the chain, and 0 when none is
// positive. The whole vector's condition, |y_1 + ... + y_K| <= K lambda1,
// which no lambda2 changes, is that of the fully fused problem and is taken
// to hold (it does for labels of the blocks at the fusion bound). Each
// value has the bits of fusionThreshold on the stack formed in the order
// above, whatever the tiles, threads or instruction set. lambda1 = +Inf or
// K = 1 gives 0.
double dataLambda2Max(const DataLayers& d, double lambda1, const std::int32_t* labels,
                      const DataScreenOptions& opts);
