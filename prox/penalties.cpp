/*
 * Tests whether zero is the optimal layer vector under three fusion penalties, evaluates those
 * penalties and finds how large lambda2 must be to keep a point optimal. The zero tests scale
 * their input by a power of two and sum in double-double pairs, while the value, bound and
 * threshold routines use plain double. The routines over whole matrices gather the K layers of one
 * pair into a vector, get its l1 from PenaltyTerms and call the routine for a single vector.
 * Proximal points are passed to penalty_detail after a check of the input. A PenaltyWork is
 * overwritten by the calls that use it, so concurrent calls need one each.
 */
#include "prox/penalties.h"

#include <algorithm>
#include <cmath>

#include "prox/penalty_kernels.h"

void PenaltyWork::reserve(std::int32_t K) {
    // The size of order stands for all the buffers resized below. One spare element per unit of n
    // means that a reserve for K also serves K + 1, so the early return still leaves 2n entries in
    // c and 8n in tasks. The vector e is not sized here.
    const std::size_t n = K > 0 ? static_cast<std::size_t>(K) : 0;
    if (order.size() >= n && !order.empty()) return;
    a.resize(n + 1);
    b.resize(n + 1);
    c.resize(2 * n + 2);
    d.resize(n + 1);
    order.resize(n + 1);
    map.resize(n + 1);
    tasks.resize(8 * n + 8);
}

namespace {

// Double-double numbers: hi + lo with |lo| <= ulp(hi)/2.
struct DD {
    double hi = 0.0, lo = 0.0;
};

// Gives the rounded sum and its exact rounding error for a and b in either order of size. It
// depends on the operations being done as written: a build that reassociates floating point would
// cancel the error term to zero.
inline DD twoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// Cheaper than twoSum, but needs |s| >= |e| or s == 0, which holds for the callers here because e
// is a small correction to s.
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

// The square of x.lo is dropped, as it lies below the precision of the pair.
inline DD square(DD x) {
    const DD p = twoProd(x.hi, x.hi);
    return normalise(p.hi, p.lo + 2.0 * (x.hi * x.lo));
}

// Comparing hi first and lo only on a tie is valid because the pairs are normalised. A NaN in hi
// makes all three comparisons false.
inline bool lessEqual(DD x, DD y) { return x.hi < y.hi || (x.hi == y.hi && x.lo <= y.lo); }

inline bool positive(DD x) { return x.hi > 0.0 || (x.hi == 0.0 && x.lo > 0.0); }

inline bool greater(DD x, DD y) { return x.hi > y.hi || (x.hi == y.hi && x.lo > y.lo); }

// A power of two that brings m near 1, so that squares neither overflow nor
// underflow where it matters.
// With room for sums of up to K such terms when K > 1.
inline double scaleFor(double m, std::int32_t K = 1) {
    // e is the smallest exponent with 2^e >= K, up to 31. For m = 12 and K = 5, ilogb gives 3 and
    // e is 3, so the factor is 2^-6.
    int e = 0;
    while (e < 31 && (std::int64_t{1} << e) < K) ++e;
    // Zero, infinite and NaN m have no usable exponent, so only the room for K terms is applied.
    if (!(m > 0.0) || !std::isfinite(m)) return std::ldexp(1.0, -e);
    return std::ldexp(1.0, std::min(1000, std::max(-1000, -std::ilogb(m) - e)));
}

}  // namespace

void proxGroupLayers(double* x, const double* y, std::int32_t K, const double* l1, double lambda2) {
    // The whole vector is scanned before anything is written, since x may share storage with y.
    for (std::int32_t k = 0; k < K; ++k)
        if (std::isnan(y[k])) {
            for (std::int32_t m = 0; m < K; ++m) x[m] = NAN;
            return;
        }
    penalty_detail::group(x, nullptr, y, K, l1, lambda2);
}

void proxAllPairs(double* x, const double* y, std::int32_t K, const double* l1, double lambda2,
                  PenaltyWork& work) {
    if (K <= 0) return;
    // Infinite values also turn every layer into NaN here, whereas proxGroupLayers stops only at
    // NaN.
    for (std::int32_t k = 0; k < K; ++k)
        if (!std::isfinite(y[k])) {
            for (std::int32_t m = 0; m < K; ++m) x[m] = NAN;
            return;
        }
    penalty_detail::allPairs(x, nullptr, y, K, l1, lambda2, work);
}

