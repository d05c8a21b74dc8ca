// The Newton solver with the penalties of penalties/penalty.h (NewtonSettings::
// penalty): the plain chain's bits when the penalty is the default one, the
// reductions ('all' of two layers is the chain, 'group' of one layer with
// lambda1 = 0 the graphical lasso with weight lambda2), held and free
// entries, and convergence with the diagonal and per-layer weights. The
// optimality conditions themselves are checked apart from the solver in
// tests/octave/test_fused_penalties.m.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "newton/prox_newton.h"
#include "penalties/kinds.h"
#include "reference/reference_penalties.h"
#include "test_support.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Problem {
    int q, K;
    std::vector<double> S, w;
};

std::size_t at(int q, int r, int c, int k) {
    return static_cast<std::size_t>(r) + static_cast<std::size_t>(q) * (static_cast<std::size_t>(c) + static_cast<std::size_t>(q) * k);
}

// n samples per layer, a shared part plus a layer's own.
Problem makeProblem(std::uint64_t seed, int q, int K, int n) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g;
    Problem p{q, K, std::vector<double>(static_cast<std::size_t>(q) * q * K, 0.0), {}};
    std::vector<double> shared(static_cast<std::size_t>(q) * n);
    for (double& v : shared) v = g(rng);
    for (int k = 0; k < K; ++k) {
        std::vector<double> x(shared.size());
        for (std::size_t e = 0; e < x.size(); ++e) x[e] = shared[e] + 0.7 * g(rng);
        for (int c = 0; c < q; ++c)
            for (int r = 0; r < q; ++r) {
                double s = 0.0;
                for (int m = 0; m < n; ++m) s += x[r + static_cast<std::size_t>(q) * m] * x[c + static_cast<std::size_t>(q) * m];
                p.S[at(q, r, c, k)] = s / n;
            }
        p.w.push_back(0.6 + 0.3 * k);
    }
    return p;
}

struct Solve {
    NewtonResult r;
    std::vector<double> Theta;
};

Solve solve(const Problem& p, double l1, double l2, const PenaltyTerms* terms, double tol = 1e-9,
            const std::vector<double>* start = nullptr, std::int64_t maxIter = 200) {
    Solve run;
    run.Theta.assign(p.S.size(), 0.0);
    if (start) run.Theta = *start;
    else
        for (int k = 0; k < p.K; ++k)
            for (int i = 0; i < p.q; ++i) run.Theta[at(p.q, i, i, k)] = 1.0 / p.S[at(p.q, i, i, k)];
    std::vector<double> logdet(static_cast<std::size_t>(p.K));
    NewtonSettings set;
    set.tol = tol;
    set.maxIter = maxIter;
    set.tau = 0.5;
    set.penalty = terms;
    run.r = proxNewton(p.S.data(), p.w.data(), p.q, p.K, l1, l2, run.Theta.data(), logdet.data(), set);
    return run;
}

double largestDifference(const std::vector<double>& a, const std::vector<double>& b) {
    double m = 0.0, s = 0.0;
    for (std::size_t e = 0; e < a.size(); ++e) {
        m = std::fmax(m, std::fabs(a[e] - b[e]));
        s = std::fmax(s, std::fabs(b[e]));
    }
    return m / s;
}

TEST(PenaltyNewton, DefaultSpecGivesThePlainBits) {
    const Problem p = makeProblem(1, 8, 3, 20);
    const PenaltyTerms plain;
    const Solve a = solve(p, 0.3, 0.2, nullptr), b = solve(p, 0.3, 0.2, &plain);
    ASSERT_EQ(a.r.status, NewtonStatus::converged);
    EXPECT_SAME_ARRAYS(b.Theta.data(), a.Theta.data(), a.Theta.size(), "default terms");
    EXPECT_EQ(a.r.iterations, b.r.iterations);
}

