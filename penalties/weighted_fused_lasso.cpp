#include "penalties/weighted_fused_lasso.h"

#include <algorithm>
#include <cmath>

#include "common/soft_threshold.h"

// Forward dynamic program on derivatives. f_1(x) = A_1/2 (x - z_1)^2 +
// lambda1 |x|, and f_{k+1} = m_k + A_{k+1}/2 (x - z_{k+1})^2 + lambda1 |x|
// where m_k(x) = min_y f_k(y) + lambda2 |x - y| has the derivative
// clamp(f_k', -lambda2, lambda2). Each f_k' is non-decreasing and piecewise
// linear, with jumps only at 0; its argmin y*(x) is clamp(x, lo_k, hi_k),
// where f_k' crosses -lambda2 and +lambda2. x_K is the root of f_K', then
// x_k = clamp(x_{k+1}, lo_k, hi_k) backwards.
//
// f' is stored as its pieces: knots t_0 < ... < t_{m-1} and the m+1 lines
// (slope, intercept) between them, line j to the left of knot j. Each line
// holds its own coefficients, the sums of the terms of the layers it spans,
// rather than differences to its neighbour: slopes then only ever grow by
// positive terms, and no large slope is later cancelled against another.
// Every line has a positive slope except the constant ends a clamp leaves,
// so crossings are unique; computed crossings are kept inside their piece so
// that rounding never breaks the order of the knots.

std::uint64_t weightedFusedLassoScratch(std::int32_t K) {
    const std::uint64_t k = K > 0 ? static_cast<std::uint64_t>(K) : 0;
    return 14 * k + 12;
}

namespace {

// The pieces of f': knots t[h..e-1], lines (a, b)[h..e]. Knots are added at
// the left end at most once per layer, so h starts K places in.
struct Pieces {
    double* t;
    double* a;
    double* b;
    std::int64_t h, e;

    double valueLeftOf(std::int64_t j) const { return a[j] * t[j] + b[j]; }
    double valueRightOf(std::int64_t j) const { return a[j + 1] * t[j] + b[j + 1]; }
};

// Where line j reaches level v, kept within its piece.
double crossing(const Pieces& f, std::int64_t j, double v) {
    double x = (v - f.b[j]) / f.a[j];
    if (j > f.h) x = std::max(x, f.t[j - 1]);
    if (j < f.e) x = std::min(x, f.t[j]);
    return x;
}

// Index of the first line, from the left, at which f' reaches level v, and
// the point where it does (a knot when f' jumps over v there).
std::int64_t reachFromLeft(const Pieces& f, double v, double& at) {
    std::int64_t j = f.h;
    for (; j < f.e; ++j) {
        if (f.valueLeftOf(j) >= v) break;
        if (f.valueRightOf(j) >= v) {
            at = f.t[j];
            return j + 1;
        }
    }
    at = crossing(f, j, v);
    return j;
}

// Adds A/2 (x - z)^2 + lambda1 |x| to f: its derivative to every line, with
// a knot at 0 where a piece spans it.
void addLayer(Pieces& f, double A, double z, double lambda1) {
    const double Az = A * z;
    std::int64_t j = f.h;
    for (; j <= f.e; ++j) {
        const bool endsBelowZero = j < f.e && f.t[j] <= 0.0;
        if (!endsBelowZero) break;
        f.a[j] += A;
        f.b[j] = (f.b[j] - Az) - lambda1;
    }
    // Line j is the first one reaching above 0; split it at 0 unless it starts there.
    if (lambda1 > 0.0 && !(j > f.h && f.t[j - 1] == 0.0)) {
        for (std::int64_t m = f.e + 1; m > j; --m) {
            f.a[m] = f.a[m - 1];
            f.b[m] = f.b[m - 1];
            f.t[m] = f.t[m - 1];
        }
        f.t[j] = 0.0;
        f.a[j] += A;
        f.b[j] = (f.b[j] - Az) - lambda1;
        ++f.e;
        ++j;
    }
    for (; j <= f.e; ++j) {
        f.a[j] += A;
        f.b[j] = (f.b[j] - Az) + lambda1;
    }
}

}  // namespace

