// The data screening routines against the literal route: centre the data,
// form the whole weighted covariance stack entry by entry in sample order,
// screen it with the reference screening, join the marked pairs by a plain
// breadth-first search, and find the largest useful lambda1 by searching over
// the whole stack. Bit for bit, on seeded data with block structure, over
// tiles that do and do not divide p, thread counts and both instruction sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "reference/reference.h"
#include "screening/data_screen.h"
#include "screening/data_screen_dispatch.h"
#include "screening/data_screen_kernel.h"
#include "test_support.h"

namespace {

using testing_support::show;
using Pairs = std::vector<std::pair<std::int32_t, std::int32_t>>;

constexpr double kInf = std::numeric_limits<double>::infinity();

// K layers of seeded data over p variables in modules: each module shares a
// factor per sample, so the covariance has blocks and the screening splits
// the variables into several components at moderate weights. Offsets and
// scales per variable exercise the centring and the standardisation; a share
// of the values are short decimals, whose sums tie more often.
struct Problem {
    std::int32_t p = 0, K = 0;
    std::vector<std::int32_t> n;
    std::vector<std::vector<double>> X;   // raw, n_k-by-p
    std::vector<std::vector<double>> Xc;  // centred by the literal route
    std::vector<const double*> cols;
    std::vector<double> w;
    std::vector<double> scale;  // p*K, when standardised
    bool standardize = false;

    DataLayers layers() const {
        DataLayers d;
        d.p = p;
        d.K = K;
        d.n = n.data();
        d.X = cols.data();
        d.w = w.data();
        d.scale = standardize ? scale.data() : nullptr;
        return d;
    }
};

// Literal centring and variances, written out here.
void literalCentre(const std::vector<double>& X, std::int32_t n, std::int32_t p, std::vector<double>& Xc) {
    Xc.assign(X.size(), 0.0);
    for (std::int32_t j = 0; j < p; ++j) {
        double sum = 0.0;
        for (std::int32_t t = 0; t < n; ++t) sum += X[static_cast<std::size_t>(t + n * j)];
        const double mean = sum / n;
        for (std::int32_t t = 0; t < n; ++t)
            Xc[static_cast<std::size_t>(t + n * j)] = X[static_cast<std::size_t>(t + n * j)] - mean;
    }
}

double literalDot(const Problem& pr, std::int32_t k, std::int32_t i, std::int32_t j) {
    const std::int32_t n = pr.n[static_cast<std::size_t>(k)];
    const std::vector<double>& x = pr.Xc[static_cast<std::size_t>(k)];
    double acc = 0.0;
    for (std::int32_t t = 0; t < n; ++t) {
        const double prod = x[static_cast<std::size_t>(t + n * i)] * x[static_cast<std::size_t>(t + n * j)];
        acc = acc + prod;
    }
    return acc / n;
}

Problem makeProblem(std::uint64_t seed, std::int32_t p, std::int32_t K, std::int32_t nMax, bool standardize) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> rows(2, std::max(2, nMax));
    std::uniform_int_distribution<int> moduleSize(1, 8);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Problem pr;
    pr.p = p;
    pr.K = K;
    pr.standardize = standardize;
    std::vector<int> module(static_cast<std::size_t>(p));
    for (int j = 0, m = 0; j < p; ++m) {
        const int size = moduleSize(rng);
        for (int s = 0; s < size && j < p; ++s, ++j) module[static_cast<std::size_t>(j)] = m;
    }
    const int modules = p ? module.back() + 1 : 0;
    std::vector<double> loading(static_cast<std::size_t>(p)), offset(static_cast<std::size_t>(p)),
        spread(static_cast<std::size_t>(p));
    for (int j = 0; j < p; ++j) {
        loading[static_cast<std::size_t>(j)] = gauss(rng);
        offset[static_cast<std::size_t>(j)] = 10.0 * gauss(rng);
        spread[static_cast<std::size_t>(j)] = std::pow(10.0, 2.0 * unit(rng) - 1.0);
    }
    for (std::int32_t k = 0; k < K; ++k) {
        const std::int32_t n = rows(rng);
        pr.n.push_back(n);
        pr.w.push_back(unit(rng) < 0.5 ? static_cast<double>(n) : 0.1 + 3.0 * unit(rng));
        std::vector<double> X(static_cast<std::size_t>(n) * static_cast<std::size_t>(p));
        std::vector<double> factor(static_cast<std::size_t>(modules));
        for (std::int32_t t = 0; t < n; ++t) {
            for (double& f : factor) f = gauss(rng);
            for (std::int32_t j = 0; j < p; ++j) {
                double v = loading[static_cast<std::size_t>(j)] * factor[static_cast<std::size_t>(module[static_cast<std::size_t>(j)])] +
                           0.5 * gauss(rng);
                if (unit(rng) < 0.3) v = std::round(v * 10.0) / 10.0;
                X[static_cast<std::size_t>(t + n * j)] = offset[static_cast<std::size_t>(j)] + spread[static_cast<std::size_t>(j)] * v;
            }
        }
        pr.X.push_back(std::move(X));
    }
    for (std::int32_t k = 0; k < K; ++k) {
        std::vector<double> Xc;
        literalCentre(pr.X[static_cast<std::size_t>(k)], pr.n[static_cast<std::size_t>(k)], p, Xc);
        pr.Xc.push_back(std::move(Xc));
    }
    for (const auto& x : pr.Xc) pr.cols.push_back(x.data());
    if (standardize) {
        pr.scale.resize(static_cast<std::size_t>(p) * static_cast<std::size_t>(K));
        for (std::int32_t k = 0; k < K; ++k)
            for (std::int32_t j = 0; j < p; ++j)
                pr.scale[static_cast<std::size_t>(j + p * k)] = std::sqrt(literalDot(pr, k, j, j));
    }
    return pr;
}