TEST(PenaltyNewton, Reductions) {
    const Problem p2 = makeProblem(2, 8, 2, 20);
    PenaltyTerms all;
    all.fusion = &allPairsFusion();
    const Solve chain = solve(p2, 0.25, 0.3, nullptr), pairs = solve(p2, 0.25, 0.3, &all);
    ASSERT_EQ(pairs.r.status, NewtonStatus::converged);
    EXPECT_LE(largestDifference(pairs.Theta, chain.Theta), 1e-7) << "K = 2: all is the chain";

    const Problem p1 = makeProblem(3, 8, 1, 20);
    PenaltyTerms group;
    group.fusion = &groupFusion();
    const Solve lasso = solve(p1, 0.35, 0.0, nullptr), grouped = solve(p1, 0.0, 0.35, &group);
    ASSERT_EQ(grouped.r.status, NewtonStatus::converged);
    EXPECT_LE(largestDifference(grouped.Theta, lasso.Theta), 1e-7) << "K = 1: group with lambda1 = 0 is lasso";
}

// Each kind with the diagonal penalised and with weights that hold one entry
// at zero in every layer, another in one layer only, and leave a third free.
TEST(PenaltyNewton, WeightsAndDiagonalConverge) {
    const int q = 9, K = 3;
    const Problem p = makeProblem(4, q, K, 25);
    std::vector<double> W(static_cast<std::size_t>(q) * q * K, 1.0);
    for (int k = 0; k < K; ++k) {
        W[at(q, 4, 1, k)] = W[at(q, 1, 4, k)] = kInf;
        W[at(q, 5, 2, k)] = W[at(q, 2, 5, k)] = 0.0;
        for (int i = 0; i < q; ++i) W[at(q, i, i, k)] = 0.5 + 0.25 * k;
    }
    W[at(q, 7, 3, 1)] = W[at(q, 3, 7, 1)] = kInf;
    for (const FusionKind* f : {&chainFusion(), &allPairsFusion(), &groupFusion()})
        for (bool diagonal : {false, true}) {
            PenaltyTerms terms;
            terms.fusion = f;
            terms.penalizeDiagonal = diagonal;
            terms.weights = W.data();
            terms.weightLayers = K;
            const Solve run = solve(p, 0.3, 0.25, &terms);
            const std::string what = "fusion " + std::string(f->name()) + " diagonal " + std::to_string(diagonal);
            EXPECT_EQ(run.r.status, NewtonStatus::converged) << what;
            EXPECT_LE(run.r.residual, 1e-9) << what;
            EXPECT_LE(run.r.gap, 1e-9 * q * (0.6 + 0.9 + 1.2)) << what;
            for (int k = 0; k < K; ++k) {
                EXPECT_EQ(run.Theta[at(q, 4, 1, k)], 0.0) << what;
                EXPECT_EQ(run.Theta[at(q, 1, 4, k)], 0.0) << what;
                EXPECT_NE(run.Theta[at(q, 5, 2, k)], 0.0) << what;
            }
            EXPECT_EQ(run.Theta[at(q, 7, 3, 1)], 0.0) << what;
        }
}

