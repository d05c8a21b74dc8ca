// 'all': fusion(x) = sum_{k<m} |x_k - x_m|, every pair of layers fused alike
// (conditions without an order); its limit at lambda2 = +Inf is a constant.
#include <algorithm>
#include <cmath>

#include "common/soft_threshold.h"
#include "penalties/arithmetic.h"
#include "penalties/kinds.h"

namespace {

using namespace penalty_arithmetic;

// Minimises sum_k A_k/2 (x_k - z_k)^2 + l1_k |x_k| + lambda2 sum_{k<m} |x_k - x_m|
// over n layers, with A_k > 0, every l1_k finite and 0 < lambda2 < Inf.
//
// Divide and conquer on level sets. For a set V of layers whose neighbours
// outside V are known to lie wholly below (nb of them) or above (na), the
// terms to outside layers are linear, c = lambda2 (nb - na) on each x_k. Let
// t0 minimise the objective with every x_k in V equal (a closed form). The
// layers strictly above t0 at the minimiser are the smallest minimiser T of
//   Phi(T) = sum_{k in T} f_k'(t0+) + lambda2 |T| (|V| - |T|)
// (the cost of lifting T by a little; the cut of a complete graph depends on
// |T| only, so the best T of each size takes the smallest right derivatives);
// the layers strictly below t0 likewise with the left derivatives, and the
// rest sit at t0 exactly. Neither side can be all of V (the derivatives sum
// to zero at t0), so each split leaves two strictly smaller problems of the
// same form: at most 2n of them, each a sort, O(n^2 log n) at worst and
// O(n log^2 n) when the splits are balanced. The splits are exact in exact
// arithmetic; in doubles a near-tie of Phi within rounding may fall either
// way, which moves the result by about that rounding.
void clique(double* x, const double* A, const double* z, const double* l1, std::int32_t n,
                   double lambda2, PenaltyWork& w) {
    std::int32_t* order = w.order.data();
    double* dv = w.d.data();
    for (std::int32_t k = 0; k < n; ++k) order[k] = k;
    // Tasks: (start, length, below, above), a stack.
    std::int32_t* tasks = w.tasks.data();
    std::int32_t top = 0;
    tasks[0] = 0;
    tasks[1] = n;
    tasks[2] = 0;
    tasks[3] = 0;
    top = 1;
    while (top > 0) {
        --top;
        const std::int32_t s = tasks[4 * top], len = tasks[4 * top + 1];
        const std::int32_t nb = tasks[4 * top + 2], na = tasks[4 * top + 3];
        std::int32_t* idx = order + s;
        const double c = lambda2 * static_cast<double>(nb - na);
        double P = 0.0, Q = 0.0, L = 0.0;
        for (std::int32_t i = 0; i < len; ++i) {
            const std::int32_t k = idx[i];
            P += A[k];
            Q += A[k] * z[k];
            L += l1[k];
        }
        const double Qc = Q - static_cast<double>(len) * c;
        double t0 = 0.0;
        if (Qc > L) t0 = (Qc - L) / P;
        else if (Qc < -L) t0 = (Qc + L) / P;
        if (len == 1) {
            x[idx[0]] = t0;
            continue;
        }
        const double sPlus = t0 >= 0.0 ? 1.0 : -1.0;   // sign of x just above t0
        const double sMinus = t0 > 0.0 ? 1.0 : -1.0;   // and just below
        const double lam = lambda2;
        // Up: right derivatives ascending, ties by layer.
        for (std::int32_t i = 0; i < len; ++i) {
            const std::int32_t k = idx[i];
            dv[k] = (A[k] * (t0 - z[k]) + c) + sPlus * l1[k];
        }
        std::sort(idx, idx + len, [&](std::int32_t a, std::int32_t b) {
            return dv[a] < dv[b] || (dv[a] == dv[b] && a < b);
        });
        std::int32_t mU = 0;
        {
            double run = 0.0, best = 0.0;
            for (std::int32_t m = 1; m < len; ++m) {
                run += dv[idx[m - 1]];
                const double C = run + lam * (static_cast<double>(m) * static_cast<double>(len - m));
                if (C < best) {
                    best = C;
                    mU = m;
                }
            }
        }
        // Down, among the rest: left derivatives descending.
        std::int32_t* rest = idx + mU;
        const std::int32_t nr = len - mU;
        for (std::int32_t i = 0; i < nr; ++i) {
            const std::int32_t k = rest[i];
            dv[k] = (A[k] * (t0 - z[k]) + c) + sMinus * l1[k];
        }
        std::sort(rest, rest + nr, [&](std::int32_t a, std::int32_t b) {
            return dv[a] > dv[b] || (dv[a] == dv[b] && a < b);
        });
        std::int32_t mD = 0;
        {
            double run = 0.0, best = 0.0;
            const std::int32_t maxD = std::min(nr, len - 1);
            for (std::int32_t m = 1; m <= maxD; ++m) {
                run += dv[rest[m - 1]];
                const double C = -run + lam * (static_cast<double>(m) * static_cast<double>(len - m));
                if (C < best) {
                    best = C;
                    mD = m;
                }
            }
        }
        for (std::int32_t i = mU + mD; i < len; ++i) x[idx[i]] = t0;
        if (mU > 0) {
            tasks[4 * top] = s;
            tasks[4 * top + 1] = mU;
            tasks[4 * top + 2] = nb + (len - mU);
            tasks[4 * top + 3] = na;
            ++top;
        }
        if (mD > 0) {
            tasks[4 * top] = s + mU;
            tasks[4 * top + 1] = mD;
            tasks[4 * top + 2] = nb;
            tasks[4 * top + 3] = na + (len - mD);
            ++top;
        }
    }
}

// The complete-graph problem with any l1 in [0, Inf] and lambda2 in [0, Inf]:
// layers held at zero by l1 = Inf leave a smaller complete graph whose layers
// each gain lambda2 |x_k - 0| per held layer. A == nullptr means every A_k = 1.
void allPairs(double* x, const double* A, const double* z, std::int32_t K, const double* l1,
                     double lambda2, PenaltyWork& w) {
    w.reserve(K);
    std::int32_t held = 0;
    for (std::int32_t k = 0; k < K; ++k) held += l1[k] == INFINITY ? 1 : 0;
    if (lambda2 == 0.0) {
        for (std::int32_t k = 0; k < K; ++k) {
            const double a = A ? A[k] : 1.0;
            x[k] = l1[k] == INFINITY ? 0.0 : softThreshold(a * z[k], l1[k]) / a;
        }
        return;
    }
    if (lambda2 == INFINITY || held == K) {
        double P = 0.0, Q = 0.0, L = 0.0;
        for (std::int32_t k = 0; k < K; ++k) {
            const double a = A ? A[k] : 1.0;
            P += a;
            Q += a * z[k];
            L += l1[k];
        }
        const double v = held > 0 ? 0.0 : softThreshold(Q, L) / P;
        for (std::int32_t k = 0; k < K; ++k) x[k] = v;
        return;
    }
    // The free layers, packed.
    double* pa = w.a.data();
    double* pz = w.b.data();
    double* pl = w.c.data();
    std::int32_t* map = w.map.data();
    const double extra = lambda2 * static_cast<double>(held);
    std::int32_t n = 0;
    for (std::int32_t k = 0; k < K; ++k) {
        if (l1[k] == INFINITY) continue;
        map[n] = k;
        pa[n] = A ? A[k] : 1.0;
        pz[n] = z[k];
        pl[n] = held > 0 ? l1[k] + extra : l1[k];
        ++n;
    }
    // Solved into the tail of c, then spread back.
    double* px = w.c.data() + K;
    clique(px, pa, pz, pl, n, lambda2, w);
    for (std::int32_t k = 0; k < K; ++k) x[k] = 0.0;
    for (std::int32_t i = 0; i < n; ++i) x[map[i]] = px[i];
}

// The largest over set sizes m = 1..n (m < K) of (the sum of the m largest
// v) / (m (K - m)); v is sorted in place, descending.
double largestCutRatio(double* v, std::int32_t n, std::int32_t K) {
    std::sort(v, v + n, [](double a, double b) { return a > b; });
    double best = 0.0, run = 0.0;
    for (std::int32_t m = 1; m <= n && m < K; ++m) {
        run += v[m - 1];
        best = std::max(best, run / (static_cast<double>(m) * static_cast<double>(K - m)));
    }
    return best;
}

class AllPairs final : public FusionKind {
public:
    const char* name() const override { return "all"; }
    FusionLimit limit() const override { return FusionLimit::constant; }