// The weighted stack y_k(i,j) = w_k * S_k(i,j), every entry formed on its own.
std::vector<double> literalStack(const Problem& pr) {
    const std::size_t p = static_cast<std::size_t>(pr.p);
    std::vector<double> Y(p * p * static_cast<std::size_t>(pr.K));
    for (std::int32_t k = 0; k < pr.K; ++k)
        for (std::int32_t j = 0; j < pr.p; ++j)
            for (std::int32_t i = 0; i < pr.p; ++i) {
                double s = literalDot(pr, k, i, j);
                if (pr.standardize)
                    s = s / (pr.scale[static_cast<std::size_t>(i + pr.p * k)] * pr.scale[static_cast<std::size_t>(j + pr.p * k)]);
                Y[static_cast<std::size_t>(i) + p * static_cast<std::size_t>(j) + p * p * static_cast<std::size_t>(k)] =
                    pr.w[static_cast<std::size_t>(k)] * s;
            }
    return Y;
}

struct Literal {
    std::vector<std::int32_t> labels;
    std::int32_t blocks = 0;
    Pairs pairs;
};

// Reference screening of the whole stack, pairs (i < j) by column, and the
// components by breadth-first search in variable order.
Literal literalScreen(const std::vector<double>& Y, std::int32_t p, std::int32_t K, double lambda1,
                      double lambda2) {
    const std::size_t pp = static_cast<std::size_t>(p);
    std::vector<double> M(pp * pp, 0.0);
    ref::screenPairs(Y.data(), M.data(), p, K, lambda1, lambda2);
    Literal out;
    for (std::int32_t j = 0; j < p; ++j)
        for (std::int32_t i = 0; i < j; ++i)
            if (M[static_cast<std::size_t>(i) + pp * static_cast<std::size_t>(j)] != 0) out.pairs.emplace_back(i, j);
    out.labels.assign(pp, 0);
    for (std::int32_t start = 0; start < p; ++start) {
        if (out.labels[static_cast<std::size_t>(start)]) continue;
        const std::int32_t b = ++out.blocks;
        std::vector<std::int32_t> queue{start};
        out.labels[static_cast<std::size_t>(start)] = b;
        for (std::size_t q = 0; q < queue.size(); ++q)
            for (std::int32_t v = 0; v < p; ++v)
                if (!out.labels[static_cast<std::size_t>(v)] &&
                    M[static_cast<std::size_t>(queue[q]) + pp * static_cast<std::size_t>(v)] != 0) {
                    out.labels[static_cast<std::size_t>(v)] = b;
                    queue.push_back(v);
                }
    }
    return out;
}

