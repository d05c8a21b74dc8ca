// The coordinate step of the Newton solver for every penalty kind, with
// curvature weights: the minimiser x of
//
//   sum_k A_k/2 (x_k - z_k)^2 + sum_k l1[k] |x_k| + lambda2 * fusion(x)
//
// for A_k > 0, l1[k] in [0, +Inf] (+Inf holds x_k at zero) and lambda2 in
// [0, +Inf], where fusion(x) is one of (prox/penalties.h)
//   chain: sum_{k<K-1} |x_{k+1} - x_k|,  all: sum_{k<m} |x_k - x_m|,  group: ||x||_2.
// A non-finite or non-positive A_k, or a non-finite z_k, gives NaN in every
// x_k. x may be z's storage. Nothing is allocated once work has seen K.
//
// Exactness and cost:
//   chain: weightedFusedLasso's dynamic program (exact), per run of layers
//          between held ones; O(K^2) at most.
//   all:   a divide and conquer on level sets (prox/penalty_kernels.h),
//          exact in exact arithmetic; at most 2K sorts, O(K^2 log K).
//   group: closed form for the soft threshold and the zero test; the
//          shrinkage ||x|| by a monotone Newton root find, to a few roundings
//          (one step when every A_k is equal); O(K) per step.
#pragma once

#include <cstdint>

#include "prox/penalties.h"

void weightedGroupLasso(double* x, const double* A, const double* z, std::int32_t K, const double* l1,
                        double lambda2);
void weightedAllPairsLasso(double* x, const double* A, const double* z, std::int32_t K,
                           const double* l1, double lambda2, PenaltyWork& work);
void weightedChainLayers(double* x, const double* A, const double* z, std::int32_t K, const double* l1,
                         double lambda2, PenaltyWork& work);
void weightedPenaltyStep(Fusion fusion, double* x, const double* A, const double* z, std::int32_t K,
                         const double* l1, double lambda2, PenaltyWork& work);

// The unweighted proximal point (every A_k = 1) of the chain with a weight
// per layer, and of any kind.
void proxChainLayers(double* x, const double* y, std::int32_t K, const double* l1, double lambda2,
                     PenaltyWork& work);
void proxPenalty(Fusion fusion, double* x, const double* y, std::int32_t K, const double* l1,
                 double lambda2, PenaltyWork& work);

// The proximal point of tau-free penalty `terms` over a whole q-by-q-by-K stack:
// X(i, j, :) = proxPenalty(Y(i, j, :)) with l1[k] = lambda1 * c_k(i, j) for
// i > j, mirrored to (j, i); the diagonal Y(i, i, :) copied, or
// soft-thresholded by lambda1 * c_k(i, i) with penalizeDiagonal. Only the
// lower triangle of Y is read; X and Y must not share storage.
void penaltyProxStack(double* X, const double* Y, std::int32_t q, std::int32_t K, double lambda1,
                      double lambda2, const PenaltyTerms& terms);
