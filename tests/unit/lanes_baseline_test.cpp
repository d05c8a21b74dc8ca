// The kernels with the baseline lanes (SSE2 or NEON) and with one lane, which
// the run-time dispatch skips on a processor with wider lanes: without this
// test a fault there would pass on such a machine and ship.
#include <gtest/gtest.h>

#include <vector>

#include "prox/pair_sweep_kernel.h"
#include "reference/reference.h"
#include "screening/screen_kernel.h"
#include "test_support.h"

namespace {

using testing_support::Values;

// Wraps sweepPairs so that its result can be compared with ref::applyPairProx: it carves up the
// scratch, passes X == Y as the aliasing flag, and copies the diagonal from Y itself afterwards.
template <class L>
void sweepLikeApplyPairProx(double* X, const double* Y, const double* U, const double* V,
                            double lambda1, double lambda2, std::int32_t p, std::int32_t K,
                            std::uint64_t n) {
    const std::size_t len = static_cast<std::size_t>(K);
    // Two vectors of K values and two blocks of 16 * K take 34 * K, with 16 spare at the end. For
    // K=3, y starts at 0, x at 3, yb at 6 and xb at 54.
    std::vector<double> scratch(34 * len + 16);
    double* y = scratch.data();
    double* x = y + len;
    double* yb = x + len;
    double* xb = yb + 16 * len;
    sweepPairs<L>(X, Y, U, V, lambda1, lambda2, p, K, n, X == Y, yb, xb, y, x);
    const std::uint64_t f = layerSize(p);
    for (std::int32_t k = 0; k < K; ++k)
        for (std::int32_t l = 0; l < p; ++l) {
            // Diagonal entries lie p + 1 apart, so p=3 gives offsets 0, 4 and 8 within a layer.
            // The copy must follow the sweep, since the pair lists can hold U equal to V; when X
            // is Y it changes nothing.
            const std::uint64_t at = f * k + static_cast<std::uint64_t>(l) * (p + 1);
            X[at] = Y[at];
        }
}

// Starts the reference and the kernel from identical arrays and compares all of X, so a stray
// write to an entry no pair names also shows up.
template <class L>
void checkPairSweep(const char* lanes) {
    Values gen(testing_support::baseSeed() + 71);
    for (int K : {1, 2, 3, 4, 5, 7, 10, 33}) {
        for (int trial = 0; trial < 40; ++trial) {
            const int p = gen.uniformInt(2, 9);
            const std::size_t size = static_cast<std::size_t>(p) * p * K;
            std::vector<double> Y(size), X0(size);
            const bool specials = trial % 3 == 0;
            for (double& v : Y) v = gen.mixed(specials);
            for (double& v : X0) v = gen.mixed(false);
            // Runs of consecutive rows (the contiguous blocks), then random and
            // repeated pairs.
            const int n = gen.uniformInt(0, 40);
            std::vector<double> U(n), V(n);
            for (int i = 0; i < n; ++i) {
                if (i < n / 2) {
                    // V steps with each pair and U after p of them: for p=3, i=3, 4, 5 give U=1
                    // with V=0, 1, 2. After p * p pairs the sequence starts over.
                    U[i] = i / p % p;
                    V[i] = i % p;
                } else {
                    U[i] = gen.uniformInt(0, p - 1);
                    V[i] = gen.uniformInt(0, p - 1);
                }
            }
            const double l1 = gen.weight(specials), l2 = gen.weight(specials);
            for (bool aliased : {false, true}) {
                std::vector<double> want = aliased ? Y : X0, got = want;
                std::vector<double> srcWant = Y, srcGot = Y;
                // When aliased, each side reads from its own output array; sharing one would feed
                // the reference's results to the kernel.
                double* const wantSrc = aliased ? want.data() : srcWant.data();
                double* const gotSrc = aliased ? got.data() : srcGot.data();
                ref::applyPairProx(want.data(), wantSrc, U.data(), V.data(), l1, l2, p, K, n);
                sweepLikeApplyPairProx<L>(got.data(), gotSrc, U.data(), V.data(), l1, l2, p, K, n);
                EXPECT_SAME_ARRAYS(got.data(), want.data(), size,
                                   std::string(lanes) + " K=" + std::to_string(K) +
                                       " p=" + std::to_string(p) + " trial=" +
                                       std::to_string(trial) + (aliased ? " aliased" : ""));
            }
        }
    }
}

// S is filled without symmetry, so a kernel that read the opposite triangle from the reference
// would disagree with it.
template <class L>
void checkScreenSweep(const char* lanes) {
    Values gen(testing_support::baseSeed() + 72);
    for (int K : {1, 2, 3, 5, 8, 9, 13, 40}) {
        for (int trial = 0; trial < 30; ++trial) {
            const int p = gen.uniformInt(2, 13);
            const std::size_t size = static_cast<std::size_t>(p) * p * K;
            std::vector<double> S(size);
            const bool specials = trial % 3 == 0;
            // Small values keep many entries near the bounds and screened out.
            for (double& v : S) v = trial % 2 ? gen.mixed(specials) : gen.decimal(4);
            const double l1 = gen.weight(specials), l2 = gen.weight(specials);
            // Both start at zero because the reference writes only marked entries; the untouched
            // diagonal is compared too.
            std::vector<double> want(static_cast<std::size_t>(p) * p), got = want;
            std::vector<double> scratch(screenScratchSize(K));
            ref::screenPairs(S.data(), want.data(), p, K, l1, l2);
            screenSweep<L>(S.data(), got.data(), p, K, l1, l2, scratch.data());
            EXPECT_SAME_ARRAYS(got.data(), want.data(), want.size(),
                               std::string(lanes) + " K=" + std::to_string(K) +
                                   " p=" + std::to_string(p) + " trial=" + std::to_string(trial));
        }
    }
}

// The helper seeds its own generator, so both lane widths face the same inputs.
TEST(ProxBaselineLanes, PairSweepMatchesReference) {
    checkPairSweep<Lanes>("baseline lanes");
    checkPairSweep<LanesScalar>("one lane");
}

TEST(ScreenBaselineLanes, SweepMatchesReference) {
    checkScreenSweep<Lanes>("baseline lanes");
    checkScreenSweep<LanesScalar>("one lane");
}

}  // namespace
