// The proximal steps of the penalties 'all' and 'group' and of the chain with
// a sparsity weight per layer (penalties/penalty.h, one file per kind):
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

#include "penalties/kinds.h"
#include "penalties/penalty.h"
#include "penalties/weighted_fused_lasso.h"
#include "prox/prox.h"
#include "reference/reference_penalties.h"
#include "test_support.h"

namespace {

using testing_support::baseSeed;
using testing_support::Values;
using Vec = std::vector<double>;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kEps = std::numeric_limits<double>::epsilon();

using Kind = const FusionKind*;
const Kind kKinds[] = {&chainFusion(), &allPairsFusion(), &groupFusion()};

Vec step(Kind f, const Vec& A, const Vec& z, const Vec& l1, double lambda2) {
    PenaltyWork work;
    Vec x(z.size(), std::numeric_limits<double>::quiet_NaN());
    f->step(x.data(), A.data(), z.data(), static_cast<std::int32_t>(z.size()), l1.data(), lambda2, work);
    return x;
}

Vec prox(Kind f, const Vec& y, const Vec& l1, double lambda2) {
    PenaltyWork work;
    Vec x(y.size(), std::numeric_limits<double>::quiet_NaN());
    f->prox(x.data(), y.data(), static_cast<std::int32_t>(y.size()), l1.data(), lambda2, work);
    return x;
}

bool zero(Kind f, const Vec& y, const Vec& l1, double lambda2) {
    PenaltyWork work;
    return f->zero(y.data(), static_cast<std::int32_t>(y.size()), l1.data(), lambda2, work);
}

std::string show(const Vec& v) {
    std::string s = "[";
    for (double d : v) s += " " + std::to_string(d);
    return s + " ]";
}

// x is the minimiser to rounding (ref::minimiserViolation).
void expectMinimiser(int kind, const Vec& x, const Vec& xref, const Vec& A, const Vec& z, const Vec& l1,
                     double lambda2, const std::string& what) {
    EXPECT_EQ(ref::minimiserViolation(kind, x, xref, A, z, l1, lambda2, 1e-13L, 1e-12), "")
        << what << " x " << show(x) << " reference " << show(xref);
}

TEST(PenaltyStated, GroupShrinksTheSoftThresholdedVector) {
    // soft((4, -5, 0.5), 1) = (3, -4, 0), norm 5; shrunk by 1 - 2.5/5.
    const Vec x = prox(&groupFusion(), {4, -5, 0.5}, {1, 1, 1}, 2.5);
    EXPECT_EQ(x, (Vec{1.5, -2, 0}));
    // Equal curvatures 2: the unweighted step of (A z, l1, lambda2) / A.
    const Vec xw = step(&groupFusion(), {2, 2, 2}, {2, -2.5, 0.25}, {1, 1, 1}, 2.5);
    EXPECT_EQ(xw, (Vec{0.75, -1, 0}));
    // Norm of the thresholded vector exactly lambda2: zero, and the zero test passes.
    EXPECT_EQ(prox(&groupFusion(), {4, -5}, {1, 1}, 5), (Vec{0, 0}));
    EXPECT_TRUE(zero(&groupFusion(), {4, -5}, {1, 1}, 5));
    EXPECT_FALSE(zero(&groupFusion(), {4, std::nextafter(-5.0, -6.0)}, {1, 1}, 5));
}

TEST(PenaltyStated, AllPairsOfThreeLayers) {
    // (3, 0, -3), lambda2 = 0.5: apart, each moved by lambda2 per layer on
    // the other side: x = (3 - 1, 0, -3 + 1).
    EXPECT_EQ(prox(&allPairsFusion(), {3, 0, -3}, {0, 0, 0}, 0.5), (Vec{2, 0, -2}));
    // (1, 0, 0) with lambda2 = 0.25: the two at 0 stay fused, the first is
    // pulled down by 2*lambda2 and they by lambda2 each.
    EXPECT_EQ(prox(&allPairsFusion(), {1, 0, 0}, {0, 0, 0}, 0.25), (Vec{0.5, 0.25, 0.25}));
    // Everything fused at the mean 1/3 of (1, 0, 0) once lambda2 >= 1/3.
    const Vec f = prox(&allPairsFusion(), {1, 0, 0}, {0, 0, 0}, 0.5);
    EXPECT_DOUBLE_EQ(f[0], 1.0 / 3);
    EXPECT_EQ(f[0], f[1]);
    EXPECT_EQ(f[1], f[2]);
}

TEST(PenaltyStated, HeldLayersStayAtZero) {
    // Layer 2 held: the chain splits, layers 1 and 3 pay lambda2 more.
    const Vec x = prox(&chainFusion(), {3, 5, 3}, {0, kInf, 0}, 1);
    EXPECT_EQ(x, (Vec{2, 0, 2}));
    // All pairs: layer 1 held, the other two pay lambda2 once more each.
    const Vec y = prox(&allPairsFusion(), {5, 3, -3}, {kInf, 0, 0}, 1);
    EXPECT_EQ(y, (Vec{0, 1, -1}));
    const Vec g = prox(&groupFusion(), {5, 3, 4}, {kInf, 0, 0}, 2.5);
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
            const Kind f = kKinds[kind];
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
        const Vec x = c % 4 == 0 ? prox(&groupFusion(), z, l1, lambda2) : step(&groupFusion(), A, z, l1, lambda2);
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
            const Kind f = kKinds[kind];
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
        const Vec all = step(&allPairsFusion(), A, z, {l1, l1}, lambda2);
        EXPECT_NEAR(all[0], chain[0], 1e-14 * (1 + std::fabs(chain[0]))) << "case " << c;
        EXPECT_NEAR(all[1], chain[1], 1e-14 * (1 + std::fabs(chain[1]))) << "case " << c;
        // The chain per layer with equal weights: weightedFusedLasso's bits.
        const Vec layers = step(&chainFusion(), A, z, {l1, l1}, lambda2);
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
        const bool all = zero(&allPairsFusion(), y, l1, lambda2);
        const bool chain = zero(&chainFusion(), y, l1, lambda2);
        const bool group = zero(&groupFusion(), y, l1, lambda2);
        EXPECT_EQ(all, ref::allPairsZeroBySets(y, l1, lambda2)) << what;
        EXPECT_EQ(chain, ref::chainZeroByRuns(y, l1, lambda2)) << what;
        EXPECT_EQ(group, ref::groupZeroByNorm(y, l1, lambda2)) << what;
        EXPECT_EQ(all, prox(&allPairsFusion(), y, l1, lambda2) == Vec(K, 0.0)) << what;
        EXPECT_EQ(chain, prox(&chainFusion(), y, l1, lambda2) == Vec(K, 0.0)) << what;
        EXPECT_EQ(group, prox(&groupFusion(), y, l1, lambda2) == Vec(K, 0.0)) << what;
        // lambda2 = +Inf is the limit of large lambda2: only the whole vector
        // (which no lambda2 enters) can fail, for 'all' as for the chain.
        EXPECT_EQ(zero(&allPairsFusion(), y, l1, kInf), ref::allPairsZeroBySets(y, l1, 1e6)) << what;
        EXPECT_EQ(zero(&chainFusion(), y, l1, kInf), ref::chainZeroByRuns(y, l1, 1e6)) << what;
        EXPECT_TRUE(zero(&groupFusion(), y, l1, kInf)) << what;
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
        EXPECT_FALSE(zero(&allPairsFusion(), y, l1, lambda2));
        // {1, 2}: 2.25 = 0.75 + 0.75*2*1; all three: 1 = 1.
        const Vec tie = {1.25 * s, 1.0 * s, -1.25 * s};
        EXPECT_TRUE(zero(&allPairsFusion(), tie, l1, 0.75 * s)) << s;
        const Vec over = {1.25 * s, std::nextafter(1.0 * s, 2.0 * s), -1.25 * s};
        EXPECT_FALSE(zero(&allPairsFusion(), over, l1, 0.75 * s)) << s;
        // Chain, run {1, 2} of three layers: one end inside.
        // {1}: 1.25 = 0.5 + 0.75; {1, 2}: 1.5 = 0.75 + 0.75; all: 1 = 1.
        const Vec ctie = {1.25 * s, 0.25 * s, -0.5 * s};
        EXPECT_TRUE(zero(&chainFusion(), ctie, l1, 0.75 * s)) << s;
        EXPECT_FALSE(zero(&chainFusion(), {ctie[0], std::nextafter(ctie[1], 1.0 * s), ctie[2]}, l1, 0.75 * s)) << s;
        // Group: (3, 4) after a threshold of 1 against lambda2 = 5.
        EXPECT_TRUE(zero(&groupFusion(), {4 * s, -5 * s}, {s, s}, 5 * s)) << s;
        EXPECT_FALSE(zero(&groupFusion(), {4 * s, std::nextafter(-5 * s, -6 * s)}, {s, s}, 5 * s)) << s;
    }
    // A tiny term next to a large one, lost by a literal double sum.
    EXPECT_FALSE(zero(&groupFusion(), {2.0, 1 + 0x1p-40}, {1.0, 1.0}, 1.0));
}

