// The proximal steps of the penalties 'all' and 'group' and of the chain with
// a sparsity weight per layer (prox/penalties.h, newton/weighted_penalties.h):
// stated values, agreement with plain references written from the
// definitions (tests/reference/reference_penalties.h: an enumeration of
// every fusion pattern, a bisection, every set or run of layers), held
// layers, reductions between the kinds, and the zero tests at exact ties.
//
// Replay: FUSEDLAYERS_SEED=<base seed> reruns the same cases.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "newton/weighted_fused_lasso.h"
#include "newton/weighted_penalties.h"
#include "prox/penalties.h"
#include "prox/prox.h"
#include "reference/reference_penalties.h"
#include "test_support.h"

namespace {

using testing_support::baseSeed;
using testing_support::Values;
using Vec = std::vector<double>;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kEps = std::numeric_limits<double>::epsilon();

Vec step(Fusion f, const Vec& A, const Vec& z, const Vec& l1, double lambda2) {
    PenaltyWork work;
    Vec x(z.size(), std::numeric_limits<double>::quiet_NaN());
    weightedPenaltyStep(f, x.data(), A.data(), z.data(), static_cast<std::int32_t>(z.size()), l1.data(),
                        lambda2, work);
    return x;
}

Vec prox(Fusion f, const Vec& y, const Vec& l1, double lambda2) {
    PenaltyWork work;
    Vec x(y.size(), std::numeric_limits<double>::quiet_NaN());
    proxPenalty(f, x.data(), y.data(), static_cast<std::int32_t>(y.size()), l1.data(), lambda2, work);
    return x;
}

bool zero(Fusion f, const Vec& y, const Vec& l1, double lambda2) {
    PenaltyWork work;
    return penaltyZeroIsOptimal(f, y.data(), static_cast<std::int32_t>(y.size()), l1.data(), lambda2, work);
}

std::string show(const Vec& v) {
    std::string s = "[";
    for (double d : v) s += " " + std::to_string(d);
    return s + " ]";
}

// x is the minimiser to rounding: its objective is no more than the
// reference's, up to a few roundings of the objective's terms, and so (by
// strong convexity, F(x) - F(x*) >= min A/2 ||x - x*||^2) it lies close to
// the reference point.
void expectMinimiser(int kind, const Vec& x, const Vec& xref, const Vec& A, const Vec& z, const Vec& l1,
                     double lambda2, const std::string& what) {
    const long double F = ref::penaltyObjective(kind, x, A, z, l1, lambda2);
    const long double Fr = ref::penaltyObjective(kind, xref, A, z, l1, lambda2);
    long double scale = 1;
    double amin = kInf;
    for (std::size_t k = 0; k < z.size(); ++k) {
        scale += A[k] * z[k] * z[k] + std::fabs(z[k]) * (l1[k] + lambda2 * z.size());
        amin = std::min(amin, A[k]);
    }
    const long double tolF = 1e-13L * scale;
    EXPECT_LE(F, Fr + tolF) << what << " x " << show(x) << " reference " << show(xref);
    const double tolX = std::sqrt(static_cast<double>(2 * tolF) / amin) + 1e-12;
    for (std::size_t k = 0; k < z.size(); ++k)
        EXPECT_NEAR(x[k], xref[k], tolX) << what << " layer " << k << " x " << show(x) << " reference "
                                         << show(xref);
}

TEST(PenaltyStated, GroupShrinksTheSoftThresholdedVector) {
    // soft((4, -5, 0.5), 1) = (3, -4, 0), norm 5; shrunk by 1 - 2.5/5.
    const Vec x = prox(Fusion::group, {4, -5, 0.5}, {1, 1, 1}, 2.5);
    EXPECT_EQ(x, (Vec{1.5, -2, 0}));
    // Equal curvatures 2: the unweighted step of (A z, l1, lambda2) / A.
    const Vec xw = step(Fusion::group, {2, 2, 2}, {2, -2.5, 0.25}, {1, 1, 1}, 2.5);
    EXPECT_EQ(xw, (Vec{0.75, -1, 0}));
    // Norm of the thresholded vector exactly lambda2: zero, and the zero test passes.
    EXPECT_EQ(prox(Fusion::group, {4, -5}, {1, 1}, 5), (Vec{0, 0}));
    EXPECT_TRUE(zero(Fusion::group, {4, -5}, {1, 1}, 5));
    EXPECT_FALSE(zero(Fusion::group, {4, std::nextafter(-5.0, -6.0)}, {1, 1}, 5));
}

TEST(PenaltyStated, AllPairsOfThreeLayers) {
    // (3, 0, -3), lambda2 = 0.5: apart, each moved by lambda2 per layer on
    // the other side: x = (3 - 1, 0, -3 + 1).
    EXPECT_EQ(prox(Fusion::all, {3, 0, -3}, {0, 0, 0}, 0.5), (Vec{2, 0, -2}));
    // (1, 0, 0) with lambda2 = 0.25: the two at 0 stay fused, the first is
    // pulled down by 2*lambda2 and they by lambda2 each.
    EXPECT_EQ(prox(Fusion::all, {1, 0, 0}, {0, 0, 0}, 0.25), (Vec{0.5, 0.25, 0.25}));
    // Everything fused at the mean 1/3 of (1, 0, 0) once lambda2 >= 1/3.
    const Vec f = prox(Fusion::all, {1, 0, 0}, {0, 0, 0}, 0.5);
    EXPECT_DOUBLE_EQ(f[0], 1.0 / 3);
    EXPECT_EQ(f[0], f[1]);
    EXPECT_EQ(f[1], f[2]);
}

TEST(PenaltyStated, HeldLayersStayAtZero) {
    // Layer 2 held: the chain splits, layers 1 and 3 pay lambda2 more.
    const Vec x = prox(Fusion::chain, {3, 5, 3}, {0, kInf, 0}, 1);
    EXPECT_EQ(x, (Vec{2, 0, 2}));
    // All pairs: layer 1 held, the other two pay lambda2 once more each.
    const Vec y = prox(Fusion::all, {5, 3, -3}, {kInf, 0, 0}, 1);
    EXPECT_EQ(y, (Vec{0, 1, -1}));
    const Vec g = prox(Fusion::group, {5, 3, 4}, {kInf, 0, 0}, 2.5);
    EXPECT_EQ(g, (Vec{0, 1.5, 2}));
}

// The piecewise-linear kinds against the enumeration of every fusion
// pattern, on short decimals (ties of values and of sums) and gaussians,
// with weights from 1/16 to 16 and some layers unpenalised.
TEST(PenaltyReference, ChainAndAllPairsMatchEnumeration) {
    Values v(baseSeed() + 18);
    for (int c = 0; c < 600; ++c) {
        const int K = c < 30 ? 6 : v.uniformInt(1, 5);
        const bool unweighted = c % 3 == 0;
        Vec A(K), z(K), l1(K);
        for (int k = 0; k < K; ++k) {
            A[k] = unweighted ? 1.0 : std::ldexp(1.0 + v.uniformInt(0, 7) / 8.0, v.uniformInt(-4, 3));
            z[k] = c % 2 ? v.decimal(20) : v.gaussian(2.0);
            l1[k] = v.uniformInt(0, 3) == 0 ? 0.0 : v.uniformInt(0, 10) / 10.0;
            if (c % 5 == 0) l1[k] = l1[0];
        }
        const double lambda2 = v.uniformInt(0, 12) / 8.0;
        for (int kind : {0, 1}) {
            const Fusion f = kind == 0 ? Fusion::chain : Fusion::all;
            const Vec xref = ref::enumeratedMinimiser(kind, A, z, l1, lambda2);
            const std::string what = "case " + std::to_string(c) + " kind " + std::to_string(kind) + " K " +
                                     std::to_string(K) + " lambda2 " + std::to_string(lambda2) + " A " +
                                     show(A) + " z " + show(z) + " l1 " + show(l1);
            expectMinimiser(kind, step(f, A, z, l1, lambda2), xref, A, z, l1, lambda2, what);
            if (unweighted) expectMinimiser(kind, prox(f, z, l1, lambda2), xref, A, z, l1, lambda2, what);
        }
    }
}

TEST(PenaltyReference, GroupMatchesBisection) {
    Values v(baseSeed() + 19);
    for (int c = 0; c < 2000; ++c) {
        const int K = v.uniformInt(1, 8);
        Vec A(K), z(K), l1(K);
        for (int k = 0; k < K; ++k) {
            A[k] = c % 4 == 0 ? 1.0 : std::ldexp(v.uniformInt(1, 100) / 10.0, v.uniformInt(-20, 20));
            z[k] = (c % 2 ? v.decimal(30) : v.gaussian(3.0)) / A[k];
            l1[k] = v.uniformInt(0, 10) / 10.0;
        }
        const double lambda2 = v.uniformInt(0, 40) / 8.0;
        const Vec xref = ref::bisectedGroupMinimiser(A, z, l1, lambda2);
        const Vec x = c % 4 == 0 ? prox(Fusion::group, z, l1, lambda2) : step(Fusion::group, A, z, l1, lambda2);
        double nref = 0;
        for (double d : xref) nref = std::max(nref, std::fabs(d));
        for (int k = 0; k < K; ++k)
            // The threshold of A_k z_k rounds by about eps |A_k z_k|, which
            // moves x_k by up to eps |z_k|.
            EXPECT_NEAR(x[k], xref[k], 1e-13 * nref + 4 * kEps * std::fabs(z[k]))
                << "case " << c << " layer " << k << " A " << show(A) << " z " << show(z) << " x " << show(x)
                << " reference " << show(xref);
    }
}

// Layers held by l1 = Inf give the same solution as a weight so large that
// they stay at zero anyway.
TEST(PenaltyReference, HeldLayersMatchALargeWeight) {
    Values v(baseSeed() + 20);
    for (int c = 0; c < 300; ++c) {
        const int K = v.uniformInt(2, 5);
        Vec A(K), z(K), l1(K), big(K);
        for (int k = 0; k < K; ++k) {
            A[k] = std::ldexp(1.0, v.uniformInt(-2, 2));
            z[k] = v.decimal(20);
            l1[k] = v.uniformInt(0, 2) == 0 ? kInf : v.uniformInt(0, 10) / 10.0;
            big[k] = l1[k] == kInf ? 1e6 : l1[k];
        }
        const double lambda2 = v.uniformInt(0, 12) / 8.0;
        for (int kind : {0, 1, 2}) {
            const Fusion f = static_cast<Fusion>(kind);
            const Vec x = step(f, A, z, l1, lambda2);
            const Vec y = step(f, A, z, big, lambda2);
            for (int k = 0; k < K; ++k) {
                if (l1[k] == kInf) {
                    EXPECT_EQ(x[k], 0.0) << "case " << c << " kind " << kind;
                }
                EXPECT_NEAR(x[k], y[k], 1e-12) << "case " << c << " kind " << kind << " layer " << k;
            }
        }
    }
}

// Two layers: the complete graph is the chain.
TEST(PenaltyReduction, AllPairsOfTwoLayersIsTheChain) {
    Values v(baseSeed() + 21);
    for (int c = 0; c < 500; ++c) {
        const Vec A = {std::ldexp(1.0, v.uniformInt(-3, 3)), v.uniformInt(1, 30) / 10.0};
        const Vec z = {v.decimal(), v.decimal()};
        const double l1 = v.uniformInt(0, 10) / 10.0, lambda2 = v.uniformInt(0, 10) / 8.0;
        Vec chain(2), scratch(weightedFusedLassoScratch(2));
        weightedFusedLasso(chain.data(), A.data(), z.data(), 2, l1, lambda2, scratch.data());
        const Vec all = step(Fusion::all, A, z, {l1, l1}, lambda2);
        EXPECT_NEAR(all[0], chain[0], 1e-14 * (1 + std::fabs(chain[0]))) << "case " << c;
        EXPECT_NEAR(all[1], chain[1], 1e-14 * (1 + std::fabs(chain[1]))) << "case " << c;
        // The chain per layer with equal weights: weightedFusedLasso's bits.
        const Vec layers = step(Fusion::chain, A, z, {l1, l1}, lambda2);
        EXPECT_EQ(layers, chain) << "case " << c;
    }
}

// The zero tests against every set or run, on multiples of 1/8 (so that
// sums are exact and ties are real ties), and their agreement with the
// proximal points.
TEST(PenaltyZero, MatchesEnumerationAndTheProximalPoint) {
    Values v(baseSeed() + 22);
    for (int c = 0; c < 3000; ++c) {
        const int K = v.uniformInt(1, 7);
        Vec y(K), l1(K);
        for (int k = 0; k < K; ++k) {
            y[k] = v.uniformInt(-20, 20) / 8.0;
            l1[k] = v.uniformInt(0, 5) == 0 ? kInf : v.uniformInt(0, 8) / 8.0;
        }
        const double lambda2 = v.uniformInt(0, 8) / 8.0;
        const std::string what = "case " + std::to_string(c) + " y " + show(y) + " l1 " + show(l1) +
                                 " lambda2 " + std::to_string(lambda2);
        const bool all = zero(Fusion::all, y, l1, lambda2);
        const bool chain = zero(Fusion::chain, y, l1, lambda2);
        const bool group = zero(Fusion::group, y, l1, lambda2);
        EXPECT_EQ(all, ref::allPairsZeroBySets(y, l1, lambda2)) << what;
        EXPECT_EQ(chain, ref::chainZeroByRuns(y, l1, lambda2)) << what;
        EXPECT_EQ(group, ref::groupZeroByNorm(y, l1, lambda2)) << what;
        EXPECT_EQ(all, prox(Fusion::all, y, l1, lambda2) == Vec(K, 0.0)) << what;
        EXPECT_EQ(chain, prox(Fusion::chain, y, l1, lambda2) == Vec(K, 0.0)) << what;
        EXPECT_EQ(group, prox(Fusion::group, y, l1, lambda2) == Vec(K, 0.0)) << what;
        // lambda2 = +Inf is the limit of large lambda2: only the whole vector
        // (which no lambda2 enters) can fail, for 'all' as for the chain.
        EXPECT_EQ(zero(Fusion::all, y, l1, kInf), ref::allPairsZeroBySets(y, l1, 1e6)) << what;
        EXPECT_EQ(zero(Fusion::chain, y, l1, kInf), ref::chainZeroByRuns(y, l1, 1e6)) << what;
        EXPECT_TRUE(zero(Fusion::group, y, l1, kInf)) << what;
    }
}

// Exact ties in binary: y summing to the bound over some set passes, one
// ulp more fails; likewise at 2^-60 and 2^60 scale, where a literal sum
// would round.
TEST(PenaltyZero, ExactTies) {
    for (double s : {1.0, 0x1p-60, 0x1p60}) {
        // All pairs, K = 3, R = {1, 2}: |y1 + y2| <= l1 + l1 + lambda2*2*1.
        const Vec y = {1.5 * s, 1.25 * s, -0.25 * s};
        const Vec l1 = {0.5 * s, 0.25 * s, 0.25 * s};
        const double lambda2 = 0.5 * s;  // bound 0.75 + 1 = 1.75, sum 2.75 > 1.75
        EXPECT_FALSE(zero(Fusion::all, y, l1, lambda2));
        // {1, 2}: 2.25 = 0.75 + 0.75*2*1; all three: 1 = 1.
        const Vec tie = {1.25 * s, 1.0 * s, -1.25 * s};
        EXPECT_TRUE(zero(Fusion::all, tie, l1, 0.75 * s)) << s;
        const Vec over = {1.25 * s, std::nextafter(1.0 * s, 2.0 * s), -1.25 * s};
        EXPECT_FALSE(zero(Fusion::all, over, l1, 0.75 * s)) << s;
        // Chain, run {1, 2} of three layers: one end inside.
        // {1}: 1.25 = 0.5 + 0.75; {1, 2}: 1.5 = 0.75 + 0.75; all: 1 = 1.
        const Vec ctie = {1.25 * s, 0.25 * s, -0.5 * s};
        EXPECT_TRUE(zero(Fusion::chain, ctie, l1, 0.75 * s)) << s;
        EXPECT_FALSE(zero(Fusion::chain, {ctie[0], std::nextafter(ctie[1], 1.0 * s), ctie[2]}, l1, 0.75 * s)) << s;
        // Group: (3, 4) after a threshold of 1 against lambda2 = 5.
        EXPECT_TRUE(zero(Fusion::group, {4 * s, -5 * s}, {s, s}, 5 * s)) << s;
        EXPECT_FALSE(zero(Fusion::group, {4 * s, std::nextafter(-5 * s, -6 * s)}, {s, s}, 5 * s)) << s;
    }
    // A tiny term next to a large one, lost by a literal double sum.
    EXPECT_FALSE(zero(Fusion::group, {2.0, 1 + 0x1p-40}, {1.0, 1.0}, 1.0));
}

TEST(PenaltyContract, NonFiniteInputGivesNaN) {
    for (int kind : {0, 1, 2}) {
        const Vec x = step(static_cast<Fusion>(kind), {1, 0, 1}, {1, 2, 3}, {0, 0, 0}, 1);
        for (double d : x) EXPECT_TRUE(std::isnan(d)) << kind;
        const Vec y = step(static_cast<Fusion>(kind), {1, 1, 1}, {1, NAN, 3}, {0, 0, 0}, 1);
        for (double d : y) EXPECT_TRUE(std::isnan(d)) << kind;
    }
}

}  // namespace
