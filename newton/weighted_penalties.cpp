/*
 * Solves the penalised least-squares problem for one entry's K layers, with or without curvature
 * weights, and applies the unweighted form to a whole stack of matrices. The weighted solvers
 * first screen A and z, then hand over to the penalty_detail kernels or, for the chain, to a
 * routine that cuts the layers into runs and solves each with weightedFusedLassoLayers. Two
 * selectors pick the solver by Fusion, and the stack loop calls the unweighted one per entry below
 * the diagonal. Scratch lives in the caller's PenaltyWork, which concurrent calls must not share.
 */
#include "newton/weighted_penalties.h"

#include <cmath>
#include <vector>

#include "common/soft_threshold.h"
#include "newton/weighted_fused_lasso.h"
#include "prox/penalty_kernels.h"

namespace {

// Returns true after filling x with NaN, which tells the caller to stop. Each layer is tested
// before x is first written, because x may be z's storage. A null A stands for unit weights and
// skips the weight tests; l1 and lambda2 are not tested.
bool outsideContract(double* x, const double* A, const double* z, std::int32_t K) {
    for (std::int32_t k = 0; k < K; ++k)
        if ((A && (!(A[k] > 0.0) || !std::isfinite(A[k]))) || !std::isfinite(z[k]) ||
            (A && !std::isfinite(A[k] * z[k]))) {
            for (std::int32_t m = 0; m < K; ++m) x[m] = NAN;
            return true;
        }
    return false;
}

// The chain with any l1 in [0, Inf]: a held layer cuts it into runs, and the
// layers next to one pay lambda2 |x_k - 0| on top of their own weight.
void chainLayers(double* x, const double* A, const double* z, std::int32_t K, const double* l1,
                 double lambda2, PenaltyWork& w) {
    w.reserve(K);
    const std::size_t need = static_cast<std::size_t>(weightedFusedLassoScratch(K));
    if (w.e.size() < need) w.e.resize(need);
    double* ones = w.a.data();
    double* runL1 = w.c.data();
    double* out = w.d.data();
    for (std::int32_t k = 0; k < K; ++k) ones[k] = 1.0;
    std::int32_t s = 0;
    while (s < K) {
        if (l1[s] == INFINITY) {
            x[s++] = 0.0;
            continue;
        }
        std::int32_t e = s;
        while (e < K && l1[e] != INFINITY) ++e;
        const std::int32_t n = e - s;
        const bool heldLeft = s > 0, heldRight = e < K;
        // An infinite lambda2 ties the run to its zero neighbour, so all of it is zero. Solving it
        // would put Inf into runL1, which the solver needs finite.
        if (lambda2 == INFINITY && (heldLeft || heldRight)) {
            for (std::int32_t k = s; k < e; ++k) x[k] = 0.0;
        } else {
            for (std::int32_t k = 0; k < n; ++k) runL1[k] = l1[s + k];
            // With l1 = {1, Inf, 2, 3} and lambda2 = 0.5 the runs get weights {1.5} and {2.5, 3}.
            // A single layer held on both sides gets lambda2 twice.
            if (heldLeft) runL1[0] += lambda2;
            if (heldRight) runL1[n - 1] += lambda2;
            weightedFusedLassoLayers(out, A ? A + s : ones, z + s, n, runL1, lambda2, w.e.data());
            for (std::int32_t k = 0; k < n; ++k) x[s + k] = out[k];
        }
        // e is now K or a held layer, which the next turn sets to zero.
        s = e;
    }
}

}  // namespace

void weightedGroupLasso(double* x, const double* A, const double* z, std::int32_t K, const double* l1,
                        double lambda2) {
    if (K <= 0 || outsideContract(x, A, z, K)) return;
    penalty_detail::group(x, A, z, K, l1, lambda2);
}

void weightedAllPairsLasso(double* x, const double* A, const double* z, std::int32_t K,
                           const double* l1, double lambda2, PenaltyWork& work) {
    if (K <= 0 || outsideContract(x, A, z, K)) return;
    penalty_detail::allPairs(x, A, z, K, l1, lambda2, work);
}

void weightedChainLayers(double* x, const double* A, const double* z, std::int32_t K, const double* l1,
                         double lambda2, PenaltyWork& work) {
    if (K <= 0 || outsideContract(x, A, z, K)) return;
    chainLayers(x, A, z, K, l1, lambda2, work);
}

void weightedPenaltyStep(Fusion fusion, double* x, const double* A, const double* z, std::int32_t K,
                         const double* l1, double lambda2, PenaltyWork& work) {
    switch (fusion) {
        case Fusion::group: weightedGroupLasso(x, A, z, K, l1, lambda2); return;
        case Fusion::all: weightedAllPairsLasso(x, A, z, K, l1, lambda2, work); return;
        case Fusion::chain: weightedChainLayers(x, A, z, K, l1, lambda2, work); return;
    }
}

void proxChainLayers(double* x, const double* y, std::int32_t K, const double* l1, double lambda2,
                     PenaltyWork& work) {
    // With a null A only y is screened, and chainLayers uses its array of ones as weights.
    if (K <= 0 || outsideContract(x, nullptr, y, K)) return;
    chainLayers(x, nullptr, y, K, l1, lambda2, work);
}

void proxPenalty(Fusion fusion, double* x, const double* y, std::int32_t K, const double* l1,
                 double lambda2, PenaltyWork& work) {
    switch (fusion) {
        case Fusion::group: proxGroupLayers(x, y, K, l1, lambda2); return;
        case Fusion::all: proxAllPairs(x, y, K, l1, lambda2, work); return;
        case Fusion::chain: proxChainLayers(x, y, K, l1, lambda2, work); return;
    }
}

// Entry (i, j) of layer k sits at i + q*j + q*q*k, so its layers are gathered into y before the
// solve and scattered afterwards.
void penaltyProxStack(double* X, const double* Y, std::int32_t q, std::int32_t K, double lambda1,
                      double lambda2, const PenaltyTerms& terms) {
    if (q <= 0 || K <= 0) return;
    const std::size_t n = static_cast<std::size_t>(q), f = n * n;
    std::vector<double> y(static_cast<std::size_t>(K)), x(static_cast<std::size_t>(K)),
        l1(static_cast<std::size_t>(K));
    PenaltyWork work;
    work.reserve(K);
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t d = j + n * j;
        terms.entryLambda1(lambda1, d, f, K, l1.data());
        for (std::int32_t k = 0; k < K; ++k) {
            const double v = Y[d + f * static_cast<std::size_t>(k)];
            X[d + f * static_cast<std::size_t>(k)] = terms.penalizeDiagonal ? softThreshold(v, l1[k]) : v;
        }
        for (std::size_t i = j + 1; i < n; ++i) {
            const std::size_t at = i + n * j;
            for (std::int32_t k = 0; k < K; ++k) y[k] = Y[at + f * static_cast<std::size_t>(k)];
            // Refilled for each position, since the diagonal step left its own weights in l1.
            terms.entryLambda1(lambda1, at, f, K, l1.data());
            proxPenalty(terms.fusion, x.data(), y.data(), K, l1.data(), lambda2, work);
            for (std::int32_t k = 0; k < K; ++k) {
                X[at + f * static_cast<std::size_t>(k)] = x[k];
                // For q = 3, i = 2, j = 1, k = 1 the entry is at 5 + 9 = 14 and its mirror at 1 +
                // 6 + 9 = 16.
                X[j + n * i + f * static_cast<std::size_t>(k)] = x[k];
            }
        }
    }
}
