// A gateway (FUZZ_LAYERPROX or FUZZ_SCREENING) loaded into our own host and
// called with arbitrary argument lists: classes, shapes, shared storage,
// index values, pair counts, weights. Whatever the arguments:
//  - nothing crashes, no sanitizer report, no exception leaves mexFunction,
//    no misuse of the host interface;
//  - a call raises an error exactly when some documented condition is
//    violated, with the identifier of one of the violated conditions, and
//    then no input has changed and no output is returned;
//  - a call that succeeds matches the literal reference bit for bit.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "fuzz_checks.h"
#include "fuzz_values.h"
#include "reference/reference.h"
#include "test_host.h"

using testhost::Array;
using fuzzvalues::value;
using namespace fuzzchecks;

namespace {

#if defined(FUZZ_LAYERPROX)
const char* const kModule = "layerprox";
const int kInputs = 7;
#else
const char* const kModule = "screening";
const int kInputs = 3;
#endif

testhost::Module* g_module = nullptr;

std::vector<double> someValues(FuzzedDataProvider& in, std::uint64_t n) {
    std::vector<double> v(n);
    for (double& x : v) x = value(in);
    return v;
}

// Any array at all: class, complexity, sparsity, up to four small dimensions.
Array anyArray(FuzzedDataProvider& in) {
    static const mxClassID classes[] = {mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT8_CLASS, mxUINT8_CLASS,
                                        mxINT32_CLASS, mxUINT64_CLASS, mxLOGICAL_CLASS, mxCHAR_CLASS,
                                        mxCELL_CLASS, mxSTRUCT_CLASS};
    const mxClassID cls = classes[in.ConsumeIntegralInRange<std::size_t>(0, 9)];
    const int nd = in.ConsumeIntegralInRange<int>(1, 4);
    std::vector<mwSize> d(static_cast<std::size_t>(nd));
    for (mwSize& x : d) x = in.ConsumeIntegralInRange<mwSize>(0, 4);
    if (cls == mxDOUBLE_CLASS && nd <= 2 && in.ConsumeBool()) {
        const mwSize m = d[0], n = nd > 1 ? d[1] : 1;
        return testhost::makeSparse(m, n, someValues(in, static_cast<std::uint64_t>(m * n)));
    }
    const bool complex = in.ConsumeIntegralInRange<int>(0, 3) == 0;
    Array a = testhost::makeArray(cls, d, complex);
    const std::uint64_t n = testhost::numel(a.get());
    const std::size_t es = testhost::elementSize(a.get());
    unsigned char* raw = static_cast<unsigned char*>(testhost::rawData(a.get()));
    if (cls == mxDOUBLE_CLASS) {
        for (std::uint64_t i = 0; i < n; ++i) testhost::realData(a.get())[i] = value(in);
    } else if (raw) {
        for (std::uint64_t i = 0; i < n * es; ++i) raw[i] = in.ConsumeIntegral<unsigned char>();
    }
    return a;
}

// A p-by-p-by-K double stack, sometimes with a wrong shape.
Array stack(FuzzedDataProvider& in, int p, int K) {
    std::vector<mwSize> d = {p, p, K};
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: d[1] = in.ConsumeIntegralInRange<mwSize>(0, 5); break;
        case 1: d.push_back(in.ConsumeIntegralInRange<mwSize>(0, 3)); break;
        case 2: d.pop_back(); break;
        default: break;
    }
    // Sometimes values that are valid indices too, for a stack passed as U or V.
    if (p > 0 && in.ConsumeIntegralInRange<int>(0, 3) == 0) {
        std::vector<double> v(product(d));
        for (double& x : v) x = in.ConsumeIntegralInRange<int>(0, p - 1);
        return testhost::makeDouble(d, v);
    }
    return testhost::makeDouble(d, someValues(in, product(d)));
}

