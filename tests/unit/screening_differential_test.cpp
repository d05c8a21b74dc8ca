// The screening kernels against the literal reference, bit for bit, on seeded
// data built to sit where a reordered or approximated evaluation would slip:
// run sums exactly on a bound or one ulp either side of it in every family of
// runs, cancellation and absorption at huge weights, NaN and infinities, and
// whole stacks with mixed outcomes whose entry counts leave vector remainders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "reference/reference.h"
#include "screening/screening.h"
#include "test_support.h"

namespace {

using testing_support::show;
using testing_support::Values;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const int kLayerCounts[] = {1, 2, 3, 4, 5, 8, 13, 40, 200};

std::string describe(const double* y, int K, double lambda1, double lambda2, double margin) {
    std::string s = "K=" + std::to_string(K) + " lambda1=" + show(lambda1) +
                    " lambda2=" + show(lambda2) + " margin=" + show(margin) + "\n  y=(";
    for (int i = 0; i < K; ++i) s += (i ? ", " : "") + show(y[i]);
    return s + ")";
}

// Compares one call of the kernel with the reference; prints the first few
// mismatches in full and the total at the end.
class Comparer {
public:
    explicit Comparer(std::uint64_t seed) : seed_(seed) {}
    ~Comparer() { EXPECT_EQ(mismatches_, 0) << "mismatches in total, seed=" << seed_; }