bool groupZeroIsOptimal(const double* y, std::int32_t K, const double* l1, double lambda2) {
    if (lambda2 == INFINITY) return true;
    // d_k = |y_k| - l1_k exactly, as a double-double.
    double m = lambda2;
    for (std::int32_t k = 0; k < K; ++k) {
        if (std::isnan(y[k])) return true;
        // A held layer is skipped before its y is tested for infinity, so an infinite y there does
        // not fail the test.
        if (l1[k] == INFINITY) continue;
        if (std::fabs(y[k]) == INFINITY) return false;
        // l1 stays out of the scale: where it is much larger than m the scaled difference is
        // negative, even -Inf, and positive() drops it.
        m = std::max(m, std::fabs(y[k]));
    }
    const double s = scaleFor(m);
    DD sum;
    for (std::int32_t k = 0; k < K; ++k) {
        if (l1[k] == INFINITY) continue;
        const DD d = twoSum(std::fabs(y[k]) * s, -(l1[k] * s));
        if (positive(d)) sum = add(sum, square(d));
    }
    // With y = (3, -5), l1 = (1, 1) and lambda2 = 4 the excesses are 2 and 4, and 4 + 16 = 20
    // exceeds 16, so zero is not optimal; lambda2 = 5 passes with 20 <= 25.
    return lessEqual(sum, square(DD{lambda2 * s, 0.0}));
}

bool allPairsZeroIsOptimal(const double* y, std::int32_t K, const double* l1, double lambda2,
                           PenaltyWork& work) {
    if (K <= 0) return true;
    work.reserve(K);
    // lambda2 = +Inf decides every set but the whole one, whose cut is empty:
    // there lambda1 alone must hold the sum (a held layer always does).
    double m = lambda2 == INFINITY ? 0.0 : lambda2;
    std::int32_t n = 0;
    for (std::int32_t k = 0; k < K; ++k) {
        if (std::isnan(y[k])) return true;
        if (l1[k] == INFINITY) continue;
        if (std::fabs(y[k]) == INFINITY) return false;
        m = std::max(m, std::fabs(y[k]));
        // order collects the free layers, so n can be less than K.
        work.order[n++] = k;
    }
    // Every term scaled by the same power of two: the test is unchanged.
    const double s = scaleFor(m, K);
    double* hi = work.a.data();
    double* lo = work.b.data();
    std::int32_t* idx = work.map.data();
    // The second pass negates y, which covers sets whose sum is negative.
    for (int side = 0; side < 2; ++side) {
        const double sign = side == 0 ? 1.0 : -1.0;
        for (std::int32_t i = 0; i < n; ++i) {
            const std::int32_t k = work.order[i];
            const DD v = twoSum(sign * y[k] * s, -(l1[k] * s));
            hi[i] = v.hi;
            lo[i] = v.lo;
            idx[i] = i;
        }
        // Indices are sorted rather than values so that hi and lo stay paired; the final
        // comparison by index fixes the order of ties.
        std::sort(idx, idx + n, [&](std::int32_t a, std::int32_t b) {
            return hi[a] > hi[b] || (hi[a] == hi[b] && (lo[a] > lo[b] || (lo[a] == lo[b] && a < b)));
        });
        DD run;
        for (std::int32_t j = 1; j <= n; ++j) {
            run = add(run, DD{hi[idx[j - 1]], lo[idx[j - 1]]});
            // K and not n enters the cut, because held layers still lie outside the set. The cut
            // is zero only for j = K, which needs every layer free.
            const double cut = static_cast<double>(j) * static_cast<double>(K - j);
            // For y = (5, 0, 1), l1 = 1 and lambda2 = 2 the sorted excesses are 4, 0, -1. Sizes 1
            // and 2 give 4 against 4 and pass, but the whole set gives 3 against 0 and fails.
            if (cut == 0.0 ? positive(run) : lambda2 < INFINITY && greater(run, twoProd(lambda2 * s, cut)))
                return false;
        }
    }
    return true;
}

