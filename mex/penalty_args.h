// Reading the penalty argument of proxnewton, penaltyscreen and penaltyprox:
// a scalar struct with the optional fields fusion ('chain', 'all' or
// 'group'), penalizeDiagonal (true or false) and weights ([], q-by-q or
// q-by-q-by-K non-negative doubles; Inf allowed off the diagonal).
#pragma once

#include <cstdint>

#include "mex.h"
#include "penalties/penalty.h"

// Checks `a` against a stack of q-by-q-by-K layers; the weights stay in a's
// storage, which the returned terms point into. Errors: fn:badPenalty.
PenaltyTerms readPenalty(const mxArray* a, std::int32_t q, std::int32_t K, const char* fn, const char* name);
