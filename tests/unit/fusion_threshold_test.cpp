// The fusion bound of every penalty and the fusion threshold of a pair at the
// lambda2 = +Inf limit (penalties/penalty.h): stated values, the threshold
// against the optimality conditions written apart from it (the enumerated
// minimiser and the zero tests of tests/reference), the plain chain's bound
// to the bit, and the solver: at its bound every penalty gives its limit,
// from any start and for lambda2 = +Inf, and the largest threshold at that
// limit is where the minimiser leaves it.
//
// Replay: FUSEDLAYERS_SEED=<base seed> reruns the same cases.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "newton/prox_newton.h"
#include "penalties/kinds.h"
#include "penalties/penalty.h"
#include "reference/reference_penalties.h"
#include "test_support.h"

namespace {

using testing_support::baseSeed;
using testing_support::Values;
using Vec = std::vector<double>;

constexpr double kInf = std::numeric_limits<double>::infinity();

using Kind = const FusionKind*;

double threshold(Kind f, const Vec& g, double c, const Vec& l1) {
    PenaltyWork work;
    return f->threshold(g.data(), c, static_cast<std::int32_t>(g.size()), l1.data(), work);
}

std::string show(const Vec& v) {
    std::string s = "[";
    for (double d : v) s += " " + testing_support::show(d);
    return s + " ]";
}

TEST(FusionThreshold, StatedValues) {
    // Chain at zero: run {1} (one end) needs (3 - 1)/1, run {3} (2 - 1)/1,
    // the middle (1 - 1)/2; the whole vector does not count.
    EXPECT_EQ(threshold(&chainFusion(), {3, -1, 2}, 0.0, {1, 1, 1}), 2.0);
    // Two ends: (|-5| - 1)/2 for the middle layer alone.
    EXPECT_EQ(threshold(&chainFusion(), {2, -5, 2}, 0.0, {1, 1, 1}), 2.0);
    // Chain at c > 0: r = -(g + l1) = (2, -1, -1) sums to zero; partial sums 2, 1.
    EXPECT_EQ(threshold(&chainFusion(), {-3, 0, 0}, 0.5, {1, 1, 1}), 2.0);
    // c < 0 flips the sign of l1: r = -(g - l1) = (1, 1, -2); partial sums 1, 2.
    EXPECT_EQ(threshold(&chainFusion(), {0, 0, 3}, -2.0, {1, 1, 1}), 2.0);
    // All pairs at zero: the sets {1} and {1, 3} of g - l1 = (2, -2, 1) give
    // 2/(1*2) and 3/(2*1).
    EXPECT_EQ(threshold(&allPairsFusion(), {3, -1, 2}, 0.0, {1, 1, 1}), 1.5);
    // All pairs at c ~= 0: r = (2, -1, -1): {1} gives 2/2, {2, 3} gives 2/2.
    EXPECT_EQ(threshold(&allPairsFusion(), {-3, 0, 0}, 0.5, {1, 1, 1}), 1.0);
    // Group at zero: soft((4, -5, 0.5), 1) = (3, -4, 0), norm 5.
    EXPECT_EQ(threshold(&groupFusion(), {4, -5, 0.5}, 0.0, {1, 1, 1}), 5.0);
    // A held layer drops out of the group, and cuts the chain's runs.
    EXPECT_EQ(threshold(&groupFusion(), {4, 9, -5}, 0.0, {1, kInf, 1}), 5.0);
    EXPECT_EQ(threshold(&chainFusion(), {3, 9, 2}, 0.0, {1, kInf, 1}), 2.0);
    // Lambda1 alone keeps zero: 0; no lambda2 keeps a non-zero value of a
    // held layer, nor of the group: Inf.
    EXPECT_EQ(threshold(&chainFusion(), {0.5, -0.5, 0.25}, 0.0, {1, 1, 1}), 0.0);
    EXPECT_EQ(threshold(&chainFusion(), {1, 2, 3}, 1.0, {0, kInf, 0}), kInf);
    EXPECT_EQ(threshold(&allPairsFusion(), {1, 2, 3}, 1.0, {0, kInf, 0}), kInf);
    EXPECT_EQ(threshold(&groupFusion(), {1, 2, 3}, 1.0, {0, 0, 0}), kInf);
    // One layer has no fusion term ('group' has: lambda2 adds to lambda1).
    EXPECT_EQ(threshold(&chainFusion(), {7}, 0.0, {1}), 0.0);
    EXPECT_EQ(threshold(&allPairsFusion(), {7}, 3.0, {1}), 0.0);
    EXPECT_EQ(threshold(&groupFusion(), {-7}, 0.0, {1}), 6.0);
    // Group far outside the range of squares.
    const double big = std::ldexp(1.0, 700);
    EXPECT_EQ(threshold(&groupFusion(), {4 * big, -5 * big}, 0.0, {big, big}), 5 * big);
}

// The threshold t against the optimality of the constant point c*1, written
// apart from it: c*1 minimises <g, x> + sum_k l1_k |x_k| + lambda2 fusion(x)
// exactly when it is the proximal point of c*1 - g. That holds just above t
// and fails just below (when t > 0). At c = 0 the references' zero tests
// decide; at c ~= 0 the enumeration of every fusion pattern. Values are
// multiples of 1/8, and g is drawn so that the conditions no lambda2 enters
// hold (at c ~= 0: r sums to zero exactly).
TEST(FusionThreshold, IsWhereTheLimitStopsBeingOptimal) {
    Values v(baseSeed() + 60);
    int positive = 0, checkedBelow = 0;
    for (int c = 0; c < 3000; ++c) {
        const int K = v.uniformInt(1, 5);
        const int kind = v.uniformInt(0, 2);
        const Kind kinds[] = {&chainFusion(), &allPairsFusion(), &groupFusion()};
        const Kind f = kinds[kind];
        const double value = kind == 2 || v.uniformInt(0, 1) ? 0.0 : v.uniformInt(-16, 16) / 8.0;
        Vec l1(K), g(K);
        for (int k = 0; k < K; ++k) {
            l1[k] = v.uniformInt(0, 8) / 8.0;
            if (value == 0.0 && v.uniformInt(0, 6) == 0) l1[k] = kInf;
        }
        if (value != 0.0) {
            const double s = value > 0 ? 1.0 : -1.0;
            double sum = 0.0;
            for (int k = 0; k + 1 < K; ++k) {
                const double r = v.uniformInt(-24, 24) / 8.0;
                sum += r;
                g[k] = -r - s * l1[k];
            }
            g[K - 1] = sum - s * l1[K - 1];
        } else {
            double sum = 0.0, cap = 0.0;
            bool held = false;
            for (int k = 0; k < K; ++k) {
                g[k] = v.uniformInt(-24, 24) / 8.0;
                sum += g[k];
                cap += l1[k];
                held = held || l1[k] == kInf;
            }
            if (!held && kind != 2 && std::fabs(sum) > cap) continue;  // the fused problem's own condition
        }
        const double t = threshold(f, g, value, l1);
        const std::string what = "case " + std::to_string(c) + " kind " + std::to_string(kind) + " c " +
                                 std::to_string(value) + " g " + show(g) + " l1 " + show(l1) + " threshold " +
                                 testing_support::show(t);
        ASSERT_TRUE(std::isfinite(t) && t >= 0.0) << what;
        positive += t > 0.0;
        // Optimal at lambda2, by the reference: zero tests at c = 0, the
        // enumerated minimiser at c ~= 0.
        const auto optimal = [&](double lambda2) {
            if (value == 0.0) {
                Vec y(K);
                for (int k = 0; k < K; ++k) y[k] = -g[k];
                if (kind == 0) return ref::chainZeroByRuns(y, l1, lambda2);
                if (kind == 1) return ref::allPairsZeroBySets(y, l1, lambda2);
                return ref::groupZeroByNorm(y, l1, lambda2);
            }
            Vec A(K, 1.0), z(K);
            for (int k = 0; k < K; ++k) z[k] = value - g[k];
            const Vec x = ref::enumeratedMinimiser(kind, A, z, l1, lambda2);
            for (int k = 0; k < K; ++k)
                if (std::fabs(x[k] - value) > 1e-12) return false;
            return true;
        };
        EXPECT_TRUE(optimal(t * (1 + 0x1p-40) + 0x1p-60)) << what << ": not optimal just above";
        if (t > 0.0) {
            ++checkedBelow;
            EXPECT_FALSE(optimal(t * (1 - 0x1p-8))) << what << ": still optimal below";
        }
    }
    EXPECT_GT(positive, 1000);
    EXPECT_GT(checkedBelow, 1000);
}

// The stack form reads the lower triangle with each entry's own weights and
// mirrors; the plain chain's bound is the formula it always was.
TEST(FusionBound, PlainChainAndStackForm) {
    std::mt19937_64 rng(baseSeed() + 61);
    std::uniform_real_distribution<double> u(0.1, 3.0);
    for (int K : {1, 2, 3, 7}) {
        const int q = 9;
        Vec d(static_cast<std::size_t>(q) * K), w(K);
        double sum = 0.0;
        for (int k = 0; k < K; ++k) {
            w[k] = u(rng) * 10;
            double top = 0.0;
            for (int i = 0; i < q; ++i) top = std::max(top, d[i + q * k] = u(rng));
            sum += w[k] * top;
        }
        const double b = penaltyFusionBound(PenaltyTerms{}, d.data(), w.data(), q, K, 0.7);
        EXPECT_EQ(testing_support::bits(b), testing_support::bits(K > 1 ? 2.0 * sum : 0.0)) << "K " << K;
    }
    // Group of (4, -5) and (0.5, 1) at entry (1, 0) and (2, 0) of a stack of
    // two layers, weights 1 and 2 in the second layer.
    const int q = 3, K = 2;
    Vec G(q * q * K, 99.0), C(q * q, 0.0), W(q * q, 1.0), T(q * q, -1.0);
    G[1] = 4;
    G[1 + 9] = -5;
    G[2] = 0.5;
    G[2 + 9] = 1;
    G[5] = 0;
    G[5 + 9] = 0;
    W[2] = 2;
    PenaltyTerms terms;
    terms.fusion = &groupFusion();
    terms.weights = W.data();
    terms.weightLayers = 1;
    fusionThresholds(G.data(), C.data(), q, K, 1.0, terms, T.data());
    EXPECT_EQ(T, (Vec{0, 5, 0, 5, 0, 0, 0, 0, 0}));
}

// The solver side. Seeded covariances of K layers sharing a factor.
struct Problem {
    int q, K;
    Vec S, w;
};

std::size_t at(int q, int r, int c, int k) {
    return static_cast<std::size_t>(r) + static_cast<std::size_t>(q) * (static_cast<std::size_t>(c) + static_cast<std::size_t>(q) * k);
}

Problem makeProblem(std::uint64_t seed, int q, int K, int n) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g;
    Problem p{q, K, Vec(static_cast<std::size_t>(q) * q * K, 0.0), {}};
    Vec shared(static_cast<std::size_t>(q) * n);
    for (double& v : shared) v = g(rng);
    for (int k = 0; k < K; ++k) {
        Vec x(shared.size());
        for (std::size_t e = 0; e < x.size(); ++e) x[e] = (1.0 + 0.5 * k * (e % 3 == 0)) * shared[e] + 0.8 * g(rng);
        for (int c = 0; c < q; ++c)
            for (int r = 0; r < q; ++r) {
                double s = 0.0;
                for (int m = 0; m < n; ++m) s += x[r + static_cast<std::size_t>(q) * m] * x[c + static_cast<std::size_t>(q) * m];
                p.S[at(q, r, c, k)] = s / n;
            }
        p.w.push_back(n * (0.5 + 0.25 * k));
    }
    return p;
}

