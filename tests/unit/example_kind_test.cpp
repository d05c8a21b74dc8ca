// A fusion kind of the test's own, to show what a new kind takes: one class
// behind FusionKind (penalties/penalty.h) and one registration. 'lasso'
// charges lambda2 sum_k |x_k|, so it is the chain at lambda2 = 0 with
// lambda1 + lambda2 in every entry: the solver, the stack sweeps, the bound
// and the thresholds, reached only through the interface, must agree with
// that.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/soft_threshold.h"
#include "newton/prox_newton.h"
#include "penalties/penalty.h"
#include "prox/penalty_prox.h"
#include "screening/penalty_screen.h"
#include "test_support.h"

namespace {

using Vec = std::vector<double>;

// Every sum here runs over layers with no term joining two of them, so each layer is solved alone
// with lambda1 + lambda2 as its threshold. The class has no state and leaves the PenaltyWork
// scratch untouched.
class Lasso final : public FusionKind {
public:
    const char* name() const override { return "lasso"; }
    FusionLimit limit() const override { return FusionLimit::zero; }
    // Adds onto the sum passed in and leaves lambda2 out, so a running total can be carried from
    // one layer vector to the next.
    double accumulateFusion(double sum, const double* x, std::int32_t K) const override {
        for (std::int32_t k = 0; k < K; ++k) sum += std::fabs(x[k]);
        return sum;
    }
    // The change from y to x, differenced layer by layer; a layer that did not move adds exactly 0
    // instead of leaving rounding from two large totals.
    double fusionChange(const double* x, const double* y, std::int32_t K) const override {
        double s = 0.0;
        for (std::int32_t k = 0; k < K; ++k) s += std::fabs(x[k]) - std::fabs(y[k]);
        return s;
    }
    void prox(double* x, const double* y, std::int32_t K, const double* l1, double lambda2,
              PenaltyWork&) const override {
        for (std::int32_t k = 0; k < K; ++k) x[k] = softThreshold(y[k], l1[k] + lambda2);
    }
    void step(double* x, const double* A, const double* z, std::int32_t K, const double* l1, double lambda2,
              PenaltyWork&) const override {
        // With curvature A[k] the threshold is divided by A[k]: z = 2, A = 2, l1 + lambda2 = 1
        // gives 2 - 0.5 = 1.5. The negated test !(A > 0) also catches a NaN curvature, and a bad
        // layer turns only its own entry into NaN.
        for (std::int32_t k = 0; k < K; ++k)
            x[k] = !(A[k] > 0.0) || !std::isfinite(z[k]) ? NAN : softThreshold(z[k], (l1[k] + lambda2) / A[k]);
    }
    bool zero(const double* y, std::int32_t K, const double* l1, double lambda2, PenaltyWork&) const override {
        // A tie counts as zero, matching prox, where a value equal to its threshold shrinks to
        // nothing.
        for (std::int32_t k = 0; k < K; ++k)
            if (std::fabs(y[k]) > l1[k] + lambda2) return false;
        return true;
    }
    // Layers do not share the charge, so the largest entry covers the others and no sum is needed.
    // K must be at least 1, as an empty range has no maximum to read.
    double bound(const double* gamma, std::int32_t K) const override { return *std::max_element(gamma, gamma + K); }
    double threshold(const double* g, double c, std::int32_t K, const double* l1, PenaltyWork&) const override {
        // lambda2 charges any non-zero value, so no finite lambda2 can hold the layers at a common
        // c other than zero.
        if (c != 0.0) return INFINITY;
        double t = 0.0;
        // The largest excess of |g| over l1, never below 0: g = (3, -1, 2) with l1 = 1 throughout
        // gives 2. A layer held by an infinite l1 stays at zero anyway and is passed over.
        for (std::int32_t k = 0; k < K; ++k)
            if (l1[k] < INFINITY) t = std::max(t, std::fabs(g[k]) - l1[k]);
        return t;
    }
    // Adds to df rather than setting it, so the caller must clear it first. Layers are never
    // fused, so each non-zero one counts in full.
    void degreesOfFreedom(const double* x, std::int32_t K, double* df) const override {
        for (std::int32_t k = 0; k < K; ++k) df[k] += x[k] != 0.0 ? 1.0 : 0.0;
    }
};

// One instance for the whole run: the kind is compared by address, and a registered reference must
// not dangle.
const Lasso& lasso() {
    static const Lasso kind;
    return kind;
}

// Column-major within a layer, layers q * q apart: q = 8, r = 2, c = 1, k = 1 gives 2 + 8 * (1 +
// 8) = 74.
std::size_t at(int q, int r, int c, int k) {
    return static_cast<std::size_t>(r) + static_cast<std::size_t>(q) * (static_cast<std::size_t>(c) + static_cast<std::size_t>(q) * k);
}

struct Solve {
    NewtonResult r;
    Vec Theta;
};

Solve solve(const Vec& S, const Vec& w, int q, int K, double l1, double l2, const PenaltyTerms& terms) {
    Solve run;
    run.Theta.assign(S.size(), 0.0);
    // The start is the inverse of each layer's diagonal, positive definite as long as the S
    // diagonal is positive; proxNewton then overwrites Theta in place.
    for (int k = 0; k < K; ++k)
        for (int i = 0; i < q; ++i) run.Theta[at(q, i, i, k)] = 1.0 / S[at(q, i, i, k)];
    Vec logdet(static_cast<std::size_t>(K));
    NewtonSettings set;
    set.tol = 1e-10;
    set.maxIter = 100;
    set.penalty = &terms;
    run.r = proxNewton(S.data(), w.data(), q, K, l1, l2, run.Theta.data(), logdet.data(), set);
    return run;
}

TEST(ExampleKind, OneRegistrationMakesItAKind) {
    registerFusionKind(lasso());
    EXPECT_EQ(findFusionKind("lasso"), &lasso());
    EXPECT_NE(fusionKindNames().find("'lasso'"), std::string::npos) << fusionKindNames();
    EXPECT_EQ(findFusionKind("chain"), &chainFusion());

    // Seeded covariances of three layers.
    const int q = 8, K = 3, n = 25;
    std::mt19937_64 rng(testing_support::baseSeed() + 70);
    std::normal_distribution<double> g;
    Vec S(static_cast<std::size_t>(q) * q * K), w = {25, 20, 30}, shared(static_cast<std::size_t>(q) * n);
    for (double& v : shared) v = g(rng);
    for (int k = 0; k < K; ++k) {
        Vec x(shared.size());
        // A shared factor plus noise of each layer's own makes the layers similar but not equal.
        for (std::size_t e = 0; e < x.size(); ++e) x[e] = shared[e] + 0.8 * g(rng);
        for (int c = 0; c < q; ++c)
            for (int r = 0; r < q; ++r) {
                double s = 0.0;
                for (int m = 0; m < n; ++m) s += x[r + static_cast<std::size_t>(q) * m] * x[c + static_cast<std::size_t>(q) * m];
                S[at(q, r, c, k)] = s / n;
            }
    }
    PenaltyTerms terms;
    terms.fusion = findFusionKind("lasso");
    const PenaltyTerms plain;
    // 1.5 + 2.0 is exactly 3.5 in binary, so both solves face the same thresholds.
    const Solve mine = solve(S, w, q, K, 1.5, 2.0, terms), chain = solve(S, w, q, K, 3.5, 0.0, plain);
    ASSERT_EQ(mine.r.status, NewtonStatus::converged);
    ASSERT_EQ(chain.r.status, NewtonStatus::converged);
    EXPECT_NEAR(mine.r.objective, chain.r.objective, 1e-10 * std::fabs(chain.r.objective));
    double diff = 0.0, size = 0.0;
    for (std::size_t e = 0; e < S.size(); ++e) {
        diff = std::max(diff, std::fabs(mine.Theta[e] - chain.Theta[e]));
        size = std::max(size, std::fabs(chain.Theta[e]));
        EXPECT_EQ(mine.Theta[e] == 0.0, chain.Theta[e] == 0.0) << "element " << e;
    }
    // Looser than the objective check, because near a minimum the objective changes only with the
    // square of an error in Theta.
    EXPECT_LE(diff, 1e-7 * size);

    // Its limit is zero: at lambda2 = +Inf the solver works at its bound and
    // returns the diagonal.
    Vec d(static_cast<std::size_t>(q) * K);
    for (int k = 0; k < K; ++k)
        for (int i = 0; i < q; ++i) d[i + q * k] = S[at(q, i, i, k)];
    const Solve limit = solve(S, w, q, K, 1.5, INFINITY, terms);
    EXPECT_EQ(limit.r.lambda2, penaltyFusionBound(terms, d.data(), w.data(), q, K, 1.5));
    for (int k = 0; k < K; ++k)
        for (int c = 0; c < q; ++c)
            for (int r = 0; r < q; ++r) {
                if (r != c) {
                    EXPECT_EQ(limit.Theta[at(q, r, c, k)], 0.0);
                }
            }

    // The stack sweeps: screening marks exactly what the proximal step keeps.
    Vec Y(S.size()), X(S.size()), M(static_cast<std::size_t>(q) * q, 0.0);
    // An entry survives when |Y| exceeds 0.5 + 0.25, that is when |S| exceeds 0.25.
    for (std::size_t e = 0; e < S.size(); ++e) Y[e] = S[e] * 3.0;
    penaltyProxStack(X.data(), Y.data(), q, K, 0.5, 0.25, terms);
    screenPairsPenalty(Y.data(), M.data(), q, K, 0.5, 0.25, terms);
    for (int c = 0; c < q; ++c)
        for (int r = 0; r < q; ++r) {
            if (r == c) continue;
            bool kept = false;
            // The mark is per pair, not per layer: one surviving layer keeps the pair, just as
            // zero() fails on the first layer over its threshold.
            for (int k = 0; k < K; ++k) kept = kept || X[at(q, r, c, k)] != 0.0;
            EXPECT_EQ(M[r + static_cast<std::size_t>(q) * c] != 0.0, kept) << r << ", " << c;
        }
}

}  // namespace
