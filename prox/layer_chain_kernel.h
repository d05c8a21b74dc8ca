// The layer-chain solver as an inline kernel, so that the pair sweep can keep
// it in registers across pairs. Internal: included by the prox sources only.
// The steps are those of proxLayerChain (prox/prox.h), in the same order.
#pragma once

#include <cstdint>

namespace {

// softThreshold: both tests strict, so NaN and -0.0 give +0.0.
inline double chainSoft(double v, double t) {
    if (v > t) return v - t;
    if (-t > v) return v + t;
    return 0.0;
}

// Divides by a segment length formed as an integer, as the literal solver
// does. Length 1 is by far the most common on noisy data, and v / 1.0 is v
// exactly, so it skips the division.
inline double perLength(double v, std::int32_t len) {
    return len == 1 ? v : v / static_cast<double>(len);
}

inline void layerChain(double* x, const double* y, std::int32_t n, double lambda2, double lambda1) {
    if (n <= 0) return;
    const double lam = lambda2;
    const double negLam = -lambda2;
    const double twoLam = lambda2 * 2.0;

    std::int32_t k = 0, k0 = 0, kLow = 0, kHigh = 0;
    double vLow = y[0] - lam;
    double vHigh = y[0] + lam;
    double uLow = lam;
    double uHigh = negLam;

    // Writes the shrunk v at x[k0..last] (at least once), advancing k0.
#define FUSEDLAYERS_EMIT(v, last)                \
    do {                                         \
        const double w_ = chainSoft((v), lambda1); \
        do {                                     \
            x[k0] = w_;                          \
            ++k0;                                \
        } while (k0 <= (last));                  \
    } while (0)

    for (;;) {
        while (k == n - 1) {
            if (uLow < 0) {
                FUSEDLAYERS_EMIT(vLow, kLow);
                if (k0 == n) return;
                k = kLow = k0;
                vLow = y[k0];
                uLow = lam;
                uHigh = (vLow + lam) - vHigh;
            } else if (uHigh > 0) {
                FUSEDLAYERS_EMIT(vHigh, kHigh);
                if (k0 == n) return;
                k = kHigh = k0;
                vHigh = y[k0];
                uHigh = negLam;
                uLow = (negLam + vHigh) - vLow;
            } else {
                vLow = vLow + perLength(uLow, k - k0 + 1);
                FUSEDLAYERS_EMIT(vLow, k);
                return;
            }
        }
        const double next = y[k + 1];
        uLow = uLow + (next - vLow);
        if (uLow < negLam) {
            FUSEDLAYERS_EMIT(vLow, kLow);
            if (k0 == n) return;
            k = kLow = kHigh = k0;
            vLow = y[k0];
            vHigh = twoLam + vLow;
            uLow = lam;
            uHigh = negLam;
            continue;
        }
        uHigh = uHigh + (next - vHigh);
        if (uHigh > lam) {
            FUSEDLAYERS_EMIT(vHigh, kHigh);
            if (k0 == n) return;
            k = kLow = kHigh = k0;
            vHigh = y[k0];
            vLow = vHigh - twoLam;
            uLow = lam;
            uHigh = negLam;
            continue;
        }
        k = k + 1;
        if (uLow >= lam) {
            kLow = k;
            vLow = vLow + perLength(uLow - lam, k - k0 + 1);
            uLow = lam;
        }
        if (uHigh <= negLam) {
            kHigh = k;
            vHigh = vHigh + perLength(uHigh + lam, k - k0 + 1);
            uHigh = negLam;
        }
    }
#undef FUSEDLAYERS_EMIT
}

}  // namespace