bool chainZeroIsOptimalLayers(const double* y, std::int32_t K, const double* l1, double lambda2) {
    if (K <= 0) return true;
    double m = lambda2 == INFINITY ? 0.0 : lambda2;
    for (std::int32_t k = 0; k < K; ++k) {
        if (std::isnan(y[k])) return true;
        // l1 counts towards the scale here, unlike in the other two tests, because it is summed
        // into the bound on its own and must not overflow.
        if (l1[k] != INFINITY) m = std::max(m, std::fabs(y[k]) + l1[k]);
    }
    const double s = scaleFor(m, K);
    for (std::int32_t a = 0; a < K; ++a) {
        DD run, bound;
        for (std::int32_t e = a; e < K; ++e) {
            // A run through a held layer passes; so do all longer ones.
            if (l1[e] == INFINITY) break;
            if (std::fabs(y[e]) == INFINITY) return false;
            run = add(run, DD{y[e] * s, 0.0});
            bound = add(bound, DD{l1[e] * s, 0.0});
            // Only the ends with a neighbour can pass flow on. With l1 = 0, lambda2 = 2 and y =
            // (3, -3, 0), the first layer has one end and fails with 3 > 2, while the middle one
            // has two and passes with 3 <= 4.
            const int ends = (a > 0 ? 1 : 0) + (e < K - 1 ? 1 : 0);
            // With infinite lambda2 such a run cannot fail, but the loop goes on because the run
            // over the whole chain has no ends and must still be tested.
            if (ends > 0 && lambda2 == INFINITY) continue;
            DD cap = bound;
            if (ends > 0) cap = add(cap, twoProd(lambda2 * s, static_cast<double>(ends)));
            const DD absRun = run.hi < 0.0 || (run.hi == 0.0 && run.lo < 0.0) ? DD{-run.hi, -run.lo} : run;
            if (greater(absRun, cap)) return false;
        }
    }
    return true;
}

bool penaltyZeroIsOptimal(Fusion fusion, const double* y, std::int32_t K, const double* l1,
                          double lambda2, PenaltyWork& work) {
    switch (fusion) {
        case Fusion::group: return groupZeroIsOptimal(y, K, l1, lambda2);
        case Fusion::all: return allPairsZeroIsOptimal(y, K, l1, lambda2, work);
        case Fusion::chain: break;
    }
    return chainZeroIsOptimalLayers(y, K, l1, lambda2);
}

double penaltyValue(Fusion fusion, const double* x, std::int32_t K, const double* l1, double lambda2) {
    double p1 = 0.0;
    for (std::int32_t k = 0; k < K; ++k)
        if (x[k] != 0.0) p1 += l1[k] * std::fabs(x[k]);
    double s2 = 0.0;
    switch (fusion) {
        case Fusion::chain:
            for (std::int32_t k = 1; k < K; ++k) s2 += std::fabs(x[k] - x[k - 1]);
            break;
        case Fusion::all:
            for (std::int32_t k = 0; k < K; ++k)
                for (std::int32_t m = k + 1; m < K; ++m) s2 += std::fabs(x[k] - x[m]);
            break;
        case Fusion::group:
            for (std::int32_t k = 0; k < K; ++k) s2 += x[k] * x[k];
            s2 = std::sqrt(s2);
            break;
    }
    // Skipping the product when the fusion term is zero avoids Inf * 0, which would be NaN for
    // lambda2 = +Inf.
    return s2 == 0.0 ? p1 : p1 + lambda2 * s2;
}

void screenPairsPenalty(const double* S, double* M, std::int32_t p, std::int32_t K, double lambda1,
                        double lambda2, const PenaltyTerms& terms) {
    if (p <= 1 || K <= 0) return;
    const std::size_t q = static_cast<std::size_t>(p), f = q * q;
    std::vector<double> y(static_cast<std::size_t>(K)), l1(static_cast<std::size_t>(K));
    PenaltyWork work;
    work.reserve(K);
    for (std::size_t j = 0; j < q; ++j)
        for (std::size_t i = j + 1; i < q; ++i) {
            // Layers are stored by column, f elements apart, and only the lower triangle of S is
            // read. Marks are set but never cleared.
            const std::size_t at = i + q * j;
            for (std::int32_t k = 0; k < K; ++k) y[k] = S[at + f * static_cast<std::size_t>(k)];
            terms.entryLambda1(lambda1, at, f, K, l1.data());
            if (!penaltyZeroIsOptimal(terms.fusion, y.data(), K, l1.data(), lambda2, work)) {
                M[at] = 1.0;
                M[j + q * i] = 1.0;
            }
        }
}

