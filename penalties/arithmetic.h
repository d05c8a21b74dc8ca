// Arithmetic the kinds share (internal to penalties/): double-double numbers
// for the zero tests of all_pairs.cpp and group.cpp, hi + lo with |lo| <=
// ulp(hi)/2, whose sums and products carry no rounding loss, so that a test
// is exact unless its two sides agree to about 100 bits; and a norm that
// neither overflows nor underflows.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace penalty_arithmetic {

struct DD {
    double hi = 0.0, lo = 0.0;
};

inline DD twoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

inline DD normalise(double s, double e) {
    const double hi = s + e;
    return {hi, e - (hi - s)};
}

inline DD add(DD x, DD y) {
    const DD s = twoSum(x.hi, y.hi);
    return normalise(s.hi, s.lo + (x.lo + y.lo));
}

// a*b exactly (fma rounds once, so the error term is exact).
inline DD twoProd(double a, double b) {
    const double p = a * b;
    return {p, std::fma(a, b, -p)};
}

inline DD square(DD x) {
    const DD p = twoProd(x.hi, x.hi);
    return normalise(p.hi, p.lo + 2.0 * (x.hi * x.lo));
}

inline bool lessEqual(DD x, DD y) { return x.hi < y.hi || (x.hi == y.hi && x.lo <= y.lo); }

inline bool positive(DD x) { return x.hi > 0.0 || (x.hi == 0.0 && x.lo > 0.0); }

inline bool greater(DD x, DD y) { return x.hi > y.hi || (x.hi == y.hi && x.lo > y.lo); }

// A power of two that brings m near 1, so that squares neither overflow nor
// underflow where it matters, with room for sums of up to K such terms.
inline double scaleFor(double m, std::int32_t K = 1) {
    int e = 0;
    while (e < 31 && (std::int64_t{1} << e) < K) ++e;
    if (!(m > 0.0) || !std::isfinite(m)) return std::ldexp(1.0, -e);
    return std::ldexp(1.0, std::min(1000, std::max(-1000, -std::ilogb(m) - e)));
}

// ||v||_2 of n values without overflow or underflow of the squares: scaled
// by a power of two near the largest, so that the scaling itself is exact
// (a sum of squares that is a perfect square keeps its exact root).
inline double norm2(const double* v, std::int32_t n) {
    double m = 0.0;
    for (std::int32_t k = 0; k < n; ++k) m = std::max(m, std::fabs(v[k]));
    if (!(m > 0.0) || m == INFINITY) return m;
    const int e = std::ilogb(m);
    double s2 = 0.0;
    for (std::int32_t k = 0; k < n; ++k) {
        const double x = std::ldexp(v[k], -e);
        s2 += x * x;
    }
    return std::ldexp(std::sqrt(s2), e);
}

// The contract of the proximal and Newton steps: A_k positive and finite
// (A == nullptr: every A_k = 1), z_k and A_k z_k finite. Outside it every x_k
// is NaN, so that the caller sees it, and the answer is true.
inline bool outsideContract(double* x, const double* A, const double* z, std::int32_t K) {
    for (std::int32_t k = 0; k < K; ++k)
        if ((A && (!(A[k] > 0.0) || !std::isfinite(A[k]))) || !std::isfinite(z[k]) ||
            (A && !std::isfinite(A[k] * z[k]))) {
            for (std::int32_t m = 0; m < K; ++m) x[m] = NAN;
            return true;
        }
    return false;
}

// v_1 + ... + v_n, in order.
inline double total(const double* v, std::int32_t n) {
    double t = 0.0;
    for (std::int32_t k = 0; k < n; ++k) t += v[k];
    return t;
}

// The residual of the gradient g at a constant point c*1, c ~= 0, that the
// fusion must absorb, centred: r_k = -(g_k + l1_k sign(c)) less its mean
// (optimality of c itself makes the sum zero). False where a layer is held
// (l1_k = +Inf), which leaves no such point optimal.
inline bool centredResidual(const double* g, double c, std::int32_t K, const double* l1, double* r) {
    const double s = c > 0.0 ? 1.0 : -1.0;
    double mean = 0.0;
    for (std::int32_t k = 0; k < K; ++k) {
        if (l1[k] == INFINITY) return false;
        r[k] = -(g[k] + s * l1[k]);
        mean += r[k];
    }
    mean /= static_cast<double>(K);
    for (std::int32_t k = 0; k < K; ++k) r[k] -= mean;
    return true;
}

// Degrees of freedom of a layer vector whose equal values share one
// parameter: each non-zero value held by m layers counts 1/m in each of them.
inline void sharedValues(const double* x, std::int32_t K, double* df) {
    for (std::int32_t k = 0; k < K; ++k) {
        if (x[k] == 0.0) continue;
        std::int32_t m = 0;
        for (std::int32_t j = 0; j < K; ++j) m += x[j] == x[k] ? 1 : 0;
        df[k] += 1.0 / static_cast<double>(m);
    }
}

}  // namespace penalty_arithmetic
