// The pair sweep of applyPairProx with several pairs solved side by side in
// lanes (the two-layer form and the chain solver). Internal: included by
// the prox sources only; internal linkage, so that the copy compiled for a
// wider instruction set stays in its own file.
//
// Why the results are the literal ones, bit for bit:
// - Each lane of the two-layer form does the scalar operations of
//   proxTwoLayers; both branches are computed and the one the scalar code
//   takes is selected, so each value is the same rounded result. The chain
//   lanes do the same for each step of the layer-chain solver (ChainLanes).
// - Pairs are gathered a block at a time, before the block's writes. That is
//   the literal order unless X and Y share storage and a pair reads what an
//   earlier pair of its block writes; such blocks are done one pair at a time.
//   When X and Y overlap without being the same storage, every pair is done
//   one at a time.
// - Writes happen pair by pair, in the literal order, so the last write to a
//   position is the literal one even when pairs repeat or mirror each other.
//   Two exceptions keep that result: a block whose first positions are
//   consecutive writes them as rows before its mirrored positions, but only
//   when no mirrored position of the block falls among them; and the mirrored
//   writes of a window of pairs whose positions are all distinct are put off
//   and done tile by tile (MirrorWindow below).
#pragma once

#include <cmath>
#include <cstdint>

#include "common/layer_stack.h"
#include "common/simd_lanes.h"
#include "prox/layer_chain_kernel.h"

namespace {

// Literal proxTwoLayers (x and y may be the same storage).
inline void twoLayersScalar(double* x, const double* y, double lambda2, double lambda1) {
    const double t = lambda2 * 2.0;
    double x0, x1;
    if (y[0] > y[1] + t) {
        x0 = y[0] - lambda2;
        x1 = y[1] + lambda2;
    } else if (y[1] > y[0] + t) {
        x0 = y[0] + lambda2;
        x1 = y[1] - lambda2;
    } else {
        x0 = x1 = (y[0] + y[1]) * 0.5;
    }
    x[1] = chainSoft(x1, lambda1);
    x[0] = chainSoft(x0, lambda1);
}

// One pair in the literal order of applyPairProx (any K; solver inlined).
inline void onePair(double* X, const double* Y, std::uint64_t g, std::uint64_t h, std::uint64_t f,
                    std::int32_t K, double lambda1, double lambda2, double* y, double* x) {
    for (std::int32_t k = 0; k < K; ++k) y[k] = Y[g + f * static_cast<std::uint64_t>(k)];
    if (K == 2)
        twoLayersScalar(x, y, lambda2, lambda1);
    else
        layerChain(x, y, K, lambda2, lambda1);
    for (std::int32_t k = 0; k < K; ++k) {
        const std::uint64_t off = f * static_cast<std::uint64_t>(k);
        X[g + off] = x[k];
        X[h + off] = x[k];
    }
}

// The two-layer closed form on L::W pairs; rows of W values per layer.
template <class L>
struct TwoLayerLanes {
    using D = typename L::D;
    using M = typename L::M;
    D t, l2, l1, negL1, half;
    TwoLayerLanes(double lambda1, double lambda2)
        : t(L::set1(lambda2 * 2.0)), l2(L::set1(lambda2)), l1(L::set1(lambda1)),
          negL1(L::set1(-lambda1)), half(L::set1(0.5)) {}
    D soft(D v) const {
        return L::blend(L::gt(v, l1), L::sub(v, l1),
                        L::blend(L::gt(negL1, v), L::add(v, l1), L::zero()));
    }
    void solve(const double* yb, double* xb) const {
        const D y0 = L::load(yb), y1 = L::load(yb + L::W);
        const M down = L::gt(y0, L::add(y1, t));
        const M up = L::gt(y1, L::add(y0, t));
        const D mean = L::mul(L::add(y0, y1), half);
        const D f0 = L::blend(down, L::sub(y0, l2), L::blend(up, L::add(y0, l2), mean));
        const D f1 = L::blend(down, L::add(y1, l2), L::blend(up, L::sub(y1, l2), mean));
        L::store(xb + L::W, soft(f1));
        L::store(xb, soft(f0));
    }
};

// The layer-chain solver on L::W layer vectors at once. Each lane replays the
// literal solver's steps: every step computes what each branch would do and
// each lane keeps the outcome of the branch its own values take, so every
// value is the one the scalar steps produce. A lane stops when its own pass
// would return; the block ends when every lane has. Positions are held as
// doubles (small whole numbers, exact), and k - k0 + 1 formed from them is the
// integer the literal code converts. Steps have no branch on the data: the
// branches of the literal code are what makes it slow on noisy data.
//
// Output: the literal solver writes each position once, in increasing order,
// one segment per emit, with one value per segment. So an emit only stores
// its value at the segment's first row (rows start as NaN, and an emitted
// value, being shrunk, is never NaN); a final pass carries each value down to
// the rows below it. yb holds n rows of W values (row q: layer q of every
// lane); xb holds n + 1 rows (the last one takes the stores of idle lanes).
template <class L>
struct ChainLanes {
    using D = typename L::D;
    using M = typename L::M;
    static constexpr int W = L::W;
    D lam, negLam, twoLam, l1, negL1, one, zero;
    ChainLanes(double lambda1, double lambda2)
        : lam(L::set1(lambda2)), negLam(L::set1(-lambda2)), twoLam(L::set1(lambda2 * 2.0)),
          l1(L::set1(lambda1)), negL1(L::set1(-lambda1)), one(L::set1(1.0)), zero(L::zero()) {}

