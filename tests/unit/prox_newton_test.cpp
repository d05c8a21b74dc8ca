// The proximal Newton solver against plain code written here: W = inv(Theta)
// by Gauss-Jordan elimination, positive definiteness and log det by a plain
// Cholesky factorisation, the gradient G_k = w_k (S_k - W_k) from those, and
// optimality from the subdifferential of the penalty (fused_certificate.h)
// on every off-diagonal entry's layer vector. The reported residual is
// recomputed from its documented formula with the literal prox of
// tests/reference.
//
// Tolerances follow from the stopping test: a residual r means a proximal
// point X within e = r*||Theta||_F of Theta with (Theta - X)/tau - G in the
// subdifferential at X, so the dual walk of the certificate may be off by
// K*e/tau (plus rounding of G) and values within 2e of zero or of a flat may
// be treated as such.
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

#include "fused_certificate.h"
#include "newton/prox_newton.h"
#include "reference/reference.h"
#include "test_support.h"

namespace {

using testing_support::baseSeed;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kEps = std::numeric_limits<double>::epsilon();

using Stack = std::vector<double>;  // q-by-q-by-K, column-major

struct Problem {
    int q, K;
    Stack S, Theta;  // Theta: the start
    std::vector<double> w;
};

std::size_t idx(int q, int r, int c, int k) {
    return static_cast<std::size_t>(r) + static_cast<std::size_t>(q) * (static_cast<std::size_t>(c) + static_cast<std::size_t>(q) * k);
}

// Layer k's samples are a shared part plus a layer's own (weight `own`), so
// that neighbouring layers are alike and the fusion penalty has something to
// fuse; n samples per layer (n < q gives a singular S_k). The start is the diagonal one, 1/S_k(i,i).
Problem makeProblem(std::uint64_t seed, int q, int K, int n, double own) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g;
    Problem p{q, K, Stack(static_cast<std::size_t>(q) * q * K, 0.0), Stack(static_cast<std::size_t>(q) * q * K, 0.0), {}};
    std::vector<double> shared(static_cast<std::size_t>(q) * n);
    for (double& v : shared) v = g(rng);
    for (int k = 0; k < K; ++k) {
        std::vector<double> x(shared.size());
        for (std::size_t e = 0; e < x.size(); ++e) x[e] = shared[e] + own * g(rng);
        for (int c = 0; c < q; ++c)
            for (int r = 0; r < q; ++r) {
                double s = 0.0;
                for (int m = 0; m < n; ++m) s += x[r + static_cast<std::size_t>(q) * m] * x[c + static_cast<std::size_t>(q) * m];
                p.S[idx(q, r, c, k)] = s / n;
            }
        for (int i = 0; i < q; ++i) p.Theta[idx(q, i, i, k)] = 1.0 / p.S[idx(q, i, i, k)];
        p.w.push_back(0.6 + 0.3 * k);
    }
    return p;
}

// Plain Cholesky of a symmetric matrix: false unless positive definite; logdet on success.
bool plainCholesky(const double* a, int q, double& logdet) {
    std::vector<double> L(static_cast<std::size_t>(q) * q, 0.0);
    logdet = 0.0;
    for (int j = 0; j < q; ++j) {
        double d = a[j + static_cast<std::size_t>(q) * j];
        for (int m = 0; m < j; ++m) d -= L[j + q * m] * L[j + q * m];
        if (!(d > 0.0)) return false;
        const double ljj = std::sqrt(d);
        L[j + q * j] = ljj;
        logdet += 2.0 * std::log(ljj);
        for (int i = j + 1; i < q; ++i) {
            double s = a[i + static_cast<std::size_t>(q) * j];
            for (int m = 0; m < j; ++m) s -= L[i + q * m] * L[j + q * m];
            L[i + q * j] = s / ljj;
        }
    }
    return true;
}