bool literalMarksAny(const std::vector<double>& Y, std::int32_t p, std::int32_t K, double lambda1,
                     double lambda2) {
    std::vector<double> M(static_cast<std::size_t>(p) * static_cast<std::size_t>(p), 0.0);
    ref::screenPairs(Y.data(), M.data(), p, K, lambda1, lambda2);
    return std::any_of(M.begin(), M.end(), [](double v) { return v != 0; });
}

// Every pair's largest run value (|run sum| - lambda2*ends)/length, runs
// summed from their first layer.
std::vector<double> runValues(const std::vector<double>& Y, std::int32_t p, std::int32_t K, double lambda2) {
    const std::size_t pp = static_cast<std::size_t>(p);
    std::vector<double> v;
    for (std::int32_t j = 0; j < p; ++j)
        for (std::int32_t i = j + 1; i < p; ++i) {
            double best = -kInf;
            for (std::int32_t s = 0; s < K; ++s) {
                double run = 0.0;
                for (std::int32_t e = s; e < K; ++e) {
                    run += Y[static_cast<std::size_t>(i) + pp * static_cast<std::size_t>(j) + pp * pp * static_cast<std::size_t>(e)];
                    const double ends = (s > 0) + (e < K - 1);
                    best = std::max(best, (std::fabs(run) - lambda2 * ends) / (e - s + 1));
                }
            }
            v.push_back(best);
        }
    return v;
}

// The smallest double at or above the largest run value (and 0) at which the
// whole stack screens to nothing: up the doubles one at a time for a while,
// then by doubling steps and bisection over the bit patterns.
double literalLambda1Max(const std::vector<double>& Y, std::int32_t p, std::int32_t K, double lambda2) {
    double m = 0.0;
    for (double v : runValues(Y, p, K, lambda2)) m = std::max(m, v);
    for (int step = 0; step < 64; ++step) {
        if (!literalMarksAny(Y, p, K, m, lambda2)) return m;
        m = std::nextafter(m, kInf);
    }
    std::uint64_t lo, hi, stepBits = 1;
    std::memcpy(&lo, &m, sizeof lo);
    for (;;) {
        double probe;
        hi = lo + stepBits;
        std::memcpy(&probe, &hi, sizeof probe);
        if (!literalMarksAny(Y, p, K, probe, lambda2)) break;
        lo = hi;
        stepBits *= 2;
    }
    while (hi - lo > 1) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        double probe;
        std::memcpy(&probe, &mid, sizeof probe);
        (literalMarksAny(Y, p, K, probe, lambda2) ? lo : hi) = mid;
    }
    std::memcpy(&m, &hi, sizeof m);
    return m;
}

std::string context(std::uint64_t seed, const Problem& pr, const DataScreenOptions& o, double l1, double l2) {
    return "seed=" + std::to_string(seed) + " p=" + std::to_string(pr.p) + " K=" + std::to_string(pr.K) +
           " standardize=" + std::to_string(pr.standardize) + " tile=" + std::to_string(o.tile) +
           " threads=" + std::to_string(o.threads) + " lambda1=" + show(l1) + " lambda2=" + show(l2);
}

TEST(DataScreen, CentringAndVariancesAreTheLiteralOnes) {
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        const Problem pr = makeProblem(testing_support::baseSeed() + seed, 1 + static_cast<int>(seed) * 3, 2, 40, true);
        for (std::int32_t k = 0; k < pr.K; ++k) {
            const std::size_t kk = static_cast<std::size_t>(k);
            std::vector<double> Xc(pr.X[kk].size());
            centreColumns(pr.X[kk].data(), pr.n[kk], pr.p, Xc.data());
            EXPECT_SAME_ARRAYS(Xc.data(), pr.Xc[kk].data(), Xc.size(), "centred, seed " + std::to_string(seed));
            // In place gives the same.
            std::vector<double> inPlace = pr.X[kk];
            centreColumns(inPlace.data(), pr.n[kk], pr.p, inPlace.data());
            EXPECT_SAME_ARRAYS(inPlace.data(), pr.Xc[kk].data(), Xc.size(), "in place, seed " + std::to_string(seed));
            std::vector<double> d(static_cast<std::size_t>(pr.p)), s(static_cast<std::size_t>(pr.p));
            columnVariances(Xc.data(), pr.n[kk], pr.p, d.data());
            columnScales(d.data(), pr.p, s.data());
            EXPECT_SAME_ARRAYS(s.data(), pr.scale.data() + static_cast<std::size_t>(pr.p) * kk, s.size(),
                               "scales, seed " + std::to_string(seed));
        }
    }
}