// A power of two scales every proximal point and Newton step exactly, far
// out of the range of the squares: 'group' near 1e160 came back NaN (the sum
// of squares overflowed).
TEST(PenaltyContract, ScaleByAPowerOfTwo) {
    Values v(baseSeed() + 23);
    for (int c = 0; c < 300; ++c) {
        const int K = v.uniformInt(1, 6);
        Vec y(K), l1(K), A(K);
        for (int k = 0; k < K; ++k) {
            y[k] = v.decimal(40);
            l1[k] = c % 3 == 0 ? 0.3 : v.uniformInt(0, 8) / 8.0;
            A[k] = std::ldexp(1.0, v.uniformInt(-2, 2));
        }
        const double lambda2 = v.uniformInt(0, 16) / 8.0;
        for (int e : {-600, 530}) {
            Vec ys(K), l1s(K);
            for (int k = 0; k < K; ++k) {
                ys[k] = std::ldexp(y[k], e);
                l1s[k] = std::ldexp(l1[k], e);
            }
            for (int kind = 0; kind < 3; ++kind) {
                const std::string what = "case " + std::to_string(c) + " kind " + std::to_string(kind) + " 2^" +
                                         std::to_string(e);
                const Vec x = prox(kKinds[kind], y, l1, lambda2), xs = prox(kKinds[kind], ys, l1s, std::ldexp(lambda2, e));
                const Vec z = step(kKinds[kind], A, y, l1, lambda2), zs = step(kKinds[kind], A, ys, l1s, std::ldexp(lambda2, e));
                for (int k = 0; k < K; ++k) {
                    EXPECT_EQ(testing_support::bits(xs[k]), testing_support::bits(std::ldexp(x[k], e))) << what;
                    EXPECT_EQ(testing_support::bits(zs[k]), testing_support::bits(std::ldexp(z[k], e))) << what;
                }
            }
        }
    }
    // Ordinary values near 1e160: finite, and the group's shrinkage.
    const Vec x = prox(&groupFusion(), {3e160, -4e160}, {0, 0}, 2.5e160);
    EXPECT_TRUE(std::isfinite(x[0]) && std::isfinite(x[1]));
    EXPECT_NEAR(x[0], 1.5e160, 1e145);
    EXPECT_NEAR(x[1], -2e160, 1e145);
}

