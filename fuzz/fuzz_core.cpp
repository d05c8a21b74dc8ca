// The kernels against the literal reference, bit for bit, on exactly sized
// heap buffers (so any access outside them is a sanitizer report): every
// output written, y never read past its length, x and y allowed to alias.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_values.h"
#include "prox/prox.h"
#include "reference/reference.h"
#include "screening/screening.h"

using fuzzvalues::sameBits;
using fuzzvalues::value;
using fuzzvalues::weight;

namespace {

using Buffer = std::unique_ptr<double[]>;

// Allocates exactly n elements, so that the sanitizer sees the first access past the end. A
// non-null from takes precedence over fill; with n zero neither is read.
Buffer buffer(std::size_t n, const double* from = nullptr, double fill = 0.0) {
    Buffer b(new double[n]);
    for (std::size_t i = 0; i < n; ++i) b[i] = from ? from[i] : fill;
    return b;
}

// The bit patterns are printed as well because decimal output can show different NaNs alike. The
// abort is what makes the fuzzer keep the input.
[[noreturn]] void mismatch(const char* what, std::size_t at, double got, double want) {
    std::fprintf(stderr, "%s differs from the reference at %zu: %.17g (0x%016llx) vs %.17g (0x%016llx)\n",
                 what, at, got, static_cast<unsigned long long>(fuzzvalues::bits(got)), want,
                 static_cast<unsigned long long>(fuzzvalues::bits(want)));
    std::abort();
}

// Printed before a mismatch is reported: the decoded case.
std::string g_case;

// Appends one named line to g_case. Seventeen significant digits are enough to recover any finite
// double exactly.
void describe(const char* name, const double* v, std::size_t n) {
    char buf[64];
    g_case += name;
    g_case += " =";
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, " %.17g", v[i]);
        g_case += buf;
    }
    g_case += "\n";
}

// Stops at the first differing element, since mismatch does not return; g_case therefore has to be
// printed before it.
void expectSame(const char* what, const double* got, const double* want, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!sameBits(got[i], want[i])) {
            std::fputs(g_case.c_str(), stderr);
            mismatch(what, i, got[i], want[i]);
        }
}

// Two fills that no output can equal in both runs: an element left unwritten
// keeps one of them and so differs from the reference in one run.
const double kFillA = fuzzvalues::fromBits(0x7ff4dead0000beefULL);  // a signalling NaN
const double kFillB = -1.2345678901234567e-300;

// Computes the reference once, then runs the kernel with each fill and finally in place.
void twoLayers(FuzzedDataProvider& in) {
    const double yv[2] = {value(in), value(in)};
    const double lambda2 = value(in), lambda1 = value(in);
    Buffer y = buffer(2, yv), want = buffer(2);
    ref::proxTwoLayers(want.get(), y.get(), lambda2, lambda1);
    for (double fill : {kFillA, kFillB}) {
        Buffer x = buffer(2, nullptr, fill);
        proxTwoLayers(x.get(), y.get(), lambda2, lambda1);
        expectSame("proxTwoLayers", x.get(), want.get(), 2);
    }
    // With x and y the same, the kernel must have read both inputs before its first write can
    // destroy one.
    Buffer xy = buffer(2, yv);
    proxTwoLayers(xy.get(), xy.get(), lambda2, lambda1);
    expectSame("proxTwoLayers in place", xy.get(), want.get(), 2);
}

// Lengths start at 0, so the empty chain is tested too. Each penalty is drawn on its own from
// either generator, which mixes ordinary weights with arbitrary values.
void layerChain(FuzzedDataProvider& in) {
    const std::size_t N = in.ConsumeIntegralInRange<std::size_t>(0, 48);
    const double lambda2 = in.ConsumeBool() ? weight(in) : value(in);
    const double lambda1 = in.ConsumeBool() ? weight(in) : value(in);
    std::vector<double> yv(N);
    for (double& v : yv) v = value(in);
    Buffer y = buffer(N, yv.data()), want = buffer(N, nullptr, kFillA);
    // The reference output starts from kFillA. An element that neither side writes would match in
    // the kFillA run but differ in the kFillB run.
    ref::proxLayerChain(want.get(), y.get(), N, lambda2, lambda1);
    for (double fill : {kFillA, kFillB}) {
        Buffer x = buffer(N, nullptr, fill);
        proxLayerChain(x.get(), y.get(), N, lambda2, lambda1);
        expectSame("proxLayerChain", x.get(), want.get(), N);
    }
    Buffer xy = buffer(N, yv.data());
    proxLayerChain(xy.get(), xy.get(), N, lambda2, lambda1);
    expectSame("proxLayerChain in place", xy.get(), want.get(), N);
}