    // Returns the reference's answer.
    bool check(const std::vector<double>& y, double lambda1, double lambda2, double margin,
               const std::string& what) {
        const int K = static_cast<int>(y.size());
        const bool want = ref::zeroIsOptimal(y.data(), K, lambda1, lambda2, margin);
        const bool got = ::zeroIsOptimal(y.data(), K, lambda1, lambda2, margin);
        if (got != want && ++mismatches_ <= 8)
            ADD_FAILURE() << what << ": kernel " << got << ", reference " << want
                          << ", seed=" << seed_ << "\n  "
                          << describe(y.data(), K, lambda1, lambda2, margin);
        (want ? passed_ : failed_) += 1;
        return want;
    }
    long passed() const { return passed_; }
    long failed() const { return failed_; }

private:
    std::uint64_t seed_;
    long mismatches_ = 0, passed_ = 0, failed_ = 0;
};

// ---------------------------------------------------------------------------
// Runs, their bounds and sums, evaluated in the order the test evaluates them.

enum class Family { Prefix, Whole, Interior, Suffix };
const char* const kFamilyNames[] = {"prefix", "whole", "interior", "suffix"};

struct LayerRun {
    Family family;
    int s, e;  // layers s..e
};

std::vector<LayerRun> runsOf(int K) {
    std::vector<LayerRun> runs;
    for (int e = 0; e <= K - 2; ++e) runs.push_back({Family::Prefix, 0, e});
    runs.push_back({Family::Whole, 0, K - 1});
    for (int s = 1; s <= K - 2; ++s)
        for (int e = s; e <= K - 2; ++e) runs.push_back({Family::Interior, s, e});
    for (int s = K - 1; s >= 1; --s) runs.push_back({Family::Suffix, s, K - 1});
    return runs;
}

double runBound(const LayerRun& r, int K, double lambda1, double lambda2) {
    double bound = lambda2;
    switch (r.family) {
        case Family::Prefix:
            for (int t = 0; t <= r.e; ++t) bound = bound + lambda1;
            return bound;
        case Family::Whole:
            for (int t = 0; t <= K - 2; ++t) bound = bound + lambda1;
            return (lambda1 - lambda2) + bound;
        case Family::Interior:
            return static_cast<double>(r.e - r.s + 1) * lambda1 + lambda2 * 2.0;
        case Family::Suffix:
            for (int t = K - 1; t >= r.s; --t) bound = bound + lambda1;
            return bound;
    }
    return kNaN;
}

// The run's sum before its last addition, and the index of that last addend.
double partialSum(const LayerRun& r, const std::vector<double>& y, int* last) {
    double sum = 0.0;
    if (r.family == Family::Suffix) {
        for (int t = r.e; t > r.s; --t) sum = sum + y[t];
        *last = r.s;
    } else {
        for (int t = r.s; t < r.e; ++t) sum = sum + y[t];
        *last = r.e;
    }
    return sum;
}

double stepUlps(double v, int ulps) {
    for (; ulps > 0; --ulps) v = std::nextafter(v, kInf);
    for (; ulps < 0; ++ulps) v = std::nextafter(v, -kInf);
    return v;
}

// Sets the run's last addend so that the run's own condition sits at its
// boundary, with the sum of sign sigma: offset 0 gives the largest attainable
// |sum| that still passes (the bound itself when the margin is 0 and the
// bound is attainable), +1 the next attainable sum, which fails, and -1 the
// sum one ulp below offset 0 (or the nearest attainable one). False when the
// bound is not finite or no sum passes.
bool placeAtBoundary(std::vector<double>& y, const LayerRun& run, double lambda1, double lambda2,
                     double margin, double sigma, int offset) {
    const int K = static_cast<int>(y.size());
    const double bound = runBound(run, K, lambda1, lambda2);
    if (!std::isfinite(bound) || !std::isfinite(margin)) return false;
    int last = 0;
    const double partial = partialSum(run, y, &last);
    const auto passes = [&](double x) { return !(std::fabs(partial + x) + margin > bound); };
    const double out = sigma * kInf;
    double x = sigma * (bound - margin) - partial;
    if (!std::isfinite(x)) return false;
    int steps = 0;
    while (!passes(x) && ++steps < 256) x = std::nextafter(x, -out);
    while (passes(std::nextafter(x, out)) && ++steps < 256) x = std::nextafter(x, out);
    if (steps >= 256 || !passes(x) || !std::isfinite(x)) return false;
    if (offset > 0) x = std::nextafter(x, out);
    if (offset < 0) {
        const double sum = partial + x;
        if (!(sigma * sum > 0.0)) return false;
        const double below = std::nextafter(sum, -out);
        const double x0 = below - partial;
        x = std::nextafter(x, -out);
        for (int d = 0; d <= 16; ++d) {
            const double candidate = stepUlps(x0, d % 2 ? -(d + 1) / 2 : d / 2);
            if (partial + candidate == below) {
                x = candidate;
                break;
            }
        }
    }
    y[last] = x;
    return true;
}

// A fraction in [-0.5, 0.5]: a short decimal or an arbitrary double.
double fraction(Values& v) {
    return v.uniformInt(0, 1) ? v.uniformInt(-5, 5) / 10.0
                              : std::uniform_real_distribution<double>(-0.5, 0.5)(v.engine());
}

// A vector whose run s..e reaches its bound in exact arithmetic (sign sigma)
// while every other run stays well inside its own: y = D'z + lambda1*a with
// the dual z at +-lambda2 at the two ends of the run, |a| = 1 on it, and
// everything else at most half-way to its limits. One in three is quiet:
// zero away from the run and its two neighbours, so that the sum of |y| is
// small against the weights a long vector accumulates.
std::vector<double> certificate(int K, const LayerRun& r, double lambda1, double lambda2,
                                double sigma, Values& v) {
    lambda1 = std::fabs(lambda1);  // negative weights: the shape of the positive case
    lambda2 = std::fabs(lambda2);
    const bool quiet = v.uniformInt(0, 2) == 0;
    std::vector<double> z(static_cast<std::size_t>(K) + 1, 0.0);  // z[k + 1] = z_k
    std::vector<double> a(static_cast<std::size_t>(K));
    for (int k = 0; k <= K - 2; ++k) z[k + 1] = quiet ? 0.0 : lambda2 * fraction(v);
    for (int k = 0; k < K; ++k)
        a[k] = (k >= r.s && k <= r.e) ? sigma : quiet ? 0.0 : fraction(v);
    if (r.s > 0) z[r.s] = sigma * lambda2;
    if (r.e < K - 1) z[r.e + 1] = -sigma * lambda2;
    std::vector<double> y(static_cast<std::size_t>(K));
    for (int k = 0; k < K; ++k) y[k] = (z[k] - z[k + 1]) + lambda1 * a[k];
    return y;
}

// ---------------------------------------------------------------------------
// Weights and margins.

struct Weights {
    double lambda1, lambda2;
};

constexpr int kRegimes = 10;
const char* const kRegimeNames[kRegimes] = {
    "decimal",            "fusion only",          "sparsity only",
    "lambda2 >> lambda1", "lambda2 >> lambda1 near ulp", "lambda1 >> lambda2",
    "arbitrary",          "negative lambda2",     "negative lambda1",
    "lambda2 = -lambda1/2"};
// In the last regime every single interior layer has the bound 0, so the
// base vector is zero and a tie is one value of 0 or the least subnormal.
constexpr int kZeroBoundRegime = 9;

double tenths(Values& v, int lo, int hi) { return v.uniformInt(lo, hi) / 10.0; }

Weights drawWeights(int regime, Values& v) {
    std::uniform_real_distribution<double> unit(1.0, 2.0);
    switch (regime) {
        case 0: return {tenths(v, 1, 20), tenths(v, 1, 20)};
        case 1: return {0.0, tenths(v, 1, 20)};
        case 2: return {tenths(v, 1, 20), 0.0};
        case 3: {
            // Every addition of lambda1 to lambda2 is absorbed.
            const double l2 = std::ldexp(v.uniformInt(0, 1) ? 1.0 : unit(v.engine()),
                                         v.uniformInt(20, 70));
            return {v.uniformInt(0, 1) ? 1.0 : tenths(v, 1, 20), l2};
        }
        case 4: {
            // lambda1 about half an ulp of lambda2: additions round either way.
            const int j = v.uniformInt(20, 70);
            const double l2 = std::ldexp(v.uniformInt(0, 1) ? 1.0 : unit(v.engine()), j);
            const double ulp = std::nextafter(l2, kInf) - l2;
            const double factors[] = {0.5, 1.0, 1.5, 3.0, 0.75};
            return {ulp * factors[v.uniformInt(0, 4)], l2};
        }
        case 5: return {std::ldexp(unit(v.engine()), v.uniformInt(10, 40)), tenths(v, 1, 20)};
        // Negative weights are outside the callers' preconditions but enter
        // the bounds unchanged all the same.
        case 7: {
            const double l1 = tenths(v, 5, 20);
            return {l1, -l1 * tenths(v, 1, 4)};
        }
        case 8: return {-tenths(v, 1, 3) * 0.1, tenths(v, 5, 20)};
        case kZeroBoundRegime: {
            const double l1 = v.uniformInt(0, 1) ? tenths(v, 1, 20) : unit(v.engine());
            return {l1, -l1 / 2.0};
        }
        default: {
            std::uniform_real_distribution<double> w(0.0, 2.0);
            return {w(v.engine()), w(v.engine())};
        }
    }
}

double drawMargin(Values& v, const Weights& w, bool specials) {
    const int r = v.uniformInt(0, 19);
    const double scale = w.lambda1 + w.lambda2;
    if (r < 10) return 0.0;
    if (r < 13) return scale * tenths(v, 1, 9) * 0.1;
    if (r < 15) return -scale * tenths(v, 1, 9) * 0.1;
    if (r < 17) return std::ldexp(1.0, v.uniformInt(-60, -40));
    if (r < 18 || !specials) return tenths(v, -5, 5);
    return r == 18 ? kNaN : kInf;
}

// ---------------------------------------------------------------------------

// Sums exactly on the bound of one run, and one ulp either side of it, for
// every family of runs and every weight regime. A tie counts as decisive when
// the reference flips between the sum on the bound and the sum one ulp above
// it: there the tied condition alone fixes the answer.
TEST(ScreenDifferential, RunSumsOnAndAroundEachBound) {
    const std::uint64_t seed = testing_support::baseSeed() + 301;
    Values v(seed);
    Comparer cmp(seed);
    long built[4] = {0, 0, 0, 0}, decisive[4] = {0, 0, 0, 0}, unplaced = 0;
    for (const int K : kLayerCounts) {
        std::vector<LayerRun> runs = runsOf(K);
        // Large K: a sample of runs that keeps the ends and the longest runs.
        const std::size_t keep = K <= 13 ? runs.size() : K <= 40 ? 200 : 24;
        if (runs.size() > keep) {
            std::vector<LayerRun> sample;
            for (std::size_t i = 0; i < keep; ++i)
                sample.push_back(runs[i * (runs.size() - 1) / (keep - 1)]);
            runs = sample;
        }
        // Few runs at small K, and one whole vector at every K: build more of those.
        std::vector<LayerRun> repeated;
        for (const LayerRun& run : runs)
            for (int rep = (run.family == Family::Whole ? 8 : K <= 5 ? 3 : 1); rep > 0; --rep)
                repeated.push_back(run);
        for (const LayerRun& run : repeated)
            for (int regime = 0; regime < kRegimes; ++regime)
                for (int withMargin = 0; withMargin < 2; ++withMargin) {
                    if (K == 200 && (regime + withMargin) % 2 != 0) continue;
                    const Weights w = drawWeights(regime, v);
                    const double margin = withMargin ? drawMargin(v, w, false) : 0.0;
                    const double sigma = v.uniformInt(0, 1) ? 1.0 : -1.0;
                    const std::vector<double> base =
                        regime == kZeroBoundRegime
                            ? std::vector<double>(static_cast<std::size_t>(K), 0.0)
                            : certificate(K, run, w.lambda1, w.lambda2, sigma, v);
                    bool answer[3] = {false, false, false};
                    bool placed = true;
                    for (int d = -1; d <= 1 && placed; ++d) {
                        std::vector<double> y = base;
                        if (!placeAtBoundary(y, run, w.lambda1, w.lambda2, margin, sigma, d)) {
                            placed = d < 0;  // nothing below a zero limit
                            continue;
                        }
                        answer[d + 1] = cmp.check(
                            y, w.lambda1, w.lambda2, margin,
                            std::string(kFamilyNames[static_cast<int>(run.family)]) +
                                " run " + std::to_string(run.s) + ".." +
                                std::to_string(run.e) + ", " + kRegimeNames[regime] +
                                ", sum at boundary step " + std::to_string(d));
                    }
                    // Negative weights are checked above but not counted: no
                    // sum may pass there, so ties rarely decide anything.
                    if (regime >= 7) continue;
                    if (!placed) {
                        ++unplaced;
                        continue;
                    }
                    const int f = static_cast<int>(run.family);
                    ++built[f];
                    decisive[f] += answer[1] && !answer[2];
                }
    }
    // The construction must mostly work, or the ties above test little.
    for (int f = 0; f < 4; ++f) {
        EXPECT_GT(built[f], 150) << kFamilyNames[f];
        EXPECT_GT(decisive[f], built[f] / 2) << kFamilyNames[f] << " ties decisive";
    }
    EXPECT_LT(unplaced, (built[0] + built[1] + built[2] + built[3]) / 20);
}

// Values drawn for a mixed outcome: specials, decimal near-ties, huge and
// tiny values next to absorbing weights, and exact certificates of the zero
// solution with values at their limits.
std::vector<double> drawVector(int kind, int K, const Weights& w, Values& v) {
    std::vector<double> y(static_cast<std::size_t>(K));
    switch (kind) {
        case 0:
            for (double& x : y) x = v.mixed(true);
            break;
        case 1: {
            const double scales[] = {0.1, 0.2, 0.5, 1.0};
            const double scale = scales[v.uniformInt(0, 3)];
            for (double& x : y) x = v.decimal(30) * scale;
            break;
        }
        case 2: {
            // Huge values that cancel, tiny values they absorb.
            const double factors[] = {1.0, 0.5, 0.75, 2.0};
            const double huge = w.lambda2 * factors[v.uniformInt(0, 3)];
            for (int k = 0; k < K; ++k) {
                const int r = v.uniformInt(0, 5);
                y[k] = r < 2 ? (r ? huge : -huge) : r < 4 ? v.decimal(10) * w.lambda1 : 0.0;
            }
            if (K >= 2 && v.uniformInt(0, 1)) {
                const int a = v.uniformInt(0, K - 1), b = v.uniformInt(0, K - 1);
                y[a] = huge;
                y[b] = -huge;
            }
            break;
        }
        default: {
            // y = D'z + lambda1*a with z and a at or inside their limits.
            std::vector<double> z(static_cast<std::size_t>(K) + 1, 0.0);
            for (int k = 1; k < K; ++k)
                z[k] = w.lambda2 * (v.uniformInt(0, 2) ? tenths(v, -10, 10) : 2.0 * fraction(v));
            for (int k = 0; k < K; ++k)
                y[k] = (z[k] - z[k + 1]) +
                       w.lambda1 * (v.uniformInt(0, 2) ? tenths(v, -10, 10) : 2.0 * fraction(v));
            break;
        }
    }
    return y;
}

Weights drawAnyWeights(Values& v) {
    const int r = v.uniformInt(0, 11);
    if (r < 6) return drawWeights(r, v);
    if (r < 8) return {v.weight(true), v.weight(true)};
    if (r >= 10) return drawWeights(r - 3, v);
    // Weights given as powers of two 2^20..2^70 or +Inf.
    const double big = r == 8 ? std::ldexp(1.0, v.uniformInt(20, 70)) : kInf;
    return v.uniformInt(0, 1) ? Weights{tenths(v, 0, 20), big} : Weights{big, tenths(v, 0, 20)};
}

TEST(ScreenDifferential, RandomVectorsWithSpecialsAndHugeWeights) {
    const std::uint64_t seed = testing_support::baseSeed() + 302;
    Values v(seed);
    Comparer cmp(seed);
    for (const int K : kLayerCounts) {
        const int count = K <= 5 ? 3000 : K <= 13 ? 1500 : K <= 40 ? 300 : 24;
        for (int n = 0; n < count; ++n) {
            const Weights w = drawAnyWeights(v);
            const int kind = v.uniformInt(0, 3);
            const std::vector<double> y = drawVector(kind, K, w, v);
            cmp.check(y, w.lambda1, w.lambda2, drawMargin(v, w, true),
                      "random vector of kind " + std::to_string(kind));
        }
    }
    EXPECT_GT(cmp.passed(), 2000);
    EXPECT_GT(cmp.failed(), 2000);
}

// ---------------------------------------------------------------------------
// Whole stacks: mostly screened out, mostly marked, and mixed ties, for layer
// sizes whose entry counts are not multiples of 2, 4 or 8.

enum class StackKind { MostlyScreened, MostlyMarked, Ties };

struct StackCase {
    std::int32_t p, K;
    StackKind kind;
};

std::vector<double> entryVector(StackKind kind, int K, const Weights& w, Values& v) {
    const int r = v.uniformInt(0, 19);
    // Ties on a random run, at or one ulp around its bound.
    auto tie = [&]() {
        const std::vector<LayerRun> runs = runsOf(K);
        const LayerRun run =
            runs[static_cast<std::size_t>(v.uniformInt(0, static_cast<int>(runs.size()) - 1))];
        const double sigma = v.uniformInt(0, 1) ? 1.0 : -1.0;
        std::vector<double> y = certificate(K, run, w.lambda1, w.lambda2, sigma, v);
        placeAtBoundary(y, run, w.lambda1, w.lambda2, 0.0, sigma, v.uniformInt(-1, 1));
        return y;
    };
    switch (kind) {
        case StackKind::MostlyScreened:
            if (r < 2) return tie();
            if (r < 3) return drawVector(v.uniformInt(0, 3), K, w, v);
            if (r < 5) return std::vector<double>(static_cast<std::size_t>(K), r < 4 ? 0.0 : -0.0);
            {
                // Strictly inside every bound in exact arithmetic. The dual
                // lies on a coarse grid so that its telescoping sums are exact:
                // with lambda1 = 0 or absorbed by lambda2 the whole-vector
                // bound is zero, and any rounding left there would be marked.
                std::vector<double> z(static_cast<std::size_t>(K) + 1, 0.0);
                if (w.lambda2 > 0.0) {
                    const double grid = std::ldexp(1.0, std::ilogb(w.lambda2) - 6);
                    for (int k = 1; k < K; ++k) z[k] = grid * v.uniformInt(-28, 28);
                }
                const bool sparsityCounts = w.lambda1 > std::ldexp(w.lambda2, -30);
                std::vector<double> y(static_cast<std::size_t>(K));
                for (int k = 0; k < K; ++k)
                    y[k] = (z[k] - z[k + 1]) +
                           (sparsityCounts ? 0.9 * w.lambda1 * fraction(v) : 0.0);
                if (r == 5) y[static_cast<std::size_t>(v.uniformInt(0, K - 1))] = kNaN;
                return y;
            }
        case StackKind::MostlyMarked:
            if (r < 2) return tie();
            if (r < 3) return std::vector<double>(static_cast<std::size_t>(K), 0.0);
            {
                std::vector<double> y(static_cast<std::size_t>(K));
                const double scale = 3.0 * (w.lambda1 + w.lambda2) + 1.0;
                for (double& x : y) x = v.gaussian(scale);
                if (r == 3) y[static_cast<std::size_t>(v.uniformInt(0, K - 1))] = kNaN;
                if (r == 4) y[static_cast<std::size_t>(v.uniformInt(0, K - 1))] = -kInf;
                return y;
            }
        case StackKind::Ties:
            return tie();
    }
    return {};
}

TEST(ScreenDifferential, StacksAgreeEntryByEntry) {
    const std::uint64_t seed = testing_support::baseSeed() + 303;
    Values v(seed);
    const StackCase cases[] = {
        {2, 3, StackKind::Ties},            {3, 1, StackKind::Ties},
        {5, 2, StackKind::MostlyScreened},  {7, 4, StackKind::MostlyMarked},
        {9, 5, StackKind::Ties},            {11, 3, StackKind::MostlyScreened},
        {11, 8, StackKind::MostlyMarked},   {13, 1, StackKind::MostlyScreened},
        {13, 13, StackKind::Ties},          {17, 2, StackKind::MostlyMarked},
        {19, 5, StackKind::MostlyScreened}, {23, 4, StackKind::Ties},
        {23, 3, StackKind::MostlyMarked},   {31, 2, StackKind::MostlyScreened},
        {29, 8, StackKind::Ties},           {10, 40, StackKind::MostlyScreened},
        {9, 40, StackKind::MostlyMarked},   {7, 40, StackKind::Ties},
        {5, 200, StackKind::MostlyScreened}, {5, 200, StackKind::MostlyMarked},
        {6, 13, StackKind::MostlyScreened}, {12, 1, StackKind::MostlyMarked},
    };
    const char* const kindNames[] = {"mostly screened", "mostly marked", "ties"};
    long totalPairs[3] = {0, 0, 0}, totalMarked[3] = {0, 0, 0};
    for (const StackCase& c : cases)
        for (int regime = 0; regime < kRegimes; ++regime) {
            if (c.K >= 40 && regime % 3 != 0) continue;
            // Negative weights make the whole-vector bound negative: nothing passes.
            if (regime >= 7 && c.kind == StackKind::MostlyScreened) continue;
            const Weights w = drawWeights(regime, v);
            const std::size_t f = static_cast<std::size_t>(c.p) * c.p;
            std::vector<double> S(f * c.K);
            for (double& x : S) x = v.mixed(true);  // upper triangle and diagonal: garbage
            for (int i = 0; i < c.p; ++i)
                for (int k = i + 1; k < c.p; ++k) {
                    const std::vector<double> y = entryVector(c.kind, c.K, w, v);
                    for (int l = 0; l < c.K; ++l) S[k + c.p * i + f * l] = y[l];
                }
            std::vector<double> M(f, 0.0), Mref(f, 0.0);
            ::screenPairs(S.data(), M.data(), c.p, c.K, w.lambda1, w.lambda2);
            ref::screenPairs(S.data(), Mref.data(), c.p, c.K, w.lambda1, w.lambda2);
            const std::string where = std::string(kindNames[static_cast<int>(c.kind)]) +
                                      ", p=" + std::to_string(c.p) + ", " +
                                      kRegimeNames[regime] + ", seed=" + std::to_string(seed);
            int reported = 0, marked = 0;
            for (int i = 0; i < c.p; ++i)
                for (int k = i + 1; k < c.p; ++k) {
                    marked += Mref[k + c.p * i] == 1.0;
                    for (const std::size_t at : {static_cast<std::size_t>(k + c.p * i),
                                                 static_cast<std::size_t>(i + c.p * k)}) {
                        if (testing_support::bits(M[at]) == testing_support::bits(Mref[at]))
                            continue;
                        if (++reported > 4) continue;
                        std::vector<double> y(static_cast<std::size_t>(c.K));
                        for (int l = 0; l < c.K; ++l) y[l] = S[k + c.p * i + f * l];
                        ADD_FAILURE() << where << ": M[" << at << "] kernel " << show(M[at])
                                      << ", reference " << show(Mref[at]) << " for row " << k
                                      << ", column " << i << "\n  "
                                      << describe(y.data(), c.K, w.lambda1, w.lambda2, 0.0);
                    }
                }
            for (std::size_t at = 0; at < f; at += c.p + 1)
                EXPECT_EQ(testing_support::bits(M[at]), testing_support::bits(0.0)) << where;
            totalPairs[static_cast<int>(c.kind)] += c.p * (c.p - 1) / 2;
            totalMarked[static_cast<int>(c.kind)] += marked;
        }
    // The stacks are what they claim to be: mostly one outcome, or mixed.
    EXPECT_LT(totalMarked[0], totalPairs[0] / 4) << kindNames[0];
    EXPECT_GT(totalMarked[0], totalPairs[0] / 50) << kindNames[0];
    EXPECT_GT(totalMarked[1], totalPairs[1] * 3 / 4) << kindNames[1];
    EXPECT_LT(totalMarked[1], totalPairs[1] * 49 / 50) << kindNames[1];
    EXPECT_GT(totalMarked[2], totalPairs[2] / 5) << kindNames[2];
    EXPECT_LT(totalMarked[2], totalPairs[2] * 4 / 5) << kindNames[2];
}

}  // namespace
