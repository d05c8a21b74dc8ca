// The pair sweep with AVX2 lanes, chosen at run time.
#include "common/wide_target.h"
#include "prox/prox_dispatch.h"

#if FUSEDLAYERS_HAVE_WIDE
#include <cmath>
#include <cstdint>
#include <emmintrin.h>

#include "common/layer_stack.h"

// The headers above come before this point so that their inline functions are compiled for the
// ordinary target; include guards keep the kernel from pulling them in again.
FUSEDLAYERS_WIDE_BEGIN
#include "common/simd_lanes_avx2.h"
#include "prox/pair_sweep_kernel.h"

namespace {
// Instantiates the sweep inside the wide region; call it only once fusedlayersHaveWide() has
// returned true.
void sweepAvx2(double* X, const double* Y, const double* U, const double* V, double lambda1,
               double lambda2, std::int32_t p, std::int32_t K, std::uint64_t n, bool shared,
               double* yb, double* xb, double* y, double* x) {
    sweepPairs<LanesAvx2>(X, Y, U, V, lambda1, lambda2, p, K, n, shared, yb, xb, y, x);
}
}  // namespace
FUSEDLAYERS_WIDE_END

bool sweepPairsWide(double* X, const double* Y, const double* U, const double* V, double lambda1,
                    double lambda2, std::int32_t p, std::int32_t K, std::uint64_t n, bool shared,
                    double* yb, double* xb, double* y, double* x) {
    // False means nothing was written, and applyPairProx then runs the sweep with its own Lanes.
    if (!fusedlayersHaveWide()) return false;
    sweepAvx2(X, Y, U, V, lambda1, lambda2, p, K, n, shared, yb, xb, y, x);
    return true;
}
#else
// Without wide support in the build, the caller's fallback sweep does all the work.
bool sweepPairsWide(double*, const double*, const double*, const double*, double, double,
                    std::int32_t, std::int32_t, std::uint64_t, bool, double*, double*, double*,
                    double*) {
    return false;
}
#endif
