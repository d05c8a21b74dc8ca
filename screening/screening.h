// Zero-solution screening for the fused-lasso proximal step (see prox/prox.h):
// whether the all-zero vector is the proximal point of a layer vector, and the
// indicator of the entry pairs of a layer stack for which it is not.
#pragma once

#include <cstdint>

// True when every run of consecutive layers s..e satisfies
//   |y_s + ... + y_e| + margin <= lambda1*(e-s+1) + lambda2*(ends of the run
//                                 that have a neighbouring layer outside it).
// A comparison involving NaN passes. K <= 0 (an empty vector, whose proximal
// point is empty) gives true without reading y.
bool zeroIsOptimal(const double* y, std::int32_t K, double lambda1, double lambda2,
                   double margin);

// Marks with 1.0, at both orientations, every pair below the diagonal of the
// stack S whose layer vector fails zeroIsOptimal with margin 0. M is p-by-p,
// zero-filled by the caller; only the lower triangle of S's layers is read.
// Throws std::bad_alloc, before writing anything, if scratch memory fails.
void screenPairs(const double* S, double* M, std::int32_t p, std::int32_t K, double lambda1,
                 double lambda2);