// Shapes a gateway must reject before it reads any element: the data of
// these arrays faults on any access.
Array untouchableStack(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) {
        const mwSize p = in.ConsumeIntegralInRange<mwSize>(46341, 65536);
        return testhost::makeUntouchable({p, p});
    }
    const mwSize K = in.ConsumeIntegralInRange<mwSize>(mwSize{1} << 31, (mwSize{1} << 32) - 1);
    return testhost::makeUntouchable({1, 1, K});
}

[[maybe_unused]] Array indexVector(FuzzedDataProvider& in, int p) {
    const mwSize n = in.ConsumeIntegralInRange<mwSize>(0, 8);
    std::vector<double> v(static_cast<std::size_t>(n));
    for (double& x : v)
        x = (p > 0 && in.ConsumeIntegralInRange<int>(0, 3) != 0) ? in.ConsumeIntegralInRange<int>(0, p - 1)
                                                                  : value(in);
    return in.ConsumeBool() ? testhost::makeDouble({1, n}, v) : testhost::makeDouble({n, 1}, v);
}

Array scalarArg(FuzzedDataProvider& in, bool count) {
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: return anyArray(in);
        case 1: {
            Array a = testhost::makeArray(mxINT32_CLASS, {1, 1});
            static_cast<std::int32_t*>(testhost::rawData(a.get()))[0] = in.ConsumeIntegralInRange<int>(-2, 9);
            return a;
        }
        case 2: return testhost::makeScalar(value(in));
        default:
            return testhost::makeScalar(count ? in.ConsumeIntegralInRange<int>(0, 9) : fuzzvalues::weight(in));
    }
}

struct Call {
    std::vector<Array> owned;
    std::vector<const mxArray*> prhs;
    int nlhs = 0;
};

Call makeCall(FuzzedDataProvider& in) {
    Call c;
    c.nlhs = in.ConsumeIntegralInRange<int>(0, 3) == 0 ? 2 : in.ConsumeIntegralInRange<int>(0, 1);
    int nrhs = kInputs;
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) nrhs = in.ConsumeIntegralInRange<int>(0, kInputs + 2);
    const int p = in.ConsumeIntegralInRange<int>(0, 5), K = in.ConsumeIntegralInRange<int>(0, 5);
    c.owned.reserve(static_cast<std::size_t>(nrhs));
    for (int slot = 0; slot < nrhs; ++slot) {
        const int kind = in.ConsumeIntegralInRange<int>(0, 15);
        if (kind == 0 && slot > 0) {
            // The same array as an earlier argument (Octave passes shared storage).
            c.prhs.push_back(c.prhs[in.ConsumeIntegralInRange<std::size_t>(0, c.prhs.size() - 1)]);
            continue;
        }
        Array a;
        if (kind == 1) {
            a = anyArray(in);
        } else if (kind == 2 && slot > 0 && testhost::classOf(c.prhs[0]) == mxDOUBLE_CLASS &&
                   !testhost::isSparse(c.prhs[0]) && !testhost::isComplex(c.prhs[0]) &&
                   testhost::numel(c.prhs[0]) > 0 && testhost::numel(c.prhs[0]) < (1u << 20)) {
            // A slice sharing the first argument's storage.
            const std::uint64_t total = testhost::numel(c.prhs[0]);
            const std::size_t offset = in.ConsumeIntegralInRange<std::size_t>(0, total - 1);
            const mwSize len = in.ConsumeIntegralInRange<mwSize>(0, static_cast<mwSize>(total - offset));
            a = testhost::makeView(c.prhs[0], offset, {1, len});
        } else if (kind == 3 && slot == 0) {
            a = untouchableStack(in);
        } else {
#if defined(FUZZ_LAYERPROX)
            if (slot <= 1) a = stack(in, p, K);
            else if (slot <= 3) a = indexVector(in, p);
            else a = scalarArg(in, slot == 6);
#else
            if (slot == 0) a = stack(in, p, K);
            else a = scalarArg(in, false);
#endif
        }
        c.owned.push_back(std::move(a));
        c.prhs.push_back(c.owned.back().get());
    }
    return c;
}

