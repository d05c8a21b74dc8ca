// 'chain': fusion(x) = sum_{k<K-1} |x_{k+1} - x_k|, each layer fused to its
// neighbours (an order: time points, stages); its limit at lambda2 = +Inf is
// a constant. With one sparsity weight in every layer (the plain chain, or
// weights shared by the layers) the proximal point and the zero test are the
// layerprox and screening plug-ins' own kernels, bit for bit; with a weight
// per layer, the weighted fused lasso at unit curvature and an exact test.
#include <algorithm>
#include <cmath>

#include "penalties/arithmetic.h"
#include "penalties/penalty.h"
#include "penalties/weighted_fused_lasso.h"
#include "prox/prox.h"
#include "screening/screening.h"

namespace {

using namespace penalty_arithmetic;

// The chain with any l1 in [0, Inf] and curvatures A (nullptr: all 1): a held
// layer cuts it into runs, and the layers next to one pay lambda2 |x_k - 0|
// on top of their own weight. Outside the contract (a non-finite or
// non-positive A_k, a non-finite z_k or A_k z_k) every x_k is NaN.
void chainLayers(double* x, const double* A, const double* z, std::int32_t K, const double* l1,
                 double lambda2, PenaltyWork& w) {
    w.reserve(K);
    const std::size_t need = static_cast<std::size_t>(weightedFusedLassoScratch(K));
    if (w.e.size() < need) w.e.resize(need);
    double* ones = w.a.data();
    if (!A) {
        for (std::int32_t k = 0; k < K; ++k) ones[k] = 1.0;
        A = ones;
    }
    bool held = false;
    for (std::int32_t k = 0; k < K && !held; ++k) held = l1[k] == INFINITY;
    // Without held layers the weighted fused lasso checks the contract itself.
    if (!held) {
        weightedFusedLassoLayers(x, A, z, K, l1, lambda2, w.e.data());
        return;
    }
    if (outsideContract(x, A == ones ? nullptr : A, z, K)) return;
    double* runL1 = w.c.data();
    double* out = w.d.data();
    std::int32_t s = 0;
    while (s < K) {
        if (l1[s] == INFINITY) {
            x[s++] = 0.0;
            continue;
        }
        std::int32_t e = s;
        while (e < K && l1[e] != INFINITY) ++e;
        const std::int32_t n = e - s;
        if (lambda2 == INFINITY) {
            for (std::int32_t k = s; k < e; ++k) x[k] = 0.0;
        } else {
            for (std::int32_t k = 0; k < n; ++k) runL1[k] = l1[s + k];
            if (s > 0) runL1[0] += lambda2;
            if (e < K) runL1[n - 1] += lambda2;
            weightedFusedLassoLayers(out, A + s, z + s, n, runL1, lambda2, w.e.data());
            for (std::int32_t k = 0; k < n; ++k) x[s + k] = out[k];
        }
        s = e;
    }
}

// Every run s..e of free layers: |y_s + ... + y_e| <= l1_s + ... + l1_e +
// lambda2 (ends of the run with a neighbour outside it), a run through a held
// layer passing. The sums are carried in double-double arithmetic, so the
// answer is exact unless the two sides agree to about 100 bits; equality
// passes, and so does NaN. At lambda2 = +Inf only the whole vector counts.
bool zeroByRuns(const double* y, std::int32_t K, const double* l1, double lambda2) {
    double m = lambda2 == INFINITY ? 0.0 : lambda2;
    for (std::int32_t k = 0; k < K; ++k) {
        if (std::isnan(y[k])) return true;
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
            const int ends = (a > 0 ? 1 : 0) + (e < K - 1 ? 1 : 0);
            if (ends > 0 && lambda2 == INFINITY) continue;
            DD cap = bound;
            if (ends > 0) cap = add(cap, twoProd(lambda2 * s, static_cast<double>(ends)));
            const DD absRun = run.hi < 0.0 || (run.hi == 0.0 && run.lo < 0.0) ? DD{-run.hi, -run.lo} : run;
            if (greater(absRun, cap)) return false;
        }
    }
    return true;
}

