// The solver's factorisations in panels (newton/blocked_lapack.h) against
// LAPACK's single calls, forced into panels at a size the tests afford: the
// factor, the inverse and the congruence agree to rounding, a matrix that
// is not positive definite names the same leading minor, and a poll that
// asks to stop ends each within one panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "common/lapack.h"
#include "newton/blocked_lapack.h"
#include "test_support.h"

namespace {

using Vec = std::vector<double>;

// A random symmetric positive definite q-by-q matrix, condition about 1e4.
Vec spd(int q, std::uint64_t seed) {
    // The same seed gives the same matrix, and both triangles are filled, which the full products
    // in the congruence check rely on.
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g;
    // B has only q/2 columns, so B B^T alone is singular; the diagonal shift of 0.01 q keeps every
    // eigenvalue at or above about that value.
    const int r = q / 2;
    Vec B(static_cast<std::size_t>(q) * r), A(static_cast<std::size_t>(q) * q, 0.0);
    for (double& v : B) v = g(rng);
    for (int c = 0; c < q; ++c)
        for (int i = 0; i < q; ++i) {
            double s = i == c ? 1e-2 * q : 0.0;
            for (int m = 0; m < r; ++m) s += B[i + static_cast<std::size_t>(q) * m] * B[c + static_cast<std::size_t>(q) * m];
            A[i + static_cast<std::size_t>(q) * c] = s;
        }
    return A;
}

// Runs in place on the lower triangle and returns LAPACK's info: 0 on success, a positive 1-based
// index when the matrix fails at that row. It serves dpotrf and dpotri, whose argument lists
// match.
int lapack(void (*routine)(const char*, const blas_int*, double*, const blas_int*, blas_int*), double* a, int q) {
    const char lower = 'L';
    const blas_int n = q;
    blas_int info = 0;
    routine(&lower, &n, a, &n, &info);
    return static_cast<int>(info);
}

// Largest entry difference over the largest entry of b, so b is the reference. The strict upper
// triangle is skipped, since the lower-triangle routines leave other values there.
double lowerDifference(const Vec& a, const Vec& b, int q) {
    double d = 0.0, m = 0.0;
    for (int c = 0; c < q; ++c)
        for (int r = c; r < q; ++r) {
            d = std::max(d, std::fabs(a[r + static_cast<std::size_t>(q) * c] - b[r + static_cast<std::size_t>(q) * c]));
            m = std::max(m, std::fabs(b[r + static_cast<std::size_t>(q) * c]));
        }
    return d / m;
}

TEST(BlockedLapack, PanelsAgreeWithTheSingleCalls) {
    // 257 = 256 + 1 and 769 = 3 * 256 + 1, so any panel width dividing 256 leaves a last panel of
    // a single column.
    for (int q : {257, 600, 769}) {
        const Vec A = spd(q, testing_support::baseSeed() + q);
        Vec L1 = A, L2 = A;
        ASSERT_EQ(lapack(FUSEDLAYERS_FORTRAN(dpotrf), L1.data(), q), 0);
        ASSERT_EQ(choleskyLower(L2.data(), q, PanelPoll{}, 0), 0);
        EXPECT_LE(lowerDifference(L2, L1, q), 1e-11) << q;
        // Both inversions start from the same factor, so the difference measures the inversion
        // alone.
        Vec I1 = L1, I2 = L1;
        ASSERT_EQ(lapack(FUSEDLAYERS_FORTRAN(dpotri), I1.data(), q), 0);
        ASSERT_EQ(inverseFromFactor(I2.data(), q, PanelPoll{}, 0), 0);
        EXPECT_LE(lowerDifference(I2, I1, q), 1e-9) << q;
        // The congruence against the two products written out.
        Vec B = A, want(A.size(), 0.0), LtB(A.size(), 0.0);
        ASSERT_TRUE(congruenceLower(L1.data(), B.data(), q, PanelPoll{}, 0));
        // L' A first. The sum starts at m = i because L1 still holds entries of A above its
        // diagonal, which must not enter the product.
        for (int c = 0; c < q; ++c)
            for (int i = 0; i < q; ++i) {
                double s = 0.0;
                for (int m = i; m < q; ++m) s += L1[m + static_cast<std::size_t>(q) * i] * A[m + static_cast<std::size_t>(q) * c];
                LtB[i + static_cast<std::size_t>(q) * c] = s;
            }
        for (int c = 0; c < q; ++c)
            for (int i = 0; i < q; ++i) {
                double s = 0.0;
                for (int m = c; m < q; ++m) s += LtB[i + static_cast<std::size_t>(q) * m] * L1[m + static_cast<std::size_t>(q) * c];
                want[i + static_cast<std::size_t>(q) * c] = s;
            }
        EXPECT_LE(lowerDifference(B, want, q), 1e-11) << q;
    }
}

TEST(BlockedLapack, NotPositiveDefiniteNamesTheSameMinor) {
    const int q = 600;
    Vec A = spd(q, testing_support::baseSeed() + 9);
    for (int bad : {3, 300, 599}) {
        Vec M = A;
        // The leading minors before this row stay positive definite, while this pivot is -1 less a
        // sum of squares, hence negative. With bad = 300 the answer is 301, counted over the whole
        // matrix and not within a panel.
        M[bad + static_cast<std::size_t>(q) * bad] = -1.0;
        Vec L1 = M, L2 = M;
        const int want = lapack(FUSEDLAYERS_FORTRAN(dpotrf), L1.data(), q);
        EXPECT_EQ(want, bad + 1);
        EXPECT_EQ(choleskyLower(L2.data(), q, PanelPoll{}, 0), want) << bad;
    }
}

TEST(BlockedLapack, APollThatAsksToStopEndsWithinAPanel) {
    const int q = 769;
    const Vec A = spd(q, testing_support::baseSeed() + 10);
    struct Count {
        int calls = 0;
        double flops = 0.0;
    } count;
    PanelPoll poll;
    poll.context = &count;
    poll.stop = [](void* c, double flops) {
        Count& n = *static_cast<Count*>(c);
        ++n.calls;
        n.flops += flops;
        // The first poll lets the work go on and the second stops it, so a count of exactly 2 also
        // shows that no poll follows the stop.
        return n.calls >= 2;
    };
    Vec L = A;
    EXPECT_EQ(choleskyLower(L.data(), q, poll, 0), kPanelStopped);
    EXPECT_EQ(count.calls, 2);
    EXPECT_GT(count.flops, 0.0);
    // Without the reset the next routine would stop at its first poll, with the count at 3.
    count = Count{};
    // L is only partly factored by now; just the return value and the poll count matter here.
    EXPECT_EQ(inverseFromFactor(L.data(), q, poll, 0), kPanelStopped);
    EXPECT_EQ(count.calls, 2);
    count = Count{};
    Vec B = A;
    EXPECT_FALSE(congruenceLower(A.data(), B.data(), q, poll, 0));
    EXPECT_EQ(count.calls, 2);
    // Without panels there is nothing to poll between.
    count = Count{};
    Vec S = A;
    // Leaving out the last argument, given as 0 above to force panels, keeps this size in a single
    // call even though a poll is supplied.
    EXPECT_EQ(choleskyLower(S.data(), q, poll), 0);
    EXPECT_EQ(count.calls, 0);
}

}  // namespace