    D soft(D v) const {
        return L::blend(L::gt(v, l1), L::sub(v, l1),
                        L::blend(L::gt(negL1, v), L::add(v, l1), L::zero()));
    }

    struct State {
        D k, k0, kLow, kHigh, vLow, vHigh, uLow, uHigh;
        M active;
    };

    void start(State& st, D y0) const {
        st.k = st.k0 = st.kLow = st.kHigh = zero;
        st.vLow = L::sub(y0, lam);
        st.vHigh = L::add(y0, lam);
        st.uLow = lam;
        st.uHigh = negLam;
        st.active = L::eq(zero, zero);
    }

    // Rows in memory (any n): yb has n rows, xb n + 1 (the last one takes the
    // stores of idle lanes), xb starting as NaN. Reads past the last row (for
    // lanes that do not use the value) are clamped to it.
    struct MemRows {
        const double* yb;
        double* xb;
        D last;
        D get(D idx) const { return L::gatherRows(yb, L::minv(idx, last)); }
        void put(D idx, D v) { L::scatterRows(xb, idx, v); }
    };

    // Rows in registers, for short vectors (N known when compiling); a read
    // past the last row gives the last row.
    template <int N>
    struct RegRows {
        D y[N], x[N];
        D get(D idx) const {
            D r = y[N - 1];
            for (int q = 0; q < N - 1; ++q) r = L::blend(L::eq(idx, L::set1(q)), y[q], r);
            return r;
        }
        void put(D idx, D v) {
            for (int q = 0; q < N; ++q) x[q] = L::blend(L::eq(idx, L::set1(q)), v, x[q]);
        }
    };