    double accumulateFusion(double sum, const double* x, std::int32_t K) const override {
        for (std::int32_t k = 0; k < K; ++k)
            for (std::int32_t m = k + 1; m < K; ++m) sum += std::fabs(x[k] - x[m]);
        return sum;
    }
    double fusionChange(const double* x, const double* y, std::int32_t K) const override {
        double s = 0.0;
        for (std::int32_t k = 0; k < K; ++k)
            for (std::int32_t m = k + 1; m < K; ++m) s += std::fabs(x[k] - x[m]) - std::fabs(y[k] - y[m]);
        return s;
    }

    void prox(double* x, const double* y, std::int32_t K, const double* l1, double lambda2,
              PenaltyWork& work) const override {
        if (K <= 0) return;
        for (std::int32_t k = 0; k < K; ++k)
            if (!std::isfinite(y[k])) {
                for (std::int32_t m = 0; m < K; ++m) x[m] = NAN;
                return;
            }
        allPairs(x, nullptr, y, K, l1, lambda2, work);
    }
    void step(double* x, const double* A, const double* z, std::int32_t K, const double* l1, double lambda2,
              PenaltyWork& work) const override {
        if (K <= 0 || outsideContract(x, A, z, K)) return;
        allPairs(x, A, z, K, l1, lambda2, work);
    }
    // |sum_{k in R} y_k| <= sum_{k in R} l1[k] + lambda2 |R| (K - |R|) for every
    // set R (whether y is a feasible flow out of the layers into a zero node,
    // over edges of capacity lambda2 between layers and l1[k] to the zero
    // node). The sets of each size m are checked by the m largest y_k - l1[k]
    // and the m largest -y_k - l1[k]; O(K log K), in double-double arithmetic
    // from exact differences and products. The whole set has an empty cut:
    // lambda2, even +Inf, does not decide it.
    bool zero(const double* y, std::int32_t K, const double* l1, double lambda2, PenaltyWork& work) const override {
        if (K <= 0) return true;
        work.reserve(K);
        double m = lambda2 == INFINITY ? 0.0 : lambda2;
        std::int32_t n = 0;
        for (std::int32_t k = 0; k < K; ++k) {
            if (std::isnan(y[k])) return true;
            if (l1[k] == INFINITY) continue;
            if (std::fabs(y[k]) == INFINITY) return false;
            m = std::max(m, std::fabs(y[k]));
            work.order[n++] = k;
        }
        // Every term scaled by the same power of two: the test is unchanged.
        const double s = scaleFor(m, K);
        double* hi = work.a.data();
        double* lo = work.b.data();
        std::int32_t* idx = work.map.data();
        for (int side = 0; side < 2; ++side) {
            const double sign = side == 0 ? 1.0 : -1.0;
            for (std::int32_t i = 0; i < n; ++i) {
                const std::int32_t k = work.order[i];
                const DD v = twoSum(sign * y[k] * s, -(l1[k] * s));
                hi[i] = v.hi;
                lo[i] = v.lo;
                idx[i] = i;
            }
            std::sort(idx, idx + n, [&](std::int32_t a, std::int32_t b) {
                return hi[a] > hi[b] || (hi[a] == hi[b] && (lo[a] > lo[b] || (lo[a] == lo[b] && a < b)));
            });
            DD run;
            for (std::int32_t j = 1; j <= n; ++j) {
                run = add(run, DD{hi[idx[j - 1]], lo[idx[j - 1]]});
                const double cut = static_cast<double>(j) * static_cast<double>(K - j);
                if (cut == 0.0 ? positive(run) : lambda2 < INFINITY && greater(run, twoProd(lambda2 * s, cut)))
                    return false;
            }
        }
        return true;
    }

