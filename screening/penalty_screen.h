// Screening for any penalty (penalties/penalty.h): the indicator of the entry
// pairs whose proximal point is not zero.
#pragma once

#include <cstdint>

#include "penalties/penalty.h"

// screenPairs for any penalty: marks with 1.0, at both orientations, every
// pair i > j whose layer vector S(i, j, :) fails the kind's zero test with
// l1[k] = lambda1 * c_k(i, j). M is p-by-p, zero-filled by the caller. Throws
// std::bad_alloc, before writing anything, if scratch memory fails.
void screenPairsPenalty(const double* S, double* M, std::int32_t p, std::int32_t K, double lambda1,
                        double lambda2, const PenaltyTerms& terms);
