// Stated values of the proximal core, bit for bit: the soft threshold, the
// two-layer closed form, the layer-chain solver and the pair sweep. Inputs sit
// at the very end of their memory, right before an inaccessible page, so a
// read or write one element too far crashes the test instead of passing.

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/soft_threshold.h"
#include "prox/prox.h"
#include "test_support.h"

namespace {

using testing_support::bits;
using testing_support::show;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

double fromBits(std::uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

// n doubles ending exactly where an inaccessible page begins. With n = 0 the
// pointer itself sits on that page, so any access at all faults.
class FencedArray {
public:
    explicit FencedArray(std::size_t n) : n_(n) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t dataPages = (n * sizeof(double) + page - 1) / page;
        bytes_ = (dataPages + 1) * page;
        void* m = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) throw std::runtime_error("mmap failed");
        base_ = static_cast<char*>(m);
        if (mprotect(base_ + dataPages * page, page, PROT_NONE) != 0)
            throw std::runtime_error("mprotect failed");
        data_ = reinterpret_cast<double*>(base_ + dataPages * page) - n;
    }
    FencedArray(const std::vector<double>& v) : FencedArray(v.size()) {
        for (std::size_t i = 0; i < v.size(); ++i) data_[i] = v[i];
    }
    FencedArray(const FencedArray&) = delete;
    FencedArray& operator=(const FencedArray&) = delete;
    ~FencedArray() { munmap(base_, bytes_); }

    double* data() { return data_; }
    std::vector<double> values() const { return std::vector<double>(data_, data_ + n_); }

private:
    std::size_t n_;
    std::size_t bytes_ = 0;
    char* base_ = nullptr;
    double* data_ = nullptr;
};

// Exact bits, element by element; the message shows every value to 17 digits.
::testing::AssertionResult sameValues(const std::vector<double>& got, const std::vector<double>& want) {
    bool ok = got.size() == want.size();
    for (std::size_t i = 0; ok && i < got.size(); ++i) ok = bits(got[i]) == bits(want[i]);
    if (ok) return ::testing::AssertionSuccess();
    auto r = ::testing::AssertionFailure();
    r << "\n  got:      ";
    for (double d : got) r << show(d) << "  ";
    r << "\n  expected: ";
    for (double d : want) r << show(d) << "  ";
    return r;
}

// ---------------------------------------------------------------------------
// Soft threshold.

struct ThresholdCase {
    double v, t, expected;
};

TEST(ProxSoftThreshold, StatedValues) {
    const ThresholdCase cases[] = {
        {1.5, 0.5, 1.0},
        {-1.5, 0.5, -1.0},
        {0.5, 0.5, 0.0},    // v = t: strict, so zero
        {-0.5, 0.5, 0.0},   // -t = v: strict, so zero
        {0.3, 0.1, 0.19999999999999998},
        {kNaN, 0.5, 0.0},
        {kNaN, 0.0, 0.0},
        {-0.0, 0.0, 0.0},   // -0.0 becomes +0.0
        {0.0, 0.0, 0.0},
        {-1e-300, 0.0, -1e-300},
        {5e-324, 0.0, 5e-324},
        {123.0, kInf, 0.0},
        {kInf, 1.0, kInf},
        {-kInf, 1.0, -kInf},
    };
    for (const ThresholdCase& c : cases) {
        EXPECT_EQ(bits(softThreshold(c.v, c.t)), bits(c.expected))
            << "softThreshold(" << show(c.v) << ", " << show(c.t) << ") = " << show(softThreshold(c.v, c.t))
            << ", expected " << show(c.expected);
    }
}

// ---------------------------------------------------------------------------
// The two solvers, one table. Each case runs three times: separate storage
// with two different output fillings (the output is never read, and every
// element must be overwritten), and in place with x and y the same storage.

enum class Solver { TwoLayers, Chain };

struct SolverCase {
    const char* name;
    Solver solver;
    std::vector<double> y;
    double lambda2, lambda1;
    std::vector<double> expected;
};

void runSolver(const SolverCase& c, double* x, const double* y) {
    if (c.solver == Solver::TwoLayers)
        proxTwoLayers(x, y, c.lambda2, c.lambda1);
    else
        proxLayerChain(x, y, c.y.size(), c.lambda2, c.lambda1);
}

const double kOneUp = 1.0 + std::ldexp(1.0, -52);
const double kOneDown = 1.0 - std::ldexp(1.0, -52);
const double kUlp1 = std::ldexp(1.0, -52);