    // Every set's sum of the centred residual, or of g, is at most sum_k
    // gamma_k, and every cut |R| (K - |R|) of a proper set at least 1.
    double bound(const double* gamma, std::int32_t K) const override { return total(gamma, K); }
    // Over the sets R of layers, |sum_R r| / (|R| (K - |R|)) at c ~= 0 (r the
    // centred residual), (|sum_R g| - sum_R l1) / (|R| (K - |R|)) over the
    // sets of free layers at c = 0: for each size the largest sums.
    double threshold(const double* g, double c, std::int32_t K, const double* l1, PenaltyWork& work) const override {
        if (K <= 0) return 0.0;
        work.reserve(K);
        double* r = work.a.data();
        double* neg = work.b.data();
        if (c != 0.0) {
            if (!centredResidual(g, c, K, l1, r)) return INFINITY;
            for (std::int32_t k = 0; k < K; ++k) neg[k] = -r[k];
            return std::max(largestCutRatio(r, K, K), largestCutRatio(neg, K, K));
        }
        std::int32_t n = 0;
        for (std::int32_t k = 0; k < K; ++k) {
            if (l1[k] == INFINITY) continue;
            r[n] = g[k] - l1[k];
            neg[n] = -g[k] - l1[k];
            ++n;
        }
        return std::max(largestCutRatio(r, n, K), largestCutRatio(neg, n, K));
    }
    // Distinct non-zero values: a value shared by m layers counts 1/m in each.
    void degreesOfFreedom(const double* x, std::int32_t K, double* df) const override {
        sharedValues(x, K, df);
    }
    // The sets of equal values in increasing order: a set of m layers with
    // b layers below it and a above pays lambda2 m (b - a) as it moves, and
    // sets next to each other in that order must not pass each other.
    bool face(const double* x, std::int32_t K, const double* l1, double lambda2, PenaltyFace& out,
              PenaltyWork& work) const override {
        return faceOfRuns(
            x, K, l1, lambda2, true,
            [&](std::int32_t s, std::int32_t e) {
                return lambda2 * (static_cast<double>(e - s + 1) * static_cast<double>(s - (K - 1 - e)));
            },
            out, work);
    }
};

}  // namespace

const FusionKind& allPairsFusion() {
    static const AllPairs kind;
    return kind;
}