// The layer vectors of single tiles, off and on the diagonal, with tiles cut
// at every offset, through both instruction sets and the one-lane build.
TEST(DataScreen, TileVectorsAreTheLiteralStackBitForBit) {
    const DataTileKernels sets[] = {dataTileKernelsBaseline(), dataTileKernelsBest()};
    for (std::uint64_t seed = 0; seed < 12; ++seed) {
        const bool standardize = seed % 2 == 1;
        const std::int32_t p = 23 + static_cast<std::int32_t>(seed) * 5;
        const Problem pr = makeProblem(testing_support::baseSeed() + 100 + seed, p, 1 + static_cast<int>(seed % 5), 37, standardize);
        const std::vector<double> Y = literalStack(pr);
        const DataLayers d = pr.layers();
        const std::size_t pp = static_cast<std::size_t>(p);
        std::mt19937_64 rng(seed);
        for (int trial = 0; trial < 20; ++trial) {
            std::uniform_int_distribution<std::int32_t> at(0, p - 1);
            std::int32_t j0 = at(rng), i0 = at(rng);
            if (i0 < j0) std::swap(i0, j0);
            if (trial % 4 == 0) i0 = j0;
            const bool diagonal = i0 == j0;
            std::int32_t ni = std::uniform_int_distribution<std::int32_t>(1, p - i0)(rng);
            std::int32_t nj = diagonal ? ni : std::uniform_int_distribution<std::int32_t>(1, std::min(p - j0, i0 - j0))(rng);
            const std::int32_t ld = tileLd(ni);
            std::vector<double> pack(static_cast<std::size_t>(ld) * 40), sI(static_cast<std::size_t>(ld));
            for (int which = 0; which < 3; ++which) {
                std::vector<double> T(static_cast<std::size_t>(ld) * static_cast<std::size_t>(nj) * static_cast<std::size_t>(pr.K), 0.0);
                if (which < 2)
                    sets[which].product(d, i0, ni, j0, nj, pack.data(), sI.data(), T.data());
                else
                    tileProduct<LanesScalar>(d, i0, ni, j0, nj, pack.data(), sI.data(), T.data());
                long mismatches = 0;
                for (std::int32_t k = 0; k < pr.K; ++k)
                    for (std::int32_t b = 0; b < nj; ++b)
                        for (std::int32_t a = diagonal ? b + 1 : 0; a < ni; ++a) {
                            const double got = T[static_cast<std::size_t>(a) + static_cast<std::size_t>(ld) * (b + static_cast<std::size_t>(nj) * k)];
                            const double want = Y[static_cast<std::size_t>(i0 + a) + pp * (j0 + b) + pp * pp * k];
                            if (!testing_support::sameBits(got, want) && ++mismatches <= 3)
                                ADD_FAILURE() << "seed " << seed << " kernels " << which << " tile (" << i0 << "+" << ni
                                              << ", " << j0 << "+" << nj << ") layer " << k << " entry (" << a << ", "
                                              << b << "): " << show(got) << " vs " << show(want);
                        }
            }
        }
    }
}

struct Case {
    std::int32_t p, K, nMax, tile, threads;
};

// lambda1 at a pair's own run value (a near-tie) high in the distribution,
// so that some pairs are marked and the components are several.
double pickLambda1(const std::vector<double>& values, std::mt19937_64& rng) {
    if (values.empty()) return 0.5;
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    const double q = std::uniform_real_distribution<double>(0.9, 0.999)(rng);
    return std::max(0.0, v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))]);
}

