// Weighted fused lasso over one layer vector: the minimiser x of
//
//   sum_k A_k/2 (x_k - z_k)^2 + lambda1 sum_k |x_k| + lambda2 sum_{k<K} |x_{k+1} - x_k|
//
// for weights A_k > 0 (k = 0..K-1). It is the coordinate step of the Newton
// solver, where A_k are curvatures that differ from layer to layer, so the
// unweighted proximal solvers of prox/prox.h do not apply. It is the chain
// kind's (penalties/chain.cpp) step.
#pragma once

#include <cstdint>

// Doubles of scratch weightedFusedLasso needs for K layers.
std::uint64_t weightedFusedLassoScratch(std::int32_t K);

// Writes the minimiser into x[0..K-1]. A_k must be positive and finite,
// lambda1 >= 0 (+Inf gives x = 0), lambda2 >= 0 (+Inf fuses every layer);
// A_k*z_k and the weights must stay well inside the double range. A
// non-finite or non-positive A_k, a non-finite z_k, or A_k*z_k that
// overflows gives NaN in every x_k; whatever the values, nothing outside x
// and scratch is touched. scratch
// holds weightedFusedLassoScratch(K) doubles. x may be z's storage.
// Exact, in one forward and one backward pass (amortised O(K) work for
// lambda1 = 0, at most O(K^2) otherwise); it allocates nothing.
void weightedFusedLasso(double* x, const double* A, const double* z, std::int32_t K,
                        double lambda1, double lambda2, double* scratch);

// The same with a sparsity weight per layer, lambda1[k] >= 0 and finite:
// sum_k lambda1[k] |x_k| in place of lambda1 sum_k |x_k|. With every
// lambda1[k] equal it gives the bits of weightedFusedLasso (but for lambda2 =
// +Inf, where the weights are summed rather than multiplied by K).
void weightedFusedLassoLayers(double* x, const double* A, const double* z, std::int32_t K,
                              const double* lambda1, double lambda2, double* scratch);
