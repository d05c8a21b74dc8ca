// The screening sweep and the proximal sweep answer the same question: an
// entry left unmarked is one whose proximal point is zero in every layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "prox/prox.h"
#include "screening/screening.h"
#include "test_support.h"

namespace {

using testing_support::show;

// Both sweeps round, and so may disagree on an entry whose run sums lie
// within rounding of a bound (the proximal solver's errors are a few units in
// the last place of the largest of |y|, lambda1 and lambda2, summed over up to
// K steps). Such entries are left out: the closest gap between |run sum| and
// its bound, in extended precision, must exceed kTieTolerance times that
// scale. The tolerance is millions of times the rounding, and on continuous
// data it excludes a tiny share of the entries (checked below).
constexpr long double kTieTolerance = 1e-9L;

long double relativeGapToBoundary(const std::vector<double>& y, double lambda1,
                                  double lambda2) {
    const int K = static_cast<int>(y.size());
    long double scale = std::max(lambda1, lambda2);
    for (double v : y) scale = std::max<long double>(scale, std::fabs(v));
    scale *= K;
    long double gap = std::numeric_limits<long double>::infinity();
    for (int s = 0; s < K; ++s) {
        long double sum = 0.0L;
        for (int e = s; e < K; ++e) {
            sum += y[e];
            const int ends = (s > 0) + (e < K - 1);
            const long double bound =
                static_cast<long double>(lambda1) * (e - s + 1) +
                static_cast<long double>(lambda2) * ends;
            gap = std::min(gap, std::fabs(bound - std::fabs(sum)));
        }
    }
    return gap / scale;
}

std::string describe(const std::vector<double>& y, double lambda1, double lambda2) {
    std::string s = "K=" + std::to_string(y.size()) + " lambda1=" + show(lambda1) +
                    " lambda2=" + show(lambda2) + "\n  y=(";
    for (std::size_t i = 0; i < y.size(); ++i) s += (i ? ", " : "") + show(y[i]);
    return s + ")";
}

struct Tally {
    long checked = 0, unmarked = 0, skipped = 0, disagreements = 0;
};

// Runs both sweeps over every pair of the stack Y and compares them entry by
// entry, leaving out the entries within rounding of a bound.
void crossCheck(const std::vector<double>& Y, std::int32_t p, std::int32_t K, double lambda1,
                double lambda2, std::uint64_t seed, Tally& tally) {
    const std::size_t f = static_cast<std::size_t>(p) * p;
    std::vector<double> M(f, 0.0);
    screenPairs(Y.data(), M.data(), p, K, lambda1, lambda2);

    // Every pair below the diagonal, as (column, row); the target starts as
    // NaN so that an entry left unwritten cannot look zero.
    std::vector<double> U, V;
    for (int i = 0; i < p; ++i)
        for (int k = i + 1; k < p; ++k) {
            U.push_back(i);
            V.push_back(k);
        }
    std::vector<double> X(f * K, std::numeric_limits<double>::quiet_NaN());
    applyPairProx(X.data(), Y.data(), U.data(), V.data(), lambda1, lambda2, p, K, U.size());

    for (int i = 0; i < p; ++i)
        for (int k = i + 1; k < p; ++k) {
            std::vector<double> y(static_cast<std::size_t>(K));
            bool zero = true;
            for (int l = 0; l < K; ++l) {
                y[l] = Y[k + p * i + f * l];
                zero = zero && X[k + p * i + f * l] == 0.0 && X[i + p * k + f * l] == 0.0;
            }
            if (relativeGapToBoundary(y, lambda1, lambda2) < kTieTolerance) {
                ++tally.skipped;
                continue;
            }
            ++tally.checked;
            const bool marked = M[k + p * i] == 1.0;
            tally.unmarked += !marked;
            if (marked == zero && ++tally.disagreements <= 5) {
                std::string x;
                for (int l = 0; l < K; ++l) x += (l ? ", " : "") + show(X[k + p * i + f * l]);
                ADD_FAILURE() << "row " << k << ", column " << i << ": "
                              << (marked ? "marked" : "unmarked") << " but proximal point ("
                              << x << "), seed=" << seed << "\n  "
                              << describe(y, lambda1, lambda2);
            }
        }
}

// Both outcomes in numbers, and hardly anything left out.
void expectBalanced(const Tally& t, std::int32_t K, std::uint64_t seed) {
    EXPECT_EQ(t.disagreements, 0) << "K=" << K << ", seed=" << seed;
    EXPECT_GT(t.unmarked, t.checked / 5) << "K=" << K << ", seed=" << seed;
    EXPECT_GT(t.checked - t.unmarked, t.checked / 5) << "K=" << K << ", seed=" << seed;
    EXPECT_LT(t.skipped, (t.checked + t.skipped) / 200) << "K=" << K << ", seed=" << seed;
}

const std::int32_t kLayerCounts[] = {1, 2, 3, 5, 10};

// Moderate weights, lambda2 within a factor of ten of lambda1.
void drawWeights(std::mt19937_64& rng, double* lambda1, double* lambda2) {
    *lambda1 = std::uniform_real_distribution<double>(0.2, 1.2)(rng);
    *lambda2 = *lambda1 * std::exp(std::uniform_real_distribution<double>(-2.3, 2.3)(rng));
}

TEST(ScreenCrossCheck, UnmarkedExactlyWhereTheProximalPointIsZero) {
    const std::uint64_t seed = testing_support::baseSeed() + 401;
    testing_support::Values values(seed);
    std::mt19937_64& rng = values.engine();
    const std::int32_t p = 23;
    for (const std::int32_t K : kLayerCounts) {
        Tally tally;
        for (int stack = 0; stack < 12; ++stack) {
            double lambda1, lambda2;
            drawWeights(rng, &lambda1, &lambda2);
            // Gaussian or uniform values, on a scale that leaves a fair share
            // of entries on each side.
            const double spread =
                (lambda1 + (K > 1 ? lambda2 / K : 0.0)) * (0.4 + 1.4 * (stack + 0.5) / 12.0);
            std::vector<double> Y(static_cast<std::size_t>(p) * p * K);
            for (double& v : Y)
                v = stack % 2 == 0 ? values.gaussian(spread)
                                   : std::uniform_real_distribution<double>(-2.0 * spread,
                                                                            2.0 * spread)(rng);
            crossCheck(Y, p, K, lambda1, lambda2, seed, tally);
        }
        expectBalanced(tally, K, seed);
    }
}

// Entries a small relative step inside or outside the zero region: a vector
// on the boundary of one run (the others well inside), scaled by 1 +- delta
// with delta in 1e-6 .. 1e-4, far above rounding yet close enough that a
// misplaced bound or a dropped family of runs would show.
TEST(ScreenCrossCheck, AgreeCloseToTheBoundary) {
    const std::uint64_t seed = testing_support::baseSeed() + 402;
    testing_support::Values values(seed);
    std::mt19937_64& rng = values.engine();
    std::uniform_real_distribution<double> half(-0.5, 0.5);
    const std::int32_t p = 17;
    const std::size_t f = static_cast<std::size_t>(p) * p;
    for (const std::int32_t K : kLayerCounts) {
        Tally tally;
        for (int stack = 0; stack < 8; ++stack) {
            double lambda1, lambda2;
            drawWeights(rng, &lambda1, &lambda2);
            std::vector<double> Y(f * K);
            for (int i = 0; i < p; ++i)
                for (int k = i + 1; k < p; ++k) {
                    // Run s..e on its bound: y = D'z + lambda1*a with the dual
                    // z = +-lambda2 at the run's outer ends and |a| = 1 on it.
                    const int s = values.uniformInt(0, K - 1), e = values.uniformInt(s, K - 1);
                    const double sign = values.uniformInt(0, 1) ? 1.0 : -1.0;
                    std::vector<double> z(static_cast<std::size_t>(K) + 1, 0.0);
                    for (int t = 1; t < K; ++t) z[t] = lambda2 * half(rng);
                    if (s > 0) z[s] = sign * lambda2;
                    if (e < K - 1) z[e + 1] = -sign * lambda2;
                    const double delta =
                        std::pow(10.0, std::uniform_real_distribution<double>(-6.0, -4.0)(rng));
                    const double factor = values.uniformInt(0, 1) ? 1.0 + delta : 1.0 - delta;
                    for (int l = 0; l < K; ++l) {
                        const double a = (l >= s && l <= e) ? sign : half(rng);
                        Y[k + p * i + f * l] = ((z[l] - z[l + 1]) + lambda1 * a) * factor;
                    }
                }
            crossCheck(Y, p, K, lambda1, lambda2, seed, tally);
        }
        expectBalanced(tally, K, seed);
    }
}

}  // namespace
