// Independent check that the solvers return the fused-lasso minimiser of
//   1/2 ||x - y||^2 + lambda1 ||x||_1 + lambda2 sum_k |x_{k+1} - x_k|
// on ordinary data, through its optimality conditions; plus the identities
// the mathematics guarantees: no fusion is plain shrinkage, and a fusion
// weight above every partial sum fuses everything into the shrunk mean.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/soft_threshold.h"
#include "prox/prox.h"
#include "test_support.h"

namespace {

using testing_support::baseSeed;
using testing_support::bits;
using testing_support::show;

const std::int32_t kLayerCounts[] = {1, 2, 3, 4, 5, 7, 10, 50};

double maxAbsDiff(const std::vector<double>& a, const std::vector<double>& b) {
    double m = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

double maxAbs(const std::vector<double>& a) {
    double m = 0.0;
    for (double d : a) m = std::max(m, std::fabs(d));
    return m;
}

std::string listValues(const std::vector<double>& a) {
    std::string s;
    for (double d : a) s += "\n      " + show(d);
    return s;
}

// x is optimal exactly when there are s in the subdifferential of |.| at x and
// z in that at the differences x_{k+1} - x_k with
//   y_k - x_k - lambda1 s_k = lambda2 (z_{k-1} - z_k),   z_{-1} = z_{K-1} = 0.
// Walking k upwards, the reachable z_k form an interval: start at {0}, shift
// by the residual over all admissible s_k, intersect with the admissible z_k
// ({+1} up a jump, {-1} down one, [-1, 1] on a flat, {0} after the last). x is
// accepted when the walk never empties. Values within tolX of zero or of their
// neighbour, and every z bound, are relaxed by the tolerances.
// Returns an empty string, or where and why the conditions fail.
std::string optimalityViolation(const std::vector<double>& y, const std::vector<double>& x, double lambda2,
                                double lambda1, double tolX, double tolZ) {
    const std::size_t K = y.size();
    double zLo = 0.0, zHi = 0.0;
    for (std::size_t k = 0; k < K; ++k) {
        double sLo = -1.0, sHi = 1.0;
        if (x[k] > tolX) sLo = sHi = 1.0;
        if (x[k] < -tolX) sLo = sHi = -1.0;
        const double r = y[k] - x[k];
        // z_k = z_{k-1} - (r - lambda1 s_k) / lambda2, over all admissible s_k.
        zLo = zLo - (r - lambda1 * sLo) / lambda2;
        zHi = zHi - (r - lambda1 * sHi) / lambda2;
        double cLo = -1.0, cHi = 1.0;
        if (k + 1 == K) {
            cLo = cHi = 0.0;
        } else {
            const double step = x[k + 1] - x[k];
            if (step > tolX) cLo = cHi = 1.0;
            if (step < -tolX) cLo = cHi = -1.0;
        }
        zLo = std::max(zLo, cLo - tolZ);
        zHi = std::min(zHi, cHi + tolZ);
        if (!(zLo <= zHi)) {
            std::ostringstream s;
            s << "no admissible dual value at layer " << k << ": needs [" << zLo << ", " << zHi << "]";
            return s.str();
        }
    }
    return "";
}

struct Problem {
    std::vector<double> y;
    double lambda2, lambda1;
};

// Ordinary data: gaussian values, or noisy plateaus (the data fusion is for).
Problem drawProblem(std::mt19937_64& rng, std::int32_t K) {
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Problem pr;
    pr.y.resize(static_cast<std::size_t>(K));
    const bool plateaus = unit(rng) < 0.5;
    double level = 2.0 * gauss(rng);
    for (double& v : pr.y) {
        if (plateaus && unit(rng) < 0.2) level = 2.0 * gauss(rng);
        v = plateaus ? level + 0.3 * gauss(rng) : gauss(rng);
    }
    pr.lambda2 = 0.05 + 1.95 * unit(rng);
    pr.lambda1 = unit(rng) < 0.2 ? 0.0 : unit(rng);
    return pr;
}

std::string describe(std::uint64_t seed, int it, const Problem& pr) {
    std::ostringstream s;
    s << "FUSEDLAYERS_SEED=" << seed << ", iteration " << it << ", K=" << pr.y.size()
      << "\n  lambda2 = " << show(pr.lambda2) << "\n  lambda1 = " << show(pr.lambda1) << "\n  y:" << listValues(pr.y);
    return s.str();
}

// Checks one solver result; also that the check rejects a slightly wrong one.
void expectOptimal(const Problem& pr, const std::vector<double>& x, const std::string& context) {
    const double scale = std::max({maxAbs(pr.y), pr.lambda1, pr.lambda2});
    const double tolX = 1e-10 * scale;
    const double tolZ = 1e-9 * std::max(1.0, scale / pr.lambda2);
    const std::string why = optimalityViolation(pr.y, x, pr.lambda2, pr.lambda1, tolX, tolZ);
    EXPECT_EQ(why, "") << context << "\n  x:" << listValues(x);

    std::vector<double> wrong = x;
    const std::size_t at = pr.y.size() / 2;
    wrong[at] = wrong[at] + 1e-4 * (1.0 + std::fabs(wrong[at]));
    EXPECT_NE(optimalityViolation(pr.y, wrong, pr.lambda2, pr.lambda1, tolX, tolZ), "")
        << context << "\n  the check accepts a perturbed result at layer " << at;
}

TEST(ProxOptimality, SolversReturnTheMinimiser) {
    const std::uint64_t seed = baseSeed();
    std::mt19937_64 rng(seed);
    for (std::int32_t K : kLayerCounts) {
        for (int it = 0; it < 1000; ++it) {
            const Problem pr = drawProblem(rng, K);
            const std::string context = describe(seed, it, pr);
            const std::size_t n = pr.y.size();

            std::vector<double> chain(n), unshrunk(n);
            proxLayerChain(chain.data(), pr.y.data(), n, pr.lambda2, pr.lambda1);
            expectOptimal(pr, chain, "proxLayerChain, " + context);

            // The threshold is applied to the fused values, so shrinking the
            // unshrunk result afterwards must give the same bits.
            proxLayerChain(unshrunk.data(), pr.y.data(), n, pr.lambda2, 0.0);
            for (std::size_t k = 0; k < n; ++k)
                ASSERT_EQ(bits(chain[k]), bits(softThreshold(unshrunk[k], pr.lambda1)))
                    << "proxLayerChain, " << context << "\n  layer " << k << ": " << show(chain[k]) << " vs "
                    << show(unshrunk[k]) << " shrunk afterwards";

            if (K == 2) {
                std::vector<double> pair(2), pairUnshrunk(2);
                proxTwoLayers(pair.data(), pr.y.data(), pr.lambda2, pr.lambda1);
                expectOptimal(pr, pair, "proxTwoLayers, " + context);
                proxTwoLayers(pairUnshrunk.data(), pr.y.data(), pr.lambda2, 0.0);
                for (std::size_t k = 0; k < 2; ++k)
                    ASSERT_EQ(bits(pair[k]), bits(softThreshold(pairUnshrunk[k], pr.lambda1)))
                        << "proxTwoLayers, " << context;
            }
            if (HasFailure()) return;
        }
    }
}

// Every listed entry of the target, in both orientations, holds the minimiser
// for the source's layer vector at the listed orientation.
TEST(ProxOptimality, SweepWritesTheMinimiserOfEachPair) {
    const std::uint64_t seed = baseSeed();
    std::mt19937_64 rng(seed + 1);
    std::normal_distribution<double> gauss(0.0, 1.0);
    for (std::int32_t K : kLayerCounts) {
        const std::int32_t p = 6;
        const std::size_t f = static_cast<std::size_t>(p) * p;
        std::vector<double> Y(f * K), X(f * K, 0.0), U, V;
        for (double& v : Y) v = gauss(rng);
        for (std::int32_t c = 0; c < p; ++c)
            for (std::int32_t r = c + 1; r < p; ++r) {
                U.push_back(c);
                V.push_back(r);
            }
        const double lambda1 = 0.3, lambda2 = 0.4;
        applyPairProx(X.data(), Y.data(), U.data(), V.data(), lambda1, lambda2, p, K, U.size());
        for (std::size_t i = 0; i < U.size(); ++i) {
            const std::size_t g = static_cast<std::size_t>(V[i]) + p * static_cast<std::size_t>(U[i]);
            const std::size_t h = static_cast<std::size_t>(U[i]) + p * static_cast<std::size_t>(V[i]);
            Problem pr{std::vector<double>(K), lambda2, lambda1};
            std::vector<double> atG(K), atH(K);
            for (std::int32_t k = 0; k < K; ++k) {
                pr.y[k] = Y[g + f * k];
                atG[k] = X[g + f * k];
                atH[k] = X[h + f * k];
            }
            std::ostringstream context;
            context << "applyPairProx, FUSEDLAYERS_SEED=" << seed << ", K=" << K << ", pair (" << U[i] << ", "
                    << V[i] << ")\n  y:" << listValues(pr.y);
            expectOptimal(pr, atG, context.str());
            EXPECT_EQ(maxAbsDiff(atG, atH), 0.0) << context.str() << ": mirror differs";
        }
        if (HasFailure()) return;
    }
}

TEST(ProxOptimality, NoFusionIsElementwiseShrinkage) {
    const std::uint64_t seed = baseSeed();
    std::mt19937_64 rng(seed + 2);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_int_distribution<int> tenths(-30, 30), weight(0, 10);
    for (std::int32_t K : kLayerCounts) {
        for (int it = 0; it < 200; ++it) {
            std::vector<double> y(K), x(K), shrunk(K);
            const bool decimals = it % 2 == 0;
            for (double& v : y) v = decimals ? tenths(rng) / 10.0 : gauss(rng);
            const double lambda1 = weight(rng) / 10.0;
            for (std::int32_t k = 0; k < K; ++k) shrunk[k] = softThreshold(y[k], lambda1);

            proxLayerChain(x.data(), y.data(), static_cast<std::uint64_t>(K), 0.0, lambda1);
            for (std::int32_t k = 0; k < K; ++k)
                ASSERT_EQ(bits(x[k]), bits(shrunk[k]))
                    << "proxLayerChain, FUSEDLAYERS_SEED=" << seed << ", K=" << K << ", iteration " << it
                    << ", lambda1 = " << show(lambda1) << ", layer " << k << ": y = " << show(y[k]) << ", got "
                    << show(x[k]) << ", expected " << show(shrunk[k]);
            if (K == 2) {
                proxTwoLayers(x.data(), y.data(), 0.0, lambda1);
                for (std::int32_t k = 0; k < K; ++k)
                    ASSERT_EQ(bits(x[k]), bits(shrunk[k]))
                        << "proxTwoLayers, FUSEDLAYERS_SEED=" << seed << ", iteration " << it
                        << ", lambda1 = " << show(lambda1) << ", layer " << k << ": y = " << show(y[k])
                        << ", got " << show(x[k]) << ", expected " << show(shrunk[k]);
            }
        }
    }
}

// With lambda2 at least max_k |sum_{j<=k} (y_j - mean)| the minimiser is
// constant; above it by a margin, rounding cannot split the segment either.
TEST(ProxOptimality, LargeFusionGivesShrunkMean) {
    const std::uint64_t seed = baseSeed();
    std::mt19937_64 rng(seed + 3);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double factors[] = {1.5, 10.0, 1e3, 1e6};
    for (std::int32_t K : kLayerCounts) {
        for (int it = 0; it < 100; ++it) {
            std::vector<double> y(K);
            for (double& v : y) v = 3.0 * gauss(rng) + 1.0;
            double sum = 0.0;
            for (double v : y) sum += v;
            const double mean = sum / K;
            double partial = 0.0, needed = 0.0;
            for (std::int32_t k = 0; k + 1 < K; ++k) {
                partial += y[k] - mean;
                needed = std::max(needed, std::fabs(partial));
            }
            const double lambda2 = factors[it % 4] * needed + 1e-3;
            const double lambda1 = unit(rng) < 0.3 ? 0.0 : 2.0 * unit(rng);
            const std::vector<double> expected(K, softThreshold(mean, lambda1));
            const double tol = 16.0 * K * std::numeric_limits<double>::epsilon() * (lambda2 + maxAbs(y) + lambda1);

            std::vector<double> x(K);
            proxLayerChain(x.data(), y.data(), static_cast<std::uint64_t>(K), lambda2, lambda1);
            std::ostringstream context;
            context << "FUSEDLAYERS_SEED=" << seed << ", K=" << K << ", iteration " << it
                    << "\n  lambda2 = " << show(lambda2) << "\n  lambda1 = " << show(lambda1)
                    << "\n  y:" << listValues(y) << "\n  x:" << listValues(x);
            EXPECT_LE(maxAbsDiff(x, expected), tol) << "proxLayerChain, " << context.str();
            for (std::int32_t k = 1; k < K; ++k)
                ASSERT_EQ(bits(x[k]), bits(x[0])) << "proxLayerChain split the segment, " << context.str();
            if (K == 2) {
                proxTwoLayers(x.data(), y.data(), lambda2, lambda1);
                EXPECT_LE(maxAbsDiff(x, expected), tol) << "proxTwoLayers, " << context.str();
                ASSERT_EQ(bits(x[1]), bits(x[0])) << "proxTwoLayers split the pair, " << context.str();
            }
        }
    }
}

}  // namespace
