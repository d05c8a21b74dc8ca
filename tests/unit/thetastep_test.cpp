// The Theta step against plain code written here, none of it shared with the
// core: a cyclic Jacobi eigen-solver gives the closed form, a Cholesky
// factorisation proves positive definiteness and gives the log-determinant,
// and the stationarity condition is checked in the form
//   rho*T*T - B*T - w*I = 0,   B = rho*A - w*S,
// which is w*(S - inv(T)) + rho*(T - A) = 0 multiplied by T: it needs no
// inverse, so its tolerance does not grow with the condition of T. Together
// with T positive definite it pins the minimiser (the other root of
// rho*t^2 - d*t - w = 0 is negative).
//
// Tolerances follow from the mathematics: an eigen-solver returns the exact
// decomposition of B + E with ||E|| about p*eps*||B||, and the map from B to
// T is Lipschitz with constant 1/rho (t'(d) = 1/(rho + w/t^2)), to Tinv with
// constant 1/w, to each log t_i with constant 1/(2*sqrt(rho*w)).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/lapack.h"
#include "test_support.h"
#include "thetastep/theta_step.h"

namespace {

using testing_support::baseSeed;
using testing_support::show;

const double kEps = std::numeric_limits<double>::epsilon();
using Matrix = std::vector<double>;  // p-by-p, column-major

double& at(Matrix& m, int p, int r, int c) { return m[static_cast<std::size_t>(r) + static_cast<std::size_t>(p) * c]; }
double at(const Matrix& m, int p, int r, int c) { return m[static_cast<std::size_t>(r) + static_cast<std::size_t>(p) * c]; }

Matrix multiply(const Matrix& a, const Matrix& b, int p) {
    Matrix c(a.size(), 0.0);
    for (int j = 0; j < p; ++j)
        for (int k = 0; k < p; ++k)
            for (int i = 0; i < p; ++i) at(c, p, i, j) += at(a, p, i, k) * at(b, p, k, j);
    return c;
}

double frobenius(const Matrix& a) {
    double s = 0.0;
    for (double v : a) s += v * v;
    return std::sqrt(s);
}

double maxAbsDiff(const Matrix& a, const Matrix& b) {
    double m = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

// The symmetric matrix whose lower triangle is that of m: what the step reads.
Matrix lowerSymmetric(const double* m, int p) {
    Matrix s(static_cast<std::size_t>(p) * p);
    for (int c = 0; c < p; ++c)
        for (int r = c; r < p; ++r) at(s, p, r, c) = at(s, p, c, r) = m[r + static_cast<std::size_t>(p) * c];
    return s;
}

// Cyclic Jacobi (Golub and Van Loan, algorithm 8.5.2): rotations in each
// plane (i, j) until the off-diagonal part is negligible. a is symmetric.
void jacobiEigen(Matrix a, int p, std::vector<double>& values, Matrix& vectors) {
    vectors.assign(a.size(), 0.0);
    for (int i = 0; i < p; ++i) at(vectors, p, i, i) = 1.0;
    const double norm = frobenius(a);
    for (int sweep = 0; sweep < 60; ++sweep) {
        double off = 0.0;
        for (int j = 0; j < p; ++j)
            for (int i = 0; i < j; ++i) off += 2.0 * at(a, p, i, j) * at(a, p, i, j);
        if (std::sqrt(off) <= 1e-20 * norm) break;
        for (int i = 0; i < p; ++i)
            for (int j = i + 1; j < p; ++j) {
                const double aij = at(a, p, i, j);
                if (aij == 0.0) continue;
                const double tau = (at(a, p, j, j) - at(a, p, i, i)) / (2.0 * aij);
                const double t = (tau >= 0 ? 1.0 : -1.0) / (std::fabs(tau) + std::sqrt(1.0 + tau * tau));
                const double c = 1.0 / std::sqrt(1.0 + t * t), s = t * c;
                for (int k = 0; k < p; ++k) {  // columns: a*J
                    const double ki = at(a, p, k, i), kj = at(a, p, k, j);
                    at(a, p, k, i) = c * ki - s * kj;
                    at(a, p, k, j) = s * ki + c * kj;
                }
                for (int k = 0; k < p; ++k) {  // rows: J'*(a*J)
                    const double ik = at(a, p, i, k), jk = at(a, p, j, k);
                    at(a, p, i, k) = c * ik - s * jk;
                    at(a, p, j, k) = s * ik + c * jk;
                }
                for (int k = 0; k < p; ++k) {
                    const double ki = at(vectors, p, k, i), kj = at(vectors, p, k, j);
                    at(vectors, p, k, i) = c * ki - s * kj;
                    at(vectors, p, k, j) = s * ki + c * kj;
                }
            }
    }
    values.resize(p);
    for (int i = 0; i < p; ++i) values[i] = at(a, p, i, i);
}

// The positive root of rho*t - w/t = d, as the closed form defines it.
double positiveRoot(double d, double rho, double w) {
    const double r = std::sqrt(d * d + 4.0 * rho * w);
    return d >= 0 ? (d + r) / (2.0 * rho) : 2.0 * w / (r - d);
}

// V*diag(f)*V'.
Matrix fromEigen(const Matrix& V, const std::vector<double>& f, int p) {
    Matrix m(V.size(), 0.0);
    for (int j = 0; j < p; ++j)
        for (int i = 0; i < p; ++i) {
            double s = 0.0;
            for (int k = 0; k < p; ++k) s += at(V, p, i, k) * f[k] * at(V, p, j, k);
            at(m, p, i, j) = s;
        }
    return m;
}

// Lower Cholesky factor of a symmetric matrix; false when a pivot is not positive.
bool cholesky(const Matrix& a, int p, Matrix& L) {
    L.assign(a.size(), 0.0);
    for (int j = 0; j < p; ++j) {
        double s = at(a, p, j, j);
        for (int k = 0; k < j; ++k) s -= at(L, p, j, k) * at(L, p, j, k);
        if (!(s > 0.0)) return false;
        at(L, p, j, j) = std::sqrt(s);
        for (int i = j + 1; i < p; ++i) {
            double v = at(a, p, i, j);
            for (int k = 0; k < j; ++k) v -= at(L, p, i, k) * at(L, p, j, k);
            at(L, p, i, j) = v / at(L, p, j, j);
        }
    }
    return true;
}

// Everything the step must satisfy on one layer. T and Tinv are what the
// core wrote, logdet its value; A and S are the layer as passed.
void checkLayer(const double* Tp, const double* Tinvp, double logdet, const double* Ap, const double* Sp,
                double w, double rho, int p, const std::string& context) {
    SCOPED_TRACE(context);
    const std::size_t f = static_cast<std::size_t>(p) * p;
    const Matrix T(Tp, Tp + f), Tinv(Tinvp, Tinvp + f);
    const Matrix A = lowerSymmetric(Ap, p), S = lowerSymmetric(Sp, p);
    Matrix B(f);
    for (std::size_t i = 0; i < f; ++i) B[i] = rho * A[i] - w * S[i];

    // Exactly symmetric.
    for (int c = 0; c < p; ++c)
        for (int r = c + 1; r < p; ++r) {
            ASSERT_EQ(testing_support::bits(at(T, p, r, c)), testing_support::bits(at(T, p, c, r)))
                << "T(" << r << ", " << c << ") = " << show(at(T, p, r, c)) << " but T(" << c << ", " << r
                << ") = " << show(at(T, p, c, r));
            ASSERT_EQ(testing_support::bits(at(Tinv, p, r, c)), testing_support::bits(at(Tinv, p, c, r)))
                << "Tinv is not exactly symmetric at (" << r << ", " << c << ")";
        }

    // The closed form from the Jacobi decomposition.
    std::vector<double> d;
    Matrix V;
    jacobiEigen(B, p, d, V);
    std::vector<double> t(p), invT(p);
    double refLogdet = 0.0, sumAbsLog = 0.0, tMin = INFINITY, tMax = 0.0;
    for (int i = 0; i < p; ++i) {
        t[i] = positiveRoot(d[i], rho, w);
        invT[i] = 1.0 / t[i];
        refLogdet += std::log(t[i]);
        sumAbsLog += std::fabs(std::log(t[i]));
        tMin = std::min(tMin, t[i]);
        tMax = std::max(tMax, t[i]);
    }
    const Matrix refT = fromEigen(V, t, p), refTinv = fromEigen(V, invT, p);
    const double nB = frobenius(B), nT = frobenius(refT), nTinv = frobenius(refTinv);
    const double c = 64.0 * p * kEps;
    const double tolT = c * (nB / rho + nT);
    const double tolTinv = c * (nB / w + nTinv);
    const double tolLogdet = c * (p * nB / (2.0 * std::sqrt(rho * w)) + sumAbsLog);
    EXPECT_LE(maxAbsDiff(T, refT), tolT) << "T against the closed form; ||T|| = " << nT;
    EXPECT_LE(maxAbsDiff(Tinv, refTinv), tolTinv) << "Tinv against the closed form; ||Tinv|| = " << nTinv;
    EXPECT_NEAR(logdet, refLogdet, tolLogdet) << "log det T against the closed form";

    // Stationarity, multiplied by T: rho*T*T - B*T - w*I.
    const Matrix TT = multiply(T, T, p), BT = multiply(B, T, p);
    double residual = 0.0;
    for (int j = 0; j < p; ++j)
        for (int i = 0; i < p; ++i)
            residual = std::max(residual, std::fabs(rho * at(TT, p, i, j) - at(BT, p, i, j) - (i == j ? w : 0.0)));
    const double nTm = frobenius(T);
    EXPECT_LE(residual, c * ((2.0 * rho * nTm + nB) * (nB / rho + nTm) + rho * nTm * nTm + nB * nTm + w))
        << "rho*T*T - B*T - w*I is not zero";

    // Positive definite, and the Cholesky log-determinant. Its own error
    // grows with the condition number tMax/tMin.
    Matrix L;
    ASSERT_TRUE(cholesky(T, p, L)) << "T is not positive definite (condition about " << tMax / tMin << ")";
    double cholLogdet = 0.0;
    for (int i = 0; i < p; ++i) cholLogdet += 2.0 * std::log(at(L, p, i, i));
    EXPECT_NEAR(logdet, cholLogdet, c * (p * tMax / tMin + sumAbsLog)) << "log det T against Cholesky";

    // Tinv is the inverse of T.
    const Matrix P = multiply(Tinv, T, p);
    double offIdentity = 0.0;
    for (int j = 0; j < p; ++j)
        for (int i = 0; i < p; ++i) offIdentity = std::max(offIdentity, std::fabs(at(P, p, i, j) - (i == j ? 1.0 : 0.0)));
    EXPECT_LE(offIdentity, c * nTm * frobenius(Tinv)) << "Tinv*T is not the identity";
}

// ---------------------------------------------------------------------------
// Data: a random orthogonal basis with chosen eigenvalues, and sample
// covariances.

Matrix randomOrthogonal(std::mt19937_64& rng, int p) {
    std::normal_distribution<double> g;
    Matrix q(static_cast<std::size_t>(p) * p);
    for (double& v : q) v = g(rng);
    for (int j = 0; j < p; ++j)
        for (int pass = 0; pass < 2; ++pass) {  // Gram-Schmidt, twice for orthogonality to rounding
            for (int k = 0; k < j; ++k) {
                double s = 0.0;
                for (int i = 0; i < p; ++i) s += at(q, p, i, k) * at(q, p, i, j);
                for (int i = 0; i < p; ++i) at(q, p, i, j) -= s * at(q, p, i, k);
            }
            double n = 0.0;
            for (int i = 0; i < p; ++i) n += at(q, p, i, j) * at(q, p, i, j);
            n = std::sqrt(n);
            for (int i = 0; i < p; ++i) at(q, p, i, j) /= n;
        }
    return q;
}

Matrix withEigenvalues(std::mt19937_64& rng, const std::vector<double>& lambda) {
    const int p = static_cast<int>(lambda.size());
    const Matrix m = fromEigen(randomOrthogonal(rng, p), lambda, p);
    return lowerSymmetric(m.data(), p);  // exactly symmetric
}

Matrix sampleCovariance(std::mt19937_64& rng, int p, int n, double scale) {
    std::normal_distribution<double> g;
    std::vector<double> x(static_cast<std::size_t>(n) * p);
    for (double& v : x) v = g(rng);
    Matrix s(static_cast<std::size_t>(p) * p);
    for (int c = 0; c < p; ++c)
        for (int r = c; r < p; ++r) {
            double v = 0.0;
            for (int i = 0; i < n; ++i) v += x[i + static_cast<std::size_t>(n) * r] * x[i + static_cast<std::size_t>(n) * c];
            at(s, p, r, c) = at(s, p, c, r) = scale * v / n;
        }
    return s;
}

// Eigenvalues sign * 10^e with e evenly spread over [lo, hi]; sign alternates when mixed.
std::vector<double> spread(int p, double lo, double hi, bool mixedSigns) {
    std::vector<double> l(p);
    for (int i = 0; i < p; ++i) {
        const double e = p == 1 ? lo : lo + (hi - lo) * i / (p - 1);
        l[i] = (mixedSigns && i % 2 ? -1.0 : 1.0) * std::pow(10.0, e);
    }
    return l;
}

struct StepCase {
    const char* name;
    int p, K;
    double rho;
    std::vector<double> w;  // one per layer
    // Layer k of A and S.
    std::function<void(std::mt19937_64&, int p, int k, Matrix& A, Matrix& S)> make;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

void ordinary(std::mt19937_64& rng, int p, int, Matrix& A, Matrix& S) {
    // As in ADMM: A near a precision matrix, with noise; S a sample covariance.
    std::normal_distribution<double> g;
    A = sampleCovariance(rng, p, 3 * p, 1.0);
    for (int c = 0; c < p; ++c)
        for (int r = c; r < p; ++r) {
            const double v = at(A, p, r, c) + 0.1 * g(rng);
            at(A, p, r, c) = at(A, p, c, r) = v;
        }
    S = sampleCovariance(rng, p, 2 * p, 1.0);
}

std::function<void(std::mt19937_64&, int, int, Matrix&, Matrix&)> conditioned(double lo, double hi, bool mixed) {
    return [=](std::mt19937_64& rng, int p, int, Matrix& A, Matrix& S) {
        A = withEigenvalues(rng, spread(p, lo, hi, mixed));
        S = sampleCovariance(rng, p, 2 * p, 1e-3);
    };
}

// A and S positive definite and well conditioned: T stays well conditioned
// however rho and w compare (T is near A when rho dominates, near inv(S)
// when w does).
void wellConditioned(std::mt19937_64& rng, int p, int, Matrix& A, Matrix& S) {
    A = withEigenvalues(rng, spread(p, -0.3, 0.3, false));
    S = withEigenvalues(rng, spread(p, -0.5, 0.5, false));
}

const StepCase kCases[] = {
    {"OneByOne", 1, 3, 1.0, {0.5, 2.0, 40.0}, ordinary},
    {"TwoByTwo", 2, 1, 0.7, {3.0}, ordinary},
    {"Ordinary", 12, 1, 1.0, {24.0}, ordinary},
    {"OrdinaryLayersOwnWeights", 17, 4, 2.5, {0.5, 3.0, 120.0, 1e-3}, ordinary},
    {"Larger", 40, 2, 10.0, {80.0, 60.0}, ordinary},
    {"RhoTinyWeightHuge", 10, 1, 1e-8, {1e6}, wellConditioned},
    {"RhoHugeWeightTiny", 10, 1, 1e8, {1e-6}, wellConditioned},
    {"BothTiny", 10, 1, 1e-8, {1e-6}, wellConditioned},
    {"BothHuge", 10, 1, 1e8, {1e6}, wellConditioned},
    {"RhoOneWeightsExtreme", 10, 2, 1.0, {1e-8, 1e8}, wellConditioned},
    {"SpreadPositive8Decades", 24, 1, 1.0, {1.0}, conditioned(-8, 8, false)},
    {"SpreadBothSigns6Decades", 24, 1, 1.0, {1.0}, conditioned(-6, 6, true)},
    {"SpreadBothSignsWeighted", 24, 2, 1e3, {1e-2, 5.0}, conditioned(-4, 6, true)},
    // Equal eigenvalues (rho*A - w*S = -I): the solver must cope with a
    // degenerate spectrum; T = t*I.
    {"RepeatedEigenvalue", 16, 1, 1.0, {1.0},
     [](std::mt19937_64&, int p, int, Matrix& A, Matrix& S) {
         A.assign(static_cast<std::size_t>(p) * p, 0.0);
         S = A;
         for (int i = 0; i < p; ++i) at(S, p, i, i) = 1.0;
     }},
    // B nearly zero: every t near sqrt(w/rho).
    {"NearlyZeroB", 12, 1, 4.0, {9.0},
     [](std::mt19937_64& rng, int p, int, Matrix& A, Matrix& S) {
         S = sampleCovariance(rng, p, 2 * p, 1.0);
         A = S;
         for (double& v : A) v *= 9.0 / 4.0;
     }},
};

class ThetaStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(ThetaStep, IsTheMinimiser) {
    const StepCase& tc = GetParam();
    const std::uint64_t seed = baseSeed() + 31 * static_cast<std::uint64_t>(&tc - kCases);
    std::mt19937_64 rng(seed);
    const int p = tc.p, K = tc.K;
    const std::size_t f = static_cast<std::size_t>(p) * p;
    std::vector<double> A(f * K), S(f * K);
    for (int k = 0; k < K; ++k) {
        Matrix a, s;
        tc.make(rng, p, k, a, s);
        std::copy(a.begin(), a.end(), A.begin() + f * k);
        std::copy(s.begin(), s.end(), S.begin() + f * k);
    }
    ASSERT_EQ(tc.w.size(), static_cast<std::size_t>(K));

    std::vector<double> T(f * K, -7.0), Tinv(f * K, -7.0), logdet(K, -7.0);
    const ThetaStepStatus st = thetaStep(T.data(), logdet.data(), Tinv.data(), A.data(), S.data(), tc.w.data(),
                                         tc.rho, p, K);
    ASSERT_TRUE(st.ok()) << "fault " << static_cast<int>(st.fault) << " on layer " << st.layer;
    for (int k = 0; k < K; ++k)
        checkLayer(T.data() + f * k, Tinv.data() + f * k, logdet[k], A.data() + f * k, S.data() + f * k, tc.w[k],
                   tc.rho, p, std::string(tc.name) + " seed " + std::to_string(seed) + " layer " + std::to_string(k));

    // Layers are independent: each equals a call on it alone, bit for bit;
    // T does not depend on whether Tinv is asked for.
    for (int k = 0; k < K; ++k) {
        std::vector<double> Tk(f), Tinvk(f);
        double logdetk = 0.0;
        ASSERT_TRUE(thetaStep(Tk.data(), &logdetk, Tinvk.data(), A.data() + f * k, S.data() + f * k, &tc.w[k],
                              tc.rho, p, 1).ok());
        EXPECT_SAME_ARRAYS(Tk.data(), T.data() + f * k, f, "T, layer " + std::to_string(k) + " alone");
        EXPECT_SAME_ARRAYS(Tinvk.data(), Tinv.data() + f * k, f, "Tinv, layer " + std::to_string(k) + " alone");
        EXPECT_SAME_ARRAYS(&logdetk, &logdet[k], 1, "logdet, layer " + std::to_string(k) + " alone");
    }
    std::vector<double> Tonly(f * K);
    ASSERT_TRUE(thetaStep(Tonly.data(), nullptr, nullptr, A.data(), S.data(), tc.w.data(), tc.rho, p, K).ok());
    EXPECT_SAME_ARRAYS(Tonly.data(), T.data(), f * K, "T without logdet and Tinv");

    // Only the lower triangles are read.
    std::vector<double> An = A, Sn = S;
    for (int k = 0; k < K; ++k)
        for (int c = 1; c < p; ++c)
            for (int r = 0; r < c; ++r) {
                An[f * k + r + static_cast<std::size_t>(p) * c] = NAN;
                Sn[f * k + r + static_cast<std::size_t>(p) * c] = NAN;
            }
    std::vector<double> Tn(f * K);
    ASSERT_TRUE(thetaStep(Tn.data(), nullptr, nullptr, An.data(), Sn.data(), tc.w.data(), tc.rho, p, K).ok());
    EXPECT_SAME_ARRAYS(Tn.data(), T.data(), f * K, "T with NaN above the diagonals of A and S");
}

INSTANTIATE_TEST_SUITE_P(Cases, ThetaStep, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StepCase>& i) { return i.param.name; });

// ---------------------------------------------------------------------------
// Stated values for p = 1, where every step is exact: B = rho*a - w*s, t the
// root, T = sqrt(t)^2 and Tinv = (1/sqrt(t))^2.

TEST(ThetaStepValues, OneByOneBothBranches) {
    struct {
        double a, s, w, rho, T, logdet, Tinv;
    } const cases[] = {
        {7, 1, 4, 1, 4, 1.3862943611198906, 0.25},                     // d = 3: t = (3 + 5)/2
        {1, 1, 4, 1, 1, 0, 1},                                        // d = -3: t = 8/(5 + 3)
        {0.25, 4, 1, 1, 0.25, -1.3862943611198906, 4},                // d = -3.75: t = 2/(4.25 + 3.75)
        {16, 1, 16, 1, 4, 1.3862943611198906, 0.25},                  // d = 0: t = sqrt(w/rho)
        {16, 0.0625, 2, 0.5, 16, 2.772588722239781, 0.0625},          // d = 7.875: t = (7.875 + 8.125)/1
        {0, 0, 1e-300, 1e-300, 1, 0, 1},                              // 4*rho*w underflows: t = sqrt(w/rho)
        {0x1p600, 0, 1, 1, 0x1p600, 415.88830833596717, 0x1p-600},  // d^2 overflows: t = d
    };
    for (const auto& c : cases) {
        double T = -1, logdet = -1, Tinv = -1;
        ASSERT_TRUE(thetaStep(&T, &logdet, &Tinv, &c.a, &c.s, &c.w, c.rho, 1, 1).ok());
        const std::string ctx = "a = " + show(c.a) + ", s = " + show(c.s) + ", w = " + show(c.w) +
                                ", rho = " + show(c.rho);
        EXPECT_SAME_ARRAYS(&T, &c.T, 1, ctx + ": T");
        EXPECT_SAME_ARRAYS(&logdet, &c.logdet, 1, ctx + ": logdet");
        EXPECT_SAME_ARRAYS(&Tinv, &c.Tinv, 1, ctx + ": Tinv");
    }
}

// ---------------------------------------------------------------------------
// Sizes and faults.

TEST(ThetaStepEdges, EmptyLayersAndNoLayers) {
    const double w[2] = {1.0, 2.0};
    double logdet[2] = {-1.0, -1.0};
    // p = 0: nothing to read or write but the log-determinants, which are 0.
    ASSERT_TRUE(thetaStep(nullptr, logdet, nullptr, nullptr, nullptr, w, 1.0, 0, 2).ok());
    EXPECT_EQ(logdet[0], 0.0);
    EXPECT_EQ(logdet[1], 0.0);
    // K = 0: nothing at all.
    EXPECT_TRUE(thetaStep(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1.0, 5, 0).ok());
}

TEST(ThetaStepEdges, LargestOrderFollowsTheLapackIntegers) {
    // dsyevd's workspace 1 + 6p + 2p^2 must fit a LAPACK integer.
    const std::int32_t expected = sizeof(blas_int) == 4 ? 32766 : 46340;
    EXPECT_EQ(thetaStepMaxOrder(), expected);
    // Refused before any memory is touched.
    const double w = 1.0;
    const ThetaStepStatus st = thetaStep(nullptr, nullptr, nullptr, nullptr, nullptr, &w, 1.0, expected + 1, 1);
    EXPECT_EQ(st.fault, ThetaStepFault::tooLarge);
}

TEST(ThetaStepEdges, OverflowIsReportedWithItsLayer) {
    const int p = 3, K = 3;
    const std::size_t f = 9;
    struct {
        const char* what;
        double a;  // the diagonal of A in layer 1 (1 elsewhere); S = I throughout
        double w, rho;
        bool inverse;
    } const cases[] = {
        {"rho*A overflows", 1e300, 1.0, 1e10, false},
        {"t underflows to 0", -1e100, 1e-300, 1.0, false},
        {"t subnormal: Tinv overflows", -1e10, 1e-300, 1.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> A(f * K, 0.0), S(f * K, 0.0), T(f * K), Tinv(f * K);
        for (int k = 0; k < K; ++k)
            for (int i = 0; i < p; ++i) {
                A[f * k + i * (p + 1)] = k == 1 ? c.a : 1.0;
                S[f * k + i * (p + 1)] = 1.0;
            }
        const double w[3] = {c.w, c.w, c.w};
        const ThetaStepStatus st =
            thetaStep(T.data(), nullptr, c.inverse ? Tinv.data() : nullptr, A.data(), S.data(), w, c.rho, p, K);
        EXPECT_EQ(st.fault, ThetaStepFault::notRepresentable);
        EXPECT_EQ(st.layer, 1);
        if (c.inverse) {  // T itself is representable
            EXPECT_TRUE(thetaStep(T.data(), nullptr, nullptr, A.data(), S.data(), w, c.rho, p, K).ok());
        }
    }
}

}  // namespace