// Few samples per variable (n_k << q), where conjugate gradients on the
// penalty's face take over from the sweeps: for each kind with faces, every
// off-diagonal layer vector x is the proximal point of x - tau G (G_k = w_k
// (S_k - inv(Theta_k)) from a plain inverse) found by enumerating the
// penalty's pieces (tests/reference), and the diagonal's gradient is zero.
TEST(PenaltyNewton, FewSamplesMeetTheEnumeratedProximalPoint) {
    const int q = 24, K = 4;
    const double lambda1 = 0.15, lambda2 = 0.05, tau = 0.5, tol = 1e-10;
    const Problem p = makeProblem(7, q, K, 6);
    const std::size_t f = static_cast<std::size_t>(q) * q;
    for (const auto& kind : {std::make_pair(&chainFusion(), 0), std::make_pair(&allPairsFusion(), 1)}) {
        PenaltyTerms terms;
        terms.fusion = kind.first;
        const Solve run = solve(p, lambda1, lambda2, &terms, tol);
        const std::string what = kind.first->name();
        ASSERT_EQ(run.r.status, NewtonStatus::converged) << what;
        EXPECT_GT(run.r.faceSteps, 0u) << what << ": the sweeps alone reached the minimiser";
        std::vector<double> G(run.Theta.size());
        double size = 0.0;
        for (int k = 0; k < K; ++k) {
            const std::vector<double> W = testing_support::plainInverse(run.Theta.data() + f * k, q);
            for (std::size_t e = 0; e < f; ++e) G[f * k + e] = p.w[k] * (p.S[f * k + e] - W[e]);
        }
        for (const double t : run.Theta) size += t * t;
        // The stopping test's residual bounds ||Theta - prox||_F by tol ||Theta||_F.
        const double e = 10.0 * tol * std::sqrt(size);
        std::vector<double> x(K), z(K);
        const std::vector<double> A(K, 1.0), l1(K, tau * lambda1);
        for (int j = 0; j < q; ++j) {
            for (int k = 0; k < K; ++k) EXPECT_LE(std::fabs(G[at(q, j, j, k)]), e / tau) << what << " diagonal " << j;
            for (int i = j + 1; i < q; ++i) {
                for (int k = 0; k < K; ++k) {
                    x[k] = run.Theta[at(q, i, j, k)];
                    z[k] = x[k] - tau * G[at(q, i, j, k)];
                }
                const std::vector<double> xref = ref::enumeratedMinimiser(kind.second, A, z, l1, tau * lambda2);
                for (int k = 0; k < K; ++k)
                    EXPECT_NEAR(x[k], xref[k], e) << what << " entry (" << i << ", " << j << ") layer " << k;
            }
        }
    }
}

}  // namespace

// Starts of another scale, and of other weights, for every kind and option:
// the cold answer, and never an objective above the start's, also when the
// iterations run out (the reproducers took 200 iterations without
// converging, or none at an objective of 1e15).
TEST(PenaltyNewton, FarStartsReachTheColdAnswer) {
    const int q = 8, K = 3;
    const Problem p = makeProblem(5, q, K, 30);
    std::vector<double> W(static_cast<std::size_t>(q) * q, 1.0);
    std::mt19937_64 rng(6);
    std::uniform_real_distribution<double> u(0.5, 1.5);
    for (int c = 0; c < q; ++c)
        for (int r = c; r < q; ++r) W[r + q * c] = W[c + q * r] = u(rng);
    for (const FusionKind* f : {&chainFusion(), &allPairsFusion(), &groupFusion()})
        for (int option = 0; option < 3; ++option) {
            PenaltyTerms terms;
            terms.fusion = f;
            terms.penalizeDiagonal = option == 1;
            if (option == 2) {
                terms.weights = W.data();
                terms.weightLayers = 1;
            }
            const Solve cold = solve(p, 0.3, 0.2, &terms);
            ASSERT_EQ(cold.r.status, NewtonStatus::converged);
            const Solve other = solve(p, 1.2, 0.05, &terms);
            for (double scale : {1e-12, 1e-6, 1e6, 1e12}) {
                const std::string what = std::string(f->name()) + " option " + std::to_string(option) +
                                         " start x" + std::to_string(scale);
                std::vector<double> start = other.Theta;
                for (std::size_t e = 0; e < start.size(); ++e) start[e] *= scale * (e >= start.size() / K ? 3.0 : 1.0);
                const Solve far = solve(p, 0.3, 0.2, &terms, 1e-9, &start);
                EXPECT_EQ(far.r.status, NewtonStatus::converged) << what;
                EXPECT_LE(std::fabs(far.r.objective - cold.r.objective), 1e-9 * std::fabs(cold.r.objective)) << what;
                EXPECT_LE(largestDifference(far.Theta, cold.Theta), 1e-6) << what;
                const Solve atStart = solve(p, 0.3, 0.2, &terms, 1e-9, &start, 0);
                const Solve two = solve(p, 0.3, 0.2, &terms, 1e-9, &start, 2);
                EXPECT_LE(two.r.objective, atStart.r.objective) << what;
            }
        }
}
