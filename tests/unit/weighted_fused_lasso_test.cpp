// The weighted fused-lasso step of the Newton solver: stated values, agreement
// with the project's unweighted proximal solvers when every weight is 1, and
// an independent optimality certificate for general weights on seeded data
// with ties, zeros, and weights from tiny to huge.
//
// Replay: FUSEDLAYERS_SEED=<base seed> reruns the same cases.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fused_certificate.h"
#include "penalties/weighted_fused_lasso.h"
#include "prox/prox.h"
#include "test_support.h"

namespace {

using testing_support::baseSeed;
using testing_support::show;
using testing_support::Values;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kEps = std::numeric_limits<double>::epsilon();

std::vector<double> solve(const std::vector<double>& A, const std::vector<double>& z, double lambda1,
                          double lambda2) {
    const std::int32_t K = static_cast<std::int32_t>(z.size());
    // NaN where the solver must write; the scratch poisoned the same way.
    std::vector<double> x(z.size(), std::numeric_limits<double>::quiet_NaN());
    std::vector<double> scratch(weightedFusedLassoScratch(K), std::numeric_limits<double>::quiet_NaN());
    weightedFusedLasso(x.data(), A.data(), z.data(), K, lambda1, lambda2, scratch.data());
    return x;
}

struct Stated {
    const char* name;
    std::vector<double> A, z;
    double lambda1, lambda2;
    std::vector<double> x;
};

// Dyadic data whose minimisers are exact in binary, worked by hand from the
// stationarity conditions.
const Stated kStated[] = {
    // Apart: x1 = z1 - lambda2/A1, x2 = z2 + lambda2/A2.
    {"TwoLayersApart", {1, 2}, {2, 0}, 0, 0.5, {1.5, 0.25}},
    // Fused at the weighted mean (1*1 + 3*(-1))/4, shrunk by 2*lambda1/4.
    {"TwoLayersFusedAndShrunk", {1, 3}, {1, -1}, 0.25, 10, {-0.375, -0.375}},
    // Both stay at zero: |A z| <= lambda1 in each layer.
    {"ZeroVector", {4, 0.5}, {0.25, -2}, 1, 0.125, {0, 0}},
    // Layer 1 pinned at zero by lambda1 while layer 2 moves: A2*z2 = 4 exceeds
    // lambda1 + lambda2 = 1.5, so x2 = 2 - 1.5/2; layer 1 gets the pull
    // lambda2 = 0.5 <= lambda1, so it stays at zero.
    {"OneLayerAtZero", {1, 2}, {0, 2}, 1, 0.5, {0, 1.25}},
    // Three layers, the middle one fused with the first: (z1, z2) = (3, 3)
    // pulled down by lambda2 = 1 over weight 2, x3 = 0 + 1/1.
    {"ThreeLayersPartlyFused", {1, 1, 1}, {3, 3, 0}, 0, 1, {2.5, 2.5, 1}},
    // No fusion weight: soft thresholds by lambda1/A_k.
    {"NoFusion", {2, 0.5, 1}, {1, -3, 0.25}, 0.5, 0, {0.75, -2, 0}},
    {"OneLayer", {4}, {-1}, 2, 7, {-0.5}},
    // Infinite weights: all zero, or everything fused into the weighted mean.
    {"InfiniteLambda1", {1, 2, 3}, {5, -5, 1e300}, kInf, 1, {0, 0, 0}},
    {"InfiniteLambda2", {1, 3}, {1, -1}, 0.25, kInf, {-0.375, -0.375}},
};

class StatedValues : public ::testing::TestWithParam<Stated> {};

TEST_P(StatedValues, Exact) {
    const Stated& c = GetParam();
    const std::vector<double> x = solve(c.A, c.z, c.lambda1, c.lambda2);
    for (std::size_t k = 0; k < x.size(); ++k)
        EXPECT_EQ(testing_support::bits(x[k]), testing_support::bits(c.x[k]))
            << "x[" << k << "] = " << show(x[k]) << ", expected " << show(c.x[k]);
}

INSTANTIATE_TEST_SUITE_P(WeightedFusedLasso, StatedValues, ::testing::ValuesIn(kStated),
                         [](const ::testing::TestParamInfo<Stated>& i) { return i.param.name; });

// Outside the contract: NaN in every layer, and no access outside x and the
// scratch (its exact size; the sanitizer build sees any overrun). The last
// rows are the Newton model of a covariance near the end of the double range,
// found by fuzzing: it walked off the start of the scratch.
TEST(WeightedFusedLasso, OutOfRangeInputsGiveNaN) {
    const double big = 9.1719e306, nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        std::vector<double> A, z;
        double lambda1;
    } rows[] = {
        {"infinite z", {1, 2, 3}, {0.5, kInf, 1}, 0.1},
        {"NaN z", {1, 2}, {nan, 1}, 0.0},
        {"zero weight", {1, 0, 3}, {0.5, 1, 1}, 0.1},
        {"negative weight", {1, -2}, {0.5, 1}, 0.0},
        {"infinite weight", {kInf, 1}, {0.5, 1}, 0.0},
        {"huge weights, infinite z", {big, big, big}, {47.8775, kInf, kInf}, 0.0},
        {"huge weights, A*z overflows", {big, big, big}, {47.8775, 30, -40}, 0.0},
        {"huge weights, A*z overflows, lambda1", {big, big, big}, {-43.4667, -30.7062, 47.8775}, 0.5},
    };
    for (const auto& r : rows) {
        const std::vector<double> x = solve(r.A, r.z, r.lambda1, 2.0);
        for (double v : x) EXPECT_TRUE(std::isnan(v)) << r.name << ": " << show(v);
    }
}

