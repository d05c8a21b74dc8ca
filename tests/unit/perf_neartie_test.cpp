// Near-ties aimed at each shortcut of the fast kernels, bit for bit against
// the literal reference: the interior pre-test of the zero-solution test (a
// decision one rounding too bold must show here), the lanes of the screening
// sweep (every lane set the build has, plus tails), and the batched pair sweep
// of the proximal step (lanes, branch-free selects, aliasing of X and Y, the
// windows of deferred mirrored writes).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "prox/pair_sweep_kernel.h"
#include "prox/prox.h"
#include "reference/reference.h"
#include "screening/screen_kernel.h"
#include "screening/screening.h"
#include "test_support.h"

namespace {

using testing_support::show;
using testing_support::Values;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string describeVector(const std::vector<double>& y, double lambda1, double lambda2,
                           double margin, std::uint64_t seed) {
    std::string s = "seed=" + std::to_string(seed) + " K=" + std::to_string(y.size()) +
                    " lambda1=" + show(lambda1) + " lambda2=" + show(lambda2) +
                    " margin=" + show(margin) + " y=(";
    for (std::size_t i = 0; i < y.size(); ++i) s += (i ? ", " : "") + show(y[i]);
    return s + ")";
}

// A vector whose run s..e sums, in decimals, exactly to that run's bound (or
// to the bound plus or minus one tenth of lambda1), with the other values small
// enough that the planted run decides. The double sums then sit within a few
// roundings of the double bounds, where a careless shortcut goes wrong.
struct PlantedTie {
    std::vector<double> y;
    double lambda1, lambda2, margin;
};

// Decimal weights (tenths or hundredths) and, sometimes, a decimal margin.
PlantedTie drawWeights(Values& v, bool withMargin) {
    PlantedTie c;
    c.lambda1 = v.uniformInt(0, 20) / (v.uniformInt(0, 1) ? 10.0 : 100.0);
    c.lambda2 = v.uniformInt(0, 30) / (v.uniformInt(0, 1) ? 10.0 : 100.0);
    c.margin = withMargin && v.uniformInt(0, 3) == 0 ? v.uniformInt(-2, 2) / 10.0 : 0.0;
    return c;
}

PlantedTie plantTie(Values& v, int K, const PlantedTie& weights) {
    PlantedTie c = weights;
    c.y.assign(static_cast<std::size_t>(K), 0.0);
    // Background: small decimals, so the planted run is the tightest one.
    for (auto& y : c.y) y = v.uniformInt(-3, 3) / 100.0 * c.lambda1;
    // The run: interior most of the time, else one touching an end.
    int s, e;
    if (K >= 3 && v.uniformInt(0, 3) != 0) {
        s = v.uniformInt(1, K - 2);
        e = v.uniformInt(s, K - 2);
    } else {
        s = v.uniformInt(0, K - 1);
        e = v.uniformInt(s, K - 1);
    }
    const int m = e - s + 1;
    const int ends = (s > 0 ? 1 : 0) + (e < K - 1 ? 1 : 0);
    const int shift = v.uniformInt(-1, 1);  // tenths of lambda1 off the tie
    // The decimal target m*lambda1 + ends*lambda2 + shift*lambda1/10 - margin,
    // in hundredths, split into m decimal parts.
    const long long l1h = std::llround(c.lambda1 * 100), l2h = std::llround(c.lambda2 * 100);
    const long long mh = std::llround(c.margin * 100);
    long long target = m * l1h * 10 + ends * l2h * 10 + shift * l1h - mh * 10;  // thousandths
    const int sign = v.uniformInt(0, 1) ? 1 : -1;
    long long left = target;
    for (int j = s; j <= e; ++j) {
        long long part = (j == e) ? left : left / (e - j + 1) + v.uniformInt(-3, 3);
        left -= part;
        c.y[j] = sign * static_cast<double>(part) / 1000.0;
    }
    return c;
}

std::vector<double> stackFromVectors(const std::vector<std::vector<double>>& vecs, int p, int K) {
    // Column by column below the diagonal, as the sweep visits them.
    std::vector<double> S(static_cast<std::size_t>(p) * p * K, 0.0);
    std::size_t at = 0;
    for (int i = 0; i < p; ++i)
        for (int k = i + 1; k < p; ++k, ++at) {
            const auto& y = vecs[at % vecs.size()];
            for (int l = 0; l < K; ++l)
                S[static_cast<std::size_t>(k + p * i) + static_cast<std::size_t>(p) * p * l] = y[l];
        }
    return S;
}

// ---------------------------------------------------------------------------
// Interior pre-test and the exact fallback of zeroIsOptimal.

TEST(PerfNearTie, ZeroTestPlantedTiesMatchReference) {
    const std::uint64_t seed = testing_support::baseSeed() + 11;
    Values v(seed);
    const int kLengths[] = {1, 2, 3, 4, 5, 8, 9, 10, 12, 17, 33, 64};
    long disagreements = 0, decided = 0;
    for (int K : kLengths) {
        for (int trial = 0; trial < 4000; ++trial) {
            const PlantedTie c = plantTie(v, K, drawWeights(v, true));
            const bool want = ref::zeroIsOptimal(c.y.data(), K, c.lambda1, c.lambda2, c.margin);
            const bool got = zeroIsOptimal(c.y.data(), K, c.lambda1, c.lambda2, c.margin);
            decided += want ? 0 : 1;
            if (got != want && ++disagreements <= 5)
                ADD_FAILURE() << "zeroIsOptimal " << got << " vs reference " << want << ": "
                              << describeVector(c.y, c.lambda1, c.lambda2, c.margin, seed);
        }
    }
    EXPECT_EQ(disagreements, 0);
    // The planted ties fall on both sides of the bounds.
    EXPECT_GT(decided, 1000);
    EXPECT_LT(decided, 12 * 4000 - 1000);
}

// Interior runs exactly at their bound in double precision, one ulp above and
// one below, with the edge runs kept far inside theirs by a large opposite
// value at each end. The pre-test must hand these to the exact evaluation.
TEST(PerfNearTie, InteriorRunAtItsBoundToTheUlp) {
    struct Case {
        int K, s, e;
        double lambda1, lambda2;
    };
    const Case kCases[] = {{9, 1, 1, 0.1, 0.2}, {9, 3, 5, 0.1, 0.35}, {12, 1, 10, 0.3, 0.7},
                           {40, 7, 30, 0.01, 0.02}, {64, 2, 61, 1e-3, 1e3}, {17, 4, 4, 0.0, 0.5}};
    for (const Case& c : kCases) {
        const int m = c.e - c.s + 1;
        const double bound = static_cast<double>(m) * c.lambda1 + c.lambda2 * 2.0;
        for (int step = -2; step <= 2; ++step) {
            double target = bound;
            for (int i = 0; i < std::abs(step); ++i) target = std::nextafter(target, step > 0 ? kInf : -kInf);
            for (double sign : {1.0, -1.0}) {
                std::vector<double> y(static_cast<std::size_t>(c.K), 0.0);
                // The run: all of the target in its first value, exact zeros after.
                y[c.s] = sign * target;
                // Ends pull the edge runs back inside their bounds.
                y[0] = -sign * target;
                y[c.K - 1] = -sign * target;
                const bool want = ref::zeroIsOptimal(y.data(), c.K, c.lambda1, c.lambda2, 0.0);
                EXPECT_EQ(zeroIsOptimal(y.data(), c.K, c.lambda1, c.lambda2, 0.0), want)
                    << "step " << step << ": " << describeVector(y, c.lambda1, c.lambda2, 0.0, 0);
                // Sanity: the planted interior run alone decides the reference.
                if (step > 0) {
                    EXPECT_FALSE(want);
                }
            }
        }
    }
}

// Large values that cancel: rounding errors are relative to sum|y|, far above
// the bounds, so the pre-test must not decide from the computed excess.
TEST(PerfNearTie, CancellingHugeValuesFallBackToExact) {
    const std::uint64_t seed = testing_support::baseSeed() + 12;
    Values v(seed);
    long mismatches = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const int K = v.uniformInt(9, 40);
        std::vector<double> y(static_cast<std::size_t>(K));
        const double big = std::ldexp(1.0, v.uniformInt(0, 60));
        for (int t = 0; t < K; ++t) y[t] = (t % 2 ? big : -big) + v.decimal(3);
        const double lambda1 = v.decimal(10) < 0 ? 0.1 : 0.3, lambda2 = v.uniformInt(0, 10) / 10.0;
        const bool want = ref::zeroIsOptimal(y.data(), K, lambda1, lambda2, 0.0);
        if (zeroIsOptimal(y.data(), K, lambda1, lambda2, 0.0) != want && ++mismatches <= 5)
            ADD_FAILURE() << describeVector(y, lambda1, lambda2, 0.0, seed);
    }
    EXPECT_EQ(mismatches, 0);
}