// Gauss-Jordan with partial pivoting.
std::vector<double> plainInverse(const double* a, int q) {
    std::vector<double> m(a, a + static_cast<std::size_t>(q) * q), inv(m.size(), 0.0);
    for (int i = 0; i < q; ++i) inv[i + q * i] = 1.0;
    for (int c = 0; c < q; ++c) {
        int piv = c;
        for (int r = c + 1; r < q; ++r)
            if (std::fabs(m[r + q * c]) > std::fabs(m[piv + q * c])) piv = r;
        for (int j = 0; j < q; ++j) {
            std::swap(m[c + q * j], m[piv + q * j]);
            std::swap(inv[c + q * j], inv[piv + q * j]);
        }
        const double d = m[c + q * c];
        for (int j = 0; j < q; ++j) {
            m[c + q * j] /= d;
            inv[c + q * j] /= d;
        }
        for (int r = 0; r < q; ++r) {
            if (r == c) continue;
            const double f = m[r + q * c];
            for (int j = 0; j < q; ++j) {
                m[r + q * j] -= f * m[c + q * j];
                inv[r + q * j] -= f * inv[c + q * j];
            }
        }
    }
    return inv;
}

// G_k = w_k (S_k - inv(Theta_k)), S symmetrised from its lower triangle.
Stack plainGradient(const Problem& p, const Stack& Theta) {
    const int q = p.q;
    const std::size_t f = static_cast<std::size_t>(q) * q;
    Stack G(Theta.size());
    for (int k = 0; k < p.K; ++k) {
        const std::vector<double> W = plainInverse(Theta.data() + f * k, q);
        for (int c = 0; c < q; ++c)
            for (int r = 0; r < q; ++r) {
                const double s = r >= c ? p.S[idx(q, r, c, k)] : p.S[idx(q, c, r, k)];
                G[idx(q, r, c, k)] = p.w[k] * (s - W[r + static_cast<std::size_t>(q) * c]);
            }
    }
    return G;
}

// The residual as the header states it, with the literal prox.
double plainResidual(const Problem& p, const Stack& Theta, const Stack& G, double tau, double l1, double l2) {
    const int q = p.q, K = p.K;
    double diff = 0.0, size = 0.0;
    std::vector<double> y(K), x(K);
    for (int c = 0; c < q; ++c)
        for (int r = 0; r < q; ++r) {
            for (int k = 0; k < K; ++k) y[k] = Theta[idx(q, r, c, k)] - tau * G[idx(q, r, c, k)];
            if (r == c) x = y;
            else if (K == 2) ref::proxTwoLayers(x.data(), y.data(), tau * l2, tau * l1);
            else ref::proxLayerChain(x.data(), y.data(), static_cast<std::uint64_t>(K), tau * l2, tau * l1);
            for (int k = 0; k < K; ++k) {
                const double t = Theta[idx(q, r, c, k)];
                diff += (t - x[k]) * (t - x[k]);
                size += t * t;
            }
        }
    return std::sqrt(diff) / std::sqrt(size);
}

double plainObjective(const Problem& p, const Stack& Theta, const std::vector<double>& logdet, double l1, double l2) {
    const int q = p.q, K = p.K;
    double F = 0.0, s1 = 0.0, s2 = 0.0;
    for (int k = 0; k < K; ++k) {
        double tr = 0.0;
        for (int c = 0; c < q; ++c)
            for (int r = 0; r < q; ++r) {
                const double s = r >= c ? p.S[idx(q, r, c, k)] : p.S[idx(q, c, r, k)];
                tr += s * Theta[idx(q, r, c, k)];
                if (r == c) continue;
                s1 += std::fabs(Theta[idx(q, r, c, k)]);
                if (k > 0) s2 += std::fabs(Theta[idx(q, r, c, k)] - Theta[idx(q, r, c, k - 1)]);
            }
        F += p.w[k] * (tr - logdet[k]);
    }
    return F + (s1 == 0.0 ? 0.0 : l1 * s1) + l2 * s2;
}

struct Outcome {
    NewtonResult result;
    Stack Theta;
    std::vector<double> logdet;
};

Outcome solve(const Problem& p, double l1, double l2, const NewtonSettings& set) {
    Outcome run{{}, p.Theta, std::vector<double>(p.K, kNaN)};
    run.result = proxNewton(p.S.data(), p.w.data(), p.q, p.K, l1, l2, run.Theta.data(), run.logdet.data(), set);
    return run;
}

NewtonSettings settings(double tol, double tau, std::int64_t maxIter = 200) {
    NewtonSettings s;
    s.tol = tol;
    s.tau = tau;
    s.maxIter = maxIter;
    return s;
}