namespace {

// One sparsity weight for every layer, or one per layer: the same steps, so
// that the single weight keeps the bits it always had.
struct OneLambda1 {
    double v;
    double operator[](std::int32_t) const { return v; }
    double total(std::int32_t K) const { return static_cast<double>(K) * v; }
    bool infinite() const { return v == INFINITY; }
};
struct LayerLambda1 {
    const double* v;
    double operator[](std::int32_t k) const { return v[k]; }
    double total(std::int32_t K) const {
        double s = 0.0;
        for (std::int32_t k = 0; k < K; ++k) s += v[k];
        return s;
    }
    bool infinite() const { return false; }
};

template <class Lambda1>
void solveChain(double* x, const double* A, const double* z, std::int32_t K, const Lambda1& lambda1,
                double lambda2, double* scratch) {
    if (K <= 0) return;
    // Outside the contract (the Newton model of data near the end of the
    // double range can overflow): NaN, so that the caller sees it.
    for (std::int32_t k = 0; k < K; ++k)
        if (!(A[k] > 0.0) || !std::isfinite(A[k]) || !std::isfinite(z[k])) {
            for (std::int32_t m = 0; m < K; ++m) x[m] = NAN;
            return;
        }
    if (lambda1.infinite()) {
        for (std::int32_t k = 0; k < K; ++k) x[k] = 0.0;
        return;
    }
    // Nothing to fuse: K separate soft thresholds.
    if (K == 1 || lambda2 == 0.0) {
        for (std::int32_t k = 0; k < K; ++k) x[k] = softThreshold(z[k], lambda1[k] / A[k]);
        return;
    }
    // Everything fused: one value, the weighted mean shrunk by K*lambda1.
    if (lambda2 == INFINITY) {
        double sumA = 0.0, sumAz = 0.0;
        for (std::int32_t k = 0; k < K; ++k) {
            sumA += A[k];
            sumAz += A[k] * z[k];
        }
        const double v = softThreshold(sumAz / sumA, lambda1.total(K) / sumA);
        for (std::int32_t k = 0; k < K; ++k) x[k] = v;
        return;
    }

    const std::int64_t n = K;
    const std::int64_t capacity = 4 * n + 4;
    Pieces f{scratch, scratch + capacity, scratch + 2 * capacity, n, n};
    double* lo = scratch + 3 * capacity;
    double* hi = lo + n;

    f.a[f.h] = 0.0;
    f.b[f.h] = 0.0;
    addLayer(f, A[0], z[0], lambda1[0]);

    for (std::int32_t k = 0; k + 1 < K; ++k) {
        // lo_k: drop the pieces below the point where f' reaches -lambda2,
        // then a constant -lambda2 to its left.
        double low;
        f.h = reachFromLeft(f, -lambda2, low);
        --f.h;
        f.t[f.h] = low;
        f.a[f.h] = 0.0;
        f.b[f.h] = -lambda2;

        // hi_k: the same from the right. The knot at lo_k, with -lambda2 to
        // its left, stops the walk at the latest; should rounding at the end
        // of the range make its value NaN (0 * Inf), the walk still stops there.
        double high;
        for (;;) {
            const std::int64_t j = f.e - 1;
            if (j < f.h) {
                high = low;
                break;
            }
            if (f.valueRightOf(j) <= lambda2) {
                high = std::max(crossing(f, f.e, lambda2), low);
                break;
            }
            --f.e;
            if (f.valueLeftOf(j) <= lambda2) {
                high = std::max(f.t[j], low);
                break;
            }
        }
        f.t[f.e] = high;
        ++f.e;
        f.a[f.e] = 0.0;
        f.b[f.e] = lambda2;
        lo[k] = low;
        hi[k] = high;

        addLayer(f, A[k + 1], z[k + 1], lambda1[k + 1]);
    }

    double root;
    reachFromLeft(f, 0.0, root);
    x[K - 1] = root;
    for (std::int32_t k = K - 2; k >= 0; --k) x[k] = std::min(std::max(x[k + 1], lo[k]), hi[k]);
    // A_k*z_k beyond the double range leaves infinities in the pieces: no
    // minimiser comes out, and the caller is told so by NaN.
    for (std::int32_t k = 0; k < K; ++k)
        if (!std::isfinite(x[k])) {
            for (std::int32_t m = 0; m < K; ++m) x[m] = NAN;
            return;
        }
}

}  // namespace

void weightedFusedLasso(double* x, const double* A, const double* z, std::int32_t K,
                        double lambda1, double lambda2, double* scratch) {
    solveChain(x, A, z, K, OneLambda1{lambda1}, lambda2, scratch);
}

void weightedFusedLassoLayers(double* x, const double* A, const double* z, std::int32_t K,
                              const double* lambda1, double lambda2, double* scratch) {
    solveChain(x, A, z, K, LayerLambda1{lambda1}, lambda2, scratch);
}