struct Solve {
    NewtonResult r;
    Vec Theta;
};

Solve solve(const Problem& p, double l1, double l2, const PenaltyTerms& terms, const Vec* start = nullptr) {
    Solve run;
    run.Theta.assign(p.S.size(), 0.0);
    if (start) run.Theta = *start;
    else
        for (int k = 0; k < p.K; ++k)
            for (int i = 0; i < p.q; ++i) run.Theta[at(p.q, i, i, k)] = 1.0 / p.S[at(p.q, i, i, k)];
    Vec logdet(static_cast<std::size_t>(p.K));
    NewtonSettings set;
    set.tol = 1e-9;
    set.maxIter = 300;
    set.penalty = &terms;
    run.r = proxNewton(p.S.data(), p.w.data(), p.q, p.K, l1, l2, run.Theta.data(), logdet.data(), set);
    return run;
}

// Whether a solution is the limit of its kind: every off-diagonal layer
// vector equal across the layers ('chain', 'all') or zero ('group').
bool atTheLimit(const Solve& s, const Problem& p, Kind f) {
    for (int c = 0; c < p.q; ++c)
        for (int r = c + 1; r < p.q; ++r)
            for (int k = 0; k < p.K; ++k) {
                const double v = s.Theta[at(p.q, r, c, k)];
                if (f == &groupFusion() ? v != 0.0 : v != s.Theta[at(p.q, r, c, 0)]) return false;
            }
    return true;
}

