// Stated values of the zero-solution test and the pair screening sweep,
// checked on the kernels and on the literal reference alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "reference/reference.h"
#include "screening/screening.h"
#include "test_support.h"

namespace {

using testing_support::show;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

double up(double v) { return std::nextafter(v, kInf); }

std::string describe(const std::vector<double>& y, double lambda1, double lambda2,
                     double margin) {
    std::string s = "K=" + std::to_string(y.size()) + " lambda1=" + show(lambda1) +
                    " lambda2=" + show(lambda2) + " margin=" + show(margin) + " y=(";
    for (std::size_t i = 0; i < y.size(); ++i) s += (i ? ", " : "") + show(y[i]);
    return s + ")";
}

// ---------------------------------------------------------------------------
// zeroIsOptimal

struct ZeroCase {
    const char* name;
    std::vector<double> y;
    double lambda1;
    double lambda2;
    double margin;
    bool expected;
};

const double kTwo60 = std::ldexp(1.0, 60);
const double kMax = std::numeric_limits<double>::max();

const ZeroCase kZeroCases[] = {
    // One layer: only the whole-vector check, against (lambda1 - lambda2) + lambda2.
    {"OneLayerBoundRoundsBelowLambda1", {0.1}, 0.1, 0.6, 0.0, false},
    {"OneLayerAtRoundedBound", {0.09999999999999998}, 0.1, 0.6, 0.0, true},
    {"OneLayerNegativeAtBound", {-0.1}, 0.1, 0.0, 0.0, true},
    {"OneLayerOneUlpAboveBound", {up(0.1)}, 0.1, 0.0, 0.0, false},
    {"OneLayerNaN", {kNaN}, 0.0, 0.0, 0.0, true},
    {"OneLayerInfinity", {-kInf}, 1e300, 1e300, 0.0, false},

    // lambda2 = +Inf: the whole-vector bound is NaN, every other bound +Inf.
    {"InfLambda2OneLayer", {1e308}, 0.5, kInf, 0.0, true},
    {"InfLambda2TwoLayers", {kMax, -kMax}, 0.0, kInf, 0.0, true},
    {"InfLambda2ThreeLayersSumsOverflow", {kMax, kMax, kMax}, 1.0, kInf, 0.0, true},
    {"InfLambda2FiveLayers", {-3.5, 1e300, 0.0, -1e300, 7.25}, 2.0, kInf, 0.0, true},

    // lambda2 = 2^60 absorbs every addition of lambda1 = 1: the whole-vector
    // bound is 0 instead of K.
    {"HugeLambda2WholeBoundZero", {0.5, 0.0, 0.0}, 1.0, kTwo60, 0.0, false},
    {"HugeLambda2ZeroVector", {0.0, -0.0, 0.0}, 1.0, kTwo60, 0.0, true},
    {"HugeLambda2ZeroSum", {0.5, -0.5, 0.0}, 1.0, kTwo60, 0.0, true},

    // A NaN passes every condition whose sum includes it; the rest are tested.
    {"NaNFirstInteriorFails", {kNaN, 5.0, 0.0}, 1.0, 1.0, 0.0, false},
    {"NaNFirstInteriorAtBound", {kNaN, 3.0, 0.0}, 1.0, 1.0, 0.0, true},
    {"NaNFirstSuffixFails", {kNaN, 0.0, 2.5}, 1.0, 1.0, 0.0, false},
    {"NaNLastPrefixFails", {2.5, 0.0, kNaN}, 1.0, 1.0, 0.0, false},
    {"NaNMiddleEndsAtBound", {2.0, kNaN, -2.0}, 1.0, 1.0, 0.0, true},
    {"NaNFirstTwoLayersSuffixFails", {kNaN, 2.5}, 1.0, 1.0, 0.0, false},
    {"NaNWithZeroWeights", {0.0, kNaN, -0.0, kNaN}, 0.0, 0.0, 0.0, true},

    // All zeros pass for non-negative weights, zero weights included.
    {"ZerosOneLayerZeroWeights", {0.0}, 0.0, 0.0, 0.0, true},
    {"ZerosSignedZeroWeights", {-0.0, 0.0, -0.0, 0.0, -0.0}, 0.0, 0.0, 0.0, true},
    {"ZerosEightLayers", {0, 0, 0, 0, 0, 0, 0, 0}, 0.3, 0.7, 0.0, true},

    // Two layers: |y0| <= lambda2 + lambda1, |y0 + y1| <= (lambda1 - lambda2) +
    // (lambda2 + lambda1), |y1| <= lambda2 + lambda1.
    {"TwoLayersEndsAtBound", {1.5, -1.5}, 0.5, 1.0, 0.0, true},
    {"TwoLayersFirstAboveBound", {up(1.5), -1.5}, 0.5, 1.0, 0.0, false},
    {"TwoLayersLastAboveBound", {-1.5, up(1.5)}, 0.5, 1.0, 0.0, false},
    {"TwoLayersWholeAtBound", {0.5, 0.5}, 0.5, 1.0, 0.0, true},
    // 0.5 + 0.5000000000000001 rounds (to even) onto the bound 1.
    {"TwoLayersWholeSumRoundsOntoBound", {0.5, 0.5000000000000001}, 0.5, 1.0, 0.0, true},
    {"TwoLayersWholeSumAboveBound", {0.5, 0.5000000000000002}, 0.5, 1.0, 0.0, false},
    // (0.1 - 0.2) + (0.2 + 0.1) = 0.20000000000000004 lies above 2 * 0.1, so a
    // sum that exceeds twice lambda1 still passes.
    {"TwoLayersWholeBoundRoundsAbove", {0.1, 0.10000000000000003}, 0.1, 0.2, 0.0, true},

    // Equality passes in each family of runs (three layers, lambda1 = 0.1,
    // lambda2 = 0.3: bounds 0.4 and 0.5 for the end runs, 0.30000000000000004
    // for the whole vector, 0.7 for the middle layer). 0.2 + 0.10000000000000007
    // is the first such sum to round above 0.30000000000000004.
    {"PrefixAtBound", {0.4, -0.4, 0.0}, 0.1, 0.3, 0.0, true},
    {"PrefixAboveBound", {up(0.4), -0.4, 0.0}, 0.1, 0.3, 0.0, false},
    {"WholeAtBound", {0.1, 0.1, 0.1}, 0.1, 0.3, 0.0, true},
    {"WholeAboveBound", {0.1, 0.1, 0.10000000000000007}, 0.1, 0.3, 0.0, false},
    {"InteriorAtBound", {-0.35, 0.7, -0.35}, 0.1, 0.3, 0.0, true},
    {"InteriorAboveBound", {-0.35, up(0.7), -0.35}, 0.1, 0.3, 0.0, false},
    {"SuffixAtBound", {0.0, -0.4, 0.4}, 0.1, 0.3, 0.0, true},
    {"SuffixAboveBound", {0.0, -0.4, up(0.4)}, 0.1, 0.3, 0.0, false},
    // The prefix bound is lambda1 added ten times (0.9999999999999999), not 10 * 0.1.
    {"PrefixBoundByRepeatedAddition", {0, 0, 0, 0, 0, 0, 0, 0, 0, 1.0, 0}, 0.1, 0.0, 0.0, false},

    // The margin is added to the absolute sum, then compared.
    {"MarginReachesBound", {0.5}, 1.0, 0.0, 0.5, true},
    {"MarginSumRoundsOntoBound", {0.5}, 1.0, 0.0, 0.5000000000000001, true},
    {"MarginAboveBound", {0.5}, 1.0, 0.0, 0.5000000000000002, false},
    {"MarginAddsToAbsoluteValue", {-0.5}, 1.0, 0.0, 0.6, false},
    {"NegativeMargin", {2.0}, 1.0, 0.0, -1.0, true},
    {"NaNMarginPassesAll", {1e300, -1e300, 1e300}, 0.0, 0.0, kNaN, true},
    {"InfiniteMarginFails", {0.0, 0.0}, 1e300, 1e300, kInf, false},
    {"MarginAtTightestBound", {0.0, 0.0, 0.0}, 1.0, 1.0, 2.0, true},
    {"MarginAboveTightestBound", {0.0, 0.0, 0.0}, 1.0, 1.0, up(2.0), false},
    {"MarginRoundsSumAboveBound", {0.1}, 0.3, 0.0, 0.2, false},
};

void PrintTo(const ZeroCase& c, std::ostream* os) { *os << c.name; }

class ScreenZeroValues : public ::testing::TestWithParam<ZeroCase> {};

TEST_P(ScreenZeroValues, CoreAndReferenceGiveStatedResult) {
    const ZeroCase& c = GetParam();
    const std::int32_t K = static_cast<std::int32_t>(c.y.size());
    const std::string what = describe(c.y, c.lambda1, c.lambda2, c.margin);
    EXPECT_EQ(zeroIsOptimal(c.y.data(), K, c.lambda1, c.lambda2, c.margin), c.expected)
        << "core, " << what;
    EXPECT_EQ(ref::zeroIsOptimal(c.y.data(), K, c.lambda1, c.lambda2, c.margin), c.expected)
        << "reference, " << what;
}

INSTANTIATE_TEST_SUITE_P(, ScreenZeroValues, ::testing::ValuesIn(kZeroCases),
                         [](const ::testing::TestParamInfo<ZeroCase>& info) {
                             return std::string(info.param.name);
                         });

// lambda2 = +Inf accepts every finite vector, whatever its size and values.
TEST(ScreenZeroValuesExtra, InfiniteLambda2AcceptsEveryFiniteVector) {
    testing_support::Values values(testing_support::baseSeed() + 11);
    for (int trial = 0; trial < 300; ++trial) {
        const int K = values.uniformInt(1, 12);
        std::vector<double> y(static_cast<std::size_t>(K));
        for (double& v : y) {
            v = values.mixed(false);
            if (values.uniformInt(0, 9) == 0) v = values.gaussian(1e307);
        }
        const double lambda1 = values.weight(false);
        EXPECT_TRUE(zeroIsOptimal(y.data(), K, lambda1, kInf, 0.0))
            << describe(y, lambda1, kInf, 0.0);
    }
}

// An empty vector is accepted without reading it.
TEST(ScreenZeroValuesExtra, NoLayersGivesTrueWithoutReading) {
    for (const std::int32_t K : {0, -1}) {
        EXPECT_TRUE(zeroIsOptimal(nullptr, K, 0.0, 0.0, 0.0)) << "K=" << K;
        EXPECT_TRUE(zeroIsOptimal(nullptr, K, 1.0, 2.0, kInf)) << "K=" << K;
        EXPECT_TRUE(ref::zeroIsOptimal(nullptr, K, 0.0, 0.0, kInf)) << "K=" << K;
    }
}

// ---------------------------------------------------------------------------
// screenPairs

using ScreenFn = void (*)(const double*, double*, std::int32_t, std::int32_t, double, double);

struct Impl {
    const char* name;
    ScreenFn fn;
};
const Impl kImpls[] = {{"core", &::screenPairs}, {"reference", &ref::screenPairs}};

// A p x p x K stack; entry (r, c) of layer k is element r + p*c + p*p*k.
struct Stack {
    std::int32_t p, K;
    std::vector<double> data;
    Stack(std::int32_t p_, std::int32_t K_, double fill)
        : p(p_), K(K_), data(static_cast<std::size_t>(p_) * p_ * K_, fill) {}
    double& at(int r, int c, int k) {
        return data[static_cast<std::size_t>(r) + static_cast<std::size_t>(p) * c +
                    static_cast<std::size_t>(p) * p * k];
    }
    std::vector<double> vectorAt(int r, int c) {
        std::vector<double> y(static_cast<std::size_t>(K));
        for (int k = 0; k < K; ++k) y[k] = at(r, c, k);
        return y;
    }
};

std::vector<double> runSweep(ScreenFn fn, const Stack& s, double lambda1, double lambda2) {
    std::vector<double> M(static_cast<std::size_t>(s.p) * s.p, 0.0);
    fn(s.data.data(), M.data(), s.p, s.K, lambda1, lambda2);
    return M;
}

// Layer vectors for the sweep cases.
enum class Fill {
    Small,          // |value| < 2
    ZeroSumOrNot,   // finite, about a third of the vectors sum to exactly zero in layer order
    ZerosNaNOther,  // zeros, NaN and other values, many vectors of zeros and NaN only
    Zeros,          // +0.0 and -0.0 only
};

std::vector<double> makeVector(Fill fill, int K, testing_support::Values& values) {
    std::vector<double> y(static_cast<std::size_t>(K));
    switch (fill) {
        case Fill::Small:
            for (double& v : y) {
                const int r = values.uniformInt(0, 9);
                v = r < 5   ? values.decimal(19)
                    : r < 8 ? std::fmod(values.gaussian(), 2.0)
                    : r < 9 ? std::nextafter(2.0, 0.0)
                            : -std::nextafter(2.0, 0.0);
            }
            break;
        case Fill::ZeroSumOrNot: {
            for (double& v : y) v = values.uniformInt(0, 3) == 0 ? 0.0 : values.mixed(false);
            const int r = values.uniformInt(0, 5);
            if (r == 0 && K >= 2) {
                // Cancels only in rounding: the tiny value is absorbed by the large one.
                y[0] = 1e20;
                y[K - 1] = -1e20;
                if (K >= 3) y[1] = 1.0;
                for (int k = 2; k < K - 1; ++k) y[k] = 0.0;
            } else if (r == 1 && K >= 2) {
                // Last value cancels the running sum exactly when that is representable.
                double sum = 0.0;
                for (int k = 0; k + 1 < K; ++k) sum = sum + y[k];
                y[K - 1] = -sum;
            } else if (r == 2) {
                for (double& v : y) v = values.uniformInt(0, 1) ? 0.0 : -0.0;
            }
            break;
        }
        case Fill::Zeros:
            for (double& v : y) v = values.uniformInt(0, 1) ? 0.0 : -0.0;
            break;
        case Fill::ZerosNaNOther: {
            // A third zeros and NaN only, a third mixed, a third with one
            // value that is surely neither.
            const int r = values.uniformInt(0, 2);
            for (double& v : y) {
                const int c = values.uniformInt(0, 9);
                v = c < 4 ? (c & 1 ? 0.0 : -0.0) : c < 7 || r == 0 ? kNaN : values.mixed(true);
            }
            if (r == 2)
                y[static_cast<std::size_t>(values.uniformInt(0, K - 1))] = values.decimal(30) + 3.5;
            break;
        }
    }
    return y;
}

bool neverMarked(const std::vector<double>&) { return false; }

bool layerSumNonZero(const std::vector<double>& y) {
    double sum = 0.0;
    for (double v : y) sum = sum + v;
    return sum != 0.0;
}

bool someValueNeitherZeroNorNaN(const std::vector<double>& y) {
    for (double v : y)
        if (v != 0.0 && !std::isnan(v)) return true;
    return false;
}

struct SweepCase {
    const char* name;
    std::int32_t p, K;
    double lambda1, lambda2;
    Fill fill;
    bool (*marked)(const std::vector<double>&);
};

const SweepCase kSweepCases[] = {
    {"ZeroVectorsZeroWeightsK4", 8, 4, 0.0, 0.0, Fill::Zeros, neverMarked},
    {"ZeroVectorsK9", 8, 9, 0.3, 1.7, Fill::Zeros, neverMarked},
    {"LargeEqualWeightsSmallValuesK1", 9, 1, 1e6, 1e6, Fill::Small, neverMarked},
    {"LargeEqualWeightsSmallValuesK3", 9, 3, 1e6, 1e6, Fill::Small, neverMarked},
    {"LargeEqualWeightsSmallValuesK7", 9, 7, 1e6, 1e6, Fill::Small, neverMarked},
    {"HugeLambda2MarksNonZeroSumK1", 11, 1, 1e6, 1e30, Fill::ZeroSumOrNot, layerSumNonZero},
    {"HugeLambda2MarksNonZeroSumK2", 11, 2, 1e6, 1e30, Fill::ZeroSumOrNot, layerSumNonZero},
    {"HugeLambda2MarksNonZeroSumK3", 11, 3, 1e6, 1e30, Fill::ZeroSumOrNot, layerSumNonZero},
    {"HugeLambda2MarksNonZeroSumK6", 11, 6, 1e6, 1e30, Fill::ZeroSumOrNot, layerSumNonZero},
    {"ZeroWeightsK1", 10, 1, 0.0, 0.0, Fill::ZerosNaNOther, someValueNeitherZeroNorNaN},
    {"ZeroWeightsK2", 10, 2, 0.0, 0.0, Fill::ZerosNaNOther, someValueNeitherZeroNorNaN},
    {"ZeroWeightsK3", 10, 3, 0.0, 0.0, Fill::ZerosNaNOther, someValueNeitherZeroNorNaN},
    {"ZeroWeightsK5", 10, 5, 0.0, 0.0, Fill::ZerosNaNOther, someValueNeitherZeroNorNaN},
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class ScreenSweepValues : public ::testing::TestWithParam<SweepCase> {};

// The indicator marks exactly the pairs the stated rule picks, at both
// orientations; the upper triangle and the diagonal hold garbage that must
// not matter.
TEST_P(ScreenSweepValues, MarksExactlyTheStatedPairs) {
    const SweepCase& c = GetParam();
    const std::uint64_t seed = testing_support::baseSeed() + 101;
    testing_support::Values values(seed);
    Stack s(c.p, c.K, kNaN);
    std::vector<double> expected(static_cast<std::size_t>(c.p) * c.p, 0.0);
    int marked = 0, unmarked = 0;
    for (int i = 0; i < c.p; ++i)
        for (int r = 0; r < c.p; ++r) {
            if (r <= i) {
                for (int k = 0; k < c.K; ++k) s.at(r, i, k) = (r + k) % 2 ? kNaN : 1e300;
                continue;
            }
            const std::vector<double> y = makeVector(c.fill, c.K, values);
            for (int k = 0; k < c.K; ++k) s.at(r, i, k) = y[k];
            if (c.marked(y)) {
                expected[i + c.p * r] = expected[r + c.p * i] = 1.0;
                ++marked;
            } else {
                ++unmarked;
            }
        }
    if (c.marked != neverMarked) {
        ASSERT_GT(marked, 5) << "data too one-sided to test the rule";
        ASSERT_GT(unmarked, 5) << "data too one-sided to test the rule";
    }
    for (const Impl& impl : kImpls) {
        const std::vector<double> M = runSweep(impl.fn, s, c.lambda1, c.lambda2);
        for (int i = 0; i < c.p; ++i)
            for (int r = 0; r < c.p; ++r) {
                const std::size_t at = static_cast<std::size_t>(r) + c.p * i;
                if (testing_support::bits(M[at]) == testing_support::bits(expected[at])) continue;
                const int lo = std::min(r, i), hi = std::max(r, i);
                ADD_FAILURE() << impl.name << " seed=" << seed << " M(" << r << "," << i
                              << ") = " << show(M[at]) << ", expected " << show(expected[at])
                              << "; vector of row " << hi << ", column " << lo << ": "
                              << describe(s.vectorAt(hi, lo), c.lambda1, c.lambda2, 0.0);
            }
    }
}

INSTANTIATE_TEST_SUITE_P(, ScreenSweepValues, ::testing::ValuesIn(kSweepCases),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                             return std::string(info.param.name);
                         });

// No pair exists when p <= 1: nothing is read, nothing is written.
TEST(ScreenSweepShape, NoPairsForPAtMostOne) {
    for (const Impl& impl : kImpls) {
        impl.fn(nullptr, nullptr, 0, 3, 1.0, 1.0);
        impl.fn(nullptr, nullptr, -2, 3, 1.0, 1.0);
        // p = 1: the only element of each layer is a diagonal, never read.
        const double S[3] = {1e300, -kInf, 7.0};
        double M[1] = {0.0};
        impl.fn(S, M, 1, 3, 0.0, 0.0);
        EXPECT_EQ(testing_support::bits(M[0]), testing_support::bits(0.0)) << impl.name;
    }
}

// No layers: every pair passes, and the empty stack is never read.
TEST(ScreenSweepShape, NoLayersMarksNothing) {
    for (const Impl& impl : kImpls) {
        std::vector<double> M(25, 0.0);
        impl.fn(nullptr, M.data(), 5, 0, 0.0, 0.0);
        for (std::size_t at = 0; at < M.size(); ++at)
            EXPECT_EQ(testing_support::bits(M[at]), testing_support::bits(0.0))
                << impl.name << " at " << at;
    }
}

// Only the lower triangle is read; the indicator is symmetric with a zero
// diagonal, holds only 0.0 and 1.0, and marks exactly where the test of the
// gathered vector fails.
TEST(ScreenSweepShape, ReadsOnlyLowerTriangleAndFillsSymmetricIndicator) {
    const std::uint64_t seed = testing_support::baseSeed() + 202;
    testing_support::Values values(seed);
    const std::int32_t p = 13;
    for (const std::int32_t K : {1, 2, 3, 5, 8}) {
        const double lambda1 = 0.4, lambda2 = 0.7;
        // A third of the pairs all zero, the others mixed values.
        Stack base(p, K, 0.0);
        for (int c = 0; c < p; ++c)
            for (int r = 0; r < p; ++r)
                if (values.uniformInt(0, 2) > 0)
                    for (int k = 0; k < K; ++k) base.at(r, c, k) = values.mixed(true);
        // Poisons for the upper triangle and the diagonal: NaN passes every
        // check, huge values fail them, so reading either would show.
        const std::function<double(int)> poisons[] = {
            [](int) { return kNaN; },
            [](int) { return 1e300; },
            [](int n) { return n % 2 ? -kInf : 0.0; },
            [&values](int) { return values.mixed(true); },
        };
        std::vector<std::vector<double>> results[2];
        for (const auto& poison : poisons) {
            Stack s = base;
            int n = 0;
            for (int c = 0; c < p; ++c)
                for (int r = 0; r <= c; ++r)
                    for (int k = 0; k < K; ++k) s.at(r, c, k) = poison(n++);
            for (int which = 0; which < 2; ++which)
                results[which].push_back(runSweep(kImpls[which].fn, s, lambda1, lambda2));
        }
        for (int which = 0; which < 2; ++which) {
            const char* name = kImpls[which].name;
            const std::vector<double>& M = results[which][0];
            for (std::size_t v = 1; v < results[which].size(); ++v)
                EXPECT_SAME_ARRAYS(results[which][v].data(), M.data(), M.size(),
                                   std::string(name) + " poison " + std::to_string(v) +
                                       " K=" + std::to_string(K) + " seed=" +
                                       std::to_string(seed));
            int marked = 0;
            for (int c = 0; c < p; ++c) {
                EXPECT_EQ(testing_support::bits(M[c + p * c]), testing_support::bits(0.0))
                    << name << " diagonal " << c;
                for (int r = c + 1; r < p; ++r) {
                    const double lower = M[r + p * c], upper = M[c + p * r];
                    EXPECT_EQ(testing_support::bits(lower), testing_support::bits(upper))
                        << name << " (" << r << "," << c << ")";
                    EXPECT_TRUE(lower == 0.0 || lower == 1.0) << name << " " << show(lower);
                    EXPECT_TRUE(testing_support::bits(lower) != testing_support::bits(-0.0));
                    const std::vector<double> y = base.vectorAt(r, c);
                    const bool zero = zeroIsOptimal(y.data(), K, lambda1, lambda2, 0.0);
                    EXPECT_EQ(lower == 1.0, !zero)
                        << name << " (" << r << "," << c << ") seed=" << seed << " "
                        << describe(y, lambda1, lambda2, 0.0);
                    marked += lower == 1.0;
                }
            }
            EXPECT_GT(marked, 0) << name << " K=" << K;
            EXPECT_LT(marked, p * (p - 1) / 2) << name << " K=" << K;
        }
    }
}

}  // namespace