TEST(WeightedFusedLasso, OutputMayBeTheInput) {
    const std::vector<double> A = {1, 0.5, 2, 1, 3}, z0 = {0.4, -1.2, 2.5, 2.5, 0.1};
    const std::vector<double> want = solve(A, z0, 0.2, 0.3);
    std::vector<double> z = z0;
    std::vector<double> scratch(weightedFusedLassoScratch(5));
    weightedFusedLasso(z.data(), A.data(), z.data(), 5, 0.2, 0.3, scratch.data());
    EXPECT_SAME_ARRAYS(z.data(), want.data(), z.size(), "in place");
}

// Layer vectors with the structure that decides the solution: values on a
// coarse grid (ties between neighbours and with the weights), runs of equal
// values, exact zeros, and some large magnitudes.
std::vector<double> layerVector(Values& v, std::int32_t K) {
    std::vector<double> z(static_cast<std::size_t>(K));
    for (std::int32_t k = 0; k < K; ++k) {
        const int pick = v.uniformInt(0, 9);
        if (k > 0 && pick < 3) z[k] = z[k - 1];
        else if (pick < 5) z[k] = v.decimal(20);
        else if (pick < 6) z[k] = 0.0;
        else if (pick < 7) z[k] = v.gaussian(1e4);
        else z[k] = v.gaussian();
    }
    return z;
}

double pickWeight(Values& v) {
    const double grid[] = {0.0, 0.1, 0.25, 0.5, 1.0, 2.0};
    const int r = v.uniformInt(0, 9);
    if (r < 6) return grid[r];
    if (r < 9) return std::uniform_real_distribution<double>(0.0, 3.0)(v.engine());
    return 1e3;
}

// The size of the derivative terms, in which rounding errors are measured.
double scaleOf(const std::vector<double>& A, const std::vector<double>& z, const std::vector<double>& x,
               double lambda1, double lambda2) {
    double s = static_cast<double>(z.size()) * (lambda1 + lambda2);
    for (std::size_t k = 0; k < z.size(); ++k) s += A[k] * (std::fabs(z[k]) + std::fabs(x[k]));
    return s;
}