// NaN, infinities, huge values and weights, including values beyond the
// pre-test's overflow guard, on long vectors.
TEST(PerfNearTie, SpecialValuesOnLongVectors) {
    const std::uint64_t seed = testing_support::baseSeed() + 13;
    Values v(seed);
    long mismatches = 0;
    for (int trial = 0; trial < 6000; ++trial) {
        const int K = v.uniformInt(9, 30);
        std::vector<double> y(static_cast<std::size_t>(K));
        for (auto& x : y) x = v.mixed(trial % 3 == 0) * (trial % 5 == 0 ? 1e-2 : 1.0);
        if (trial % 7 == 0) y[v.uniformInt(0, K - 1)] = std::ldexp(1.0, 1000 + v.uniformInt(0, 23));
        const double lambda1 = v.weight(trial % 2 == 0), lambda2 = v.weight(trial % 2 == 1);
        const double margin = trial % 4 == 0 ? v.mixed(trial % 8 == 0) : 0.0;
        const bool want = ref::zeroIsOptimal(y.data(), K, lambda1, lambda2, margin);
        if (zeroIsOptimal(y.data(), K, lambda1, lambda2, margin) != want && ++mismatches <= 5)
            ADD_FAILURE() << describeVector(y, lambda1, lambda2, margin, seed);
    }
    EXPECT_EQ(mismatches, 0);
}