TEST(DataScreen, ComponentsAndPairsAreTheLiteralOnes) {
    const Case cases[] = {
        {2, 1, 5, 1, 1},    {3, 2, 4, 2, 2},     {7, 3, 9, 3, 1},     {17, 4, 12, 4, 3},
        {40, 4, 30, 8, 1},  {41, 5, 20, 16, 4},  {64, 2, 25, 16, 2},  {65, 4, 40, 64, 3},
        {100, 9, 15, 13, 2}, {129, 4, 30, 128, 1}, {130, 12, 8, 37, 5}, {150, 1, 50, 1000, 2},
        {90, 6, 6, 7, 8},   {200, 4, 20, 50, 3},
    };
    const DataTileKernels sets[] = {dataTileKernelsBaseline(), dataTileKernelsBest()};
    std::uint64_t seed = testing_support::baseSeed() + 1000;
    int marked = 0, split = 0;
    for (const Case& c : cases) {
        for (int rep = 0; rep < 4; ++rep, ++seed) {
            const Problem pr = makeProblem(seed, c.p, c.K, c.nMax, rep % 2 == 1);
            const std::vector<double> Y = literalStack(pr);
            std::mt19937_64 rng(seed);
            const double typical = std::fabs(Y[1]) + 1.0;
            const double l2s[] = {0.0, 0.1 * typical, std::fabs(Y[static_cast<std::size_t>(pr.p)]), 1e30};
            const double l2 = l2s[rep];
            const double l1 = pickLambda1(runValues(Y, pr.p, pr.K, l2), rng);
            const Literal want = literalScreen(Y, pr.p, pr.K, l1, l2);
            marked += !want.pairs.empty();
            split += want.blocks > 1 && want.blocks < pr.p;
            const DataLayers d = pr.layers();
            for (int which = 0; which < 2; ++which) {
                DataScreenOptions o;
                o.tile = c.tile;
                o.threads = c.threads;
                std::vector<std::int32_t> labels(static_cast<std::size_t>(pr.p), -1);
                Pairs pairs;
                const std::int32_t blocks =
                    dataScreenComponentsWith(sets[which], d, l1, l2, o, labels.data(), &pairs);
                const std::string what = context(seed, pr, o, l1, l2) + " kernels " + std::to_string(which);
                EXPECT_EQ(blocks, want.blocks) << what;
                EXPECT_EQ(labels, want.labels) << what;
                EXPECT_EQ(pairs, want.pairs) << what;
                // Without the pairs, the same components.
                std::vector<std::int32_t> again(static_cast<std::size_t>(pr.p), -1);
                EXPECT_EQ(dataScreenComponentsWith(sets[which], d, l1, l2, o, again.data(), nullptr), want.blocks) << what;
                EXPECT_EQ(again, want.labels) << what;
            }
        }
    }
    // The cases must exercise something: marked pairs, and splits into blocks.
    EXPECT_GT(marked, 40);
    EXPECT_GT(split, 20);
}

TEST(DataScreen, Lambda1MaxIsTheLiteralOne) {
    const Case cases[] = {
        {2, 1, 5, 1, 1},   {5, 2, 6, 2, 2},     {9, 3, 9, 4, 1},    {33, 4, 12, 8, 3},
        {60, 4, 30, 16, 1}, {61, 7, 10, 60, 4},  {80, 10, 8, 9, 2},  {129, 4, 25, 128, 3},
        {100, 1, 40, 33, 2}, {120, 3, 20, 1000, 1}, {50, 1, 10, 7, 2}, {70, 2, 10, 16, 1},
    };
    const DataTileKernels sets[] = {dataTileKernelsBaseline(), dataTileKernelsBest()};
    std::uint64_t seed = testing_support::baseSeed() + 2000;
    int raised = 0;
    for (const Case& c : cases) {
        for (int rep = 0; rep < 6; ++rep, ++seed) {
            const Problem pr = makeProblem(seed, c.p, c.K, c.nMax, rep % 2 == 0);
            const std::vector<double> Y = literalStack(pr);
            // Fusion weights from none to many times the values: the larger
            // ones make the whole-vector bound round below lambda1*K, so the
            // largest run value itself is often still marked.
            const double scale = std::fabs(Y[1]) + 0.25;
            const double l2s[] = {0.0, 0.5, scale / 3, 2.0 * scale, 37.0 * scale, 1e6 * scale};
            const double l2 = l2s[rep];
            const double want = literalLambda1Max(Y, pr.p, pr.K, l2);
            double largestRun = 0.0;
            for (double v : runValues(Y, pr.p, pr.K, l2)) largestRun = std::max(largestRun, v);
            raised += want > largestRun;
            const DataLayers d = pr.layers();
            for (int which = 0; which < 4; ++which) {
                DataScreenOptions o;
                o.tile = c.tile;
                o.threads = c.threads;
                // The last two keep at most one candidate: the level rises at
                // nearly every tile.
                if (which >= 2) o.candidateValues = static_cast<std::size_t>(pr.K);
                const double got = dataLambda1MaxWith(sets[which % 2], d, l2, o);
                const std::string what = context(seed, pr, o, want, l2) + " variant " + std::to_string(which);
                EXPECT_TRUE(testing_support::sameBits(got, want)) << what << ": got " << show(got);
                // No pair is marked there by the routine itself either.
                std::vector<std::int32_t> labels(static_cast<std::size_t>(pr.p));
                EXPECT_EQ(dataScreenComponentsWith(sets[which % 2], d, got, l2, o, labels.data(), nullptr), pr.p) << what;
            }
        }
    }
    // Cases where the answer lies above the largest run value must be many.
    EXPECT_GT(raised, 5);
}