const SolverCase kSolverCases[] = {
    // Two-layer closed form.
    {"TwoLayersTieIsMerged", Solver::TwoLayers, {3, 1}, 1, 0, {2, 2}},
    {"TwoLayersMirroredTieIsMerged", Solver::TwoLayers, {1, 3}, 1, 0, {2, 2}},
    {"TwoLayersComparesRoundedSum", Solver::TwoLayers, {1.0, -0.4}, 0.7, 0,
     {0.30000000000000004, 0.29999999999999993}},
    {"TwoLayersMeanRounding", Solver::TwoLayers, {0.1, 0.2}, 0.3, 0, {0.15000000000000002, 0.15000000000000002}},
    {"TwoLayersNoFusionIsShrinkage", Solver::TwoLayers, {0.3, -1.7}, 0, 0.5, {0, -1.2}},
    {"TwoLayersNaNFirst", Solver::TwoLayers, {kNaN, 1}, 0.5, 0.1, {0, 0}},
    {"TwoLayersNaNSecond", Solver::TwoLayers, {1, kNaN}, 0.5, 0.1, {0, 0}},
    {"TwoLayersNegativeZeroMean", Solver::TwoLayers, {-0.0, -0.0}, 0.5, 0, {0, 0}},
    {"TwoLayersMeanInsideThreshold", Solver::TwoLayers, {-0.3, 0.2}, 0.5, 0.1, {0, 0}},
    {"TwoLayersNaNFusionWeight", Solver::TwoLayers, {1, 2}, kNaN, 0.1, {1.4, 1.4}},
    {"TwoLayersInfiniteFusionWeight", Solver::TwoLayers, {1, 2}, kInf, 0.1, {1.4, 1.4}},
    {"TwoLayersSumOverflows", Solver::TwoLayers, {1e308, 1e308}, 0, 0, {kInf, kInf}},

    // Layer-chain solver.
    {"ChainEmpty", Solver::Chain, {}, 0.5, 0.1, {}},
    {"ChainOneLayerRounding", Solver::Chain, {0.1}, 0.7, 0, {0.09999999999999998}},
    {"ChainOneLayerSwamped", Solver::Chain, {1}, 1e16, 0, {0}},
    {"ChainTwoLayersMean", Solver::Chain, {0.1, 0.2}, 0.3, 0, {0.15, 0.15}},
    {"ChainNoFusionIsShrinkage", Solver::Chain, {0.3, -1.7, 2.5, 0.1, -0.0}, 0, 0.5, {0, -1.2, 2, 0, 0}},
    {"ChainConstant", Solver::Chain, {0.1, 0.1, 0.1}, 0.3, 0,
     {0.09999999999999999, 0.09999999999999999, 0.09999999999999999}},
    {"ChainHugeFusionWeight1e6", Solver::Chain, {1, 2, 3}, 1e6, 0,
     {1.9999999999417923, 1.9999999999417923, 1.9999999999417923}},
    {"ChainHugeFusionWeight1e16", Solver::Chain, {1, 2, 3}, 1e16, 0, {1.5, 1.5, 1.5}},
    {"ChainHugeFusionWeight1e17", Solver::Chain, {1, 2, 3}, 1e17, 0, {-4, -4, -4}},
    {"ChainUpwardJumpEmitsLast", Solver::Chain, {0.1, 0, 0.3, 0}, 0.1, 0,
     {0.10000000000000002, 0.10000000000000002, 0.10000000000000002, 0.09999999999999999}},
    {"ChainDownwardJumpEmitsLast", Solver::Chain, {kOneUp, kOneDown, kOneDown, 1}, kUlp1, 0,
     {1, 0.9999999999999999, 0.9999999999999999, 0.9999999999999999}},
    {"ChainNaNClearsOpenSegment", Solver::Chain, {-1, 0, 1, kNaN}, 0.5, 0.1, {-0.4, 0, 0, 0}},
    {"ChainDecimalNearTie", Solver::Chain, {-1.5, -1.1, 2.7, -2.9, -0.9, 0.7}, 1.6, 0.8,
     {0, 0, 0, 0, -0.09999999999999998, -0.09999999999999998}},
    {"ChainErrorFollowsFusionWeight", Solver::Chain, {1e-20, 2e-20, -1e-20}, 1, 0,
     {-5.551115123125783e-17, -5.551115123125783e-17, -5.551115123125783e-17}},
    {"ChainNaNFusionWeight", Solver::Chain, {1, 2, 3}, kNaN, 0, {0, 0, 0}},
    {"ChainInfiniteFusionWeight", Solver::Chain, {1, -2, 3, 0.5}, kInf, 0.1, {0, 0, 0, 0}},
    {"ChainOneLayerInfiniteFusionWeight", Solver::Chain, {1}, kInf, 0, {0}},
    // lambda2 < 0: every step jumps; the pass still ends after writing each output.
    {"ChainNegativeFusionWeight", Solver::Chain, {1, 2}, -0.5, 0, {1.5, 2}},
    {"ChainNegativeFusionWeightConstant", Solver::Chain, {1, 1, 1}, -0.5, 0, {1.5, 1, 1}},

    // Slacks exactly at a bound, on a half-integer grid where everything but
    // the divisions is exact. Each case changes its output if the named
    // comparison is made strict where it is not, or the other way round.
    {"ChainBoundaryLowSlackAtZero", Solver::Chain, {2.5, 0, 1, 2.5}, 1, 0, {1.5, 1.5, 1.5, 1.5}},
    {"ChainBoundaryHighSlackAtZero", Solver::Chain, {-0.5, 1, 1}, 1, 0, {0.5, 0.5, 0.5}},
    {"ChainDownwardSlackAtBound", Solver::Chain, {2, -2.5, 2, 1.5}, 1.5, 0, {0.5, 0.5, 1, 1}},
    {"ChainUpwardSlackAtBound", Solver::Chain, {0, -1.5, 1, 2}, 1.5, 0,
     {0, 0, 0.74999999999999989, 0.74999999999999989}},
    {"ChainLowAbsorbAtBound", Solver::Chain, {2.5, -1, 1.5, 0.5, 3, -2}, 1.5, 0, {1, 1, 1, 1, 1, -0.5}},
    {"ChainHighAbsorbAtBound", Solver::Chain, {0, 0, -0.5, -2.5, -0.5, 2}, 1, 0,
     {-0.49999999999999994, -0.49999999999999994, -0.49999999999999994, -0.49999999999999994,
      -0.49999999999999994, 1}},
};

