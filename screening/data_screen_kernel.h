// The per-tile work of the data screening routines (data_screen.h), written
// once over side-by-side lanes (common/simd_lanes.h) and compiled for the
// baseline and, in data_screen_wide.cpp, for AVX2. Internal linkage, as the
// other lane kernels.
//
// A tile is the block of pairs (i, j) with i in rows i0..i0+ni-1 and j in
// columns j0..j0+nj-1; a diagonal tile (i0 == j0) holds only its pairs below
// the diagonal. Its layer vectors are kept as K layers of an ld-by-nj array
// (ld = ni rounded up to kTileRowAlign), layer after layer, as a small layer
// stack that the screening kernel reads directly.
//
// Why every value has the same bits whatever the tile, the thread or the
// lanes: each lane of the product keeps one pair's sum and adds the products
// in sample order, every operation rounded on its own, and the tile only
// decides which pairs share a step.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/simd_lanes.h"
#include "screening/data_screen.h"
#include "screening/screen_kernel.h"

namespace {

// Tile rows are padded to a multiple of this (the panel height of every lane width).
constexpr std::int32_t kTileRowAlign = 8;

inline std::int32_t tileLd(std::int32_t ni) {
    return (ni + kTileRowAlign - 1) / kTileRowAlign * kTileRowAlign;
}

// Panels of 2*W rows: for each sample t the panel's rows side by side, so the
// product reads them as two consecutive lane loads. Rows past ni are zero.
template <class L>
void packRows(const double* X, std::int32_t n, std::int32_t i0, std::int32_t ni,
              std::int32_t ld, double* pack) {
    constexpr std::int32_t MR = 2 * L::W;
    for (std::int32_t r0 = 0; r0 < ld; r0 += MR) {
        double* panel = pack + static_cast<std::size_t>(r0) * n;
        for (std::int32_t r = 0; r < MR; ++r) {
            const std::int32_t row = r0 + r;
            if (row < ni) {
                const double* col = X + static_cast<std::size_t>(n) * (i0 + row);
                for (std::int32_t t = 0; t < n; ++t) panel[static_cast<std::size_t>(t) * MR + r] = col[t];
            } else {
                for (std::int32_t t = 0; t < n; ++t) panel[static_cast<std::size_t>(t) * MR + r] = 0.0;
            }
        }
    }
}

// One panel against NC columns: acc = acc + a*b over the samples in order,
// then y = w * ((acc / n) / (s_i*s_j)) (without the scales when sI is null),
// stored at out (column c at out + c*ld).
template <class L, int NC>
void panelProduct(const double* panel, const double* const* cols, std::int32_t n, double nd,
                  double w, const double* sI, const double* sJ, double* out, std::int32_t ld) {
    using D = typename L::D;
    constexpr int W = L::W;
    D acc0[NC], acc1[NC];
    for (int c = 0; c < NC; ++c) acc0[c] = acc1[c] = L::zero();
    for (std::int32_t t = 0; t < n; ++t) {
        const D a0 = L::load(panel + static_cast<std::size_t>(t) * (2 * W));
        const D a1 = L::load(panel + static_cast<std::size_t>(t) * (2 * W) + W);
        for (int c = 0; c < NC; ++c) {
            const D b = L::set1(cols[c][t]);
            acc0[c] = L::add(acc0[c], L::mul(a0, b));
            acc1[c] = L::add(acc1[c], L::mul(a1, b));
        }
    }
    const D nv = L::set1(nd), wv = L::set1(w);
    for (int c = 0; c < NC; ++c) {
        D v0 = L::div(acc0[c], nv), v1 = L::div(acc1[c], nv);
        if (sI) {
            const D sj = L::set1(sJ[c]);
            v0 = L::div(v0, L::mul(L::load(sI), sj));
            v1 = L::div(v1, L::mul(L::load(sI + W), sj));
        }
        L::store(out + static_cast<std::size_t>(c) * ld, L::mul(wv, v0));
        L::store(out + static_cast<std::size_t>(c) * ld + W, L::mul(wv, v1));
    }
}

// The layer vectors of a tile into Y (K layers of ld*nj). pack holds
// max n_k * ld doubles, sI ld doubles.
template <class L>
void tileProduct(const DataLayers& d, std::int32_t i0, std::int32_t ni, std::int32_t j0,
                 std::int32_t nj, double* pack, double* sI, double* Y) {
    constexpr std::int32_t MR = 2 * L::W;
    constexpr int NC = 4;
    const std::int32_t ld = tileLd(ni);
    const std::size_t layer = static_cast<std::size_t>(ld) * nj;
    for (std::int32_t k = 0; k < d.K; ++k) {
        const std::int32_t n = d.n[k];
        const double* X = d.X[k];
        const double* scale = d.scale ? d.scale + static_cast<std::size_t>(d.p) * k : nullptr;
        if (scale)
            for (std::int32_t r = 0; r < ld; ++r) sI[r] = r < ni ? scale[i0 + r] : 1.0;
        packRows<L>(X, n, i0, ni, ld, pack);
        double* Yk = Y + layer * k;
        for (std::int32_t b = 0; b < nj; b += NC) {
            const int nc = nj - b < NC ? nj - b : NC;
            const double* cols[NC];
            for (int c = 0; c < nc; ++c) cols[c] = X + static_cast<std::size_t>(n) * (j0 + b + c);
            const double* sJ = scale ? scale + j0 + b : nullptr;
            // In a diagonal tile, rows above the diagonal are never read.
            const std::int32_t rStart = i0 == j0 ? (b + 1) / MR * MR : 0;
            for (std::int32_t r0 = rStart; r0 < ld; r0 += MR) {
                const double* panel = pack + static_cast<std::size_t>(r0) * n;
                const double* s = scale ? sI + r0 : nullptr;
                double* out = Yk + r0 + static_cast<std::size_t>(ld) * b;
                switch (nc) {
                    case 4: panelProduct<L, 4>(panel, cols, n, n, d.w[k], s, sJ, out, ld); break;
                    case 3: panelProduct<L, 3>(panel, cols, n, n, d.w[k], s, sJ, out, ld); break;
                    case 2: panelProduct<L, 2>(panel, cols, n, n, d.w[k], s, sJ, out, ld); break;
                    default: panelProduct<L, 1>(panel, cols, n, n, d.w[k], s, sJ, out, ld); break;
                }
            }
        }
    }
}

// Rows of column b of a tile that hold pairs.
inline std::int32_t firstRow(bool diagonal, std::int32_t b) { return diagonal ? b + 1 : 0; }

// The pairs of a tile whose layer vectors fail the zero test, as (row, column)
// of the tile into marks (2 per pair); returns their number. Column by column,
// L::W rows at a time through the screening kernel, the rest through its
// one-lane form: the same test, bit for bit, as screenPairs.
template <class L, class Test, class Single>
std::int64_t screenTileWith(std::int32_t ni, std::int32_t nj, std::int32_t ld, bool diagonal,
                            const double* Y, const Test& test, const Single& single,
                            std::int32_t* marks) {
    std::int64_t count = 0;
    for (std::int32_t b = 0; b < nj; ++b) {
        const double* col = Y + static_cast<std::size_t>(ld) * b;
        std::int32_t a = firstRow(diagonal, b);
        for (; a + L::W <= ni; a += L::W) {
            const unsigned failed = test(col + a);
            if (!failed) continue;
            for (int lane = 0; lane < L::W; ++lane)
                if ((failed >> lane) & 1u) {
                    marks[2 * count] = a + lane;
                    marks[2 * count + 1] = b;
                    ++count;
                }
        }
        for (; a < ni; ++a)
            if (single(col + a)) {
                marks[2 * count] = a;
                marks[2 * count + 1] = b;
                ++count;
            }
    }
    return count;
}

template <class L, int K>
std::int64_t screenTileFixed(std::int32_t ni, std::int32_t nj, std::int32_t ld, bool diagonal,
                             const double* Y, const ScreenBounds& bounds, std::int32_t* marks) {
    const std::uint64_t f = static_cast<std::uint64_t>(ld) * static_cast<std::uint64_t>(nj);
    return screenTileWith<L>(
        ni, nj, ld, diagonal, Y, [&](const double* at) { return screenBlockFixed<L, K>(at, f, bounds); },
        [&](const double* at) { return screenBlockFixed<LanesScalar, K>(at, f, bounds); }, marks);
}

// scratch holds screenScratchSize(K) doubles; marks 2*ni*nj entries.
template <class L>
std::int64_t screenTile(std::int32_t ni, std::int32_t nj, bool diagonal, std::int32_t K,
                        const double* Y, double lambda1, double lambda2, double* scratch,
                        std::int32_t* marks) {
    static_assert(L::W <= 8, "scratch holds blocks of at most 8 lanes");
    const std::int32_t ld = tileLd(ni);
    ScreenBounds bounds;
    buildScreenBounds(bounds, scratch, scratch + K, K, lambda1, lambda2);
    switch (K) {
        case 1: return screenTileFixed<L, 1>(ni, nj, ld, diagonal, Y, bounds, marks);
        case 2: return screenTileFixed<L, 2>(ni, nj, ld, diagonal, Y, bounds, marks);
        case 3: return screenTileFixed<L, 3>(ni, nj, ld, diagonal, Y, bounds, marks);
        case 4: return screenTileFixed<L, 4>(ni, nj, ld, diagonal, Y, bounds, marks);
        case 5: return screenTileFixed<L, 5>(ni, nj, ld, diagonal, Y, bounds, marks);
        case 6: return screenTileFixed<L, 6>(ni, nj, ld, diagonal, Y, bounds, marks);
        case 7: return screenTileFixed<L, 7>(ni, nj, ld, diagonal, Y, bounds, marks);
        case 8: return screenTileFixed<L, 8>(ni, nj, ld, diagonal, Y, bounds, marks);
        default: break;
    }
    double* buf = scratch + 2 * static_cast<std::size_t>(K);
    const std::uint64_t f = static_cast<std::uint64_t>(ld) * static_cast<std::uint64_t>(nj);
    return screenTileWith<L>(
        ni, nj, ld, diagonal, Y, [&](const double* at) { return screenBlock<L>(at, f, bounds, buf); },
        [&](const double* at) { return screenBlock<LanesScalar>(at, f, bounds, buf); }, marks);
}

// max over lanes of (|y_s + ... + y_e| - lambda2*ends) / (e-s+1), every run
// summed from s left to right. A NaN never wins (as in a plain max that
// ignores NaN); -Inf when no value is larger.
template <class L>
typename L::D runMaxLanes(const double* y, std::uint64_t f, std::int32_t K, double lambda2,
                          typename L::D best) {
    using D = typename L::D;
    for (std::int32_t s = 0; s < K; ++s) {
        D run = L::zero();
        for (std::int32_t e = s; e < K; ++e) {
            run = L::add(run, L::load(y + f * static_cast<std::uint64_t>(e)));
            const double ends = static_cast<double>((s > 0) + (e < K - 1));
            const D v = L::div(L::sub(L::absv(run), L::set1(lambda2 * ends)),
                               L::set1(static_cast<double>(e - s + 1)));
            best = L::blend(L::gt(v, best), v, best);
        }
    }
    return best;
}

// The largest run value over the pairs of a tile (-Inf for none).
template <class L>
double tileRunMax(std::int32_t ni, std::int32_t nj, bool diagonal, std::int32_t K,
                  const double* Y, double lambda2) {
    const std::int32_t ld = tileLd(ni);
    const std::uint64_t f = static_cast<std::uint64_t>(ld) * static_cast<std::uint64_t>(nj);
    typename L::D best = L::set1(-INFINITY);
    double bestScalar = -INFINITY;
    for (std::int32_t b = 0; b < nj; ++b) {
        const double* col = Y + static_cast<std::size_t>(ld) * b;
        std::int32_t a = firstRow(diagonal, b);
        for (; a + L::W <= ni; a += L::W) best = runMaxLanes<L>(col + a, f, K, lambda2, best);
        for (; a < ni; ++a) bestScalar = runMaxLanes<LanesScalar>(col + a, f, K, lambda2, bestScalar);
    }
    double lanes[8];
    L::store(lanes, best);
    for (int lane = 0; lane < L::W; ++lane)
        if (lanes[lane] > bestScalar) bestScalar = lanes[lane];
    return bestScalar;
}

}  // namespace
