#include "screening/data_screen.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <thread>

#include "screening/data_screen_dispatch.h"
#include "screening/data_screen_kernel.h"
#include "screening/screening.h"
#include "prox/penalties.h"

namespace {

void productBase(const DataLayers& d, std::int32_t i0, std::int32_t ni, std::int32_t j0,
                 std::int32_t nj, double* pack, double* sI, double* Y) {
    tileProduct<Lanes>(d, i0, ni, j0, nj, pack, sI, Y);
}
std::int64_t screenBase(std::int32_t ni, std::int32_t nj, bool diagonal, std::int32_t K,
                        const double* Y, double lambda1, double lambda2, double* scratch,
                        std::int32_t* marks) {
    return screenTile<Lanes>(ni, nj, diagonal, K, Y, lambda1, lambda2, scratch, marks);
}
double runMaxBase(std::int32_t ni, std::int32_t nj, bool diagonal, std::int32_t K, const double* Y,
                  double lambda2) {
    return tileRunMax<Lanes>(ni, nj, diagonal, K, Y, lambda2);
}

// The tiles of the lower triangle, numbered row by row: tile (bi, bj),
// bj <= bi, is number bi*(bi+1)/2 + bj.
struct TileGrid {
    std::int32_t p = 0;
    std::int32_t T = 1;
    std::int64_t count = 0;

    TileGrid(std::int32_t p_, std::int32_t tile) : p(p_), T(std::max(1, std::min(tile, p_))) {
        const std::int64_t nb = (static_cast<std::int64_t>(p) + T - 1) / T;
        count = nb * (nb + 1) / 2;
    }

    struct Tile {
        std::int32_t i0, ni, j0, nj;
        bool diagonal;
    };

    Tile at(std::int64_t index) const {
        std::int64_t bi = static_cast<std::int64_t>((std::sqrt(8.0 * static_cast<double>(index) + 1.0) - 1.0) / 2.0);
        while (bi * (bi + 1) / 2 > index) --bi;
        while ((bi + 1) * (bi + 2) / 2 <= index) ++bi;
        const std::int64_t bj = index - bi * (bi + 1) / 2;
        Tile t;
        t.i0 = static_cast<std::int32_t>(bi * T);
        t.j0 = static_cast<std::int32_t>(bj * T);
        t.ni = std::min(T, p - t.i0);
        t.nj = std::min(T, p - t.j0);
        t.diagonal = bi == bj;
        return t;
    }
};

// One thread's buffers for one tile at a time: O(tile^2 * K + tile * n).
struct Workspace {
    std::vector<double> pack, sI, Y, scratch;
    std::vector<std::int32_t> marks;

    Workspace(const DataLayers& d, std::int32_t T) {
        std::int32_t nMax = 1;
        for (std::int32_t k = 0; k < d.K; ++k) nMax = std::max(nMax, d.n[k]);
        const std::size_t ld = static_cast<std::size_t>(tileLd(T));
        pack.resize(static_cast<std::size_t>(nMax) * ld);
        sI.resize(ld);
        Y.resize(static_cast<std::size_t>(d.K) * ld * static_cast<std::size_t>(T));
        scratch.resize(screenScratchSize(d.K));
        marks.resize(2 * static_cast<std::size_t>(T) * static_cast<std::size_t>(T));
    }