// Printed by name (gtest would otherwise dump the bytes, padding included).
void PrintTo(const SolverCase& c, std::ostream* os) { *os << c.name; }

class ProxSolverValues : public ::testing::TestWithParam<SolverCase> {};

TEST_P(ProxSolverValues, BitExact) {
    const SolverCase& c = GetParam();
    const std::size_t n = c.y.size();
    // Two fillings that no result equals: a NaN with a payload and a finite value.
    const double fills[] = {fromBits(0xfff4dead0000beefULL), -123456.789};
    for (double fill : fills) {
        FencedArray y(c.y);
        FencedArray x(std::vector<double>(n, fill));
        runSolver(c, x.data(), y.data());
        EXPECT_TRUE(sameValues(x.values(), c.expected)) << "separate storage, output filled with " << show(fill);
        EXPECT_TRUE(sameValues(y.values(), c.y)) << "input changed";
    }
    FencedArray xy(c.y);
    runSolver(c, xy.data(), xy.data());
    EXPECT_TRUE(sameValues(xy.values(), c.expected)) << "x and y the same storage";
}

INSTANTIATE_TEST_SUITE_P(ProxStated, ProxSolverValues, ::testing::ValuesIn(kSolverCases),
                         [](const ::testing::TestParamInfo<SolverCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The pair sweep. The expected target is its starting content with the listed
// elements replaced, so every element the sweep must leave alone is checked too.

struct SweepCase {
    const char* name;
    std::int32_t p, K;
    std::vector<double> Y;
    bool aliased;   // X and Y the same storage; otherwise X starts filled with kFill
    std::vector<double> U, V;
    double lambda1, lambda2;
    std::vector<std::pair<std::size_t, double>> changes;
};

constexpr double kFill = -7.0;

std::vector<double> ramp(std::size_t count, double first) {
    std::vector<double> r(count);
    for (std::size_t i = 0; i < count; ++i) r[i] = first + static_cast<double>(i);
    return r;
}

const SweepCase kSweepCases[] = {
    {"NoPairsRefreshesDiagonals", 3, 2, ramp(18, 1), false, {}, {}, 0.5, 0.5,
     {{0, 1}, {4, 5}, {8, 9}, {9, 10}, {13, 14}, {17, 18}}},
    // Zero-length stacks on an inaccessible page: any access faults.
    {"NoLayersTouchesNothing", 3, 0, {}, false, {0, 1}, {1, 2}, 0.5, 0.5, {}},
    {"OneLayerRounding", 2, 1, {9, 0.1, 5, 8}, false, {0}, {1}, 0, 0.7,
     {{0, 9}, {1, 0.09999999999999998}, {2, 0.09999999999999998}, {3, 8}}},
    {"OneLayerSwamped", 2, 1, {9, 1e-20, 5, 8}, false, {0}, {1}, 0, 1, {{0, 9}, {1, 0}, {2, 0}, {3, 8}}},
    {"TwoLayersUseClosedForm", 2, 2, {1, 0.1, 7, 2, 3, 0.2, 8, 4}, false, {0}, {1}, 0, 0.3,
     {{0, 1},
      {1, 0.15000000000000002},
      {2, 0.15000000000000002},
      {3, 2},
      {4, 3},
      {5, 0.15000000000000002},
      {6, 0.15000000000000002},
      {7, 4}}},
    {"ThreeLayersUseChain", 2, 3, ramp(12, 1), false, {0}, {1}, 0.5, 0,
     {{0, 1}, {1, 1.5}, {2, 1.5}, {3, 4}, {4, 5}, {5, 5.5}, {6, 5.5}, {7, 8}, {8, 9}, {9, 9.5}, {10, 9.5},
      {11, 12}}},
    {"DiagonalPairOverwrittenByCopy", 2, 2, ramp(8, 1), false, {1}, {1}, 0.5, 0.25,
     {{0, 1}, {3, 4}, {4, 5}, {7, 8}}},
    {"DiagonalPairInPlaceKeepsResult", 2, 2, ramp(8, 1), true, {1}, {1}, 0.5, 0.25, {{3, 3.75}, {7, 7.25}}},
    // Y is not symmetric: (1, 0) gathers row 0, column 1, unlike (0, 1).
    {"MirroredPairsLaterWins", 2, 2, ramp(8, 1), false, {0, 1}, {1, 0}, 0.5, 0,
     {{0, 1}, {1, 2.5}, {2, 2.5}, {3, 4}, {4, 5}, {5, 6.5}, {6, 6.5}, {7, 8}}},
    {"MirroredPairsReversedLaterWins", 2, 2, ramp(8, 1), false, {1, 0}, {0, 1}, 0.5, 0,
     {{0, 1}, {1, 1.5}, {2, 1.5}, {3, 4}, {4, 5}, {5, 5.5}, {6, 5.5}, {7, 8}}},
    {"MirroredPairsInPlaceSeeEarlierWrites", 2, 2, ramp(8, 1), true, {0, 1}, {1, 0}, 0.5, 0,
     {{1, 1}, {2, 1}, {5, 5}, {6, 5}}},
    {"RepeatedPairsRecomputeFromSource", 2, 3, ramp(12, 1), false, {0, 1, 0}, {1, 0, 1}, 0.5, 0,
     {{0, 1}, {1, 1.5}, {2, 1.5}, {3, 4}, {4, 5}, {5, 5.5}, {6, 5.5}, {7, 8}, {8, 9}, {9, 9.5}, {10, 9.5},
      {11, 12}}},
    {"RepeatedPairInPlaceShrinksTwice", 2, 1, {1, 2, 3, 4}, true, {0, 0}, {1, 1}, 0.5, 0.25, {{1, 1}, {2, 1}}},
    // p = 4: (0.75, 0.2) gives positions 3 and 1; (0.5, 0.5) gives 2 twice.
    {"NonWholeIndicesTruncateCombinedPosition", 4, 2, ramp(32, 10), false, {0.75, 0.5}, {0.2, 0.5}, 0, 0,
     {{0, 10}, {1, 13}, {2, 12}, {3, 13}, {5, 15}, {10, 20}, {15, 25},
      {16, 26}, {17, 29}, {18, 28}, {19, 29}, {21, 31}, {26, 36}, {31, 41}}},
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class ProxSweepValues : public ::testing::TestWithParam<SweepCase> {};

TEST_P(ProxSweepValues, BitExact) {
    const SweepCase& c = GetParam();
    const std::size_t size = static_cast<std::size_t>(c.p) * c.p * static_cast<std::size_t>(c.K);
    ASSERT_EQ(c.Y.size(), size);
    ASSERT_EQ(c.U.size(), c.V.size());
    FencedArray U(c.U), V(c.V);
    FencedArray Y(c.Y);
    FencedArray Xdistinct(std::vector<double>(c.aliased ? 0 : size, kFill));
    double* X = c.aliased ? Y.data() : Xdistinct.data();

    applyPairProx(X, Y.data(), U.data(), V.data(), c.lambda1, c.lambda2, c.p, c.K, c.U.size());

    std::vector<double> expected = c.aliased ? c.Y : std::vector<double>(size, kFill);
    for (const auto& change : c.changes) expected.at(change.first) = change.second;
    const std::vector<double> got(X, X + size);
    EXPECT_TRUE(sameValues(got, expected)) << "target";
    if (!c.aliased) {
        EXPECT_TRUE(sameValues(Y.values(), c.Y)) << "source changed";
    }
}

INSTANTIATE_TEST_SUITE_P(ProxStated, ProxSweepValues, ::testing::ValuesIn(kSweepCases),
                         [](const ::testing::TestParamInfo<SweepCase>& info) { return info.param.name; });

}  // namespace