struct SolveCase {
    const char* name;
    int q, K, n;   // n samples per layer
    double own;    // layers' own share of the samples
    double lambda1, lambda2;
    NewtonStatus status;
    bool zeros;    // some off-diagonal entry must be exactly zero
    bool faces;    // few samples per variable: the sweeps crawl, conjugate gradients must take over
};

void PrintTo(const SolveCase& c, std::ostream* os) { *os << c.name; }

constexpr NewtonStatus kConv = NewtonStatus::converged;

const SolveCase kCases[] = {
    {"q1K1", 1, 1, 3, 0.5, 0.3, 0.0, kConv, false, false},
    {"q1K4Fused", 1, 4, 3, 0.5, 0.3, 0.2, kConv, false, false},
    {"q2K2", 2, 2, 5, 0.5, 0.2, 0.1, kConv, false, false},
    {"q5K1Sparse", 5, 1, 12, 0.5, 0.4, 0.0, kConv, true, false},
    {"q6K2Separate", 6, 2, 10, 0.8, 0.15, 0.0, kConv, true, false},
    {"q7K2Fused", 7, 2, 15, 0.4, 0.1, 0.3, kConv, true, false},
    {"q8K3Fused", 8, 3, 20, 0.5, 0.1, 0.15, kConv, true, false},
    {"q9K4Fused", 9, 4, 14, 0.6, 0.12, 0.08, kConv, true, false},
    {"q12K3Fused", 12, 3, 30, 0.5, 0.08, 0.05, kConv, true, false},
    {"q12K4FewSamples", 12, 4, 6, 0.5, 0.2, 0.1, kConv, true, false},
    {"q10K2FusionOnly", 10, 2, 25, 0.5, 0.0, 0.2, kConv, false, false},
    {"q4K3Diagonal", 4, 3, 8, 0.5, kInf, 0.3, kConv, true, false},
    {"q6K2Unpenalised", 6, 2, 20, 0.5, 0.0, 0.0, kConv, false, false},
    {"q6K1SingularDiverges", 6, 1, 3, 0.5, 0.0, 0.0, NewtonStatus::diverged, false, false},
    {"q2K1RankOneDiverges", 2, 1, 1, 0.5, 0.0, 0.0, NewtonStatus::diverged, false, false},
    {"q6K2SingularDiverges", 6, 2, 3, 0.5, 0.0, 0.0, NewtonStatus::diverged, false, false},
    {"q30K1FewSamplesFaces", 30, 1, 8, 0.5, 0.15, 0.0, kConv, true, true},
    {"q30K3FewSamplesFaces", 30, 3, 8, 0.5, 0.15, 0.0, kConv, true, true},
    {"q30K4FusedFaces", 30, 4, 8, 0.5, 0.15, 0.05, kConv, true, true},
    {"q40K6FusedFaces", 40, 6, 10, 0.5, 0.1, 0.05, kConv, true, true},
};

class ProxNewton : public ::testing::TestWithParam<SolveCase> {};

