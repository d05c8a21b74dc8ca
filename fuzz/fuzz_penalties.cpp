// Every fusion kind's kernels (penalties/penalty.h) on one layer vector,
// against the plain references of tests/reference/reference_penalties.h
// (every fusion pattern enumerated, the group norm bisected, every set or
// run of layers summed, in long double), on exactly sized heap buffers:
//  - the proximal point and the Newton step minimise their objective, to
//    the references' rounding, write every output and give the same bits
//    in place;
//  - the zero test is the references' exact test, and holds exactly when the
//    proximal point is zero (values are multiples of 1/8, so sums are exact
//    and ties are real ties), also at lambda2 = +Inf, the limit of large
//    lambda2;
//  - the fusion threshold at the limit point is where it stops being
//    optimal: optimal just above it, not below it;
//  - NaN, infinite and huge values crash nothing and trip no sanitizer.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_values.h"
#include "penalties/kinds.h"
#include "penalties/penalty.h"
#include "reference/reference_penalties.h"

using fuzzvalues::sameBits;

namespace {

using Vec = std::vector<double>;
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string g_case;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n%s\n", g_case.c_str(), what.c_str());
    std::abort();
}

void describe(const char* name, const Vec& v) {
    char buf[64];
    g_case += name;
    g_case += " =";
    for (double d : v) {
        std::snprintf(buf, sizeof buf, " %.17g", d);
        g_case += buf;
    }
    g_case += "\n";
}

// Exactly K doubles on the heap, prefilled.
std::unique_ptr<double[]> buffer(std::size_t K, const double* from, double fill) {
    std::unique_ptr<double[]> b(new double[K]);
    for (std::size_t k = 0; k < K; ++k) b[k] = from ? from[k] : fill;
    return b;
}

double eighths(FuzzedDataProvider& in, int lo, int hi) { return in.ConsumeIntegralInRange<int>(lo, hi) / 8.0; }

// The kernel's result, run on exactly sized buffers with two prefills and in
// place: every output written, the same bits each time.
template <class Run>
Vec runChecked(const char* what, std::size_t K, const Vec& input, Run run) {
    auto a = buffer(K, nullptr, 1e300), b = buffer(K, nullptr, -7.0), y = buffer(K, input.data(), 0.0);
    run(a.get(), y.get());
    run(b.get(), y.get());
    auto inPlace = buffer(K, input.data(), 0.0);
    run(inPlace.get(), inPlace.get());
    for (std::size_t k = 0; k < K; ++k) {
        if (!sameBits(a[k], b[k])) fail(std::string(what) + ": an output depends on what the buffer held");
        if (!sameBits(a[k], inPlace[k])) fail(std::string(what) + ": in place differs");
        if (!sameBits(y[k], input[k])) fail(std::string(what) + ": the input changed");
    }
    return Vec(a.get(), a.get() + K);
}

// x minimises to rounding (ref::minimiserViolation).
void expectMinimiser(const char* what, int kind, const Vec& x, const Vec& xref, const Vec& A, const Vec& z,
                     const Vec& l1, double lambda2) {
    const std::string wrong = ref::minimiserViolation(kind, x, xref, A, z, l1, lambda2, 1e-12L, 1e-11);
    if (!wrong.empty()) fail(std::string(what) + ": " + wrong);
}

bool referenceZero(int kind, const Vec& y, const Vec& l1, double lambda2) {
    if (kind == 0) return ref::chainZeroByRuns(y, l1, lambda2);
    if (kind == 1) return ref::allPairsZeroBySets(y, l1, lambda2);
    return ref::groupZeroByNorm(y, l1, lambda2);
}