// ---------------------------------------------------------------------------
// The documented conditions, evaluated independently of the gateway.

void weightOf(const mxArray* a, std::set<std::string>& violated, double& w) {
    if (!realScalar(a)) {
        violated.insert("notRealScalar");
        return;
    }
    w = testhost::scalarValue(a);
    if (std::isnan(w) || w < 0) violated.insert("badWeight");
}

struct Expected {
    std::set<std::string> violated;  // mnemonics of the violated conditions
    Shape shape;
    double lambda1 = 0, lambda2 = 0;
    std::uint64_t n = 0;
};

Expected expected(const Call& c) {
    Expected e;
    const int nrhs = static_cast<int>(c.prhs.size());
#if defined(FUZZ_LAYERPROX)
    if (nrhs < kInputs) e.violated.insert("nargin");
#else
    if (nrhs != kInputs) e.violated.insert("nargin");
#endif
    if (c.nlhs > 1) e.violated.insert("nargout");
    if (nrhs < kInputs) return e;
    const std::vector<const mxArray*>& a = c.prhs;
#if defined(FUZZ_LAYERPROX)
    for (int i = 0; i < 4; ++i)
        if (!realFullDouble(a[i])) e.violated.insert("notRealFullDouble");
    e.shape = stackShape(a[0], e.violated);
    const std::uint64_t size = static_cast<std::uint64_t>(e.shape.p) * e.shape.p * e.shape.K;
    if (e.shape.ok && testhost::numel(a[1]) < size) e.violated.insert("sourceTooSmall");
    weightOf(a[4], e.violated, e.lambda1);
    weightOf(a[5], e.violated, e.lambda2);
    if (!realScalar(a[6])) {
        e.violated.insert("notRealScalar");
        return e;
    }
    const double count = testhost::scalarValue(a[6]);
    if (!(count >= 0) || std::isinf(count)) {
        e.violated.insert("badCount");
        return e;
    }
    if (count >= std::ldexp(1.0, 64)) {
        e.violated.insert("countExceedsIndices");
        return e;
    }
    e.n = static_cast<std::uint64_t>(count);
    if (e.n > testhost::numel(a[2]) || e.n > testhost::numel(a[3])) {
        e.violated.insert("countExceedsIndices");
        return e;
    }
    if (!e.shape.ok || !realFullDouble(a[2]) || !realFullDouble(a[3])) return e;
    const double pd = e.shape.p, f = pd * pd;
    for (std::uint64_t i = 0; i < e.n; ++i) {
        const double u = testhost::realData(a[2])[i], v = testhost::realData(a[3])[i];
        const double g = pd * u + v, h = pd * v + u;
        // Truncated toward zero, both positions must land in 0..f-1.
        if (!(std::trunc(g) >= 0 && std::trunc(g) < f && std::trunc(h) >= 0 && std::trunc(h) < f)) {
            e.violated.insert("badIndex");
            break;
        }
    }
#else
    if (!realFullDouble(a[0])) e.violated.insert("notRealFullDouble");
    e.shape = stackShape(a[0], e.violated);
    weightOf(a[1], e.violated, e.lambda1);
    weightOf(a[2], e.violated, e.lambda2);
#endif
    return e;
}

