/*
 * Decides by direct enumeration whether a layer vector screens to zero: the sum of each run of
 * consecutive layers must stay within lambda1 per layer plus lambda2 for each end that has a
 * neighbouring layer. The first run over its bound settles the answer. The matrix routine gathers
 * one vector per variable pair from the lower triangle and marks the pairs that fail.
 */
#include <cmath>
#include <vector>

#include "reference/reference.h"

namespace ref {

bool zeroIsOptimal(const double* y, std::int32_t K, double lambda1, double lambda2, double margin) {
    if (K <= 0) return true;
    double sum = 0.0;
    double bound = lambda2;
    for (std::int32_t t = 0; t <= K - 2; t++) {
        sum = sum + y[t];
        bound = bound + lambda1;
        if (std::fabs(sum) + margin > bound) return false;
    }
    sum = sum + y[K - 1];
    // The whole vector has no neighbours, so the starting lambda2 comes back out: K=3, lambda1=1,
    // lambda2=0.5 gives bound 2.5 and limit 3.
    if (std::fabs(sum) + margin > (lambda1 - lambda2) + bound) return false;
    if (K >= 3) {
        for (std::int32_t s = 1; s <= K - 2; s++)
            for (std::int32_t e = s; e <= K - 2; e++) {
                double run = 0.0;
                for (std::int32_t j = s; j <= e; j++) run = run + y[j];
                double b = (double)(e - s + 1) * lambda1 + lambda2 * 2.0;
                if (std::fabs(run) + margin > b) return false;
            }
    }
    sum = 0.0;
    bound = lambda2;
    for (std::int32_t t = K - 1; t >= 1; t--) {
        sum = sum + y[t];
        bound = bound + lambda1;
        if (std::fabs(sum) + margin > bound) return false;
    }
    return true;
}

void screenPairs(const double* S, double* M, std::int32_t p, std::int32_t K, double lambda1,
                 double lambda2) {
    std::vector<double> y(K > 0 ? K : 0);
    if (p <= 0) return;
    std::int32_t f = p * p;
    for (std::int32_t i = 0; i < p; i++)
        for (std::int32_t k = i + 1; k < p; k++) {
            std::int32_t j = k + p * i;
            for (std::int32_t l = 0; l < K; l++) y[l] = S[(std::int64_t)j + (std::int64_t)f * l];
            if (!zeroIsOptimal(y.data(), K, lambda1, lambda2, 0.0)) {
                // Only ones are written, so M must arrive zeroed.
                M[i + p * k] = 1.0;
                M[k + p * i] = 1.0;
            }
        }
}

}  // namespace ref