// A fusion weight so large that the whole-vector bound rounds to about zero
// at every lambda1 near the largest run value: nearly every pair is still
// marked there, more than the pass keeps, so it raises its level as it goes.
TEST(DataScreen, Lambda1MaxWithAHugeFusionWeight) {
    const Problem pr = makeProblem(testing_support::baseSeed() + 3000, 1100, 2, 6, true);
    const std::vector<double> Y = literalStack(pr);
    const double l2 = 0x1p60;
    const double want = literalLambda1Max(Y, pr.p, pr.K, l2);
    double largestRun = 0.0;
    for (double v : runValues(Y, pr.p, pr.K, l2)) largestRun = std::max(largestRun, v);
    EXPECT_GT(want, 4.0 * largestRun) << "the bound's rounding must decide this case";
    for (std::int32_t threads : {1, 3}) {
        DataScreenOptions o;
        o.threads = threads;
        const double got = dataLambda1Max(pr.layers(), l2, o);
        EXPECT_TRUE(testing_support::sameBits(got, want)) << "threads " << threads << ": " << show(got) << " vs " << show(want);
    }
}

// The chain's fusion threshold at zero of one pair, literally: the largest
// (|y_s + ... + y_e| - (lambda1 + ... + lambda1)) / ends over the runs with
// an end inside the chain, both sums from s on, and 0.
double literalThreshold(const std::vector<double>& Y, std::size_t at, std::size_t f, std::int32_t K,
                        double lambda1) {
    double best = 0.0;
    for (std::int32_t s = 0; s < K; ++s) {
        double run = 0.0, cap = 0.0;
        for (std::int32_t e = s; e < K; ++e) {
            run += Y[at + f * static_cast<std::size_t>(e)];
            cap += lambda1;
            const int ends = (s > 0) + (e < K - 1);
            if (ends > 0) best = std::max(best, (std::fabs(run) - cap) / ends);
        }
    }
    return best;
}