    // One step of the literal loop (one right-boundary branch, or one jump
    // test and its outcome) for every active lane. Returns false once no lane
    // is active.
    template <class Rows>
    bool step(State& st, Rows& rows, std::int32_t n) const {
        const D last = L::set1(static_cast<double>(n - 1));
        const D nd = L::set1(static_cast<double>(n));
        const D k = st.k, k0 = st.k0, kLow = st.kLow, kHigh = st.kHigh;
        const D vLow = st.vLow, vHigh = st.vHigh, uLow = st.uLow, uHigh = st.uHigh;
        const M active = st.active;

        // Branches: at the boundary bA (low candidate emitted), bB (high
        // candidate emitted), bC (final average); elsewhere jD (downward
        // jump), jE (upward jump), fF (no jump, with the absorbing updates
        // fLow and fHigh).
        // The right-boundary loop, for lanes at the last layer.
        const M atEnd = L::mand(active, L::eq(k, last));
        const M notEnd = L::mandnot(atEnd, active);
        const M bA = L::mand(atEnd, L::lt(uLow, zero));
        const M bB = L::mandnot(bA, L::mand(atEnd, L::gt(uHigh, zero)));
        const M bC = L::mandnot(L::mor(bA, bB), atEnd);
        // The downward and upward jump tests, for the others.
        const D kNext = L::add(k, one);
        const D next = rows.get(kNext);
        const D uLow1 = L::add(uLow, L::sub(next, vLow));
        const M jD = L::mand(notEnd, L::lt(uLow1, negLam));
        const D uHigh1 = L::add(uHigh, L::sub(next, vHigh));
        const M jE = L::mandnot(jD, L::mand(notEnd, L::gt(uHigh1, lam)));
        const M fF = L::mandnot(L::mor(jD, jE), notEnd);
        const M fLow = L::mand(fF, L::ge(uLow1, lam));
        const M fHigh = L::mand(fF, L::le(uHigh1, negLam));
        // The averaging updates: the final branch at the boundary, and the
        // absorbing updates after a step without a jump.
        const D lenNext = L::add(L::sub(kNext, k0), one);
        const D num = L::blend(bC, uLow, L::sub(uLow1, lam));
        const D den = L::blend(bC, L::add(L::sub(k, k0), one), lenNext);
        const D vLowAdj = L::add(vLow, L::div(num, den));
        const D vHighAdj = L::add(vHigh, L::div(L::add(uHigh1, lam), lenNext));

        // Emit for the jumps and the final branch: the value goes to row k0.
        const M lowEmit = L::mor(bA, jD), highEmit = L::mor(bB, jE);
        const M emitting = L::mor(L::mor(lowEmit, highEmit), bC);
        const D ev = L::blend(lowEmit, vLow, L::blend(highEmit, vHigh, vLowAdj));
        const D lastPos = L::blend(lowEmit, kLow, L::blend(highEmit, kHigh, k));
        const D lastEff = L::maxv(lastPos, k0);  // written at least once
        rows.put(L::blend(emitting, k0, nd), soft(ev));
        const D k0n = L::blend(emitting, L::add(lastEff, one), k0);
        const M finished = L::mand(emitting, L::eq(k0n, nd));
        const M restart = L::mandnot(finished, emitting);
        const D ynew = rows.get(k0n);

        // New state, branch by branch (lanes that finished keep junk).
        const M rA = L::mand(restart, bA), rB = L::mand(restart, bB);
        const M rD = L::mand(restart, jD), rE = L::mand(restart, jE);
        const M rDE = L::mor(rD, rE);
        const M setLowPos = L::mor(rA, rDE), setHighPos = L::mor(rB, rDE);
        st.k = L::blend(fF, kNext, L::blend(restart, k0n, k));
        st.kLow = L::blend(fLow, kNext, L::blend(setLowPos, k0n, kLow));
        st.kHigh = L::blend(fHigh, kNext, L::blend(setHighPos, k0n, kHigh));
        // A and D start the low candidate at y[k0]; E puts it 2*lambda2 below.
        D nvLow = L::blend(fLow, vLowAdj, vLow);
        nvLow = L::blend(L::mor(rA, rD), ynew, nvLow);
        st.vLow = L::blend(rE, L::sub(ynew, twoLam), nvLow);
        D nvHigh = L::blend(fHigh, vHighAdj, vHigh);
        nvHigh = L::blend(L::mor(rB, rE), ynew, nvHigh);
        st.vHigh = L::blend(rD, L::add(twoLam, ynew), nvHigh);
        D nuLow = L::blend(fF, L::blend(fLow, lam, uLow1), uLow);
        nuLow = L::blend(setLowPos, lam, nuLow);
        st.uLow = L::blend(rB, L::sub(L::add(negLam, ynew), vLow), nuLow);
        D nuHigh = L::blend(fF, L::blend(fHigh, negLam, uHigh1), uHigh);
        nuHigh = L::blend(setHighPos, negLam, nuHigh);
        st.uHigh = L::blend(rA, L::sub(L::add(ynew, lam), vHigh), nuHigh);
        st.k0 = k0n;
        st.active = L::mandnot(finished, active);
        return L::bits(st.active) != 0;
    }