// Where the data of `a` starts inside the data of `whole`, or -1.
[[maybe_unused]] std::ptrdiff_t sharedOffset(const mxArray* a, const mxArray* whole) {
    const auto d = reinterpret_cast<std::uintptr_t>(testhost::realData(a));
    const auto w = reinterpret_cast<std::uintptr_t>(testhost::realData(whole));
    if (!d || !w || d < w || d >= w + testhost::numel(whole) * sizeof(double)) return -1;
    return static_cast<std::ptrdiff_t>((d - w) / sizeof(double));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Loaded before the first input, as a host loads a module on first use.
    moduleName() = kModule;
    g_module = new testhost::Module(std::string(HOST_MODULE_DIR) + "/" + kModule + ".mex");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Call c = makeCall(in);
    const Expected e = expected(c);

    const std::vector<std::vector<unsigned char>> before = snapshots(c.prhs);
    // What the reference makes of the call, on copies, when it is valid.
    std::vector<double> want;
    if (e.violated.empty()) {
        const int p = e.shape.p, K = e.shape.K;
        const std::uint64_t size3 = static_cast<std::uint64_t>(p) * p * K;
#if defined(FUZZ_LAYERPROX)
        const double* X0 = testhost::realData(c.prhs[0]);
        want.assign(X0, X0 + size3);
        std::vector<double> Y(testhost::realData(c.prhs[1]),
                              testhost::realData(c.prhs[1]) + testhost::numel(c.prhs[1]));
        // The index values as validated, whatever shares their storage.
        std::vector<double> U(testhost::realData(c.prhs[2]), testhost::realData(c.prhs[2]) + e.n);
        std::vector<double> V(testhost::realData(c.prhs[3]), testhost::realData(c.prhs[3]) + e.n);
        // In place, a Y that shares X's storage sees the writes of earlier
        // pairs; the output form steps a copy and reads the untouched X.
        const double* Ysrc = Y.data();
        const std::ptrdiff_t at = sharedOffset(c.prhs[1], c.prhs[0]);
        if (c.nlhs == 0 && at >= 0) Ysrc = want.data() + at;
        ref::applyPairProx(want.data(), Ysrc, U.data(), V.data(), e.lambda1, e.lambda2, p, K, e.n);
#else
        want.assign(static_cast<std::size_t>(p) * p, 0.0);
        ref::screenPairs(testhost::realData(c.prhs[0]), want.data(), p, K, e.lambda1, e.lambda2);
        (void)size3;
#endif
    }

    testhost::Result r = g_module->call(c.nlhs, c.prhs);
    expectCleanCall(r);
    if (r.raised) {
        expectRejectedCall(r, e.violated, c.prhs, before);
        return 0;
    }
    if (!e.violated.empty()) failCheck("accepted a call that violates " + *e.violated.begin());

#if defined(FUZZ_LAYERPROX)
    const mxArray* target = c.prhs[0];
    if (c.nlhs == 1) {
        target = r.outputs[0].get();
        if (!target) failCheck("no output for the output form");
        if (testhost::dims(target) != testhost::dims(c.prhs[0])) failCheck("output shape differs from X");
    } else if (r.outputs[0]) {
        failCheck("an output came back from the in-place form");
    }
    sameValues("X", testhost::realData(target), want.data(), want.size());
    // Only the target changes; in place, that is input 1 and whatever shares it.
    for (std::size_t i = 0; i < c.prhs.size(); ++i) {
        if (c.nlhs == 0 && (c.prhs[i] == c.prhs[0] || i == 0)) continue;
        if (testhost::snapshot(c.prhs[i]) != before[i]) {
            // A slice sharing X's storage changes with it.
            const bool sharesX = c.nlhs == 0 && testhost::classOf(c.prhs[i]) == mxDOUBLE_CLASS &&
                                 sharedOffset(c.prhs[i], c.prhs[0]) >= 0;
            if (!sharesX) failCheck("input " + std::to_string(i + 1) + " changed");
        }
    }
#else
    const mxArray* M = r.outputs[0].get();
    if (!M) failCheck("no output");
    if (testhost::dims(M) != std::vector<mwSize>{e.shape.p, e.shape.p} || testhost::isComplex(M) ||
        testhost::classOf(M) != mxDOUBLE_CLASS)
        failCheck("the output is not a p-by-p real double matrix");
    sameValues("M", testhost::realData(M), want.data(), want.size());
    for (std::size_t i = 0; i < c.prhs.size(); ++i)
        if (testhost::snapshot(c.prhs[i]) != before[i]) failCheck("input " + std::to_string(i + 1) + " changed");
#endif
    return 0;
}
