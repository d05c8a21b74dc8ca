/*
 * Solves the fused problem along the layers first and soft-thresholds the result by lambda1
 * afterwards, for one vector or for a list of matrix entries. applyPairProx gathers the K layers
 * of an entry, hands them to the two-layer closed form or the chain scan, and writes the answer to
 * both mirrored positions. The order of the floating-point operations is part of the result, so
 * rearranging them can change bits.
 */
#include <vector>

#include "reference/reference.h"

namespace ref {

// Both tests are strict, so |v| = t gives 0.0, and so does a NaN v.
double softThreshold(double v, double t) {
    if (v > t) return v - t;
    if (-t > v) return v + t;
    return 0.0;
}

void proxTwoLayers(double* x, const double* y, double lambda2, double lambda1) {
    double t = lambda2 * 2.0;
    // Each value moves lambda2 towards the other unless they would meet: with lambda2 = 1, (5, 1)
    // becomes (4, 2), but (2, 1) merges to 1.5.
    if (y[0] > y[1] + t) {
        x[0] = y[0] - lambda2;
        x[1] = y[1] + lambda2;
    } else if (y[1] > y[0] + t) {
        x[0] = y[0] + lambda2;
        x[1] = y[1] - lambda2;
    } else {
        double m = (y[0] + y[1]) * 0.5;
        x[0] = m;
        x[1] = m;
    }
    x[1] = softThreshold(x[1], lambda1);
    x[0] = softThreshold(x[0], lambda1);
}

// Scans once with a lower and an upper candidate (vLow, vHigh) for the segment starting at k0, and
// running sums uLow, uHigh that tell when one fails. For y = (0, 4), lambda2 = 1, lambda1 = 0 it
// writes 1, then 3. N must fit in int32.
void proxLayerChain(double* x, const double* y, std::uint64_t N, double lambda2, double lambda1) {
    if (N == 0) return;
    std::int32_t n = (std::int32_t)N;
    double lam = lambda2, negLam = -lambda2, twoLam = lambda2 * 2.0;
    std::int32_t k = 0, k0 = 0, kLow = 0, kHigh = 0;
    double vLow = y[0] - lam, vHigh = y[0] + lam, uLow = lam, uHigh = negLam;
    // Emit(v, last), then stop when the last output is written.
#define REF_EMIT(v, last)                      \
    do {                                       \
        double w = softThreshold((v), lambda1); \
        do {                                   \
            x[k0] = w;                         \
            k0 = k0 + 1;                       \
        } while (k0 <= (last));                \
        if (k0 == n) return;                   \
    } while (0)
    while (true) {
        // At the last layer a leftover sum of the wrong sign still splits the segment; k then
        // moves back to k0, which may resume the main scan.
        while (k == n - 1) {
            if (uLow < 0) {
                REF_EMIT(vLow, kLow);
                k = k0;
                kLow = k0;
                vLow = y[k0];
                uLow = lam;
                uHigh = (vLow + lam) - vHigh;
            } else if (uHigh > 0) {
                REF_EMIT(vHigh, kHigh);
                k = k0;
                kHigh = k0;
                vHigh = y[k0];
                uHigh = negLam;
                uLow = (negLam + vHigh) - vLow;
            } else {
                vLow = vLow + uLow / (double)(k - k0 + 1);
                REF_EMIT(vLow, k);
                return;
            }
        }
        uLow = uLow + (y[k + 1] - vLow);
        // The next value is too low to join, so the segment closes at kLow and the scan restarts
        // just after it.
        if (uLow < negLam) {
            REF_EMIT(vLow, kLow);
            k = k0;
            kLow = k0;
            kHigh = k0;
            vLow = y[k0];
            vHigh = twoLam + vLow;
            uLow = lam;
            uHigh = negLam;
            // k0 may now be the last layer, so the end test must run before y[k + 1] is read
            // again.
            continue;
        }
        uHigh = uHigh + (y[k + 1] - vHigh);
        if (uHigh > lam) {
            REF_EMIT(vHigh, kHigh);
            k = k0;
            kLow = k0;
            kHigh = k0;
            vHigh = y[k0];
            vLow = vHigh - twoLam;
            uLow = lam;
            uHigh = negLam;
            continue;
        }
        k = k + 1;
        // Raises vLow just enough to bring uLow back to lam, spread over the segment's length
        // including the new k.
        if (uLow >= lam) {
            kLow = k;
            vLow = vLow + (uLow - lam) / (double)(k - k0 + 1);
            uLow = lam;
        }
        if (uHigh <= negLam) {
            kHigh = k;
            vHigh = vHigh + (uHigh + lam) / (double)(k - k0 + 1);
            uHigh = negLam;
        }
    }
#undef REF_EMIT
}

void applyPairProx(double* X, const double* Y, const double* U, const double* V, double lambda1,
                   double lambda2, std::int32_t p, std::int32_t K, std::uint64_t n) {
    // p * p is computed in int32, so p may be at most 46340.
    std::int32_t f32 = p * p;
    std::uint64_t f = (std::uint64_t)f32;
    double pd = (double)p;
    std::vector<double> y(K), x(K);
    for (std::uint64_t i = 0; i < n; i++) {
        double u = U[i];
        double v = V[i];
        // U and V are zero-based: for p = 3, u = 0, v = 2, g is 2 and its mirror h is 6. Only g is
        // read from Y.
        std::uint64_t g = (std::uint64_t)(pd * u + v);
        std::uint64_t h = (std::uint64_t)(pd * v + u);
        for (std::int32_t k = 0; k < K; k++) y[k] = Y[g + f * (std::uint64_t)k];
        if (K == 2)
            proxTwoLayers(x.data(), y.data(), lambda2, lambda1);
        else
            proxLayerChain(x.data(), y.data(), (std::uint64_t)K, lambda2, lambda1);
        for (std::int32_t k = 0; k < K; k++) {
            X[g + f * (std::uint64_t)k] = x[k];
            X[h + f * (std::uint64_t)k] = x[k];
        }
    }
    for (std::int32_t k = 0; k < K; k++)
        for (std::int32_t l = 0; l < p; l++) {
            // Diagonal entries lie p + 1 apart and are copied unpenalised, last, so they override
            // a pair with u = v.
            std::uint64_t at = f * (std::uint64_t)k + (std::uint64_t)l * (std::uint64_t)(p + 1);
            X[at] = Y[at];
        }
}

}  // namespace ref
