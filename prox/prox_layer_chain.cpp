#include "prox/prox.h"

#include "common/soft_threshold.h"

namespace {

// Writes the shrunk value v at x[k0..last] (at least once) and advances k0.
inline void emit(double* x, std::int32_t& k0, std::int32_t last, double v, double lambda1) {
    const double w = softThreshold(v, lambda1);
    do {
        x[k0] = w;
        ++k0;
    } while (k0 <= last);
}

}  // namespace

void proxLayerChain(double* x, const double* y, std::uint64_t N, double lambda2,
                    double lambda1) {
    if (N == 0) return;
    const std::int32_t n = static_cast<std::int32_t>(N);
    const double lam = lambda2;
    const double negLam = -lambda2;
    const double twoLam = lambda2 * 2.0;

    std::int32_t k = 0, k0 = 0, kLow = 0, kHigh = 0;
    double vLow = y[0] - lam;
    double vHigh = y[0] + lam;
    double uLow = lam;
    double uHigh = negLam;

    // Every emit that reaches n has written the last output: return before
    // anything reads y[k0].
    for (;;) {
        while (k == n - 1) {
            if (uLow < 0) {
                emit(x, k0, kLow, vLow, lambda1);
                if (k0 == n) return;
                k = kLow = k0;
                vLow = y[k0];
                uLow = lam;
                uHigh = (vLow + lam) - vHigh;
            } else if (uHigh > 0) {
                emit(x, k0, kHigh, vHigh, lambda1);
                if (k0 == n) return;
                k = kHigh = k0;
                vHigh = y[k0];
                uHigh = negLam;
                uLow = (negLam + vHigh) - vLow;
            } else {
                vLow = vLow + uLow / static_cast<double>(k - k0 + 1);
                emit(x, k0, k, vLow, lambda1);
                return;
            }
        }
        uLow = uLow + (y[k + 1] - vLow);
        if (uLow < negLam) {
            emit(x, k0, kLow, vLow, lambda1);
            if (k0 == n) return;
            k = kLow = kHigh = k0;
            vLow = y[k0];
            vHigh = twoLam + vLow;
            uLow = lam;
            uHigh = negLam;
            continue;
        }
        uHigh = uHigh + (y[k + 1] - vHigh);
        if (uHigh > lam) {
            emit(x, k0, kHigh, vHigh, lambda1);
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
            vLow = vLow + (uLow - lam) / static_cast<double>(k - k0 + 1);
            uLow = lam;
        }
        if (uHigh <= negLam) {
            kHigh = k;
            vHigh = vHigh + (uHigh + lam) / static_cast<double>(k - k0 + 1);
            uHigh = negLam;
        }
    }
}
