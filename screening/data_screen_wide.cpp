// The data screening tile kernels with AVX2 lanes, chosen at run time.
#include "common/wide_target.h"
#include "screening/data_screen_dispatch.h"

#if FUSEDLAYERS_HAVE_WIDE
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <emmintrin.h>

#include "common/layer_stack.h"
#include "screening/data_screen.h"

// Instantiates the tile templates with LanesAvx2 and hands them out as three function pointers
// once fusedlayersHaveWide() reports that the processor can run them; the standard headers are
// included before this region, so the kernel headers' own includes of them add nothing inside it.
FUSEDLAYERS_WIDE_BEGIN
#include "common/simd_lanes_avx2.h"
#include "screening/data_screen_kernel.h"

namespace {
void productAvx2(const DataLayers& d, std::int32_t i0, std::int32_t ni, std::int32_t j0,
                 std::int32_t nj, double* pack, double* sI, double* Y) {
    tileProduct<LanesAvx2>(d, i0, ni, j0, nj, pack, sI, Y);
}
std::int64_t screenAvx2(std::int32_t ni, std::int32_t nj, bool diagonal, std::int32_t K,
                        const double* Y, double lambda1, double lambda2, double* scratch,
                        std::int32_t* marks) {
    return screenTile<LanesAvx2>(ni, nj, diagonal, K, Y, lambda1, lambda2, scratch, marks);
}
double runMaxAvx2(std::int32_t ni, std::int32_t nj, bool diagonal, std::int32_t K, const double* Y,
                  double lambda2) {
    return tileRunMax<LanesAvx2>(ni, nj, diagonal, K, Y, lambda2);
}
}  // namespace
FUSEDLAYERS_WIDE_END

bool dataTileKernelsWide(DataTileKernels* k) {
    // Checked before any assignment, so on false the caller's entries in k stay as they were.
    if (!fusedlayersHaveWide()) return false;
    k->product = productAvx2;
    k->screen = screenAvx2;
    k->runMax = runMaxAvx2;
    return true;
}
#else
// Built without wide support: k is left untouched here too, and false is the only answer.
bool dataTileKernelsWide(DataTileKernels*) { return false; }
#endif