class Chain final : public FusionKind {
public:
    const char* name() const override { return "chain"; }
    FusionLimit limit() const override { return FusionLimit::constant; }
    bool ordered() const override { return true; }

    double accumulateFusion(double sum, const double* x, std::int32_t K) const override {
        for (std::int32_t k = 1; k < K; ++k) sum += std::fabs(x[k] - x[k - 1]);
        return sum;
    }
    double fusionChange(const double* x, const double* y, std::int32_t K) const override {
        double s = 0.0;
        for (std::int32_t k = 1; k < K; ++k) s += std::fabs(x[k] - x[k - 1]) - std::fabs(y[k] - y[k - 1]);
        return s;
    }

    void prox(double* x, const double* y, std::int32_t K, const double* l1, double lambda2,
              PenaltyWork& work) const override {
        if (K <= 0) return;
        if (uniformWeights(l1, K)) {
            if (K == 2) proxTwoLayers(x, y, lambda2, l1[0]);
            else proxLayerChain(x, y, static_cast<std::uint64_t>(K), lambda2, l1[0]);
            return;
        }
        chainLayers(x, nullptr, y, K, l1, lambda2, work);
    }
    void step(double* x, const double* A, const double* z, std::int32_t K, const double* l1, double lambda2,
              PenaltyWork& work) const override {
        if (K > 0) chainLayers(x, A, z, K, l1, lambda2, work);
    }
    bool zero(const double* y, std::int32_t K, const double* l1, double lambda2, PenaltyWork&) const override {
        if (K <= 0) return true;
        if (lambda2 < INFINITY && uniformWeights(l1, K)) return zeroIsOptimal(y, K, l1[0], lambda2, 0.0);
        return zeroByRuns(y, K, l1, lambda2);
    }

    // Every partial sum of the centred residual, and every run sum of g, is at
    // most sum_k gamma_k; every run with a neighbour has at least one end.
    double bound(const double* gamma, std::int32_t K) const override { return total(gamma, K); }
    // c ~= 0: max_{m<K} |r_1 + ... + r_m|, r the centred residual.
    // c = 0: max over runs s..e of free layers with an end inside the chain
    // of (|g_s + ... + g_e| - (l1_s + ... + l1_e)) / ends, both sums from s on.
    double threshold(const double* g, double c, std::int32_t K, const double* l1, PenaltyWork& work) const override {
        if (K <= 0) return 0.0;
        if (c != 0.0) {
            work.reserve(K);
            double* r = work.a.data();
            if (!centredResidual(g, c, K, l1, r)) return INFINITY;
            double best = 0.0, run = 0.0;
            for (std::int32_t m = 0; m + 1 < K; ++m) {
                run += r[m];
                best = std::max(best, std::fabs(run));
            }
            return best;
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
                if (ends > 0) best = std::max(best, (std::fabs(run) - cap) / static_cast<double>(ends));
            }
        }
        return best;
    }
    void degreesOfFreedom(const double* x, std::int32_t K, double* df) const override { sharedValues(x, K, df); }
    // The runs of equal neighbours; a run's ends pay lambda2 on the side of
    // each neighbour, and neighbouring runs must not pass each other.
    bool face(const double* x, std::int32_t K, const double* l1, double lambda2, PenaltyFace& out,
              PenaltyWork& work) const override {
        return faceOfRuns(
            x, K, l1, lambda2, false,
            [&](std::int32_t a, std::int32_t b) {
                double slope = 0.0;
                if (a > 0) slope += x[a] > x[a - 1] ? lambda2 : -lambda2;
                if (b + 1 < K) slope -= x[b + 1] > x[a] ? lambda2 : -lambda2;
                return slope;
            },
            out, work);
    }
};

}  // namespace

const FusionKind& chainFusion() {
    static const Chain kind;
    return kind;
}