Vec referenceMinimiser(int kind, const Vec& A, const Vec& z, const Vec& l1, double lambda2) {
    return kind == 2 ? ref::bisectedGroupMinimiser(A, z, l1, lambda2) : ref::enumeratedMinimiser(kind, A, z, l1, lambda2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const int kind = in.ConsumeIntegralInRange<int>(0, 2);
    const FusionKind* kinds[] = {&chainFusion(), &allPairsFusion(), &groupFusion()};
    const FusionKind& f = *kinds[kind];
    const std::size_t K = in.ConsumeIntegralInRange<std::size_t>(1, 5);
    const bool wild = in.ConsumeIntegralInRange<int>(0, 7) == 0;  // specials: only crash-freedom
    Vec y(K), A(K), l1(K);
    const bool uniform = in.ConsumeIntegralInRange<int>(0, 3) == 0;
    for (std::size_t k = 0; k < K; ++k) {
        y[k] = wild ? fuzzvalues::value(in) : eighths(in, -32, 32);
        A[k] = wild ? fuzzvalues::weight(in) : std::ldexp(1.0, in.ConsumeIntegralInRange<int>(-2, 2));
        const int r = in.ConsumeIntegralInRange<int>(0, 9);
        l1[k] = wild ? fuzzvalues::weight(in) : r == 0 ? kInf : r == 1 ? 0.0 : eighths(in, 0, 16);
        if (uniform && k > 0) l1[k] = l1[0];
    }
    const int r2 = in.ConsumeIntegralInRange<int>(0, 9);
    const double lambda2 = wild ? fuzzvalues::weight(in) : r2 == 0 ? kInf : r2 == 1 ? 0.0 : eighths(in, 0, 24);
    g_case = std::string("kind ") + f.name() + (wild ? " (wild)" : "") + "\n";
    describe("y", y);
    describe("A", A);
    describe("l1", l1);
    describe("lambda2", {lambda2});
    const std::int32_t K32 = static_cast<std::int32_t>(K);
    PenaltyWork work;

    const Vec x = runChecked("prox", K, y, [&](double* out, const double* in_) {
        f.prox(out, in_, K32, l1.data(), lambda2, work);
    });
    const Vec s = runChecked("step", K, y, [&](double* out, const double* in_) {
        f.step(out, A.data(), in_, K32, l1.data(), lambda2, work);
    });
    const bool zero = f.zero(y.data(), K32, l1.data(), lambda2, work);
    if (wild) return 0;

    // lambda2 = +Inf: the references take it as a lambda2 large enough that
    // only the conditions lambda2 does not enter decide.
    const double big = lambda2 == kInf ? 1e6 : lambda2;
    if (zero != referenceZero(kind, y, l1, big)) fail("the zero test differs from the reference's");
    if (lambda2 < kInf) {
        Vec ones(K, 1.0);
        // At an exact tie of the zero test (eighths make them common: a
        // run's |sum| equal to its bound) zero is optimal, and the prox's
        // run means may land within rounding of it instead of on it, as
        // the chain's fixed evaluation order does for y = (-1, -3/8, -1,
        // -1, -1), l1 = 7/8, lambda2 = 3: -2^-53. So the prox must be zero
        // to rounding where the test says zero, and exactly non-zero
        // elsewhere.
        double scale = lambda2;
        for (std::size_t k = 0; k < K; ++k) scale += std::fabs(y[k]) + (l1[k] < kInf ? l1[k] : 0.0);
        const double slack = 8.0 * static_cast<double>(K) * 0x1p-52 * scale;
        const bool allZero = std::all_of(x.begin(), x.end(), [](double v) { return v == 0.0; });
        const bool nearZero = std::all_of(x.begin(), x.end(), [&](double v) { return std::fabs(v) <= slack; });
        if (zero ? !nearZero : allZero) fail("the zero test and the proximal point disagree");
        // The references take finite weights: a held layer as one so large
        // that it stays at zero all the same.
        Vec held = l1;
        for (double& v : held) v = v == kInf ? 1e6 : v;
        expectMinimiser("prox", kind, x, referenceMinimiser(kind, ones, y, held, lambda2), ones, y, held, lambda2);
        expectMinimiser("step", kind, s, referenceMinimiser(kind, A, y, held, lambda2), A, y, held, lambda2);
    }

    // The threshold at a limit point c*1 whose own conditions hold: optimal
    // just above it, not below.
    const double c = kind == 2 || in.ConsumeBool() ? 0.0 : eighths(in, -16, 16);
    Vec g(K);
    if (c != 0.0) {
        if (std::any_of(l1.begin(), l1.end(), [](double v) { return v == kInf; })) return 0;
        double sum = 0.0;
        for (std::size_t k = 0; k + 1 < K; ++k) {
            const double rk = eighths(in, -24, 24);
            sum += rk;
            g[k] = -rk - (c > 0 ? 1.0 : -1.0) * l1[k];
        }
        g[K - 1] = sum - (c > 0 ? 1.0 : -1.0) * l1[K - 1];
    } else {
        double total = 0.0, cap = 0.0;
        bool held = false;
        for (std::size_t k = 0; k < K; ++k) {
            g[k] = eighths(in, -24, 24);
            total += g[k];
            cap += l1[k];
            held = held || l1[k] == kInf;
        }
        if (!held && kind != 2 && std::fabs(total) > cap) return 0;
    }
    describe("g", g);
    describe("c", {c});
    const double t = f.threshold(g.data(), c, K32, l1.data(), work);
    if (!(t >= 0.0 && t < kInf)) fail("the threshold is not finite and non-negative");
    const auto optimal = [&](double l2) {
        if (c == 0.0) {
            Vec minus(K);
            for (std::size_t k = 0; k < K; ++k) minus[k] = -g[k];
            return referenceZero(kind, minus, l1, l2);
        }
        Vec ones(K, 1.0), z(K);
        for (std::size_t k = 0; k < K; ++k) z[k] = c - g[k];
        const Vec xr = ref::enumeratedMinimiser(kind, ones, z, l1, l2);
        for (std::size_t k = 0; k < K; ++k)
            if (std::fabs(xr[k] - c) > 1e-12) return false;
        return true;
    };
    if (!optimal(t * (1 + 0x1p-40) + 0x1p-60)) fail("the limit point is not optimal just above the threshold");
    if (t > 0.0 && optimal(t * (1 - 0x1p-8))) fail("the limit point is still optimal below the threshold");
    return 0;
}