TEST_P(ProxNewton, CertifiedMinimiser) {
    const SolveCase& c = GetParam();
    const Problem p = makeProblem(baseSeed() + 31u * c.q + c.K, c.q, c.K, c.n, c.own);
    const double tau = 0.5;
    const NewtonSettings set = settings(1e-10, tau);
    const Outcome run = solve(p, c.lambda1, c.lambda2, set);
    const int q = c.q, K = c.K;
    const std::size_t f = static_cast<std::size_t>(q) * q;
    ASSERT_EQ(newtonStatusName(run.result.status), std::string(newtonStatusName(c.status)))
        << "residual " << run.result.residual << " after " << run.result.iterations << " iterations";
    if (c.status == NewtonStatus::converged) {
        EXPECT_LE(run.result.residual, set.tol);
    }

    // Symmetric, positive definite, log det as reported.
    for (int k = 0; k < K; ++k) {
        for (int j = 0; j < q; ++j)
            for (int i = 0; i < q; ++i)
                ASSERT_EQ(testing_support::bits(run.Theta[idx(q, i, j, k)]), testing_support::bits(run.Theta[idx(q, j, i, k)]))
                    << "layer " << k << " (" << i << ", " << j << ")";
        double ld = 0.0;
        ASSERT_TRUE(plainCholesky(run.Theta.data() + f * k, q, ld)) << "layer " << k;
        EXPECT_NEAR(run.logdet[k], ld, 1e-12 * q * (1.0 + std::fabs(ld))) << "layer " << k;
    }

    const Stack G = plainGradient(p, run.Theta);
    const double res = plainResidual(p, run.Theta, G, tau, c.lambda1, c.lambda2);
    EXPECT_NEAR(run.result.residual, res, 1e-6 * res + 1e-13) << "the residual of the documented formula";
    const double F = plainObjective(p, run.Theta, run.logdet, c.lambda1, c.lambda2);
    EXPECT_NEAR(run.result.objective, F, 1e-12 * (1.0 + std::fabs(F)));
    if (c.status != NewtonStatus::converged) return;

    // The certificate, entry by entry.
    double size = 0.0, gscale = 0.0;
    for (std::size_t e = 0; e < run.Theta.size(); ++e) {
        size += run.Theta[e] * run.Theta[e];
        gscale = std::max(gscale, std::fabs(p.w[e / f] * p.S[e]));
    }
    const double e = res * std::sqrt(size);
    const double tolU = K * e / tau + 1e3 * kEps * q * (1.0 + gscale);
    const std::vector<double> near(K, 2.0 * e);
    std::vector<double> r(K), x(K);
    std::size_t zeros = 0;
    for (int j = 0; j < q; ++j) {
        for (int k = 0; k < K; ++k) EXPECT_LE(std::fabs(G[idx(q, j, j, k)]), tolU) << "diagonal " << j << " layer " << k;
        for (int i = j + 1; i < q; ++i) {
            for (int k = 0; k < K; ++k) {
                r[k] = G[idx(q, i, j, k)];
                x[k] = run.Theta[idx(q, i, j, k)];
                zeros += x[k] == 0.0;
            }
            EXPECT_EQ(testing_support::fusedViolation(r, x, c.lambda1, c.lambda2, tolU, near, near), "")
                << "entry (" << i << ", " << j << ")";
        }
    }
    if (c.zeros) {
        EXPECT_GT(zeros, 0u) << "no exact zero off the diagonal";
    }
    if (c.faces) {
        EXPECT_GT(run.result.faceSteps, 0u) << "the sweeps alone reached the minimiser";
    }
    if (c.lambda1 == kInf) {
        EXPECT_EQ(zeros, static_cast<std::size_t>(K) * q * (q - 1) / 2);
    }
}

// The same bits twice, and the same bits with NaN above the diagonals of S
// and of the start, which are never read.
TEST_P(ProxNewton, DeterministicAndLowerTrianglesOnly) {
    const SolveCase& c = GetParam();
    Problem p = makeProblem(baseSeed() + 31u * c.q + c.K, c.q, c.K, c.n, c.own);
    const NewtonSettings set = settings(1e-10, 0.5);
    const Outcome a = solve(p, c.lambda1, c.lambda2, set);
    const Outcome b = solve(p, c.lambda1, c.lambda2, set);
    for (int k = 0; k < c.K; ++k)
        for (int j = 1; j < c.q; ++j)
            for (int i = 0; i < j; ++i) p.S[idx(c.q, i, j, k)] = p.Theta[idx(c.q, i, j, k)] = kNaN;
    const Outcome d = solve(p, c.lambda1, c.lambda2, set);
    for (const Outcome* other : {&b, &d}) {
        EXPECT_SAME_ARRAYS(other->Theta.data(), a.Theta.data(), a.Theta.size(), "Theta");
        EXPECT_SAME_ARRAYS(other->logdet.data(), a.logdet.data(), a.logdet.size(), "logdet");
        EXPECT_EQ(testing_support::bits(other->result.residual), testing_support::bits(a.result.residual));
        EXPECT_EQ(testing_support::bits(other->result.objective), testing_support::bits(a.result.objective));
        EXPECT_EQ(other->result.iterations, a.result.iterations);
        EXPECT_EQ(other->result.sweeps, a.result.sweeps);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProxNewton, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SolveCase>& i) { return i.param.name; });