    // Steps U independent lane groups in turn, so that their latencies
    // overlap, until every group's pass has returned.
    template <int U, class Rows>
    void stepAll(State (&st)[U], Rows (&rows)[U], std::int32_t n) const {
        bool live[U];
        for (int u = 0; u < U; ++u) live[u] = true;
        for (bool any = true; any;) {
            any = false;
            for (int u = 0; u < U; ++u) {
                if (!live[u]) continue;
                live[u] = step(st[u], rows[u], n);
                any = any || live[u];
            }
        }
    }

    // The first step, with what every lane shares at the start folded in:
    // k = k0 = kLow = kHigh = 0 and n >= 3, so no lane is at the boundary, an
    // emit writes row 0 only, and the absorbing updates divide by 2, which
    // multiplying by 0.5 does exactly (both round the same exact value).
    template <class Rows>
    void firstStep(State& st, Rows& rows) const {
        const D half = L::set1(0.5);
        const D vLow = st.vLow, vHigh = st.vHigh;
        const D next = rows.y[1];
        const D uLow1 = L::add(lam, L::sub(next, vLow));
        const M jD = L::lt(uLow1, negLam);
        const D uHigh1 = L::add(negLam, L::sub(next, vHigh));
        const M jE = L::mandnot(jD, L::gt(uHigh1, lam));
        const M jump = L::mor(jD, jE);
        const M fLow = L::mandnot(jump, L::ge(uLow1, lam));
        const M fHigh = L::mandnot(jump, L::le(uHigh1, negLam));
        const D vLowAdj = L::add(vLow, L::mul(L::sub(uLow1, lam), half));
        const D vHighAdj = L::add(vHigh, L::mul(L::add(uHigh1, lam), half));
        rows.x[0] = L::blend(jump, soft(L::blend(jD, vLow, vHigh)), rows.x[0]);
        st.k = one;
        st.k0 = L::blend(jump, one, zero);
        st.kLow = L::blend(L::mor(jump, fLow), one, zero);
        st.kHigh = L::blend(L::mor(jump, fHigh), one, zero);
        st.vLow = L::blend(jD, next,
                           L::blend(jE, L::sub(next, twoLam), L::blend(fLow, vLowAdj, vLow)));
        st.vHigh = L::blend(jE, next,
                            L::blend(jD, L::add(twoLam, next), L::blend(fHigh, vHighAdj, vHigh)));
        st.uLow = L::blend(L::mor(jump, fLow), lam, uLow1);
        st.uHigh = L::blend(L::mor(jump, fHigh), negLam, uHigh1);
    }

    // Carries each segment's value from its first row down to the next segment.
    static void fill(double* xb, std::int32_t n) {
        D prev = L::load(xb);
        for (std::int32_t q = 1; q < n; ++q) {
            double* row = xb + static_cast<std::int64_t>(q) * W;
            const D v = L::load(row);
            prev = L::blend(L::eq(v, v), v, prev);
            L::store(row, prev);
        }
    }

