#include <vector>

#include "screening/screen_dispatch.h"
#include "screening/screen_kernel.h"
#include "screening/screening.h"

void screenPairs(const double* S, double* M, std::int32_t p, std::int32_t K, double lambda1,
                 double lambda2) {
    // An empty vector always passes the test, so K <= 0 marks nothing.
    if (p <= 1 || K <= 0) return;
    std::vector<double> scratch(screenScratchSize(K));
    if (screenSweepWide(S, M, p, K, lambda1, lambda2, scratch.data())) return;
    screenSweep<Lanes>(S, M, p, K, lambda1, lambda2, scratch.data());
}