// At lambda2 = 0 the stack is solved layer by layer (directionSeparate), on
// each layer's own free pairs. Against the two other ways to reach the same
// minimiser: every layer alone (K = 1, the path of direction()) and the
// stack as one coupled vector, which direction() still solves at a lambda2
// too small to change any value (1e-300). Same statuses, same minimiser to
// the tolerance of the stopping test, the same exact zeros where the
// entries are clearly away from zero, and F the sum of the layers' F.
TEST(ProxNewtonSeparate, LayerByLayerMatchesSingleLayersAndCoupledPath) {
    struct Case {
        int q, K, n;
        double own, lambda1;
    };
    const Case cases[] = {{12, 4, 6, 0.5, 0.2}, {20, 3, 40, 0.8, 0.1}, {15, 5, 10, 1.0, 0.05}, {8, 2, 30, 0.5, 0.0}};
    for (const Case& c : cases) {
        const Problem p = makeProblem(baseSeed() + 7u * c.q + c.K, c.q, c.K, c.n, c.own);
        const NewtonSettings set = settings(1e-9, 1.0, 400);
        const Outcome joint = solve(p, c.lambda1, 0.0, set);
        const Outcome coupled = solve(p, c.lambda1, 1e-300, set);
        ASSERT_EQ(joint.result.status, NewtonStatus::converged) << "q = " << c.q << ", K = " << c.K << ", residual " << joint.result.residual;
        ASSERT_EQ(coupled.result.status, NewtonStatus::converged) << "q = " << c.q << ", K = " << c.K;
        const std::size_t f = static_cast<std::size_t>(c.q) * c.q;
        double Fsum = 0.0, scale = 0.0;
        for (int k = 0; k < c.K; ++k) {
            Problem one{c.q, 1, Stack(p.S.begin() + f * k, p.S.begin() + f * (k + 1)),
                        Stack(p.Theta.begin() + f * k, p.Theta.begin() + f * (k + 1)), {p.w[k]}};
            const Outcome alone = solve(one, c.lambda1, 0.0, set);
            ASSERT_EQ(alone.result.status, NewtonStatus::converged) << "q = " << c.q << ", layer " << k;
            Fsum += alone.result.objective;
            scale += std::fabs(alone.result.objective);
            double size = 0.0;
            for (std::size_t e = 0; e < f; ++e) size = std::max(size, std::fabs(alone.Theta[e]));
            for (std::size_t e = 0; e < f; ++e) {
                const double a = alone.Theta[e];
                for (const Outcome* o : {&joint, &coupled}) {
                    const double v = o->Theta[f * k + e];
                    EXPECT_LE(std::fabs(v - a), 1e-7 * size) << "q = " << c.q << ", layer " << k << ", entry " << e;
                    if (std::fabs(a) > 1e-6 * size) {
                        EXPECT_NE(v, 0.0) << "layer " << k << ", entry " << e;
                    }
                    if (a == 0.0) {
                        EXPECT_LE(std::fabs(v), 1e-6 * size) << "layer " << k << ", entry " << e;
                    }
                }
            }
        }
        EXPECT_LE(std::fabs(joint.result.objective - Fsum), 1e-10 * scale) << "q = " << c.q;
        EXPECT_LE(std::fabs(coupled.result.objective - Fsum), 1e-10 * scale) << "q = " << c.q;
    }
}

// A start that is positive definite in some layers only: the first bad layer
// is named and nothing is written.
TEST(ProxNewtonStart, NotPositiveDefiniteLeavesStartAlone) {
    Problem p = makeProblem(baseSeed(), 4, 3, 10, 0.5);
    // Layer 1: a 2-by-2 block [1 2; 2 1] (eigenvalue -1); layer 2: a zero diagonal entry.
    p.Theta[idx(4, 1, 0, 1)] = 2.0;
    p.Theta[idx(4, 0, 0, 1)] = p.Theta[idx(4, 1, 1, 1)] = 1.0;
    p.Theta[idx(4, 3, 3, 2)] = 0.0;
    const Outcome run = solve(p, 0.1, 0.1, settings(1e-8, 1.0));
    EXPECT_EQ(run.result.status, NewtonStatus::startNotPositiveDefinite);
    EXPECT_EQ(run.result.badLayer, 1);
    EXPECT_SAME_ARRAYS(run.Theta.data(), p.Theta.data(), p.Theta.size(), "the start");
}