    // U independent blocks of W vectors, stepped in turn so that their
    // latencies overlap. Block u uses yb + u*n*W and xb + u*(n+1)*W.
    template <int U>
    void solve(const double* yb, double* xb, std::int32_t n) const {
        State st[U];
        MemRows rows[U];
        const std::int64_t ys = static_cast<std::int64_t>(n) * W, xs = ys + W;
        const D unset = L::set1(NAN);
        for (int u = 0; u < U; ++u) {
            rows[u] = MemRows{yb + u * ys, xb + u * xs, L::set1(static_cast<double>(n - 1))};
            for (std::int32_t q = 0; q < n; ++q) L::store(rows[u].xb + static_cast<std::int64_t>(q) * W, unset);
            start(st[u], L::load(rows[u].yb));
        }
        stepAll(st, rows, n);
        for (int u = 0; u < U; ++u) fill(xb + u * xs, n);
    }

    // The same for n = N with the rows in registers.
    template <int N, int U>
    void solveFixed(const double* yb, double* xb) const {
        State st[U];
        RegRows<N> rows[U];
        constexpr std::int64_t ys = static_cast<std::int64_t>(N) * W, xs = ys + W;
        for (int u = 0; u < U; ++u) {
            for (int q = 0; q < N; ++q) {
                rows[u].y[q] = L::load(yb + u * ys + q * W);
                rows[u].x[q] = L::set1(NAN);
            }
            start(st[u], rows[u].y[0]);
            if (N >= 3) firstStep(st[u], rows[u]);
        }
        stepAll(st, rows, N);
        for (int u = 0; u < U; ++u) {
            D prev = rows[u].x[0];
            L::store(xb + u * xs, prev);
            for (int q = 1; q < N; ++q) {
                const D v = rows[u].x[q];
                prev = L::blend(L::eq(v, v), v, prev);
                L::store(xb + u * xs + q * W, prev);
            }
        }
    }
};

// Positions of pair i, as the literal sweep forms them.
inline void pairPositions(const double* U, const double* V, std::uint64_t i, double pd,
                          std::uint64_t& g, std::uint64_t& h) {
    const double u = U[i];
    const double v = V[i];
    g = static_cast<std::uint64_t>(pd * u + v);
    h = static_cast<std::uint64_t>(pd * v + u);
}

// Deferred mirrored writes. Pairs listed in column order write their first
// positions down a column but their mirrored ones a whole column (one page at
// large p) apart from each other, so the mirrored writes are the sweep's cost.
// A window gathers consecutive pairs that
// - have whole index values in 0 .. p-1 (so g = p*u + v and h = p*v + u
//   exactly, and each pair has its own g and its own h),
// - all lie strictly on one side of the diagonal (every g of the window in
//   one triangle, every h in the other), and
// - strictly increase in (u, v) order (no pair repeats).
// Then the window's 2*K*pairs positions are all distinct: its writes can go
// in any order, and, with X and Y the same storage, no gather of the window
// reads a position an earlier pair of the window writes (gathers are at g
// positions, which are neither another pair's g nor any pair's h). So the
// window writes its g positions as it goes, and its h positions once it
// ends, reading each pair's results back from its g positions, a tile of
// target columns at a time: each target line and page is then visited once
// per tile instead of once per pair. Any pair that breaks the rules ends the
// window first, so the pairs outside windows see the literal memory.
// Each window is a list of runs, pairs of one u with v increasing; V is read
// again when the window ends.
constexpr int kWindowRuns = 16;    // runs per window (target rows per column)
constexpr int kTileColumns = 16;   // target columns per tile

// Whole index in 0 .. p-1 (-0.0 counts as 0; NaN fails the range test).
inline bool wholeIndex(double a, double pd) {
    return a >= 0.0 && a < pd && static_cast<double>(static_cast<std::int32_t>(a)) == a;
}

struct MirrorWindow {
    std::int32_t runU[kWindowRuns];
    std::uint64_t runBegin[kWindowRuns];
    int runs = 0;
    std::uint64_t end = 0;      // one past the window's last pair
    double lastU = 0, lastV = 0;
    bool lower = false;         // the window's pairs have v > u