// Each kind, with and without the diagonal and weights: at lambda2 = its
// bound the solve is at its limit; lambda2 = +Inf is the bound, also from a
// start far from it; the largest pair threshold at the limit lies at or
// below the bound, the solve just above it is still the limit, and the
// solve well below it is not.
TEST(FusionBound, EveryPenaltyReachesItsLimitAtItsBound) {
    const Problem p = makeProblem(baseSeed() + 62, 7, 3, 30);
    const int q = p.q, K = p.K;
    Vec W(static_cast<std::size_t>(q) * q * K), d(static_cast<std::size_t>(q) * K);
    std::mt19937_64 rng(baseSeed() + 63);
    std::uniform_real_distribution<double> u(0.25, 2.0);
    for (double& x : W) x = u(rng);
    for (int k = 0; k < K; ++k)
        for (int i = 0; i < q; ++i) d[i + q * k] = p.S[at(q, i, i, k)];
    W[at(q, 3, 1, 1)] = kInf;  // one entry held in one layer
    Vec far(p.S.size(), 0.0);
    for (int k = 0; k < K; ++k)
        for (int i = 0; i < q; ++i) {
            far[at(q, i, i, k)] = 40.0 * (k + 1);
            if (i > 0) far[at(q, i, i - 1, k)] = far[at(q, i - 1, i, k)] = 3.0 * (k + 1);
        }
    const double lambda1 = 3.0;
    int below = 0;
    for (Kind f : {&chainFusion(), &allPairsFusion(), &groupFusion()})
        for (int option = 0; option < 4; ++option) {
            PenaltyTerms terms;
            terms.fusion = f;
            terms.penalizeDiagonal = option & 1;
            if (option & 2) {
                terms.weights = W.data();
                terms.weightLayers = K;
            }
            const std::string what = std::string(f->name()) + " option " + std::to_string(option);
            const double bound = penaltyFusionBound(terms, d.data(), p.w.data(), q, K, lambda1);
            const Solve limit = solve(p, lambda1, bound, terms);
            ASSERT_EQ(limit.r.status, NewtonStatus::converged) << what << " residual " << limit.r.residual << " gap " << limit.r.gap << " it " << limit.r.iterations;
            EXPECT_TRUE(atTheLimit(limit, p, f)) << what;
            const Solve infinite = solve(p, lambda1, kInf, terms, &far);
            EXPECT_EQ(infinite.r.status, NewtonStatus::converged) << what;
            EXPECT_EQ(infinite.r.lambda2, bound) << what;
            EXPECT_TRUE(atTheLimit(infinite, p, f)) << what;
            EXPECT_LE(std::fabs(infinite.r.objective - limit.r.objective), 1e-9 * std::fabs(limit.r.objective)) << what;

            Vec G(p.S.size()), C(static_cast<std::size_t>(q) * q), T(C.size());
            for (int k = 0; k < K; ++k) {
                const Vec Wk = testing_support::plainInverse(limit.Theta.data() + static_cast<std::size_t>(q) * q * k, q);
                for (std::size_t e = 0; e < Wk.size(); ++e)
                    G[e + static_cast<std::size_t>(q) * q * k] = p.w[k] * (p.S[e + static_cast<std::size_t>(q) * q * k] - Wk[e]);
            }
            for (std::size_t e = 0; e < C.size(); ++e) C[e] = limit.Theta[e];
            fusionThresholds(G.data(), C.data(), q, K, lambda1, terms, T.data());
            const double top = *std::max_element(T.begin(), T.end());
            EXPECT_LE(top, bound) << what;
            EXPECT_TRUE(atTheLimit(solve(p, lambda1, top * 1.001 + 1e-9, terms), p, f)) << what << " just above " << top;
            if (top > 0.0) {
                ++below;
                EXPECT_FALSE(atTheLimit(solve(p, lambda1, top * 0.9, terms), p, f)) << what << " below " << top;
            }
        }
    EXPECT_GE(below, 10);
}

}  // namespace