double penaltyChange(Fusion fusion, const double* x, const double* y, std::int32_t K, const double* l1,
                     double lambda2) {
    double p1 = 0.0;
    for (std::int32_t k = 0; k < K; ++k) {
        const double d = std::fabs(x[k]) - std::fabs(y[k]);
        // Equal magnitudes are skipped so that an infinite l1 does not multiply zero.
        if (d != 0.0) p1 += l1[k] * d;
    }
    double s2 = 0.0;
    switch (fusion) {
        case Fusion::chain:
            for (std::int32_t k = 1; k < K; ++k) s2 += std::fabs(x[k] - x[k - 1]) - std::fabs(y[k] - y[k - 1]);
            break;
        case Fusion::all:
            for (std::int32_t k = 0; k < K; ++k)
                for (std::int32_t m = k + 1; m < K; ++m) s2 += std::fabs(x[k] - x[m]) - std::fabs(y[k] - y[m]);
            break;
        case Fusion::group: {
            double nx = 0.0, ny = 0.0, d2 = 0.0;
            for (std::int32_t k = 0; k < K; ++k) {
                nx += x[k] * x[k];
                ny += y[k] * y[k];
                d2 += (x[k] - y[k]) * (x[k] + y[k]);
            }
            const double sum = std::sqrt(nx) + std::sqrt(ny);
            // Dividing the difference of squares by the sum of norms gives the difference of
            // norms. For x = (3, 4) and y = (6, 8) this is -75 / 15 = -5. Two zero vectors would
            // divide by zero, hence the test.
            s2 = sum > 0.0 ? d2 / sum : 0.0;
            break;
        }
    }
    return s2 == 0.0 ? p1 : p1 + lambda2 * s2;
}

double penaltyFusionBound(const PenaltyTerms& terms, const double* d, const double* w, std::int32_t q,
                          std::int32_t K, double lambda1) {
    if (q <= 0 || K <= 0 || (terms.fusion != Fusion::group && K < 2)) return 0.0;
    const std::size_t n = static_cast<std::size_t>(q), f = n * n;
    std::vector<double> gamma(static_cast<std::size_t>(K)), l1(static_cast<std::size_t>(K));
    for (std::int32_t k = 0; k < K; ++k) {
        const double* dk = d + n * static_cast<std::size_t>(k);
        double top = 0.0, diagonal = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            top = std::max(top, dk[i]);
            double v = w[k] * dk[i];
            if (terms.penalizeDiagonal) {
                terms.entryLambda1(lambda1, i + n * i, f, K, l1.data());
                v += l1[k];
            }
            // The maximum is taken over the sum of variance and l1 at one i, which can be smaller
            // than the sum of their separate maxima.
            diagonal = std::max(diagonal, v);
        }
        gamma[k] = terms.fusion == Fusion::group ? w[k] * top : w[k] * top + diagonal;
    }
    if (terms.fusion != Fusion::group) {
        double bound = 0.0;
        for (std::int32_t k = 0; k < K; ++k) bound += gamma[k];
        return bound;
    }
    double m = 0.0;
    for (std::int32_t k = 0; k < K; ++k) m = std::max(m, gamma[k]);
    // Zero or infinite m is returned at once, as the division by m below would give NaN. That
    // division keeps the squares from overflowing.
    if (!(m > 0.0) || m == INFINITY) return m;
    double s2 = 0.0;
    for (std::int32_t k = 0; k < K; ++k) s2 += (gamma[k] / m) * (gamma[k] / m);
    return m * std::sqrt(s2);
}

namespace {

// The largest over set sizes m = 1..n (m < K) of (the sum of the m largest
// v) / (m (K - m)); v is sorted in place, descending.
double largestCutRatio(double* v, std::int32_t n, std::int32_t K) {
    // For v = (1, 5, 2) and K = 3 the ratios are 5 / 2 and 7 / 2, so the result is 3.5. Size K is
    // left out because its cut is zero, and the result is never below 0.
    std::sort(v, v + n, [](double a, double b) { return a > b; });
    double best = 0.0, run = 0.0;
    for (std::int32_t m = 1; m <= n && m < K; ++m) {
        run += v[m - 1];
        best = std::max(best, run / (static_cast<double>(m) * static_cast<double>(K - m)));
    }
    return best;
}

}  // namespace

