// The screening sweep with AVX2 lanes, chosen at run time.
#include "common/wide_target.h"
#include "screening/screen_dispatch.h"

#if FUSEDLAYERS_HAVE_WIDE
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <emmintrin.h>

#include "common/layer_stack.h"

// Compiles the whole sweep for AVX2 and runs it behind a processor check; on false, screenPairs
// runs its baseline sweep with the same scratch.
FUSEDLAYERS_WIDE_BEGIN
#include "common/simd_lanes_avx2.h"
#include "screening/screen_kernel.h"

namespace {
void sweepAvx2(const double* S, double* M, std::int32_t p, std::int32_t K, double lambda1,
               double lambda2, double* scratch) {
    screenSweep<LanesAvx2>(S, M, p, K, lambda1, lambda2, scratch);
}
}  // namespace
FUSEDLAYERS_WIDE_END

bool screenSweepWide(const double* S, double* M, std::int32_t p, std::int32_t K, double lambda1,
                     double lambda2, double* scratch) {
    if (!fusedlayersHaveWide()) return false;
    // M is first written here, after the check, so a false return leaves it zero-filled for the
    // baseline sweep.
    sweepAvx2(S, M, p, K, lambda1, lambda2, scratch);
    return true;
}
#else
bool screenSweepWide(const double*, double*, std::int32_t, std::int32_t, double, double, double*) {
    return false;
}
#endif
