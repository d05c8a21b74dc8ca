#include <functional>
#include <vector>

#include "common/layer_stack.h"
#include "prox/pair_sweep_kernel.h"
#include "prox/prox.h"
#include "prox/prox_dispatch.h"

void applyPairProx(double* X, const double* Y, const double* U, const double* V,
                   double lambda1, double lambda2, std::int32_t p, std::int32_t K,
                   std::uint64_t n) {
    const std::uint64_t f = layerSize(p);
    const double pd = static_cast<double>(p);
    const std::size_t len = static_cast<std::size_t>(K > 0 ? K : 0);
    // Scratch: one layer vector and its result, and blocks of up to 16 of each
    // (results with a spare row per 4 lanes). None when no pair is solved, so
    // that a huge K with nothing to do costs nothing.
    if (K > 0 && n > 0) {
        std::vector<double> scratch(34 * len + 16);
        double* y = scratch.data();
        double* x = y + len;
        double* yb = x + len;
        double* xb = yb + 16 * len;

        // Storage shared by X and Y changes what later pairs read: the blocked
        // sweep handles X == Y; any other overlap goes one pair at a time.
        const std::uint64_t span = f * static_cast<std::uint64_t>(len);
        const std::less<const double*> before;
        const bool shared = X == Y;
        const bool overlap = span > 0 && before(X, Y + span) && before(Y, X + span);
        if (!overlap || shared) {
            if (!sweepPairsWide(X, Y, U, V, lambda1, lambda2, p, K, n, shared, yb, xb, y, x))
                sweepPairs<Lanes>(X, Y, U, V, lambda1, lambda2, p, K, n, shared, yb, xb, y, x);
        } else {
            for (std::uint64_t i = 0; i < n; ++i) {
                std::uint64_t g, h;
                pairPositions(U, V, i, pd, g, h);
                onePair(X, Y, g, h, f, K, lambda1, lambda2, y, x);
            }
        }
    }

    const std::uint64_t step = static_cast<std::uint64_t>(p) + 1;
    for (std::int32_t k = 0; k < K; ++k) {
        const std::uint64_t base = f * static_cast<std::uint64_t>(k);
        for (std::int32_t l = 0; l < p; ++l) {
            const std::uint64_t at = base + static_cast<std::uint64_t>(l) * step;
            X[at] = Y[at];
        }
    }
}