TEST(PenaltyContract, NonFiniteInputGivesNaN) {
    for (int kind : {0, 1, 2}) {
        const Vec x = step(kKinds[kind], {1, 0, 1}, {1, 2, 3}, {0, 0, 0}, 1);
        for (double d : x) EXPECT_TRUE(std::isnan(d)) << kind;
        const Vec y = step(kKinds[kind], {1, 1, 1}, {1, NAN, 3}, {0, 0, 0}, 1);
        for (double d : y) EXPECT_TRUE(std::isnan(d)) << kind;
    }
}

}  // namespace

// The face at layer vectors with ties, zeros and both signs: each group's
// slope is the penalty's change as its layers move together by h (exact, the
// penalty being linear there: h is far below every gap, and a power of two),
// the layers at zero are in no group, and the watched pairs are the groups
// next to each other in value (the chain: in the layers' order), none across
// a zero.
TEST(PenaltyFace, SlopesAreTheReferenceChangeAlongEachGroup) {
    const std::vector<std::vector<double>> xs = {
        {1.0, 1.0, -0.5, 0.0, 2.0},  {0.5, 0.5, 0.5, 0.5, 0.5}, {-1.0, 2.0, -1.0, 0.0, 2.0},
        {0.0, 0.0, 0.0, 0.0, 0.0},   {3.0, -2.0, 1.0, 1.0, -2.0}, {0.25, 0.0, 0.25, 0.0, 0.25}};
    const std::vector<double> l1 = {0.3, 0.0, 0.7, 1.1, 0.2};
    const double lambda2 = 0.45, h = 1.0 / 1024;
    for (const auto& kind : {std::make_pair(&chainFusion(), 0), std::make_pair(&allPairsFusion(), 1)}) {
        PenaltyWork work;
        for (const std::vector<double>& x : xs) {
            const int K = static_cast<int>(x.size());
            PenaltyFace face;
            ASSERT_TRUE(kind.first->face(x.data(), K, l1.data(), lambda2, face, work));
            const std::vector<double> none(K, 0.0);
            const long double at = ref::penaltyObjective(kind.second, x, none, none, l1, lambda2);
            std::vector<double> value(static_cast<std::size_t>(face.groups), 0.0);
            for (int k = 0; k < K; ++k) {
                const int g = face.group[static_cast<std::size_t>(k)];
                EXPECT_EQ(g < 0, x[k] == 0.0) << kind.first->name() << " layer " << k;
                if (g < 0) continue;
                value[static_cast<std::size_t>(g)] = x[k];
                for (int m = 0; m < K; ++m)
                    if (face.group[static_cast<std::size_t>(m)] == g) {
                        EXPECT_EQ(x[m], x[k]);
                    }
            }
            for (int g = 0; g < face.groups; ++g) {
                std::vector<double> moved = x;
                for (int k = 0; k < K; ++k)
                    if (face.group[static_cast<std::size_t>(k)] == g) moved[k] += h;
                const long double change = ref::penaltyObjective(kind.second, moved, none, none, l1, lambda2) - at;
                EXPECT_NEAR(static_cast<double>(change / h), face.slope[static_cast<std::size_t>(g)], 1e-12)
                    << kind.first->name() << " group " << g;
            }
            // Watched pairs: groups one after the other (in value for all
            // pairs, in the layers' order for the chain), never across a
            // layer at zero.
            bool anyZero = false;
            for (int k = 0; k < K; ++k) anyZero = anyZero || x[k] == 0.0;
            std::size_t neighbours = 0;
            if (kind.second == 1) {
                std::vector<double> sorted = value;
                std::sort(sorted.begin(), sorted.end());
                for (std::size_t g = 1; g < sorted.size(); ++g)
                    neighbours += !(anyZero && sorted[g - 1] < 0.0 && sorted[g] > 0.0);
            } else {
                for (int k = 1; k < K; ++k) neighbours += x[k - 1] != 0.0 && x[k] != 0.0 && x[k - 1] != x[k];
            }
            EXPECT_EQ(face.watch.size(), 2 * neighbours) << kind.first->name();
            for (std::size_t w = 0; w < face.watch.size(); w += 2)
                EXPECT_NE(value[static_cast<std::size_t>(face.watch[w])], value[static_cast<std::size_t>(face.watch[w + 1])]);
        }
    }
}
