#include <cmath>

#include "screening/screening.h"

namespace {

// Strict: equality passes, and so does any comparison with NaN.
inline bool violates(double sum, double margin, double bound) {
    return std::fabs(sum) + margin > bound;
}

}  // namespace

bool zeroIsOptimal(const double* y, std::int32_t K, double lambda1, double lambda2,
                   double margin) {
    if (K <= 0) return true;

    // Runs from the first layer that stop before the last; the bound grows by
    // repeated addition of lambda1, which fixes the rounding at near-ties.
    double sum = 0.0;
    double bound = lambda2;
    for (std::int32_t t = 0; t <= K - 2; ++t) {
        sum = sum + y[t];
        bound = bound + lambda1;
        if (violates(sum, margin, bound)) return false;
    }

    // The whole vector: K*lambda1 in exact arithmetic.
    sum = sum + y[K - 1];
    if (violates(sum, margin, (lambda1 - lambda2) + bound)) return false;

    // Interior runs, each summed afresh.
    for (std::int32_t s = 1; s <= K - 2; ++s) {
        for (std::int32_t e = s; e <= K - 2; ++e) {
            double run = 0.0;
            for (std::int32_t j = s; j <= e; ++j) run = run + y[j];
            const double runBound =
                static_cast<double>(e - s + 1) * lambda1 + lambda2 * 2.0;
            if (violates(run, margin, runBound)) return false;
        }
    }

    // Runs that end at the last layer and start after the first.
    sum = 0.0;
    bound = lambda2;
    for (std::int32_t t = K - 1; t >= 1; --t) {
        sum = sum + y[t];
        bound = bound + lambda1;
        if (violates(sum, margin, bound)) return false;
    }
    return true;
}