// The duality gap, recomputed from its definition with plain code: the dual
// point Z(i,j,:) = y - prox(y) for y = -G(i,j,:) (literal prox), M_k = S_k +
// Z_k/w_k, gap = F - sum_k w_k (q + log det M_k). A converged solve has it
// below tol*q*sum(w); and F - gap is a lower bound on F at every point, so
// it may not exceed the objective of the converged solve.
TEST(ProxNewtonCertificate, GapMatchesItsDefinitionAndBoundsTheMinimum) {
    for (int K : {1, 2, 3}) {
        const Problem p = makeProblem(baseSeed() + 7u * K, 7, K, 12, 0.5);
        const double l1 = 0.3, l2 = 0.2;
        const NewtonSettings set = settings(1e-9, 0.5);
        const Outcome run = solve(p, l1, l2, set);
        ASSERT_EQ(run.result.status, NewtonStatus::converged) << "K = " << K;
        const int q = p.q;
        const std::size_t f = static_cast<std::size_t>(q) * q;
        double wsum = 0.0;
        for (double v : p.w) wsum += v;
        // A few iterates of the way there: the gap at each must bound the
        // distance of its objective to the minimum.
        for (std::int64_t cap : {0, 1, 2, 200}) {
            const Outcome at = solve(p, l1, l2, settings(1e-9, 0.5, cap));
            const Stack G = plainGradient(p, at.Theta);
            Stack M(f * K, 0.0);
            std::vector<double> y(K), x(K);
            for (int c = 0; c < q; ++c)
                for (int r = 0; r < q; ++r) {
                    for (int k = 0; k < K; ++k) y[k] = -G[idx(q, r, c, k)];
                    if (r == c) {
                        for (int k = 0; k < K; ++k) M[idx(q, r, c, k)] = p.S[idx(q, r, c, k)];
                        continue;
                    }
                    if (K == 2) ref::proxTwoLayers(x.data(), y.data(), l2, l1);
                    else ref::proxLayerChain(x.data(), y.data(), static_cast<std::uint64_t>(K), l2, l1);
                    for (int k = 0; k < K; ++k) M[idx(q, r, c, k)] = p.S[idx(q, r, c, k)] + (y[k] - x[k]) / p.w[k];
                }
            double D = 0.0;
            bool feasible = true;
            for (int k = 0; k < K; ++k) {
                double ld = 0.0;
                feasible = feasible && plainCholesky(M.data() + f * k, q, ld);
                D += p.w[k] * (q + ld);
            }
            const double F = plainObjective(p, at.Theta, at.logdet, l1, l2);
            const std::string ctx = "K = " + std::to_string(K) + ", " + std::to_string(cap) + " iterations";
            if (!feasible) {
                EXPECT_EQ(at.result.gap, kInf) << ctx;
                continue;
            }
            EXPECT_NEAR(at.result.gap, F - D, 1e-10 * q * wsum + 1e-9 * (F - D)) << ctx;
            EXPECT_LE(F - at.result.gap, run.result.objective + 1e-10 * q * wsum) << ctx;
        }
        EXPECT_LE(run.result.gap, set.tol * q * wsum) << "K = " << K;
    }
}

// A start far too large (or too small) passes the relative residual at once;
// the gap does not let it stop there, and the solve ends where a cold one does.
TEST(ProxNewtonCertificate, StartOfTheWrongScaleIsNotAccepted) {
    const Problem p = makeProblem(baseSeed() + 3u, 6, 3, 20, 0.5);
    const NewtonSettings set = settings(1e-7, 0.5, 500);
    const Outcome cold = solve(p, 0.2, 0.1, set);
    ASSERT_EQ(cold.result.status, NewtonStatus::converged);
    for (double c : {1e8, 1e-8}) {
        Problem scaled = p;
        scaled.Theta = cold.Theta;
        for (double& v : scaled.Theta) v *= c;
        const Outcome run = solve(scaled, 0.2, 0.1, set);
        const std::string ctx = "start scaled by " + std::to_string(c);
        EXPECT_GT(run.result.iterations, 0) << ctx;
        ASSERT_EQ(run.result.status, NewtonStatus::converged) << ctx;
        double diff = 0.0, size = 0.0;
        for (std::size_t e = 0; e < cold.Theta.size(); ++e) {
            diff = std::max(diff, std::fabs(run.Theta[e] - cold.Theta[e]));
            size = std::max(size, std::fabs(cold.Theta[e]));
        }
        EXPECT_LE(diff, 1e-4 * size) << ctx;
    }
}

