// The zero-solution test run on several entries side by side, for the sweep.
// Internal: included by the screening sources only; internal linkage, so that
// the copy compiled for a wider instruction set stays in its own file.
//
// Why the result is the literal one, bit for bit:
// - The result is "no condition fails", so the families may be tested in any
//   order and a lane may stop as soon as one of its conditions fails.
// - An interior run s..e summed afresh left to right has the bits of a running
//   sum started at s, so one running sum per start gives every run of that start.
// - The bounds depend only on the weights and the run, so they are formed once
//   per sweep, by the very operations of the literal test.
// - For long vectors a pre-test settles the interior runs in linear time (see
//   interiorPretest below); it only decides when a rigorous bound on every
//   rounding error shows the literal outcome, and falls back to the exact
//   evaluation otherwise.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/layer_stack.h"
#include "common/simd_lanes.h"

namespace {

// Vectors at most this long test their interior runs exactly (quadratic); the
// pre-test pays off beyond.
constexpr std::int32_t kExactInteriorMaxK = 8;

// The pre-test's error bound needs K*u well below 1 and no overflow anywhere.
constexpr std::int32_t kPretestMaxK = 1 << 20;
constexpr double kPretestMaxMagnitude = 0x1p1000;

struct ScreenBounds {
    std::int32_t K = 0;
    const double* edge = nullptr;   // edge[t] = lambda2 + lambda1 + ... (t+1 additions), t < K-1
    double whole = 0.0;             // (lambda1 - lambda2) + edge[K-2] (or + lambda2 when K = 1)
    const double* inner = nullptr;  // inner[m] = m*lambda1 + lambda2*2.0, 1 <= m <= K-2
    bool pretest = false;           // interior runs go through the pre-test
    double lambda1 = 0.0;
    double twoLambda2 = 0.0;
    double errCoef = 0.0;    // (4K + 32) * 2^-53
    double errConst = 0.0;   // K*|lambda1| + |lambda2| (+ |margin|, zero in the sweep)
};

// Fills edge (K-1 values) and inner (K-1 values, index 0 unused) and the constants.
inline void buildScreenBounds(ScreenBounds& b, double* edge, double* inner, std::int32_t K,
                              double lambda1, double lambda2) {
    b.K = K;
    double bound = lambda2;
    for (std::int32_t t = 0; t <= K - 2; ++t) {
        bound = bound + lambda1;
        edge[t] = bound;
    }
    b.whole = (lambda1 - lambda2) + bound;
    const double twoL2 = lambda2 * 2.0;
    for (std::int32_t m = 1; m <= K - 2; ++m) inner[m] = static_cast<double>(m) * lambda1 + twoL2;
    b.edge = edge;
    b.inner = inner;
    b.lambda1 = lambda1;
    b.twoLambda2 = twoL2;
    const double Kd = static_cast<double>(K);
    b.pretest = K > kExactInteriorMaxK && K <= kPretestMaxK &&
                std::fabs(lambda1) <= kPretestMaxMagnitude / Kd &&
                std::fabs(lambda2) <= kPretestMaxMagnitude;  // false for NaN weights
    b.errCoef = (4.0 * Kd + 32.0) * 0x1p-53;
    b.errConst = Kd * std::fabs(lambda1) + std::fabs(lambda2);
}

// Exact interior runs of one lane of a gathered block (values at y[t*stride]).
inline bool interiorFailsExact(const double* y, std::int32_t stride, const ScreenBounds& b) {
    const std::int32_t K = b.K;
    for (std::int32_t s = 1; s <= K - 2; ++s) {
        double run = 0.0;
        for (std::int32_t e = s; e <= K - 2; ++e) {
            run = run + y[static_cast<std::int64_t>(e) * stride];
            if (std::fabs(run) > b.inner[e - s + 1]) return true;
        }
    }
    return false;
}

// Tests L::W consecutive entries (S points at the first one in layer 0; layer l
// is f further on). Returns the lanes whose test fails (bit per lane). buf
// receives the gathered values, K rows of L::W.
//
// Interior pre-test. With P the prefix sums of y from index 1, run s..e has
// sum r = P_e - P_{s-1}, and |r| - m*lambda1 is the larger of Q_e - Q_{s-1}
// and R_{s-1} - R_e, where Q_i = sum (y_j - lambda1) and R_i = sum (y_j +
// lambda1). So the largest excess over all interior runs, D = max(rise of Q,
// drop of R) - 2*lambda2, takes one pass. Each literal check compares
// fl(|fl-sum|) with fl(m*lambda1 + 2*lambda2); its difference from the exact
// |r| - bound is at most (K+3)(1+e)u*W, and the computed rise/drop differ from
// the exact ones by at most (2K+3)(1+e)u*W, where W = sum|y| + K|lambda1| +
// |lambda2| and u = 2^-53 (recursive-summation bounds; additions are exact on
// underflow, products lose at most 2^-1075). The two final operations of the
// decision add at most 6.01u*W. The margin used, (4K+32)u*W' + 2^-1060 with
// W' the computed W (at most (K+4)u below W), covers the sum of these with
// room. Every value is finite and far from overflow when the pre-test runs
// (sum|y| <= 2^1000, checked per lane; the weights when the bounds are built).
template <class L>
unsigned screenBlock(const double* S, std::uint64_t f, const ScreenBounds& b, double* buf) {
    using D = typename L::D;
    using M = typename L::M;
    constexpr int W = L::W;
    constexpr unsigned kAll = (1u << W) - 1u;
    const std::int32_t K = b.K;

    M fail = L::none();
    D sum = L::zero();
    // Runs from the first layer that stop before the last.
    if (!b.pretest) {
        for (std::int32_t t = 0; t <= K - 2; ++t) {
            const D y = L::load(S + f * static_cast<std::uint64_t>(t));
            L::store(buf + t * W, y);
            sum = L::add(sum, y);
            fail = L::mor(fail, L::gt(L::absv(sum), L::set1(b.edge[t])));
            if (L::bits(fail) == kAll) return kAll;
        }
    }

    D absSum = L::zero(), q = L::zero(), r = L::zero(), minQ = L::zero(), maxR = L::zero();
    D rise = L::set1(-INFINITY), drop = L::set1(-INFINITY);
    if (b.pretest) {
        // The same forward pass, with the pre-test's sums alongside.
        const D l1 = L::set1(b.lambda1);
        const D y0 = L::load(S);
        L::store(buf, y0);
        sum = L::add(sum, y0);
        absSum = L::absv(y0);
        fail = L::gt(L::absv(sum), L::set1(b.edge[0]));
        if (L::bits(fail) == kAll) return kAll;
        for (std::int32_t t = 1; t <= K - 2; ++t) {
            const D y = L::load(S + f * static_cast<std::uint64_t>(t));
            L::store(buf + t * W, y);
            sum = L::add(sum, y);
            fail = L::mor(fail, L::gt(L::absv(sum), L::set1(b.edge[t])));
            absSum = L::add(absSum, L::absv(y));
            q = L::add(q, L::sub(y, l1));
            rise = L::maxv(rise, L::sub(q, minQ));
            minQ = L::minv(minQ, q);
            r = L::add(r, L::add(y, l1));
            drop = L::maxv(drop, L::sub(maxR, r));
            maxR = L::maxv(maxR, r);
            if (L::bits(fail) == kAll) return kAll;
        }
    }

    // The whole vector.
    {
        const D y = L::load(S + f * static_cast<std::uint64_t>(K - 1));
        L::store(buf + (K - 1) * W, y);
        sum = L::add(sum, y);
        fail = L::mor(fail, L::gt(L::absv(sum), L::set1(b.whole)));
        absSum = L::add(absSum, L::absv(y));
    }

    // Runs that end at the last layer and start after the first.
    {
        D s = L::zero();
        for (std::int32_t t = K - 1; t >= 1; --t) {
            s = L::add(s, L::load(buf + t * W));
            fail = L::mor(fail, L::gt(L::absv(s), L::set1(b.edge[K - 1 - t])));
        }
        if (L::bits(fail) == kAll) return kAll;
    }

    if (K < 3) return L::bits(fail);

    if (!b.pretest) {
        for (std::int32_t s = 1; s <= K - 2; ++s) {
            D run = L::zero();
            for (std::int32_t e = s; e <= K - 2; ++e) {
                run = L::add(run, L::load(buf + e * W));
                fail = L::mor(fail, L::gt(L::absv(run), L::set1(b.inner[e - s + 1])));
            }
        }
        return L::bits(fail);
    }

    const M valid = L::le(absSum, L::set1(kPretestMaxMagnitude));  // false for NaN, Inf
    const D err = L::add(L::mul(L::set1(b.errCoef), L::add(absSum, L::set1(b.errConst))),
                         L::set1(0x1p-1060));
    const D excess = L::maxv(rise, drop);
    const D bound = L::set1(b.twoLambda2);
    const M pass = L::mand(valid, L::le(L::add(excess, err), bound));
    const M sureFail = L::mand(valid, L::gt(L::sub(excess, err), bound));
    fail = L::mor(fail, sureFail);
    unsigned failBits = L::bits(fail);
    const unsigned open = kAll & ~(failBits | L::bits(pass));
    if (open) {
        for (int lane = 0; lane < W; ++lane)
            if (((open >> lane) & 1u) && interiorFailsExact(buf + lane, W, b)) failBits |= 1u << lane;
    }
    return failBits;
}

// Short vectors: the whole test unrolled for a fixed K, values in registers.
// Same conditions and operations as screenBlock with the exact interior.
template <class L, int K>
unsigned screenBlockFixed(const double* S, std::uint64_t f, const ScreenBounds& b) {
    using D = typename L::D;
    using M = typename L::M;
    constexpr unsigned kAll = (1u << L::W) - 1u;
    D y[K];
    y[0] = L::load(S);
    D sum = L::add(L::zero(), y[0]);
    M fail = L::none();
    if (K >= 2) {
        fail = L::gt(L::absv(sum), L::set1(b.edge[0]));
        // Most marked entries fail here: their other layers are not needed.
        if (L::bits(fail) == kAll) return kAll;
    }
    for (int t = 1; t < K; ++t) y[t] = L::load(S + f * static_cast<std::uint64_t>(t));
    for (int t = 1; t <= K - 2; ++t) {
        sum = L::add(sum, y[t]);
        fail = L::mor(fail, L::gt(L::absv(sum), L::set1(b.edge[t])));
    }
    if (K >= 2) sum = L::add(sum, y[K - 1]);
    fail = L::mor(fail, L::gt(L::absv(sum), L::set1(b.whole)));
    D back = L::zero();
    for (int t = K - 1; t >= 1; --t) {
        back = L::add(back, y[t]);
        fail = L::mor(fail, L::gt(L::absv(back), L::set1(b.edge[K - 1 - t])));
    }
    for (int s = 1; s <= K - 2; ++s) {
        D run = L::zero();
        for (int e = s; e <= K - 2; ++e) {
            run = L::add(run, y[e]);
            fail = L::mor(fail, L::gt(L::absv(run), L::set1(b.inner[e - s + 1])));
        }
    }
    return L::bits(fail);
}

// Scratch the sweep needs: bounds tables and one gathered block.
inline std::size_t screenScratchSize(std::int32_t K) {
    return 2 * static_cast<std::size_t>(K) + 8 * static_cast<std::size_t>(K);
}

inline void markPair(double* M, std::int32_t p, std::int32_t i, std::int32_t k) {
    M[i + p * k] = 1.0;
    M[k + p * i] = 1.0;
}

// Column by column below the diagonal, as the literal sweep: blocks of L::W
// entries through block, the rest one by one through single (the same test
// with one lane). The tests are independent and M only receives 1.0, so the
// grouping does not change M. (Tiling the sweep to keep the transposed writes
// M[i + p*k] in fewer cache lines was measured slower: it breaks the streams.)
template <class L, class Block, class Single>
void sweepColumns(const double* S, double* M, std::int32_t p, const Block& block,
                  const Single& single) {
    for (std::int32_t i = 0; i + 1 < p; ++i) {
        const std::int32_t first = i + 1;
        const std::int32_t count = p - first;
        const double* col = S + static_cast<std::uint64_t>(first + p * i);
        std::int32_t q = 0;
        for (; q + L::W <= count; q += L::W) {
            const unsigned failed = block(col + q);
            if (!failed) continue;
            for (int lane = 0; lane < L::W; ++lane)
                if ((failed >> lane) & 1u) markPair(M, p, i, first + q + lane);
        }
        for (; q < count; ++q)
            if (single(col + q)) markPair(M, p, i, first + q);
    }
}

template <class L, int K>
void sweepFixed(const double* S, double* M, std::int32_t p, const ScreenBounds& b) {
    const std::uint64_t f = layerSize(p);
    sweepColumns<L>(
        S, M, p, [&](const double* at) { return screenBlockFixed<L, K>(at, f, b); },
        [&](const double* at) { return screenBlockFixed<LanesScalar, K>(at, f, b); });
}

// The sweep of screenPairs. M receives 1.0 at both orientations of every
// failing pair.
template <class L>
void screenSweep(const double* S, double* M, std::int32_t p, std::int32_t K, double lambda1,
                 double lambda2, double* scratch) {
    static_assert(L::W <= 8, "scratch holds blocks of at most 8 lanes");
    ScreenBounds b;
    buildScreenBounds(b, scratch, scratch + K, K, lambda1, lambda2);
    switch (K) {
        case 1: return sweepFixed<L, 1>(S, M, p, b);
        case 2: return sweepFixed<L, 2>(S, M, p, b);
        case 3: return sweepFixed<L, 3>(S, M, p, b);
        case 4: return sweepFixed<L, 4>(S, M, p, b);
        case 5: return sweepFixed<L, 5>(S, M, p, b);
        case 6: return sweepFixed<L, 6>(S, M, p, b);
        case 7: return sweepFixed<L, 7>(S, M, p, b);
        case 8: return sweepFixed<L, 8>(S, M, p, b);
        default: break;
    }
    double* buf = scratch + 2 * static_cast<std::size_t>(K);
    const std::uint64_t f = layerSize(p);
    sweepColumns<L>(
        S, M, p, [&](const double* at) { return screenBlock<L>(at, f, b, buf); },
        [&](const double* at) { return screenBlock<LanesScalar>(at, f, b, buf); });
}

}  // namespace
