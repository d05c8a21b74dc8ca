/*
 * Gathers each pair's K layer values from below the diagonal of S and marks the pair in M when the
 * penalty's zero test fails.
 */
#include "screening/penalty_screen.h"

#include <vector>

void screenPairsPenalty(const double* S, double* M, std::int32_t p, std::int32_t K, double lambda1,
                        double lambda2, const PenaltyTerms& terms) {
    if (p <= 1 || K <= 0) return;
    const std::size_t q = static_cast<std::size_t>(p), f = q * q;
    std::vector<double> y(static_cast<std::size_t>(K));
    EntryPenalty pen(terms, lambda1, lambda2, p, K);
    for (std::size_t j = 0; j < q; ++j)
        for (std::size_t i = j + 1; i < q; ++i) {
            // With p = 3, pair i = 2, j = 0 has at = 2, its mirror is 6, and layer k lies 9k
            // further on.
            const std::size_t at = i + q * j;
            for (std::int32_t k = 0; k < K; ++k) y[k] = S[at + f * static_cast<std::size_t>(k)];
            if (!pen.zero(y.data(), at)) {
                M[at] = 1.0;
                M[j + q * i] = 1.0;
            }
        }
}