// Every lambda2 above the fusion bound is the bound: the same bits for
// 1e18, 1e50 and +Inf, and a fully fused minimiser there.
TEST(ProxNewtonFusion, HugeWeightsAreTheBound) {
    const Problem p = makeProblem(baseSeed() + 5u, 6, 3, 15, 0.5);
    const NewtonSettings set = settings(1e-9, 0.5);
    const double bound = fusionBound(p.S.data(), p.w.data(), p.q, p.K);
    const Outcome atBound = solve(p, 0.2, bound, set);
    ASSERT_EQ(atBound.result.status, NewtonStatus::converged);
    EXPECT_EQ(atBound.result.lambda2, bound);
    for (double l2 : {1e18, 1e50, kInf}) {
        const Outcome run = solve(p, 0.2, l2, set);
        EXPECT_EQ(run.result.lambda2, bound) << l2;
        EXPECT_SAME_ARRAYS(run.Theta.data(), atBound.Theta.data(), atBound.Theta.size(), "lambda2 above the bound");
    }
    const int q = p.q;
    for (int c = 0; c < q; ++c)
        for (int r = c + 1; r < q; ++r)
            for (int k = 1; k < p.K; ++k)
                EXPECT_EQ(testing_support::bits(atBound.Theta[idx(q, r, c, k)]),
                          testing_support::bits(atBound.Theta[idx(q, r, c, 0)]))
                    << "(" << r << ", " << c << ") layer " << k;
    // Below the bound nothing is replaced.
    EXPECT_EQ(solve(p, 0.2, 0.5 * bound, set).result.lambda2, 0.5 * bound);
}

// An indefinite S has no minimiser for some lambda1 > 0; it is refused,
// with the layer named and nothing written. A singular sample covariance
// (n < q) is positive semidefinite and accepted.
TEST(ProxNewtonArguments, IndefiniteCovarianceRefused) {
    Problem p = makeProblem(baseSeed(), 4, 3, 10, 0.5);
    p.S[idx(4, 2, 1, 2)] = 2.0 * std::sqrt(p.S[idx(4, 1, 1, 2)] * p.S[idx(4, 2, 2, 2)]);
    const Outcome run = solve(p, 0.5, 0.1, settings(1e-8, 1.0));
    EXPECT_EQ(run.result.status, NewtonStatus::notPositiveSemidefinite);
    EXPECT_EQ(run.result.badLayer, 2);
    EXPECT_SAME_ARRAYS(run.Theta.data(), p.Theta.data(), p.Theta.size(), "the start");
    const Problem singular = makeProblem(baseSeed(), 6, 2, 3, 0.5);
    EXPECT_EQ(solve(singular, 0.5, 0.1, settings(1e-8, 1.0)).result.status, NewtonStatus::converged);
}