// ---------------------------------------------------------------------------
// The screening sweep, with every lane set this build has: the baseline lanes
// and single lanes directly, the widest available through screenPairs.

using SweepFn = void (*)(const double*, double*, std::int32_t, std::int32_t, double, double, double*);

void sweepBaseline(const double* S, double* M, std::int32_t p, std::int32_t K, double l1, double l2,
                   double* scratch) {
    screenSweep<Lanes>(S, M, p, K, l1, l2, scratch);
}
void sweepScalar(const double* S, double* M, std::int32_t p, std::int32_t K, double l1, double l2,
                 double* scratch) {
    screenSweep<LanesScalar>(S, M, p, K, l1, l2, scratch);
}
void sweepPublic(const double* S, double* M, std::int32_t p, std::int32_t K, double l1, double l2,
                 double*) {
    screenPairs(S, M, p, K, l1, l2);
}

TEST(PerfNearTie, ScreenSweepLanesMatchReferenceOnPlantedTies) {
    const std::uint64_t seed = testing_support::baseSeed() + 14;
    Values v(seed);
    const struct {
        const char* name;
        SweepFn fn;
    } kSweeps[] = {{"baseline lanes", sweepBaseline}, {"single lane", sweepScalar},
                   {"screenPairs", sweepPublic}};
    const int kLengths[] = {1, 2, 3, 4, 7, 8, 9, 13, 40};
    for (int K : kLengths) {
        for (int round = 0; round < 6; ++round) {
            const int p = v.uniformInt(2, 23);
            // Weights shared by the stack; vectors planted against them.
            const PlantedTie weights = drawWeights(v, false);
            std::vector<std::vector<double>> vecs;
            for (int n = 0; n < 64; ++n) {
                vecs.push_back(plantTie(v, K, weights).y);
                if (n % 9 == 0) vecs.back()[v.uniformInt(0, K - 1)] = (n % 2) ? kNaN : -kInf;
            }
            const double l1 = weights.lambda1, l2 = weights.lambda2;
            const std::vector<double> S = stackFromVectors(vecs, p, K);
            std::vector<double> want(static_cast<std::size_t>(p) * p, 0.0);
            ref::screenPairs(S.data(), want.data(), p, K, l1, l2);
            std::vector<double> scratch(screenScratchSize(K));
            for (const auto& sw : kSweeps) {
                std::vector<double> got(want.size(), 0.0);
                sw.fn(S.data(), got.data(), p, K, l1, l2, scratch.data());
                EXPECT_SAME_ARRAYS(got.data(), want.data(), want.size(),
                                   std::string(sw.name) + " seed=" + std::to_string(seed) +
                                       " p=" + std::to_string(p) + " K=" + std::to_string(K) +
                                       " lambda1=" + show(l1) + " lambda2=" + show(l2));
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The pair sweep: lanes of the two-layer form and of the chain solver, the
// block gather before the block's writes, and X and Y sharing storage.

// Which lanes run the pair loop: the baseline lanes and single lanes directly
// (followed by the diagonal copy), the widest available through applyPairProx.
enum class SweepLanes { Baseline, Single, Public };
const SweepLanes kAllLanes[] = {SweepLanes::Baseline, SweepLanes::Single, SweepLanes::Public};
const char* const kLaneNames[] = {"baseline lanes", "single lane", "applyPairProx"};

void runSweep(SweepLanes lanes, double* X, const double* Y, const double* U, const double* V,
              double lambda1, double lambda2, std::int32_t p, std::int32_t K, std::uint64_t n) {
    if (lanes == SweepLanes::Public) {
        applyPairProx(X, Y, U, V, lambda1, lambda2, p, K, n);
        return;
    }
    std::vector<double> scratch(34 * static_cast<std::size_t>(K) + 16);
    double* y = scratch.data();
    double* x = y + K;
    double* yb = x + K;
    double* xb = yb + 16 * K;
    if (lanes == SweepLanes::Baseline)
        sweepPairs<Lanes>(X, Y, U, V, lambda1, lambda2, p, K, n, X == Y, yb, xb, y, x);
    else
        sweepPairs<LanesScalar>(X, Y, U, V, lambda1, lambda2, p, K, n, X == Y, yb, xb, y, x);
    const std::uint64_t f = static_cast<std::uint64_t>(p) * p;
    for (std::int32_t k = 0; k < K; ++k)
        for (std::int32_t l = 0; l < p; ++l) X[f * k + l * (p + 1ull)] = Y[f * k + l * (p + 1ull)];
}

enum class PairOrder { LowerByColumn, Random, WithRepeatsAndMirrors };

// Pair lists: every lower pair by column (the solvers' use: consecutive reads),
// random pairs, and lists with repeated, mirrored and diagonal pairs.
void makePairs(Values& v, PairOrder order, int p, std::vector<double>& U, std::vector<double>& V) {
    U.clear();
    V.clear();
    if (order == PairOrder::LowerByColumn) {
        for (int c = 0; c < p; ++c)
            for (int r = c + 1; r < p; ++r) {
                U.push_back(c);
                V.push_back(r);
            }
        return;
    }
    const int n = v.uniformInt(0, 3 * p * p / 2);
    for (int i = 0; i < n; ++i) {
        int u = v.uniformInt(0, p - 1), w = v.uniformInt(0, p - 1);
        if (order == PairOrder::WithRepeatsAndMirrors && i > 0 && v.uniformInt(0, 2) == 0) {
            const int j = v.uniformInt(0, i - 1);
            u = static_cast<int>(U[j]);
            w = static_cast<int>(V[j]);
            if (v.uniformInt(0, 1)) std::swap(u, w);
            if (v.uniformInt(0, 4) == 0) w = u;
        }
        U.push_back(u);
        V.push_back(w);
    }
}

// Stack values: decimals (ties of sums with bounds), gaussians, and, when
// asked, NaN, infinities and huge values.
void fillStack(Values& v, std::vector<double>& Y, bool specials, double scale) {
    for (auto& y : Y) y = v.mixed(specials) * scale;
}

struct SweepWeights {
    double lambda1, lambda2;
};

SweepWeights drawSweepWeights(Values& v, int trial) {
    // Decimal weights most of the time (near-ties with decimal data), plus the
    // ones the solvers treat specially.
    switch (trial % 9) {
        case 6: return {0.1, std::numeric_limits<double>::infinity()};
        case 7: return {0.2, kNaN};
        case 8: return {v.decimal(5), -v.uniformInt(1, 5) / 10.0};  // negative lambda2
        default: return {v.uniformInt(0, 10) / 10.0, v.uniformInt(0, 10) / 10.0};
    }
}

std::string sweepContext(SweepLanes lanes, std::uint64_t seed, int trial, int p, int K,
                         const SweepWeights& w, const char* what) {
    return std::string(kLaneNames[static_cast<int>(lanes)]) + " " + what + " seed=" +
           std::to_string(seed) + " trial=" + std::to_string(trial) + " p=" + std::to_string(p) +
           " K=" + std::to_string(K) + " lambda1=" + show(w.lambda1) + " lambda2=" + show(w.lambda2);
}

// Runs the pair sweep with every lane set from the target X0 and compares
// each result, bit for bit, with the literal sweep.
void expectLanesMatchReference(const std::vector<double>& X0, const std::vector<double>& Y,
                               const std::vector<double>& U, const std::vector<double>& V,
                               const SweepWeights& w, int p, int K, std::uint64_t seed, int trial,
                               const char* what) {
    std::vector<double> want = X0;
    ref::applyPairProx(want.data(), Y.data(), U.data(), V.data(), w.lambda1, w.lambda2, p, K,
                       U.size());
    for (SweepLanes lanes : kAllLanes) {
        std::vector<double> got = X0;
        runSweep(lanes, got.data(), Y.data(), U.data(), V.data(), w.lambda1, w.lambda2, p, K,
                 U.size());
        EXPECT_SAME_ARRAYS(got.data(), want.data(), want.size(),
                           sweepContext(lanes, seed, trial, p, K, w, what));
    }
}

TEST(PerfNearTie, PairSweepLanesMatchReference) {
    const std::uint64_t seed = testing_support::baseSeed() + 21;
    Values v(seed);
    const int kLayers[] = {1, 2, 3, 4, 5, 10, 17, 50};
    int trial = 0;
    for (int K : kLayers) {
        for (int round = 0; round < 12; ++round, ++trial) {
            const int p = v.uniformInt(1, K >= 17 ? 9 : 14);
            const std::size_t size = static_cast<std::size_t>(p) * p * K;
            std::vector<double> Y(size), X0(size), U, V;
            fillStack(v, Y, round % 3 == 2, round % 4 == 3 ? 1e300 : 1.0);
            fillStack(v, X0, false, 1.0);
            makePairs(v, static_cast<PairOrder>(round % 3), p, U, V);
            const SweepWeights w = drawSweepWeights(v, round);
            expectLanesMatchReference(X0, Y, U, V, w, p, K, seed, trial, "separate X, Y");
        }
    }
}

// Layer vectors built so the chain solver's slacks land exactly on +-lambda2
// (decimal steps of lambda2), where its strict and non-strict tests decide,
// solved many at a time so that lanes take different branches side by side.
TEST(PerfNearTie, ChainLanesOnSlackTies) {
    const std::uint64_t seed = testing_support::baseSeed() + 22;
    Values v(seed);
    const int kLayers[] = {3, 4, 6, 10, 50};
    int trial = 0;
    for (int K : kLayers) {
        for (int round = 0; round < 16; ++round, ++trial) {
            const int p = 9;
            const std::size_t size = static_cast<std::size_t>(p) * p * K;
            // Odd rounds use eighths, where every sum and difference is exact
            // and the slacks hit +-lambda2 exactly; even rounds tenths, where
            // they land within a rounding of it.
            const bool dyadic = round % 2 == 1;
            const double unit = dyadic ? 8.0 : 10.0;
            const double lambda2 = v.uniformInt(1, 8) / unit, lambda1 = v.uniformInt(0, 4) / unit;
            std::vector<double> Y(size), U, V;
            // Steps of whole multiples of lambda2 (up to 4) between layers.
            for (std::size_t e = 0; e < static_cast<std::size_t>(p) * p; ++e) {
                double level = v.uniformInt(-20, 20) / unit;
                for (int k = 0; k < K; ++k) {
                    level += v.uniformInt(-4, 4) * lambda2 + (v.uniformInt(0, 5) == 0 ? 1.0 / unit : 0.0);
                    Y[e + static_cast<std::size_t>(p) * p * k] = level;
                }
            }
            makePairs(v, PairOrder::LowerByColumn, p, U, V);
            const SweepWeights w{lambda1, lambda2};
            expectLanesMatchReference(std::vector<double>(size, 0.0), Y, U, V, w, p, K, seed,
                                      trial, "slack ties");
        }
    }
}

// Short chains on one-decimal data, many at once: their sums and slacks meet
// +-lambda2 and 0 exactly now and then, while the two branches of such a test
// round differently afterwards, so a lane test that is not as strict as the
// literal one changes some result.
TEST(PerfNearTie, ShortChainsOnDecimalTies) {
    const std::uint64_t seed = testing_support::baseSeed() + 27;
    Values v(seed);
    int trial = 0;
    for (int K : {3, 4}) {
        for (int round = 0; round < 12; ++round, ++trial) {
            const int p = 160;
            const std::size_t size = static_cast<std::size_t>(p) * p * K;
            const double lambda2 = v.uniformInt(1, 9) / 10.0, lambda1 = v.uniformInt(0, 5) / 10.0;
            std::vector<double> Y(size), U, V;
            for (auto& y : Y) y = v.uniformInt(-25, 25) / 10.0;
            makePairs(v, PairOrder::LowerByColumn, p, U, V);
            const SweepWeights w{lambda1, lambda2};
            expectLanesMatchReference(std::vector<double>(size, 0.0), Y, U, V, w, p, K, seed,
                                      trial, "decimal chains");
        }
    }
}

// Two layers exactly at the fusion tests' bound y[1] + 2*lambda2 (or one ulp
// either side), and fused values exactly at +-lambda1, in every lane position.
TEST(PerfNearTie, TwoLayerLanesOnFusionTies) {
    const std::uint64_t seed = testing_support::baseSeed() + 25;
    Values v(seed);
    for (int trial = 0; trial < 20; ++trial) {
        const int p = 9;
        const std::size_t f = static_cast<std::size_t>(p) * p;
        const double lambda2 = v.uniformInt(0, 8) / 10.0, lambda1 = v.uniformInt(0, 6) / 10.0;
        const double t = lambda2 * 2.0;
        std::vector<double> Y(2 * f), U, V;
        for (std::size_t e = 0; e < f; ++e) {
            double a = v.decimal(20), b;
            switch (v.uniformInt(0, 3)) {
                case 0: b = a + t; break;                          // on the bound
                case 1: b = std::nextafter(a + t, kInf); break;    // just past it
                case 2: b = std::nextafter(a + t, -kInf); break;   // just inside
                default: b = a + (lambda1 + lambda2) * 2.0; break; // mean - lambda2 = lambda1
            }
            if (v.uniformInt(0, 1)) std::swap(a, b);
            if (v.uniformInt(0, 1)) { a = -a; b = -b; }
            Y[e] = b;
            Y[e + f] = a;
        }
        makePairs(v, trial % 2 ? PairOrder::Random : PairOrder::LowerByColumn, p, U, V);
        const SweepWeights w{lambda1, lambda2};
        std::vector<double> want(2 * f, 0.0);
        ref::applyPairProx(want.data(), Y.data(), U.data(), V.data(), lambda1, lambda2, p, 2, U.size());
        for (SweepLanes lanes : kAllLanes) {
            std::vector<double> got(2 * f, 0.0);
            runSweep(lanes, got.data(), Y.data(), U.data(), V.data(), lambda1, lambda2, p, 2, U.size());
            EXPECT_SAME_ARRAYS(got.data(), want.data(), got.size(),
                               sweepContext(lanes, seed, trial, p, 2, w, "fusion ties"));
        }
    }
}

// X and Y the same storage: a pair reads what earlier pairs wrote, also
// inside one block of lanes (repeats, mirrors, diagonal pairs).
TEST(PerfNearTie, PairSweepInPlace) {
    const std::uint64_t seed = testing_support::baseSeed() + 23;
    Values v(seed);
    const int kLayers[] = {1, 2, 3, 5, 10};
    int trial = 0;
    for (int K : kLayers) {
        for (int round = 0; round < 15; ++round, ++trial) {
            const int p = v.uniformInt(1, 12);
            const std::size_t size = static_cast<std::size_t>(p) * p * K;
            std::vector<double> Y(size), U, V;
            fillStack(v, Y, round % 5 == 4, 1.0);
            makePairs(v, static_cast<PairOrder>(round % 3), p, U, V);
            const SweepWeights w = drawSweepWeights(v, round);
            std::vector<double> want = Y;
            ref::applyPairProx(want.data(), want.data(), U.data(), V.data(), w.lambda1, w.lambda2, p,
                               K, U.size());
            for (SweepLanes lanes : kAllLanes) {
                std::vector<double> got = Y;
                runSweep(lanes, got.data(), got.data(), U.data(), V.data(), w.lambda1, w.lambda2, p,
                         K, U.size());
                EXPECT_SAME_ARRAYS(got.data(), want.data(), size,
                                   sweepContext(lanes, seed, trial, p, K, w, "X == Y"));
            }
        }
    }
}

// Blocks of pairs with consecutive first positions (written as rows) whose
// mirrored positions, through index values that are not whole, fall among
// those rows: the literal order of the writes must still decide.
TEST(PerfNearTie, PairSweepRowsMeetMirrors) {
    const std::uint64_t seed = testing_support::baseSeed() + 26;
    Values v(seed);
    int trial = 0, meetings = 0;
    for (int K : {2, 3, 5}) {
        for (int round = 0; round < 12; ++round, ++trial) {
            const int p = 5;
            const double pd = p;
            const std::size_t size = static_cast<std::size_t>(p) * p * K;
            std::vector<double> Y(size), X0(size), U, V;
            fillStack(v, Y, false, 1.0);
            fillStack(v, X0, false, 1.0);
            while (U.size() < 400) {
                // Eight pairs at g0, g0+1, ...: pd*u + v = g0 + j + 0.5.
                const int g0 = v.uniformInt(0, p * p - 9);
                std::vector<double> bu, bv;
                for (int j = 0; j < 8; ++j) {
                    const double target = g0 + j + 0.5;
                    const double u = std::floor(target / pd * 4.0 - v.uniformInt(0, 2)) / 4.0;
                    const double w = target - pd * u;
                    if (u < 0 || w < 0 || w >= pd || pd * w + u >= p * p) break;
                    bu.push_back(u);
                    bv.push_back(w);
                }
                if (bu.size() < 8) continue;
                for (int j = 0; j < 8; ++j) {
                    const auto h = static_cast<long>(pd * bv[j] + bu[j]);
                    meetings += (h >= g0 && h < g0 + 8 && h != g0 + j) ? 1 : 0;
                    U.push_back(bu[j]);
                    V.push_back(bv[j]);
                }
            }
            const SweepWeights w = drawSweepWeights(v, round);
            for (bool inPlace : {false, true}) {
                std::vector<double> want = inPlace ? Y : X0;
                ref::applyPairProx(want.data(), inPlace ? want.data() : Y.data(), U.data(), V.data(),
                                   w.lambda1, w.lambda2, p, K, U.size());
                for (SweepLanes lanes : kAllLanes) {
                    std::vector<double> got = inPlace ? Y : X0;
                    runSweep(lanes, got.data(), inPlace ? got.data() : Y.data(), U.data(), V.data(),
                             w.lambda1, w.lambda2, p, K, U.size());
                    EXPECT_SAME_ARRAYS(got.data(), want.data(), size,
                                       sweepContext(lanes, seed, trial, p, K, w,
                                                    inPlace ? "rows meet mirrors, X == Y"
                                                            : "rows meet mirrors"));
                }
            }
        }
    }
    // The lists do put mirrored positions among the rows.
    EXPECT_GT(meetings, 100);
}

// ---------------------------------------------------------------------------
// Windows of deferred mirrored writes: pairs with whole indices, strictly on
// one side of the diagonal and strictly increasing, have their mirrored
// writes put off to the window's end. Each list below is a long column-order
// sweep (windows fill and flush) with pairs inserted that break one rule, at
// places where the broken rule alone would keep the pair in the window and
// change the result: the mirror lands on a pair whose write is still pending,
// or, with X == Y, a pair gathers what a pair of its own block writes. In a
// window that keeps the rules no gather can see a write of the window (its
// gathers are at first positions, all distinct and none a mirrored one).

using PairList = std::vector<std::pair<double, double>>;

// Every pair below (lower) or above the diagonal, column by column.
PairList columnSweep(int p, bool lower) {
    PairList l;
    for (int c = 0; c < p; ++c)
        for (int r = lower ? c + 1 : 0; r < (lower ? p : c); ++r) l.push_back({c, r});
    return l;
}

// The lower column sweep with extra(c, list) appended after column c's pairs.
template <class Extra>
PairList afterEachColumn(int p, Extra extra) {
    PairList l;
    for (int c = 0; c < p; ++c) {
        for (int r = c + 1; r < p; ++r) l.push_back({c, r});
        extra(c, l);
    }
    return l;
}

// The lower column sweep with extra(list) appended after every stride-th pair.
template <class Extra>
PairList everyFewPairs(int p, int stride, Extra extra) {
    PairList l;
    int count = 0;
    for (const auto& pr : columnSweep(p, true)) {
        l.push_back(pr);
        if (++count % stride == 0) extra(l);
    }
    return l;
}

struct WindowCase {
    const char* name;
    PairList (*build)(int p);  // p even
};

const WindowCase kWindowCases[] = {
    {"long lower runs", [](int p) { return columnSweep(p, true); }},
    {"long upper runs", [](int p) { return columnSweep(p, false); }},
    // The last pair again: not strictly increasing; with X == Y the copy must
    // see its original's write, also inside one block.
    {"repeated pair",
     [](int p) { return everyFewPairs(p, 7, [](PairList& l) { l.push_back(l.back()); }); }},
    // The pair two back (decreasing v, or decreasing u at a column's start).
    {"decreasing v",
     [](int p) { return everyFewPairs(p, 5, [](PairList& l) { l.push_back(l[l.size() - 2]); }); }},
    // Each column descending: every step goes back.
    {"descending columns",
     [](int p) {
         PairList l;
         for (int c = 0; c < p; ++c)
             for (int r = p - 1; r > c; --r) l.push_back({c, r});
         return l;
     }},
    // After column c, the mirror of (c-1, c+1): in increasing order with its
    // neighbours, but above the diagonal, on the pending mirror of (c-1, c+1).
    {"mirrored pair",
     [](int p) {
         return afterEachColumn(p, [p](int c, PairList& l) {
             if (c >= 1 && c + 1 < p) l.push_back({c + 1.0, c - 1.0});
         });
     }},
    // Lower pairs for the first columns, then upper pairs, mirrors among them.
    {"change of side",
     [](int p) {
         PairList l;
         for (int c = 0; c < p; ++c)
             for (int r = c < 5 ? c + 1 : 0; r < (c < 5 ? p : c); ++r) l.push_back({c, r});
         return l;
     }},
    // After column c, the diagonal pair of the next column.
    {"diagonal pair",
     [](int p) {
         return afterEachColumn(p, [p](int c, PairList& l) {
             if (c + 1 < p) l.push_back({c + 1.0, c + 1.0});
         });
     }},
    // After column c, (c + 0.5, p/2 + c - 1): in increasing order with its
    // neighbours, but its first position, p*(c+1) + c-1, is the pending
    // mirror of (c-1, c+1).
    {"non-whole index",
     [](int p) {
         return afterEachColumn(p, [p](int c, PairList& l) {
             if (c >= 1 && p / 2 + c - 1 < p) l.push_back({c + 0.5, p / 2 + c - 1.0});
         });
     }},
};

TEST(PerfNearTie, MirrorWindowsBrokenByEachRule) {
    const std::uint64_t seed = testing_support::baseSeed() + 28;
    Values v(seed);
    int trial = 0;
    for (const WindowCase& wc : kWindowCases) {
        for (int K : {2, 3, 5}) {
            for (int p : {40, 46}) {
                ++trial;
                const std::size_t size = static_cast<std::size_t>(p) * p * K;
                const PairList pairs = wc.build(p);
                std::vector<double> U, V;
                for (const auto& pr : pairs) {
                    U.push_back(pr.first);
                    V.push_back(pr.second);
                }
                std::vector<double> Y(size), X0(size);
                for (auto& y : Y) y = v.gaussian();
                fillStack(v, X0, false, 1.0);
                // Weights small enough that a second step still moves values.
                const SweepWeights w{v.uniformInt(1, 3) / 20.0, v.uniformInt(1, 4) / 10.0};
                for (bool inPlace : {false, true}) {
                    std::vector<double> want = inPlace ? Y : X0;
                    ref::applyPairProx(want.data(), inPlace ? want.data() : Y.data(), U.data(), V.data(),
                                       w.lambda1, w.lambda2, p, K, U.size());
                    for (SweepLanes lanes : kAllLanes) {
                        std::vector<double> got = inPlace ? Y : X0;
                        runSweep(lanes, got.data(), inPlace ? got.data() : Y.data(), U.data(), V.data(),
                                 w.lambda1, w.lambda2, p, K, U.size());
                        EXPECT_SAME_ARRAYS(got.data(), want.data(), size,
                                           sweepContext(lanes, seed, trial, p, K, w,
                                                        (std::string(wc.name) +
                                                         (inPlace ? ", X == Y" : ", separate X, Y"))
                                                            .c_str()));
                    }
                }
            }
        }
    }
}

// X and Y overlapping at an offset inside one buffer.
TEST(PerfNearTie, PairSweepOverlappingStacks) {
    const std::uint64_t seed = testing_support::baseSeed() + 24;
    Values v(seed);
    int trial = 0;
    for (int K : {2, 3, 7}) {
        for (int round = 0; round < 10; ++round, ++trial) {
            const int p = v.uniformInt(2, 9);
            const std::size_t size = static_cast<std::size_t>(p) * p * K;
            const std::size_t shift = static_cast<std::size_t>(v.uniformInt(1, static_cast<int>(size) - 1));
            std::vector<double> buf(size + shift), U, V;
            fillStack(v, buf, false, 1.0);
            makePairs(v, static_cast<PairOrder>(round % 3), p, U, V);
            const SweepWeights w = drawSweepWeights(v, round);
            const bool xFirst = round % 2 == 0;
            std::vector<double> want = buf;
            double* wx = want.data() + (xFirst ? 0 : shift);
            const double* wy = want.data() + (xFirst ? shift : 0);
            ref::applyPairProx(wx, wy, U.data(), V.data(), w.lambda1, w.lambda2, p, K, U.size());
            std::vector<double> got = buf;
            double* gx = got.data() + (xFirst ? 0 : shift);
            const double* gy = got.data() + (xFirst ? shift : 0);
            applyPairProx(gx, gy, U.data(), V.data(), w.lambda1, w.lambda2, p, K, U.size());
            EXPECT_SAME_ARRAYS(got.data(), want.data(), got.size(),
                               sweepContext(SweepLanes::Public, seed, trial, p, K, w, "overlap"));
        }
    }
}

}  // namespace