    void compute(const DataTileKernels& kernels, const DataLayers& d, const TileGrid::Tile& t) {
        kernels.product(d, t.i0, t.ni, t.j0, t.nj, pack.data(), sI.data(), Y.data());
    }
};

// Union-find whose roots are the smallest variable of their set.
class Components {
public:
    explicit Components(std::int32_t p) : parent_(static_cast<std::size_t>(p)) {
        for (std::int32_t i = 0; i < p; ++i) parent_[static_cast<std::size_t>(i)] = i;
    }
    std::int32_t find(std::int32_t x) {
        while (parent_[static_cast<std::size_t>(x)] != x) {
            std::int32_t& up = parent_[static_cast<std::size_t>(x)];
            up = parent_[static_cast<std::size_t>(up)];
            x = up;
        }
        return x;
    }
    void unite(std::int32_t a, std::int32_t b) {
        a = find(a);
        b = find(b);
        if (a < b) parent_[static_cast<std::size_t>(b)] = a;
        if (b < a) parent_[static_cast<std::size_t>(a)] = b;
    }

private:
    std::vector<std::int32_t> parent_;
};

// Runs body(state, tile) for every tile, spread over one thread per state
// (the calling thread is one of them). The first exception any thread raises
// stops the others at their next tile and is rethrown here. A thread that
// cannot be started leaves its share to the others.
template <class State, class Body>
void runTiles(const TileGrid& grid, std::vector<State>& states, const Body& body) {
    std::atomic<std::int64_t> next{0};
    std::vector<std::exception_ptr> errors(states.size());
    auto work = [&](std::size_t s) {
        try {
            for (;;) {
                const std::int64_t index = next.fetch_add(1);
                if (index >= grid.count) return;
                body(states[s], grid.at(index));
            }
        } catch (...) {
            errors[s] = std::current_exception();
            next.store(grid.count);
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(states.size());
    for (std::size_t s = 1; s < states.size(); ++s) {
        try {
            threads.emplace_back(work, s);
        } catch (...) {
            break;  // no thread (system_error) or no memory for one: fewer threads
        }
    }
    work(0);
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
}

std::size_t threadCount(const DataScreenOptions& opts, const TileGrid& grid) {
    const std::int64_t wanted = std::max<std::int64_t>(1, opts.threads);
    return static_cast<std::size_t>(std::max<std::int64_t>(1, std::min(wanted, grid.count)));
}

struct ScreenState {
    Workspace ws;
    Components parts;
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
    ScreenState(const DataLayers& d, std::int32_t T) : ws(d, T), parts(d.p) {}
};

// Candidates of the lambda1Max pass: K values per pair, all failing the zero
// test at the level of the state when they were kept.
struct MaxState {
    Workspace ws;
    double level = 0.0;
    std::vector<double> candidates;
    std::size_t limit;
    MaxState(const DataLayers& d, std::int32_t T, std::size_t limit_) : ws(d, T), limit(limit_) {}
};

bool allPass(const std::vector<double>& c, std::int32_t K, double lambda1, double lambda2) {
    for (std::size_t at = 0; at < c.size(); at += static_cast<std::size_t>(K))
        if (!zeroIsOptimal(c.data() + at, K, lambda1, lambda2, 0.0)) return false;
    return true;
}

// Keeps the candidates that still fail at lambda1.
void keepFailing(std::vector<double>& c, std::int32_t K, double lambda1, double lambda2) {
    const std::size_t k = static_cast<std::size_t>(K);
    std::size_t kept = 0;
    for (std::size_t at = 0; at < c.size(); at += k) {
        if (zeroIsOptimal(c.data() + at, K, lambda1, lambda2, 0.0)) continue;
        if (kept != at) std::memmove(c.data() + kept, c.data() + at, k * sizeof(double));
        kept += k;
    }
    c.resize(kept);
}

std::uint64_t bitsOf(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}
double fromBits(std::uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// The smallest double m >= lo (lo >= 0, not NaN) at which every candidate
// passes. The test only passes more as lambda1 grows (every bound is formed
// by additions and a product that round monotonically, and the pre-test
// decides only as the literal test would), and non-negative doubles are
// ordered as their bit patterns: a doubling search for a passing value, then
// bisection. +Inf passes every vector with lambda2 finite.
double smallestPassing(const std::vector<double>& c, std::int32_t K, double lo, double lambda2) {
    if (allPass(c, K, lo, lambda2)) return lo;
    const std::uint64_t inf = bitsOf(INFINITY);
    std::uint64_t failing = bitsOf(lo);
    std::uint64_t step = 1, passing = inf;
    while (failing + step < inf) {
        const std::uint64_t probe = failing + step;
        if (allPass(c, K, fromBits(probe), lambda2)) {
            passing = probe;
            break;
        }
        failing = probe;
        step *= 2;
    }
    while (passing - failing > 1) {
        const std::uint64_t mid = failing + (passing - failing) / 2;
        if (allPass(c, K, fromBits(mid), lambda2))
            passing = mid;
        else
            failing = mid;
    }
    return fromBits(passing);
}

}  // namespace

DataTileKernels dataTileKernelsBaseline() {
    DataTileKernels k;
    k.product = productBase;
    k.screen = screenBase;
    k.runMax = runMaxBase;
    return k;
}

DataTileKernels dataTileKernelsBest() {
    DataTileKernels k = dataTileKernelsBaseline();
    dataTileKernelsWide(&k);
    return k;
}

void centreColumns(const double* X, std::int32_t n, std::int32_t p, double* Xc) {
    for (std::int32_t j = 0; j < p; ++j) {
        const double* x = X + static_cast<std::size_t>(n) * j;
        double* xc = Xc + static_cast<std::size_t>(n) * j;
        double sum = 0.0;
        for (std::int32_t t = 0; t < n; ++t) sum = sum + x[t];
        const double mean = sum / static_cast<double>(n);
        for (std::int32_t t = 0; t < n; ++t) xc[t] = x[t] - mean;
    }
}

void columnVariances(const double* Xc, std::int32_t n, std::int32_t p, double* d) {
    for (std::int32_t j = 0; j < p; ++j) {
        const double* x = Xc + static_cast<std::size_t>(n) * j;
        double acc = 0.0;
        for (std::int32_t t = 0; t < n; ++t) acc = acc + x[t] * x[t];
        d[j] = acc / static_cast<double>(n);
    }
}

void columnScales(const double* d, std::int32_t p, double* scale) {
    for (std::int32_t j = 0; j < p; ++j) scale[j] = std::sqrt(d[j]);
}

std::int32_t dataScreenComponentsWith(const DataTileKernels& kernels, const DataLayers& d,
                                      double lambda1, double lambda2, const DataScreenOptions& opts,
                                      std::int32_t* labels,
                                      std::vector<std::pair<std::int32_t, std::int32_t>>* pairs) {
    if (d.p <= 0) return 0;
    if (pairs) pairs->clear();
    const TileGrid grid(d.p, opts.tile);
    std::vector<ScreenState> states;
    // An infinite or NaN weight makes every bound infinite or NaN, so no pair
    // can fail: no pass needed.
    const bool marksNone = !(lambda1 < INFINITY) || !(lambda2 < INFINITY) || d.p < 2 || d.K <= 0;
    const std::size_t nt = marksNone ? 1 : threadCount(opts, grid);
    states.reserve(nt);
    for (std::size_t t = 0; t < nt; ++t) states.emplace_back(d, grid.T);
    if (!marksNone) {
        runTiles(grid, states, [&](ScreenState& st, const TileGrid::Tile& t) {
            st.ws.compute(kernels, d, t);
            const std::int64_t count = kernels.screen(t.ni, t.nj, t.diagonal, d.K, st.ws.Y.data(),
                                                      lambda1, lambda2, st.ws.scratch.data(),
                                                      st.ws.marks.data());
            for (std::int64_t m = 0; m < count; ++m) {
                const std::int32_t i = t.i0 + st.ws.marks[static_cast<std::size_t>(2 * m)];
                const std::int32_t j = t.j0 + st.ws.marks[static_cast<std::size_t>(2 * m + 1)];
                st.parts.unite(i, j);
                if (pairs) st.pairs.emplace_back(j, i);
            }
        });
    }

    Components& parts = states[0].parts;
    for (std::size_t t = 1; t < states.size(); ++t)
        for (std::int32_t i = 0; i < d.p; ++i) parts.unite(i, states[t].parts.find(i));
    // Roots are smallest variables, so the first variable of each set seen
    // in order is its root.
    std::int32_t blocks = 0;
    for (std::int32_t i = 0; i < d.p; ++i) {
        const std::int32_t root = parts.find(i);
        labels[i] = root == i ? ++blocks : labels[root];
    }
    if (pairs) {
        std::size_t total = 0;
        for (const ScreenState& st : states) total += st.pairs.size();
        pairs->reserve(total);
        for (ScreenState& st : states) {
            pairs->insert(pairs->end(), st.pairs.begin(), st.pairs.end());
            std::vector<std::pair<std::int32_t, std::int32_t>>().swap(st.pairs);
        }
        std::sort(pairs->begin(), pairs->end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second < b.second : a.first < b.first;
        });
    }
    return blocks;
}

// One pass over the tiles. Each thread keeps a level, at first the largest run
// value it has seen, and the pairs that fail the zero test at its level when
// their tile is tested. A pair that passes at a level passes at every larger
// lambda1, and every level is at most the answer, so the answer is the
// smallest m >= the largest level at which all kept pairs pass. Kept pairs
// are re-tested as the level rises; should they still exceed the bound (a
// lambda2 so large that the rounding of the bounds marks many pairs), the
// level is raised to the smallest value at which they all pass, which the
// answer cannot be below, and they are dropped.
double dataLambda1MaxWith(const DataTileKernels& kernels, const DataLayers& d, double lambda2,
                          const DataScreenOptions& opts) {
    if (d.p < 2 || d.K <= 0 || !(lambda2 < INFINITY)) return 0.0;
    const TileGrid grid(d.p, opts.tile);
    const std::size_t K = static_cast<std::size_t>(d.K);
    const std::size_t keep = std::max<std::size_t>(opts.candidateValues, K);
    const std::size_t firstLimit = std::min(4096 * K, keep);
    const std::size_t nt = threadCount(opts, grid);
    std::vector<MaxState> states;
    states.reserve(nt);
    for (std::size_t t = 0; t < nt; ++t) states.emplace_back(d, grid.T, firstLimit);
    for (MaxState& st : states) st.candidates.reserve(firstLimit + K);
    runTiles(grid, states, [&](MaxState& st, const TileGrid::Tile& t) {
        st.ws.compute(kernels, d, t);
        const double* Y = st.ws.Y.data();
        const double top = kernels.runMax(t.ni, t.nj, t.diagonal, d.K, Y, lambda2);
        if (top > st.level) st.level = top;
        const std::int64_t count = kernels.screen(t.ni, t.nj, t.diagonal, d.K, Y, st.level, lambda2,
                                                  st.ws.scratch.data(), st.ws.marks.data());
        const std::size_t ld = static_cast<std::size_t>(tileLd(t.ni));
        const std::size_t layer = ld * static_cast<std::size_t>(t.nj);
        for (std::int64_t m = 0; m < count; ++m) {
            const std::size_t a = static_cast<std::size_t>(st.ws.marks[static_cast<std::size_t>(2 * m)]);
            const std::size_t b = static_cast<std::size_t>(st.ws.marks[static_cast<std::size_t>(2 * m + 1)]);
            for (std::size_t k = 0; k < K; ++k) st.candidates.push_back(Y[a + ld * b + layer * k]);
        }
        if (st.candidates.size() > st.limit) {
            keepFailing(st.candidates, d.K, st.level, lambda2);
            if (st.candidates.size() > keep / 2) {
                st.level = smallestPassing(st.candidates, d.K, st.level, lambda2);
                st.candidates.clear();
            }
            st.limit = std::max(firstLimit, 2 * st.candidates.size());
        }
    });
    double level = 0.0;
    for (const MaxState& st : states) level = std::max(level, st.level);
    for (const MaxState& st : states) level = smallestPassing(st.candidates, d.K, level, lambda2);
    return level;
}

std::int32_t dataScreenComponents(const DataLayers& d, double lambda1, double lambda2,
                                  const DataScreenOptions& opts, std::int32_t* labels,
                                  std::vector<std::pair<std::int32_t, std::int32_t>>* pairs) {
    return dataScreenComponentsWith(dataTileKernelsBest(), d, lambda1, lambda2, opts, labels, pairs);
}

double dataLambda1Max(const DataLayers& d, double lambda2, const DataScreenOptions& opts) {
    return dataLambda1MaxWith(dataTileKernelsBest(), d, lambda2, opts);
}

double dataLambda2MaxWith(const DataTileKernels& kernels, const DataLayers& d, double lambda1,
                          const std::int32_t* labels, const DataScreenOptions& opts) {
    if (d.p < 2 || d.K < 2 || !(lambda1 < INFINITY)) return 0.0;
    const TileGrid grid(d.p, opts.tile);
    const std::size_t K = static_cast<std::size_t>(d.K);
    struct State {
        Workspace ws;
        std::vector<double> y, l1;
        PenaltyWork work;
        double level = 0.0;
        State(const DataLayers& dl, std::int32_t T) : ws(dl, T), y(static_cast<std::size_t>(dl.K)),
                                                        l1(static_cast<std::size_t>(dl.K)) {}
    };
    std::vector<State> states;
    const std::size_t nt = threadCount(opts, grid);
    states.reserve(nt);
    for (std::size_t t = 0; t < nt; ++t) {
        states.emplace_back(d, grid.T);
        std::fill(states.back().l1.begin(), states.back().l1.end(), lambda1);
        states.back().work.reserve(d.K);
    }
    runTiles(grid, states, [&](State& st, const TileGrid::Tile& t) {
        // A tile inside one label holds no pair that counts.
        bool mixed = false;
        for (std::int32_t a = 0; a < t.ni && !mixed; ++a)
            for (std::int32_t b = 0; b < t.nj && !mixed; ++b) mixed = labels[t.i0 + a] != labels[t.j0 + b];
        if (!mixed) return;
        st.ws.compute(kernels, d, t);
        const double* Y = st.ws.Y.data();
        const std::size_t ld = static_cast<std::size_t>(tileLd(t.ni));
        const std::size_t layer = ld * static_cast<std::size_t>(t.nj);
        for (std::int32_t b = 0; b < t.nj; ++b)
            for (std::int32_t a = t.diagonal ? b + 1 : 0; a < t.ni; ++a) {
                if (labels[t.i0 + a] == labels[t.j0 + b]) continue;
                const std::size_t at = static_cast<std::size_t>(a) + ld * static_cast<std::size_t>(b);
                for (std::size_t k = 0; k < K; ++k) st.y[k] = Y[at + layer * k];
                const double v = fusionThreshold(Fusion::chain, st.y.data(), 0.0, d.K, st.l1.data(), st.work);
                if (v > st.level) st.level = v;
            }
    });
    double level = 0.0;
    for (const State& st : states) level = std::max(level, st.level);
    return level;
}

double dataLambda2Max(const DataLayers& d, double lambda1, const std::int32_t* labels,
                      const DataScreenOptions& opts) {
    return dataLambda2MaxWith(dataTileKernelsBest(), d, lambda1, labels, opts);
}