// Settings out of range: invalidArgument, nothing written.
TEST(ProxNewtonArguments, OutOfRangeRejected) {
    const Problem p = makeProblem(baseSeed(), 3, 2, 8, 0.5);
    struct Bad {
        const char* what;
        int q, K;
        std::vector<double> w;
        double l1, l2, tol, tau;
        std::int64_t maxIter;
    };
    const std::vector<double> w = p.w;
    const Bad bad[] = {
        {"q < 0", -1, 2, w, 0.1, 0.1, 1e-8, 1.0, 10},
        {"K < 0", 3, -1, w, 0.1, 0.1, 1e-8, 1.0, 10},
        {"q*q >= 2^31", 46341, 2, w, 0.1, 0.1, 1e-8, 1.0, 10},
        {"zero weight", 3, 2, {0.0, 1.0}, 0.1, 0.1, 1e-8, 1.0, 10},
        {"negative weight", 3, 2, {1.0, -1.0}, 0.1, 0.1, 1e-8, 1.0, 10},
        {"infinite weight", 3, 2, {kInf, 1.0}, 0.1, 0.1, 1e-8, 1.0, 10},
        {"NaN weight", 3, 2, {1.0, kNaN}, 0.1, 0.1, 1e-8, 1.0, 10},
        {"negative lambda1", 3, 2, w, -0.1, 0.1, 1e-8, 1.0, 10},
        {"NaN lambda1", 3, 2, w, kNaN, 0.1, 1e-8, 1.0, 10},
        {"negative lambda2", 3, 2, w, 0.1, -0.1, 1e-8, 1.0, 10},
        {"NaN lambda2", 3, 2, w, 0.1, kNaN, 1e-8, 1.0, 10},
        {"zero tol", 3, 2, w, 0.1, 0.1, 0.0, 1.0, 10},
        {"NaN tol", 3, 2, w, 0.1, 0.1, kNaN, 1.0, 10},
        {"negative maxIter", 3, 2, w, 0.1, 0.1, 1e-8, 1.0, -1},
        {"zero tau", 3, 2, w, 0.1, 0.1, 1e-8, 0.0, 10},
        {"infinite tau", 3, 2, w, 0.1, 0.1, 1e-8, kInf, 10},
    };
    for (const Bad& b : bad) {
        Stack Theta = p.Theta;
        std::vector<double> logdet(2, kNaN);
        const NewtonResult r = proxNewton(p.S.data(), b.w.data(), b.q, b.K, b.l1, b.l2, Theta.data(),
                                          logdet.data(), settings(b.tol, b.tau, b.maxIter));
        EXPECT_EQ(r.status, NewtonStatus::invalidArgument) << b.what;
        EXPECT_SAME_ARRAYS(Theta.data(), p.Theta.data(), Theta.size(), b.what);
        EXPECT_TRUE(std::isnan(logdet[0]) && std::isnan(logdet[1])) << b.what;
    }
}

// maxIter = 0 reports the start; a cap too small for the tolerance is an
// iteration limit, not an error, and the progress callback sees every iterate.
TEST(ProxNewtonLimits, IterationLimitAndProgress) {
    const Problem p = makeProblem(baseSeed(), 8, 2, 16, 0.5);
    struct Seen {
        std::vector<std::int64_t> its;
    } seen;
    NewtonSettings set = settings(1e-14, 0.5, 0);
    const Outcome zero = solve(p, 0.1, 0.1, set);
    EXPECT_EQ(zero.result.status, NewtonStatus::iterationLimit);
    EXPECT_EQ(zero.result.iterations, 0);
    EXPECT_SAME_ARRAYS(zero.Theta.data(), p.Theta.data(), p.Theta.size(), "the start after no step");
    set.maxIter = 2;
    set.context = &seen;
    set.progress = [](void* ctx, const NewtonProgress& pr) { static_cast<Seen*>(ctx)->its.push_back(pr.iteration); };
    const Outcome two = solve(p, 0.1, 0.1, set);
    EXPECT_EQ(two.result.status, NewtonStatus::iterationLimit);
    EXPECT_EQ(two.result.iterations, 2);
    EXPECT_EQ(seen.its, (std::vector<std::int64_t>{0, 1, 2}));
}

}  // namespace

// With lambda1 = 0 a minimiser can be missing although sum_k w_k S_k is
// positive definite: the null vectors (1, 1) of S_1 and (1, 2) of S_2 share
// no direction, but t [1 1; 1 1] and t/2 [1 2; 2 4] have the same
// off-diagonal, so Theta runs off along them with the fusion at zero. The
// Newton steps along such a direction are a fraction of Theta each; the
// solve must still tell it apart, and not a neighbour whose S_2 is positive
// definite, which has a minimiser.
TEST(ProxNewtonDiverges, AlongAFusedDirectionOfTheNullSpaces) {
    for (const double s22 : {1.0, 1.5}) {
        Problem p{2, 2, {1, -1, -1, 1, 4, -2, -2, s22}, Stack(8, 0.0), {10, 10}};
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < 2; ++i) p.Theta[idx(2, i, i, k)] = 1.0 / p.S[idx(2, i, i, k)];
        const Outcome run = solve(p, 0.0, 1.0, settings(1e-8, 1.0, 200));
        EXPECT_EQ(run.result.status, s22 == 1.0 ? NewtonStatus::diverged : NewtonStatus::converged)
            << "S_2(2,2) = " << s22 << ": " << newtonStatusName(run.result.status) << " after "
            << run.result.iterations;
    }
}