    // Writes the window's mirrored positions and empties it.
    void flush(double* X, const double* V, std::uint64_t p, std::uint64_t f, std::int32_t K) {
        if (runs == 0) return;
        std::uint64_t cur[kWindowRuns], stop[kWindowRuns];
        for (int r = 0; r < runs; ++r) {
            cur[r] = runBegin[r];
            stop[r] = r + 1 < runs ? runBegin[r + 1] : end;
        }
        for (;;) {
            // The next tile starts at the lowest target column still to write.
            double first = 0;
            bool any = false;
            for (int r = 0; r < runs; ++r)
                if (cur[r] < stop[r]) {
                    const double v = V[cur[r]];
                    first = any && first < v ? first : v;
                    any = true;
                }
            if (!any) break;
            const double limit = first + kTileColumns;
            for (int r = 0; r < runs; ++r) {
                const std::uint64_t u = static_cast<std::uint64_t>(runU[r]);
                std::uint64_t c = cur[r];
                for (; c < stop[r]; ++c) {
                    const double vd = V[c];
                    if (!(vd < limit)) break;
                    const std::uint64_t v = static_cast<std::uint64_t>(vd);
                    const std::uint64_t g = p * u + v, h = p * v + u;
                    for (std::int32_t k = 0; k < K; ++k) {
                        const std::uint64_t off = f * static_cast<std::uint64_t>(k);
                        X[h + off] = X[g + off];
                    }
                }
                cur[r] = c;
            }
        }
        runs = 0;
    }
};

// Pairs [0, n) in blocks of U*L::W through solve(yb, xb) (U groups of K rows
// of W values in yb; U groups of K + 1 rows in xb, of which the first K are the
// results), the rest one pair at a time. shared: X and Y are the same
// storage. yb and xb hold U*(K+1)*L::W doubles; y and x hold K.
template <class L, int U, class Solve>
void sweepBlocks(double* X, const double* Y, const double* U_, const double* V, double lambda1,
                 double lambda2, std::int32_t p, std::int32_t K, std::uint64_t n, bool shared,
                 const Solve& solve, double* yb, double* xb, double* y, double* x) {
    constexpr int W = L::W;
    constexpr int B = U * W;
    const std::uint64_t f = layerSize(p);
    const double pd = static_cast<double>(p);
    const std::int64_t group = static_cast<std::int64_t>(K) * W;
    std::uint64_t g[B], h[B];
    MirrorWindow win;
    const std::uint64_t pu = static_cast<std::uint64_t>(p);
    std::uint64_t i = 0;
    for (; i + B <= n; i += B) {
        for (int j = 0; j < B; ++j) pairPositions(U_, V, i + j, pd, g[j], h[j]);
        // Does the block keep to the window's rules, on its own, and after
        // the window's last pair?
        const double* bu = U_ + i;
        const double* bv = V + i;
        const bool lower = bv[0] > bu[0];
        bool alone = true;
        int newRuns = 1;
        for (int j = 0; j < B; ++j) {
            const double u = bu[j], v = bv[j];
            // '&' on purpose: every test is evaluated, with no branch per
            // pair. The int casts say so to clang (-Wbitwise-instead-of-logical).
            alone = alone & static_cast<int>(wholeIndex(u, pd)) &
                    static_cast<int>(wholeIndex(v, pd)) & (u != v) & ((v > u) == lower);
            if (j > 0) {
                alone = alone & ((u == bu[j - 1] && v > bv[j - 1]) || u > bu[j - 1]);
                newRuns += u != bu[j - 1] ? 1 : 0;
            }
        }
        if (alone) {
            const bool sameRun = win.runs > 0 && bu[0] == win.lastU;
            const bool follows = win.runs > 0 && lower == win.lower &&
                                 ((sameRun && bv[0] > win.lastV) || bu[0] > win.lastU);
            if (!follows || win.runs + newRuns - (sameRun ? 1 : 0) > kWindowRuns) {
                win.flush(X, V, pu, f, K);
                win.lower = lower;
            }
            for (int j = 0; j < B; ++j) {
                const double u = bu[j];
                if (win.runs == 0 || u != win.lastU) {
                    win.runU[win.runs] = static_cast<std::int32_t>(u);
                    win.runBegin[win.runs] = i + j;
                    ++win.runs;
                }
                win.lastU = u;
                win.lastV = bv[j];
            }
            win.end = i + B;
            // Gather, solve and write the first positions; the mirrored ones
            // wait for the window's end.
            for (int uu = 0; uu < U; ++uu) {
                const std::uint64_t* gu = g + uu * W;
                double* rows = yb + uu * group;
                bool contiguous = true;
                for (int j = 1; j < W; ++j) contiguous = contiguous && gu[j] == gu[0] + static_cast<std::uint64_t>(j);
                if (contiguous) {
                    for (std::int32_t k = 0; k < K; ++k)
                        L::store(rows + k * W, L::load(Y + gu[0] + f * static_cast<std::uint64_t>(k)));
                } else {
                    for (std::int32_t k = 0; k < K; ++k)
                        for (int j = 0; j < W; ++j) rows[k * W + j] = Y[gu[j] + f * static_cast<std::uint64_t>(k)];
                }
            }
            solve(yb, xb);
            for (int uu = 0; uu < U; ++uu) {
                const std::uint64_t* gu = g + uu * W;
                const double* rows = xb + uu * (group + W);
                bool contiguous = true;
                for (int j = 1; j < W; ++j) contiguous = contiguous && gu[j] == gu[0] + static_cast<std::uint64_t>(j);
                if (contiguous) {
                    for (std::int32_t k = 0; k < K; ++k)
                        L::store(X + gu[0] + f * static_cast<std::uint64_t>(k), L::load(rows + k * W));
                } else {
                    for (std::int32_t k = 0; k < K; ++k)
                        for (int j = 0; j < W; ++j) X[gu[j] + f * static_cast<std::uint64_t>(k)] = rows[k * W + j];
                }
            }
            continue;
        }
        win.flush(X, V, pu, f, K);
        if (shared) {
            // A pair must see what earlier pairs of the block write.
            bool clash = false;
            for (int j = 1; j < B; ++j)
                for (int q = 0; q < j; ++q) clash = clash || g[j] == g[q] || g[j] == h[q];
            if (clash) {
                for (int j = 0; j < B; ++j) onePair(X, Y, g[j], h[j], f, K, lambda1, lambda2, y, x);
                continue;
            }
        }
        bool contiguous[U];
        bool allContiguous = true;
        for (int u = 0; u < U; ++u) {
            const std::uint64_t* gu = g + u * W;
            double* rows = yb + u * group;
            contiguous[u] = true;
            for (int j = 1; j < W; ++j)
                contiguous[u] = contiguous[u] && gu[j] == gu[0] + static_cast<std::uint64_t>(j);
            allContiguous = allContiguous && contiguous[u];
            if (contiguous[u]) {
                for (std::int32_t k = 0; k < K; ++k)
                    L::store(rows + k * W, L::load(Y + gu[0] + f * static_cast<std::uint64_t>(k)));
            } else {
                for (std::int32_t k = 0; k < K; ++k)
                    for (int j = 0; j < W; ++j) rows[k * W + j] = Y[gu[j] + f * static_cast<std::uint64_t>(k)];
            }
        }
        solve(yb, xb);
        // With consecutive positions the block's first writes go out as rows,
        // then the mirrored ones pair by pair. That is the literal order's
        // result unless a mirrored position falls among the rows.
        bool rowsApart = allContiguous;
        for (int u = 0; u < U && rowsApart; ++u)
            for (int j = 0; j < B; ++j) rowsApart = rowsApart && h[j] - g[u * W] >= static_cast<std::uint64_t>(W);
        if (rowsApart) {
            for (int u = 0; u < U; ++u)
                for (std::int32_t k = 0; k < K; ++k)
                    L::store(X + g[u * W] + f * static_cast<std::uint64_t>(k),
                             L::load(xb + u * (group + W) + k * W));
            for (int j = 0; j < B; ++j) {
                const double* rows = xb + (j / W) * (group + W) + (j % W);
                for (std::int32_t k = 0; k < K; ++k) X[h[j] + f * static_cast<std::uint64_t>(k)] = rows[k * W];
            }
            continue;
        }
        for (int j = 0; j < B; ++j) {
            const double* rows = xb + (j / W) * (group + W) + (j % W);
            for (std::int32_t k = 0; k < K; ++k) {
                const std::uint64_t off = f * static_cast<std::uint64_t>(k);
                X[g[j] + off] = rows[k * W];
                X[h[j] + off] = rows[k * W];
            }
        }
    }
    win.flush(X, V, pu, f, K);
    for (; i < n; ++i) {
        std::uint64_t gi, hi;
        pairPositions(U_, V, i, pd, gi, hi);
        onePair(X, Y, gi, hi, f, K, lambda1, lambda2, y, x);
    }
}

// Independent blocks the chain solver steps in turn: two pay off for long
// vectors in memory and for the rows in registers (measured).
constexpr int kChainGroups = 2;
constexpr int kFixedChainGroups = 2;

// The whole pair loop of applyPairProx with lanes L (K >= 1). Scratch as above.
// Which solver runs where was measured (Zen 2, against the literal solver):
// the two-layer lanes win at any width; the chain lanes win with four lanes
// at every K (K = 3: 58 -> 34 ns per pair) and with two lanes from K = 5 on
// (K = 10: 290 -> 227 ns), but lose with two lanes at K = 3 (66 -> 73 ns).
// One lane, and the short chains on two lanes, keep the literal solver.
template <class L>
void sweepPairs(double* X, const double* Y, const double* U, const double* V, double lambda1,
                double lambda2, std::int32_t p, std::int32_t K, std::uint64_t n, bool shared,
                double* yb, double* xb, double* y, double* x) {
    constexpr bool kWide = L::W >= 4;
    if (K == 2 && L::W > 1) {
        const TwoLayerLanes<L> two(lambda1, lambda2);
        sweepBlocks<L, 1>(X, Y, U, V, lambda1, lambda2, p, K, n, shared,
                          [&](const double* a, double* b) { two.solve(a, b); }, yb, xb, y, x);
    } else if (K == 3 && kWide) {
        const ChainLanes<L> chain(lambda1, lambda2);
        sweepBlocks<L, kFixedChainGroups>(
            X, Y, U, V, lambda1, lambda2, p, K, n, shared,
            [&](const double* a, double* b) { chain.template solveFixed<3, kFixedChainGroups>(a, b); },
            yb, xb, y, x);
    } else if (K == 4 && kWide) {
        const ChainLanes<L> chain(lambda1, lambda2);
        sweepBlocks<L, kFixedChainGroups>(
            X, Y, U, V, lambda1, lambda2, p, K, n, shared,
            [&](const double* a, double* b) { chain.template solveFixed<4, kFixedChainGroups>(a, b); },
            yb, xb, y, x);
    } else if (K >= 5 && L::W > 1) {
        const ChainLanes<L> chain(lambda1, lambda2);
        sweepBlocks<L, kChainGroups>(
            X, Y, U, V, lambda1, lambda2, p, K, n, shared,
            [&](const double* a, double* b) { chain.template solve<kChainGroups>(a, b, K); }, yb,
            xb, y, x);
    } else {
        const std::uint64_t f = layerSize(p);
        const double pd = static_cast<double>(p);
        for (std::uint64_t i = 0; i < n; ++i) {
            std::uint64_t g, h;
            pairPositions(U, V, i, pd, g, h);
            onePair(X, Y, g, h, f, K, lambda1, lambda2, y, x);
        }
    }
}

}  // namespace
