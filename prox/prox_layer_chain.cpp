/*
 * Hands non-empty chains to the layerChain kernel.
 */
#include "prox/layer_chain_kernel.h"
#include "prox/prox.h"

void proxLayerChain(double* x, const double* y, std::uint64_t N, double lambda2,
                    double lambda1) {
    if (N == 0) return;
    // N must stay below 2^31 to survive this narrowing.
    layerChain(x, y, static_cast<std::int32_t>(N), lambda2, lambda1);
}