// With every A_k = 1 the problem is the proximal step of prox/prox.h (which
// takes lambda2 first). The two compute in different orders, so they agree
// to rounding: a few ulps of the data's scale per layer.
TEST(WeightedFusedLasso, UnitWeightsMatchTheProximalStep) {
    const std::uint64_t seed = baseSeed() + 300;
    Values v(seed);
    double worst = 0.0;
    for (int trial = 0; trial < 4000; ++trial) {
        const std::int32_t K = v.uniformInt(1, 12);
        const std::vector<double> z = layerVector(v, K);
        const std::vector<double> A(z.size(), 1.0);
        const double l1 = pickWeight(v), l2 = pickWeight(v);
        const std::vector<double> x = solve(A, z, l1, l2);
        std::vector<double> want(z.size());
        if (K == 2) proxTwoLayers(want.data(), z.data(), l2, l1);
        else proxLayerChain(want.data(), z.data(), static_cast<std::uint64_t>(K), l2, l1);
        const double tol = 2.0 * K * kEps * (std::fabs(*std::max_element(z.begin(), z.end(), [](double a, double b) {
                               return std::fabs(a) < std::fabs(b);
                           })) + K * (l1 + l2));
        for (std::int32_t k = 0; k < K; ++k) {
            const double err = std::fabs(x[k] - want[k]);
            worst = std::max(worst, tol > 0 ? err / tol : err);
            ASSERT_LE(err, tol) << "seed " << seed << " trial " << trial << " K=" << K << " lambda1=" << l1
                                << " lambda2=" << l2 << " layer " << k << ": " << show(x[k]) << " vs "
                                << show(want[k]);
        }
    }
    RecordProperty("worstErrorOverTolerance", std::to_string(worst));
}

// General weights: the certificate, with weights spread over 24 orders of
// magnitude within one vector in some trials.
TEST(WeightedFusedLasso, GeneralWeightsPassTheCertificate) {
    const std::uint64_t seed = baseSeed() + 301;
    Values v(seed);
    for (int trial = 0; trial < 6000; ++trial) {
        const std::int32_t K = v.uniformInt(1, 12);
        const std::vector<double> z = layerVector(v, K);
        std::vector<double> A(z.size());
        const int spread = v.uniformInt(0, 3);
        for (double& a : A) {
            if (spread == 0) a = 1.0;
            else if (spread == 1) a = v.uniformInt(1, 8) * 0.25;  // ties among weights
            else if (spread == 2) a = std::exp(std::uniform_real_distribution<double>(-4.0, 4.0)(v.engine()));
            else a = std::ldexp(1.0, v.uniformInt(-40, 40));  // tiny and huge
        }
        const double l1 = pickWeight(v), l2 = pickWeight(v);
        const std::vector<double> x = solve(A, z, l1, l2);
        const double tolU = 4.0 * K * kEps * scaleOf(A, z, x, l1, l2);
        std::vector<double> r(z.size()), zeroTol(z.size()), flatTol(z.size());
        for (std::int32_t k = 0; k < K; ++k) {
            ASSERT_TRUE(std::isfinite(x[k])) << "seed " << seed << " trial " << trial;
            r[k] = A[k] * (x[k] - z[k]);
            zeroTol[k] = tolU / A[k];
            flatTol[k] = k + 1 < K ? tolU / std::min(A[k], A[k + 1]) : 0.0;
        }
        const std::string why = testing_support::fusedViolation(r, x, l1, l2, tolU, zeroTol, flatTol);
        std::string dump;
        for (std::int32_t k = 0; k < K; ++k)
            dump += "\n  A=" + show(A[k]) + " z=" + show(z[k]) + " x=" + show(x[k]);
        ASSERT_EQ(why, "") << "seed " << seed << " trial " << trial << " K=" << K << " lambda1=" << l1
                           << " lambda2=" << l2 << dump;
    }
}

// The certificate must reject what is not a minimiser, or the test above
// could pass a wrong solver: nudging one value of a solution by more than
// the tolerance breaks it.
TEST(WeightedFusedLasso, CertificateRejectsAPerturbedSolution) {
    const std::vector<double> A = {1, 2, 0.5, 4}, z = {1.5, -0.25, 3, 3};
    const double l1 = 0.25, l2 = 0.5;
    std::vector<double> x = solve(A, z, l1, l2);
    const std::vector<double> tol(4, 1e-12);
    auto check = [&](const std::vector<double>& y) {
        std::vector<double> r(4);
        for (int k = 0; k < 4; ++k) r[k] = A[k] * (y[k] - z[k]);
        return testing_support::fusedViolation(r, y, l1, l2, 1e-12, tol, tol);
    };
    ASSERT_EQ(check(x), "");
    for (int k = 0; k < 4; ++k) {
        std::vector<double> y = x;
        y[k] += 1e-6;
        EXPECT_NE(check(y), "") << "layer " << k << " nudged up";
        y[k] -= 2e-6;
        EXPECT_NE(check(y), "") << "layer " << k << " nudged down";
    }
}

}  // namespace
