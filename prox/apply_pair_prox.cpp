#include <vector>

#include "common/layer_stack.h"
#include "prox/prox.h"

void applyPairProx(double* X, const double* Y, const double* U, const double* V,
                   double lambda1, double lambda2, std::int32_t p, std::int32_t K,
                   std::uint64_t n) {
    const std::uint64_t f = layerSize(p);
    const double pd = static_cast<double>(p);
    std::vector<double> y(static_cast<std::size_t>(K));
    std::vector<double> x(static_cast<std::size_t>(K));

    for (std::uint64_t i = 0; i < n; ++i) {
        const double u = U[i];
        const double v = V[i];
        // The combined position is truncated, not each index.
        const std::uint64_t g = static_cast<std::uint64_t>(pd * u + v);
        const std::uint64_t h = static_cast<std::uint64_t>(pd * v + u);
        gatherLayerVector(y.data(), Y, g, f, K);
        if (K == 2)
            proxTwoLayers(x.data(), y.data(), lambda2, lambda1);
        else
            proxLayerChain(x.data(), y.data(), static_cast<std::uint64_t>(K), lambda2, lambda1);
        for (std::int32_t k = 0; k < K; ++k) {
            const std::uint64_t off = f * static_cast<std::uint64_t>(k);
            X[g + off] = x[k];
            X[h + off] = x[k];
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