// Compares only the yes-or-no decision, so it reports the parameters itself instead of going
// through mismatch, which takes doubles.
void zeroTest(FuzzedDataProvider& in) {
    const std::int32_t K = in.ConsumeIntegralInRange<std::int32_t>(0, 40);
    const double lambda1 = value(in), lambda2 = value(in);
    const double margin = in.ConsumeBool() ? 0.0 : value(in);
    std::vector<double> yv(static_cast<std::size_t>(K));
    for (double& v : yv) v = value(in);
    Buffer y = buffer(yv.size(), yv.data());
    const bool got = zeroIsOptimal(y.get(), K, lambda1, lambda2, margin);
    const bool want = ref::zeroIsOptimal(y.get(), K, lambda1, lambda2, margin);
    if (got != want) {
        std::fprintf(stderr, "zeroIsOptimal(K=%d, lambda1=%.17g, lambda2=%.17g, margin=%.17g) = %d, reference %d\n",
                     K, lambda1, lambda2, margin, got, want);
        std::abort();
    }
}

// Index values as the sweep's callers must give them: both combined positions
// truncate into the layer. Mostly whole values, sometimes any value that
// still satisfies that.
void pairIndices(FuzzedDataProvider& in, std::int32_t p, double& u, double& v) {
    const double pd = p, f = static_cast<double>(p) * p;
    if (in.ConsumeBool()) {
        u = value(in);
        v = value(in);
        // Truncation goes toward zero, so anything above -1 lands at 0 or later. With p = 3, u =
        // 1.5, v = 0.5, g is 5 and h is 3, both inside 0..8, so the fractional pair is kept. NaN
        // fails the comparisons and falls through to whole values.
        const double g = pd * u + v, h = pd * v + u;
        if (g > -1.0 && g < f && h > -1.0 && h < f) return;
    }
    // Whole values up to p-1 give at most p*(p-1) + p-1 = p*p - 1, the last entry of a layer. This
    // needs p of at least 1.
    u = in.ConsumeIntegralInRange<std::int32_t>(0, p - 1);
    v = in.ConsumeIntegralInRange<std::int32_t>(0, p - 1);
}

