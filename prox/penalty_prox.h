// The proximal point of any penalty (penalties/penalty.h) over a whole stack.
#pragma once

#include <cstdint>

#include "penalties/penalty.h"

// X(i, j, :) = the kind's proximal point of Y(i, j, :) with l1[k] = lambda1 *
// c_k(i, j) for i > j, mirrored to (j, i); the diagonal Y(i, i, :) copied, or
// soft-thresholded by lambda1 * c_k(i, i) with penalizeDiagonal. q-by-q-by-K
// stacks; only the lower triangle of Y is read; X and Y must not share
// storage. Throws std::bad_alloc, before writing anything, if scratch fails.
void penaltyProxStack(double* X, const double* Y, std::int32_t q, std::int32_t K, double lambda1,
                      double lambda2, const PenaltyTerms& terms);