double fusionThreshold(Fusion fusion, const double* g, double c, std::int32_t K, const double* l1,
                       PenaltyWork& work) {
    if (K <= 0) return 0.0;
    work.reserve(K);
    double* r = work.a.data();
    if (c != 0.0) {
        if (fusion == Fusion::group) return INFINITY;
        const double s = c > 0.0 ? 1.0 : -1.0;
        double mean = 0.0;
        for (std::int32_t k = 0; k < K; ++k) {
            if (l1[k] == INFINITY) return INFINITY;
            r[k] = -(g[k] + s * l1[k]);
            mean += r[k];
        }
        mean /= static_cast<double>(K);
        // Centring removes the rounding left in the sum. With c > 0, g = (3, -5) and l1 = (1, 1),
        // r is (-4, 4), its mean is 0 and both 'chain' and 'all' give 4.
        for (std::int32_t k = 0; k < K; ++k) r[k] -= mean;
        if (fusion == Fusion::all) {
            double* neg = work.b.data();
            // The negated copy is made before either call, since largestCutRatio reorders its
            // input.
            for (std::int32_t k = 0; k < K; ++k) neg[k] = -r[k];
            return std::max(largestCutRatio(r, K, K), largestCutRatio(neg, K, K));
        }
        double best = 0.0, run = 0.0;
        for (std::int32_t m = 0; m + 1 < K; ++m) {
            run += r[m];
            best = std::max(best, std::fabs(run));
        }
        return best;
    }
    switch (fusion) {
        case Fusion::group: {
            double m = 0.0;
            std::int32_t n = 0;
            for (std::int32_t k = 0; k < K; ++k) {
                const double v = l1[k] == INFINITY ? 0.0 : softThreshold(g[k], l1[k]);
                if (v != 0.0) r[n++] = v;
                m = std::max(m, std::fabs(v));
            }
            if (!(m > 0.0) || m == INFINITY) return m;
            double s2 = 0.0;
            for (std::int32_t k = 0; k < n; ++k) s2 += (r[k] / m) * (r[k] / m);
            // For g = (4, -5) and l1 = (1, 1) the values are 3 and -4, m is 4 and the result is 4
            // * 1.25 = 5.
            return m * std::sqrt(s2);
        }
        case Fusion::all: {
            double* neg = work.b.data();
            std::int32_t n = 0;
            for (std::int32_t k = 0; k < K; ++k) {
                if (l1[k] == INFINITY) continue;
                r[n] = g[k] - l1[k];
                neg[n] = -g[k] - l1[k];
                ++n;
            }
            // Held layers were left out of both lists but still count in K, as in
            // allPairsZeroIsOptimal.
            return std::max(largestCutRatio(r, n, K), largestCutRatio(neg, n, K));
        }
        case Fusion::chain: break;
    }
    double best = 0.0;
    for (std::int32_t s = 0; s < K; ++s) {
        double run = 0.0, cap = 0.0;
        for (std::int32_t e = s; e < K; ++e) {
            // A run through a held layer never binds; nor do longer ones.
            if (l1[e] == INFINITY) break;
            run += g[e];
            cap += l1[e];
            const int ends = (s > 0 ? 1 : 0) + (e < K - 1 ? 1 : 0);
            // This is the test of chainZeroIsOptimalLayers solved for lambda2. An inner layer with
            // g = 7 and l1 = 1 has two ends and needs (7 - 1) / 2 = 3. The whole chain has none
            // and is skipped.
            if (ends > 0) best = std::max(best, (std::fabs(run) - cap) / ends);
        }
    }
    return best;
}

void fusionThresholds(const double* G, const double* C, std::int32_t q, std::int32_t K, double lambda1,
                      const PenaltyTerms& terms, double* T) {
    if (q <= 0) return;
    const std::size_t n = static_cast<std::size_t>(q), f = n * n;
    const std::size_t nK = K > 0 ? static_cast<std::size_t>(K) : 0;
    std::vector<double> g(nK), l1(nK);
    PenaltyWork work;
    // Reserving once here lets the reserve in each fusionThreshold call return without allocating.
    work.reserve(K);
    for (std::size_t j = 0; j < n; ++j) {
        T[j + n * j] = 0.0;
        for (std::size_t i = j + 1; i < n; ++i) {
            const std::size_t at = i + n * j;
            for (std::size_t k = 0; k < nK; ++k) g[k] = G[at + f * k];
            terms.entryLambda1(lambda1, at, f, K, l1.data());
            const double t = fusionThreshold(terms.fusion, g.data(), C[at], K, l1.data(), work);
            T[at] = t;
            T[j + n * i] = t;
        }
    }
}