// Runs the sweep with X and Y separate, identical or partly overlapping, and compares the results
// with the reference run on the same arrangement. It also checks that U, V and a separate Y come
// back unchanged.
void pairSweep(FuzzedDataProvider& in) {
    // Up to 40 pairs: the sweep works in blocks of up to 16.
    const std::int32_t p = in.ConsumeIntegralInRange<std::int32_t>(0, 7);
    const std::int32_t K = in.ConsumeIntegralInRange<std::int32_t>(0, 12);
    // An empty layer has no valid position, so p = 0 allows no pairs.
    const std::size_t n = p == 0 ? 0 : in.ConsumeIntegralInRange<std::size_t>(0, 40);
    const bool aliased = in.ConsumeBool();
    const double lambda1 = weight(in), lambda2 = weight(in);
    const std::size_t size = static_cast<std::size_t>(p) * p * K;
    std::vector<double> xv(size), yv(size), uv(n), vv(n);
    for (double& x : xv) x = value(in);
    for (double& y : yv) y = value(in);
    for (std::size_t i = 0; i < n; ++i) pairIndices(in, p, uv[i], vv[i]);

    // Read last, so that inputs made before it keep their meaning: X and Y
    // partly sharing one buffer, `shift` elements apart (a layer of a stack
    // passed as X and the stack as Y).
    const std::size_t shift = aliased ? 0 : in.ConsumeIntegralInRange<std::size_t>(0, size);
    const bool yFirst = in.ConsumeBool();

    // g_case outlives a single input, so it is rebuilt here, before either sweep can alter the
    // data it describes.
    g_case.clear();
    char head[200];
    std::snprintf(head, sizeof head, "applyPairProx p=%d K=%d n=%zu lambda1=%.17g lambda2=%.17g %s shift=%zu%s\n",
                  p, K, n, lambda1, lambda2, aliased ? "X==Y" : "X!=Y", shift, yFirst ? " (Y first)" : "");
    g_case = head;
    describe("U", uv.data(), n);
    describe("V", vv.data(), n);
    describe("X", xv.data(), size);
    describe("Y", yv.data(), size);

    Buffer U = buffer(n, uv.data()), V = buffer(n, vv.data());
    // Shifts of 0 and size mean no partial overlap and use the other branch. An exhausted input
    // yields shift 0, which keeps older inputs on separate buffers.
    if (shift > 0 && shift < size) {
        std::vector<double> bv(xv);
        // The joined buffer has size + shift elements. With size 12 and shift 4 it holds 16: the
        // windows 0..11 and 4..15 share elements 4..11.
        bv.insert(bv.end(), yv.begin(), yv.begin() + static_cast<std::ptrdiff_t>(shift));
        Buffer want = buffer(bv.size(), bv.data()), got = buffer(bv.size(), bv.data());
        const std::size_t xAt = yFirst ? shift : 0, yAt = yFirst ? 0 : shift;
        // The reference gets its own copy with the same offsets, so a write through X shows up in
        // later reads through Y just as it must for the kernel.
        ref::applyPairProx(want.get() + xAt, want.get() + yAt, U.get(), V.get(), lambda1, lambda2, p,
                           K, n);
        applyPairProx(got.get() + xAt, got.get() + yAt, U.get(), V.get(), lambda1, lambda2, p, K, n);
        // Comparing the whole buffer also catches writes that land in the part of Y outside X.
        expectSame("applyPairProx, X and Y overlapping", got.get(), want.get(), bv.size());
    } else {
        Buffer wantX = buffer(size, xv.data()), wantY = buffer(size, yv.data());
        ref::applyPairProx(wantX.get(), aliased ? wantX.get() : wantY.get(), U.get(), V.get(),
                           lambda1, lambda2, p, K, n);
        Buffer X = buffer(size, xv.data()), Y = buffer(size, yv.data());
        applyPairProx(X.get(), aliased ? X.get() : Y.get(), U.get(), V.get(), lambda1, lambda2, p, K, n);
        expectSame("applyPairProx X", X.get(), wantX.get(), size);
        // Y is compared with its original values, not with a reference result, because the sweep
        // may only read it.
        expectSame("applyPairProx Y", Y.get(), yv.data(), size);
    }
    expectSame("applyPairProx U", U.get(), uv.data(), n);
    expectSame("applyPairProx V", V.get(), vv.data(), n);
}

// Draws K on both sides of 8 to reach both paths, and includes empty stacks and layers. The
// penalties are arbitrary values here, not just valid weights.
void screenSweep(FuzzedDataProvider& in) {
    // K above 8 takes the sweep's other path for interior runs.
    const std::int32_t p = in.ConsumeIntegralInRange<std::int32_t>(0, 9);
    const std::int32_t K = in.ConsumeIntegralInRange<std::int32_t>(0, 20);
    const double lambda1 = value(in), lambda2 = value(in);
    const std::size_t size = static_cast<std::size_t>(p) * p * K, f = static_cast<std::size_t>(p) * p;
    std::vector<double> sv(size);
    for (double& s : sv) s = value(in);
    // M and wantM start from the same zeros, so an entry the reference leaves alone must still be
    // zero after the kernel.
    Buffer S = buffer(size, sv.data()), M = buffer(f), wantM = buffer(f);
    ref::screenPairs(S.get(), wantM.get(), p, K, lambda1, lambda2);
    screenPairs(S.get(), M.get(), p, K, lambda1, lambda2);
    expectSame("screenPairs M", M.get(), wantM.get(), f);
    expectSame("screenPairs S", S.get(), sv.data(), size);
}

}  // namespace

// Each input runs one kernel test, chosen by the first value consumed. Changing that range or the
// order in which a test draws its values changes what saved inputs mean.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: twoLayers(in); break;
        case 1: layerChain(in); break;
        case 2: zeroTest(in); break;
        case 3: pairSweep(in); break;
        default: screenSweep(in); break;
    }
    return 0;
}
