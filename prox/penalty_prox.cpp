/*
 * Gathers the K layer values of each strictly lower entry into one contiguous vector, solves them
 * jointly, and scatters the result to both mirrored positions; diagonal values are handled layer
 * by layer, uncoupled.
 */
#include "prox/penalty_prox.h"

#include <vector>

#include "common/soft_threshold.h"

void penaltyProxStack(double* X, const double* Y, std::int32_t q, std::int32_t K, double lambda1,
                      double lambda2, const PenaltyTerms& terms) {
    if (q <= 0 || K <= 0) return;
    // Widened before multiplying: q = 50000 gives f = 2.5e9, past the 32-bit signed range.
    const std::size_t n = static_cast<std::size_t>(q), f = n * n;
    std::vector<double> y(static_cast<std::size_t>(K)), x(static_cast<std::size_t>(K));
    EntryPenalty pen(terms, lambda1, lambda2, q, K);
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t d = j + n * j;
        for (std::int32_t k = 0; k < K; ++k) {
            const double v = Y[d + f * static_cast<std::size_t>(k)];
            X[d + f * static_cast<std::size_t>(k)] = terms.penalizeDiagonal ? softThreshold(v, pen.lambda1(d, k)) : v;
        }
        for (std::size_t i = j + 1; i < n; ++i) {
            const std::size_t at = i + n * j;
            for (std::int32_t k = 0; k < K; ++k) y[k] = Y[at + f * static_cast<std::size_t>(k)];
            pen.prox(x.data(), y.data(), at, 1.0);
            for (std::int32_t k = 0; k < K; ++k) {
                X[at + f * static_cast<std::size_t>(k)] = x[k];
                // Column-major mirror: with n = 3, i = 2, j = 1, at is 5 and this offset is 7.
                X[j + n * i + f * static_cast<std::size_t>(k)] = x[k];
            }
        }
    }
}