// 'lambda2max': the largest literal threshold over the pairs between labels,
// bit for bit whatever the kernels, tiles and threads; with the labels of the
// blocks at the fusion bound, the reference screening joins no two of them
// just above it, and does just below.
TEST(DataScreen, Lambda2MaxIsTheLargestThresholdBetweenLabels) {
    const Case cases[] = {
        {2, 2, 5, 1, 1},  {7, 3, 9, 3, 1},  {17, 4, 12, 4, 3},  {40, 2, 30, 8, 2},
        {65, 4, 40, 64, 3}, {100, 9, 15, 13, 2}, {130, 5, 10, 37, 4},
    };
    const DataTileKernels sets[] = {dataTileKernelsBaseline(), dataTileKernelsBest()};
    std::uint64_t seed = testing_support::baseSeed() + 5000;
    int joinedBelow = 0;
    for (const Case& c : cases) {
        for (int rep = 0; rep < 4; ++rep, ++seed) {
            const Problem pr = makeProblem(seed, c.p, c.K, c.nMax, rep % 2 == 1);
            const std::vector<double> Y = literalStack(pr);
            const std::size_t p = static_cast<std::size_t>(pr.p), f = p * p;
            std::mt19937_64 rng(seed);
            double bound = 0.0;
            for (std::int32_t k = 0; k < pr.K; ++k) {
                double top = 0.0;
                for (std::size_t i = 0; i < p; ++i) top = std::max(top, Y[i + p * i + f * static_cast<std::size_t>(k)]);
                bound += top;
            }
            bound *= 2.0;
            // Just off a pair's own value of the whole vector, so that its
            // condition, which no lambda2 decides, holds clear of rounding.
            const double l1 = pickLambda1(runValues(Y, pr.p, pr.K, bound), rng) * (rep == 3 ? 0.5 : 1 + 0x1p-20);
            // The blocks at the bound, or (rep 2) labels of no such meaning.
            std::vector<std::int32_t> labels = literalScreen(Y, pr.p, pr.K, l1, bound).labels;
            if (rep == 2)
                for (std::size_t j = 0; j < p; ++j) labels[j] = static_cast<std::int32_t>(j % 3);
            double want = 0.0;
            for (std::size_t j = 0; j < p; ++j)
                for (std::size_t i = j + 1; i < p; ++i)
                    if (labels[i] != labels[j]) want = std::max(want, literalThreshold(Y, i + p * j, f, pr.K, l1));
            for (int which = 0; which < 2; ++which) {
                DataScreenOptions o;
                o.tile = c.tile;
                o.threads = c.threads;
                const double got = dataLambda2MaxWith(sets[which], pr.layers(), l1, labels.data(), o);
                EXPECT_TRUE(testing_support::sameBits(got, want))
                    << context(seed, pr, o, l1, want) << " kernels " << which << ": got " << show(got);
            }
            if (rep == 2) continue;
            const auto crosses = [&](double l2) {
                const Literal at = literalScreen(Y, pr.p, pr.K, l1, l2);
                for (const auto& ij : at.pairs)
                    if (labels[static_cast<std::size_t>(ij.first)] != labels[static_cast<std::size_t>(ij.second)]) return true;
                return false;
            };
            EXPECT_FALSE(crosses(want * (1 + 0x1p-40) + 0x1p-1000)) << "seed " << seed << " just above " << show(want);
            if (want > 0.0) {
                EXPECT_TRUE(crosses(want * (1 - 0x1p-20))) << "seed " << seed << " just below " << show(want);
                ++joinedBelow;
            }
        }
    }
    EXPECT_GT(joinedBelow, 10);
}

TEST(DataScreen, EdgeCases) {
    const Problem pr = makeProblem(testing_support::baseSeed() + 4000, 30, 3, 10, false);
    const DataLayers d = pr.layers();
    const DataScreenOptions o;
    std::vector<std::int32_t> labels(30, -1), singles(30);
    for (int j = 0; j < 30; ++j) singles[static_cast<std::size_t>(j)] = j + 1;
    Pairs pairs{{1, 2}};
    // Infinite weights mark nothing: every variable its own block.
    for (const auto& w : {std::make_pair(kInf, 0.0), std::make_pair(0.5, kInf), std::make_pair(kInf, kInf)}) {
        EXPECT_EQ(dataScreenComponents(d, w.first, w.second, o, labels.data(), &pairs), 30);
        EXPECT_EQ(labels, singles);
        EXPECT_TRUE(pairs.empty());
    }
    // Zero weights mark every pair whose vector is not all zero: one block.
    EXPECT_EQ(dataScreenComponents(d, 0.0, 0.0, o, labels.data(), &pairs), 1);
    EXPECT_EQ(pairs.size(), 30u * 29u / 2u);
    EXPECT_EQ(dataLambda1Max(d, kInf, o), 0.0);
    // One variable, and none.
    DataLayers one = d;
    one.p = 1;
    EXPECT_EQ(dataScreenComponents(one, 0.0, 0.0, o, labels.data(), &pairs), 1);
    EXPECT_EQ(labels[0], 1);
    EXPECT_EQ(dataLambda1Max(one, 0.0, o), 0.0);
    DataLayers none = d;
    none.p = 0;
    EXPECT_EQ(dataScreenComponents(none, 0.0, 0.0, o, labels.data(), &pairs), 0);
    EXPECT_EQ(dataLambda1Max(none, 0.0, o), 0.0);
    // More threads than tiles, and a tile larger than p, change nothing.
    DataScreenOptions many;
    many.threads = 64;
    many.tile = 500;
    const double m = dataLambda1Max(d, 0.0, o);
    EXPECT_TRUE(testing_support::sameBits(dataLambda1Max(d, 0.0, many), m));
    std::vector<std::int32_t> a(30), b(30);
    EXPECT_EQ(dataScreenComponents(d, m / 3, 0.0, o, a.data(), nullptr),
              dataScreenComponents(d, m / 3, 0.0, many, b.data(), nullptr));
    EXPECT_EQ(a, b);
}

}  // namespace
