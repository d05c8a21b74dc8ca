#include <cmath>

#include "screening/screen_kernel.h"
#include "screening/screening.h"

namespace {

// Strict: equality passes, and so does any comparison with NaN.
inline bool violates(double sum, double margin, double bound) {
    return std::fabs(sum) + margin > bound;
}

// Interior runs, summed afresh in the literal order: one running sum per start
// gives each run s..e the bits of a sum started at s.
bool interiorFails(const double* y, std::int32_t K, double lambda1, double lambda2, double margin) {
    const double twoL2 = lambda2 * 2.0;
    for (std::int32_t s = 1; s <= K - 2; ++s) {
        double run = 0.0;
        for (std::int32_t e = s; e <= K - 2; ++e) {
            run = run + y[e];
            if (violates(run, margin, static_cast<double>(e - s + 1) * lambda1 + twoL2)) return true;
        }
    }
    return false;
}

// The interior pre-test of screen_kernel.h for one vector, with a margin:
// 1 when no interior run can fail, 0 when one surely fails, -1 when it cannot tell.
int interiorPretest(const double* y, std::int32_t K, double lambda1, double lambda2, double margin) {
    const double Kd = static_cast<double>(K);
    if (K > kPretestMaxK || !(std::fabs(lambda1) <= kPretestMaxMagnitude / Kd) ||
        !(std::fabs(lambda2) <= kPretestMaxMagnitude) || !(std::fabs(margin) <= kPretestMaxMagnitude))
        return -1;
    double absSum = 0.0, q = 0.0, r = 0.0, minQ = 0.0, maxR = 0.0, rise = -INFINITY, drop = -INFINITY;
    for (std::int32_t t = 0; t < K; ++t) absSum = absSum + std::fabs(y[t]);
    if (!(absSum <= kPretestMaxMagnitude)) return -1;
    for (std::int32_t t = 1; t <= K - 2; ++t) {
        q = q + (y[t] - lambda1);
        rise = std::fmax(rise, q - minQ);
        minQ = std::fmin(minQ, q);
        r = r + (y[t] + lambda1);
        drop = std::fmax(drop, maxR - r);
        maxR = std::fmax(maxR, r);
    }
    const double errConst = (Kd * std::fabs(lambda1) + std::fabs(lambda2)) + std::fabs(margin);
    const double err = (4.0 * Kd + 32.0) * 0x1p-53 * (absSum + errConst) + 0x1p-1060;
    const double excess = std::fmax(rise, drop) + margin;
    const double bound = lambda2 * 2.0;
    if (excess + err <= bound) return 1;
    if (excess - err > bound) return 0;
    return -1;
}

}  // namespace

bool zeroIsOptimal(const double* y, std::int32_t K, double lambda1, double lambda2,
                   double margin) {
    if (K <= 0) return true;

    // The result is "no condition fails", so the families may come in any
    // order: the linear ones first.
    double sum = 0.0;
    double bound = lambda2;
    for (std::int32_t t = 0; t <= K - 2; ++t) {
        sum = sum + y[t];
        bound = bound + lambda1;
        if (violates(sum, margin, bound)) return false;
    }
    sum = sum + y[K - 1];
    if (violates(sum, margin, (lambda1 - lambda2) + bound)) return false;

    sum = 0.0;
    bound = lambda2;
    for (std::int32_t t = K - 1; t >= 1; --t) {
        sum = sum + y[t];
        bound = bound + lambda1;
        if (violates(sum, margin, bound)) return false;
    }

    if (K < 3) return true;
    if (K > kExactInteriorMaxK) {
        const int settled = interiorPretest(y, K, lambda1, lambda2, margin);
        if (settled >= 0) return settled == 1;
    }
    return !interiorFails(y, K, lambda1, lambda2, margin);
}
