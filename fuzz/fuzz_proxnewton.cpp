// The proxnewton gateway loaded into our own host and called with arbitrary
// argument lists: classes, shapes, covariance stacks good and bad, starts,
// weights, penalties, tolerances, iteration limits, steps and labels.
// Whatever the arguments:
//  - nothing crashes, no sanitizer report, no exception leaves mexFunction,
//    no misuse of the host interface;
//  - a call raises an error exactly when a documented condition is violated
//    (or the solver reports a start that is not positive definite), with the
//    identifier of one of the violated conditions, and then no input has
//    changed and no output is returned;
//  - a call that succeeds returns what the solver, called directly on
//    copies, returns: Theta and every field of info, bit for bit.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "fuzz_checks.h"
#include "fuzz_values.h"
#include "newton/prox_newton.h"
#include "penalties/penalty.h"
#include "test_host.h"

using testhost::Array;
using fuzzvalues::value;
using namespace fuzzchecks;

namespace {

// Set once by LLVMFuzzerInitialize and then used by each fuzz input, so the module stays loaded
// between calls instead of being reloaded per input.
testhost::Module* g_module = nullptr;

// Any array at all: class, complexity, sparsity, up to three small dimensions.
Array anyArray(FuzzedDataProvider& in) {
    static const mxClassID classes[] = {mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT32_CLASS, mxUINT8_CLASS,
                                        mxLOGICAL_CLASS, mxCHAR_CLASS, mxCELL_CLASS, mxSTRUCT_CLASS};
    // The upper bound is the last index of the table above: eight classes give 0 to 7. A class
    // added to the table is not drawn until this bound grows with it.
    const mxClassID cls = classes[in.ConsumeIntegralInRange<std::size_t>(0, 7)];
    const int nd = in.ConsumeIntegralInRange<int>(1, 3);
    std::vector<mwSize> d(static_cast<std::size_t>(nd));
    for (mwSize& x : d) x = in.ConsumeIntegralInRange<mwSize>(0, 3);
    // Sparse arrays are built only for doubles with at most two dimensions. A single drawn
    // dimension becomes an m-by-1 column.
    if (cls == mxDOUBLE_CLASS && nd <= 2 && in.ConsumeBool()) {
        const mwSize m = d[0], n = nd > 1 ? d[1] : 1;
        std::vector<double> v(static_cast<std::size_t>(m * n));
        for (double& x : v) x = value(in);
        return testhost::makeSparse(m, n, v);
    }
    Array a = testhost::makeArray(cls, d, in.ConsumeIntegralInRange<int>(0, 3) == 0);
    const std::uint64_t n = testhost::numel(a.get());
    unsigned char* raw = static_cast<unsigned char*>(testhost::rawData(a.get()));
    if (cls == mxDOUBLE_CLASS) {
        for (std::uint64_t i = 0; i < n; ++i) testhost::realData(a.get())[i] = value(in);
    } else if (raw) {
        // Other classes are filled byte by byte, so singles can take odd bit patterns and a
        // logical byte need not be 0 or 1. The guard skips classes for which the host gives no raw
        // data.
        for (std::uint64_t i = 0; i < n * testhost::elementSize(a.get()); ++i)
            raw[i] = in.ConsumeIntegral<unsigned char>();
    }
    return a;
}

// A p-by-p-by-K stack: mostly a sample covariance (some variances zero or
// negative, some entries replaced by arbitrary values), sometimes raw values
// or a wrong shape.
Array covarianceStack(FuzzedDataProvider& in, int p, int K) {
    std::vector<mwSize> d = {p, p, K};
    // The altered shapes are not necessarily wrong: case 0 can draw p again, and a fourth
    // dimension of 1 still passes stackShape.
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
        case 0: d[1] = in.ConsumeIntegralInRange<mwSize>(0, 5); break;
        case 1: d.push_back(in.ConsumeIntegralInRange<mwSize>(0, 3)); break;
        default: break;
    }
    std::vector<double> v(product(d));
    // The covariance code below indexes v as q*q*K elements, so a stack that is not square and
    // three-dimensional has to leave here with raw values.
    if (in.ConsumeIntegralInRange<int>(0, 4) == 0 || d.size() != 3 || d[0] != d[1]) {
        for (double& x : v) x = value(in);
        return testhost::makeDouble(d, v);
    }
    const std::size_t q = static_cast<std::size_t>(p), f = q * q;
    // With fewer samples than variables the product matrix has rank at most n, so singular
    // covariances come up often. For p = 5, n runs from 1 to 11.
    const int n = in.ConsumeIntegralInRange<int>(1, 2 * p + 1);
    for (int k = 0; k < K; ++k) {
        std::vector<double> x(static_cast<std::size_t>(n) * q);
        for (double& e : x) e = in.ConsumeIntegralInRange<int>(-20, 20) / 8.0;
        for (std::size_t c = 0; c < q; ++c)
            for (std::size_t r = c; r < q; ++r) {
                // The diagonal starts from 0 to 0.5, which after the division by n acts as a small
                // ridge. When it draws 0 and the variable's samples are all zero, the variance is
                // exactly zero and expected() lists badDiagonal.
                double acc = r == c ? in.ConsumeIntegralInRange<int>(0, 4) / 8.0 : 0.0;
                for (int i = 0; i < n; ++i) acc += x[static_cast<std::size_t>(i) + n * r] * x[static_cast<std::size_t>(i) + n * c];
                // One computed value is stored in both triangles, so the layer is exactly
                // symmetric until the replacements below.
                v[f * k + r + q * c] = v[f * k + c + q * r] = acc / n;
            }
    }
    // Up to two single entries are overwritten, which can break symmetry, make a variance negative
    // or put in a NaN. The empty test must come first, because v.size() - 1 would wrap around for
    // p = 0 or K = 0.
    for (int changes = in.ConsumeIntegralInRange<int>(0, 2); changes > 0 && !v.empty(); --changes)
        v[in.ConsumeIntegralInRange<std::size_t>(0, v.size() - 1)] = value(in);
    return testhost::makeDouble(d, v);
}

// Theta0: [] (the diagonal start), a diagonally dominant or arbitrary stack,
// or a stack of another shape.
Array fullStart(FuzzedDataProvider& in, int p, int K) {
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: case 1: return testhost::makeDouble({0, 0}, {});
        case 2: {
            // The second dimension is a placeholder until the next line, which copies the first
            // one half of the time so that square stacks of a different size or layer count also
            // occur.
            std::vector<mwSize> d = {in.ConsumeIntegralInRange<mwSize>(0, 4), 0, in.ConsumeIntegralInRange<mwSize>(0, 4)};
            d[1] = in.ConsumeBool() ? d[0] : in.ConsumeIntegralInRange<mwSize>(0, 4);
            std::vector<double> v(product(d));
            for (double& x : v) x = value(in);
            return testhost::makeDouble(d, v);
        }
        default: break;
    }
    const std::size_t q = static_cast<std::size_t>(p), f = q * q;
    std::vector<double> v(f * static_cast<std::size_t>(K));
    const bool dominant = in.ConsumeIntegralInRange<int>(0, 3) != 0;
    for (int k = 0; k < K; ++k)
        for (std::size_t c = 0; c < q; ++c)
            for (std::size_t r = c; r < q; ++r) {
                // The dominant choice is positive definite by construction: for q = 5 the diagonal
                // is 6 while the four other entries of a row add up to at most 4 in absolute
                // value. The other choice takes arbitrary values and may make the solver refuse
                // the start.
                const double e = dominant ? (r == c ? 1.0 + static_cast<double>(q) : in.ConsumeIntegralInRange<int>(-8, 8) / 8.0)
                                          : value(in);
                v[f * k + r + q * c] = v[f * k + c + q * r] = e;
            }
    return testhost::makeDouble({static_cast<mwSize>(p), static_cast<mwSize>(p), static_cast<mwSize>(K)}, v);
}

// Or one of those sparse, the layers side by side (the right shape when
// the stack was).
Array startStack(FuzzedDataProvider& in, int p, int K) {
    const bool sparse = in.ConsumeIntegralInRange<int>(0, 3) == 0;
    Array full = fullStart(in, p, K);
    if (!sparse) return full;
    const std::vector<mwSize> d = testhost::dims(full.get());
    mwSize columns = 1;
    // All dimensions after the first are multiplied together, so a 3-by-3-by-2 stack becomes
    // 3-by-6. Column-major order keeps the values in the same sequence, so they can be copied
    // unchanged. A 0-by-0 start stays 0-by-0 and still asks for the diagonal start.
    for (std::size_t i = 1; i < d.size(); ++i) columns *= d[i];
    const double* v = testhost::realData(full.get());
    return testhost::makeSparse(d[0], columns, std::vector<double>(v, v + testhost::numel(full.get())));
}

Array weights(FuzzedDataProvider& in, int K) {
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: return anyArray(in);
        case 1: {
            // The length is drawn without regard to K, so it usually mismatches the number of
            // layers but can also match it.
            std::vector<double> v(static_cast<std::size_t>(in.ConsumeIntegralInRange<int>(0, 5)));
            for (double& x : v) x = value(in);
            return testhost::makeDouble({1, static_cast<mwSize>(v.size())}, v);
        }
        default: {
            std::vector<double> v(static_cast<std::size_t>(K));
            // One weight in four is arbitrary; the others lie between 0.25 and 10, which the
            // weight check accepts.
            for (double& x : v) x = in.ConsumeIntegralInRange<int>(0, 3) == 0 ? value(in) : in.ConsumeIntegralInRange<int>(1, 40) / 4.0;
            return in.ConsumeBool() ? testhost::makeDouble({1, static_cast<mwSize>(K)}, v)
                                    : testhost::makeDouble({static_cast<mwSize>(K), 1}, v);
        }
    }
}

// A scalar argument: mostly one of `good`, sometimes any value or any array.
Array scalarArg(FuzzedDataProvider& in, std::initializer_list<double> good) {
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: return anyArray(in);
        case 1: return testhost::makeScalar(value(in));
        default: {
            // The index bound follows the list's size, so a slot can change its list freely, but
            // an empty list would make size() - 1 wrap around.
            const std::vector<double> g(good);
            return testhost::makeScalar(g[in.ConsumeIntegralInRange<std::size_t>(0, g.size() - 1)]);
        }
    }
}

Array label(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: return anyArray(in);
        case 1: return testhost::makeString("");
        // At most 24 characters, taken straight from the fuzz data, so they need not be printable.
        default: return testhost::makeString(in.ConsumeRandomLengthString(24));
    }
}

// The penalty struct: mostly a valid one of any kind, with or without the
// diagonal and weights (of a layer or of S, with zeros and Infs), sometimes
// a bad field, value or shape, or no struct at all.
Array penalty(FuzzedDataProvider& in, int p, int K) {
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) return anyArray(in);
    std::vector<std::pair<std::string, Array>> f;
    // In one call in four the fusion field is left out, which leaves the default of PenaltyTerms
    // in force.
    if (in.ConsumeIntegralInRange<int>(0, 3) > 0) {
        // Two names are listed twice, so "all" and "group" are each drawn two times in seven. The
        // index range below has to match the length of this table.
        static const char* kinds[] = {"chain", "all", "group", "all", "group", "star", ""};
        f.emplace_back("fusion", in.ConsumeIntegralInRange<int>(0, 15) == 0
                                     ? anyArray(in)
                                     : testhost::makeString(kinds[in.ConsumeIntegralInRange<std::size_t>(0, 6)]));
    }
    if (in.ConsumeBool()) {
        Array d;
        switch (in.ConsumeIntegralInRange<int>(0, 7)) {
            case 0: d = anyArray(in); break;
            // Draws -1, 0, 1 or 2 as a double; validPenalty accepts only the middle two.
            case 1: d = testhost::makeScalar(in.ConsumeIntegralInRange<int>(-1, 2)); break;
            default:
                d = testhost::makeArray(mxLOGICAL_CLASS, {1, 1});
                *static_cast<unsigned char*>(testhost::rawData(d.get())) = in.ConsumeBool() ? 1 : 0;
        }
        f.emplace_back("penalizeDiagonal", std::move(d));
    }
    if (in.ConsumeBool()) {
        Array w;
        // The draw selects the form: 0 any array, 1 empty, 2 to 5 one p-by-p layer, 6 to 8 a
        // p-by-p-by-K stack, and 9 a stack whose second dimension is redrawn from 0 to 5.
        const int shape = in.ConsumeIntegralInRange<int>(0, 9);
        if (shape == 0) {
            w = anyArray(in);
        } else if (shape == 1) {
            w = testhost::makeDouble({0, 0}, {});
        } else {
            std::vector<mwSize> d = {static_cast<mwSize>(p), static_cast<mwSize>(p)};
            if (shape >= 6) d.push_back(static_cast<mwSize>(K));
            if (shape == 9) d[1] = in.ConsumeIntegralInRange<mwSize>(0, 5);
            std::vector<double> v(product(d));
            const double inf = std::numeric_limits<double>::infinity();
            static const double good[] = {0.0, 0.5, 1.0, 1.0, 2.0, 0.25};
            for (double& x : v) {
                const int r = in.ConsumeIntegralInRange<int>(0, 15);
                // One entry in sixteen is arbitrary and one is +Inf. An infinite entry is valid
                // off the diagonal, and on the diagonal only while the diagonal is not penalized.
                x = r == 0 ? value(in) : r == 1 ? inf : good[in.ConsumeIntegralInRange<std::size_t>(0, 5)];
            }
            w = testhost::makeDouble(d, v);
        }
        f.emplace_back("weights", std::move(w));
    }
    // Adds a field name outside the known three, which makes the whole struct a bad penalty even
    // if its other fields are fine.
    if (in.ConsumeIntegralInRange<int>(0, 31) == 0) f.emplace_back("fusionKind", testhost::makeString("all"));
    return testhost::makeStruct(std::move(f));
}

// The argument list of one call. prhs only borrows from owned, and a repeated argument appears
// twice in prhs but once in owned, so the Call has to outlive every use of prhs.
struct Call {
    std::vector<Array> owned;
    std::vector<const mxArray*> prhs;
    int nlhs = 0;
};

Call makeCall(FuzzedDataProvider& in) {
    Call c;
    // Three outputs, drawn one time in sixteen, is the case that violates nargout; 0, 1 and 2 are
    // accepted.
    c.nlhs = in.ConsumeIntegralInRange<int>(0, 15) == 0 ? 3 : in.ConsumeIntegralInRange<int>(0, 2);
    int nrhs = 8 + in.ConsumeIntegralInRange<int>(0, 2);
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) nrhs = in.ConsumeIntegralInRange<int>(0, 11);
    const int p = in.ConsumeIntegralInRange<int>(0, 5), K = in.ConsumeIntegralInRange<int>(0, 4);
    const double inf = std::numeric_limits<double>::infinity();
    for (int slot = 0; slot < nrhs; ++slot) {
        // The slot > 0 test guarantees an earlier argument to point at, and keeps prhs.size() - 1
        // from wrapping around.
        if (slot > 0 && in.ConsumeIntegralInRange<int>(0, 31) == 0) {
            // The same array as an earlier argument (Octave passes shared storage).
            c.prhs.push_back(c.prhs[in.ConsumeIntegralInRange<std::size_t>(0, c.prhs.size() - 1)]);
            continue;
        }
        Array a;
        if (in.ConsumeIntegralInRange<int>(0, 31) == 0) {
            a = anyArray(in);
        } else {
            // The slots follow the order in which expected() reads them: S, layer weights,
            // lambda1, lambda2, Theta0, tolerance, iteration limit, tau, then label or penalty.
            // Both functions have to change together.
            switch (slot) {
                case 0: a = covarianceStack(in, p, K); break;
                case 1: a = weights(in, K); break;
                case 2: a = scalarArg(in, {0.0, 0.05, 0.3, 1.0, inf}); break;
                case 3: a = scalarArg(in, {0.0, 0.05, 0.5, 2.0}); break;
                case 4: a = startStack(in, p, K); break;
                case 5: a = scalarArg(in, {1e-10, 1e-6, 1e-3}); break;
                // Small limits only: a valid limit of 2^50 may rightly run for ever.
                case 6: a = scalarArg(in, {0.0, 1.0, 3.0, 20.0, -1.0, 2.5}); break;
                case 7: a = scalarArg(in, {0.05, 0.5, 1.0}); break;
                // A struct in this slot counts as the penalty only when it is the last of nine
                // inputs. With ten inputs the same struct is a bad label.
                case 8: a = in.ConsumeIntegralInRange<int>(0, 3) == 0 ? penalty(in, p, K) : label(in); break;
                case 9: a = penalty(in, p, K); break;
                // Reached only for an eleventh argument, when the call already violates nargin.
                default: a = anyArray(in); break;
            }
        }
        // A limit drawn as an arbitrary value (of any numeric class) is kept
        // small when it is valid.
        if (slot == 6 && realScalar(a.get())) {
            const double v = testhost::scalarValue(a.get());
            // The test repeats the validity condition of the iteration limit, so only valid limits
            // are lowered. An invalid one such as 50.5 or NaN is kept, because the gateway still
            // has to reject it.
            if (v > 50 && v <= 9007199254740992.0 && std::floor(v) == v) a = testhost::makeScalar(50);
        }
        c.owned.push_back(std::move(a));
        c.prhs.push_back(c.owned.back().get());
    }
    return c;
}

// ---------------------------------------------------------------------------
// The documented conditions, evaluated independently of the gateway.

// A scalar's value, or NaN (and notRealScalar) when it is not one.
double scalarOf(const mxArray* a, std::set<std::string>& violated) {
    if (!realScalar(a)) {
        violated.insert("notRealScalar");
        // Callers test realScalar again before they judge the value, so this NaN does not add a
        // range violation such as badLambda on top of notRealScalar.
        return std::nan("");
    }
    return testhost::scalarValue(a);
}

// Reads the elements as full real doubles, so callers check the class, complexity and storage
// first. An empty array counts as finite.
bool allFinite(const mxArray* a) {
    const double* x = testhost::realData(a);
    for (std::uint64_t i = 0; i < testhost::numel(a); ++i)
        if (!std::isfinite(x[i])) return false;
    return true;
}

bool allFinite(const std::vector<double>& x) {
    for (double v : x)
        if (!std::isfinite(v)) return false;
    return true;
}

// The prediction for one call. The violations are collected as a set because several can hold at
// once and the gateway may report whichever it meets first; the remaining fields feed the direct
// solver run.
struct Expected {
    std::set<std::string> violated;  // mnemonics of the violated conditions
    bool checked = false;            // every argument was read: the solver runs
    Shape shape;
    double lambda1 = 0, lambda2 = 0;
    NewtonSettings set;
    bool diagonalStart = false;
    PenaltyTerms terms;  // the penalty the call gives, when it is valid
};

// The penalty argument's conditions (see mex/penalty_args.h), for a stack of
// the given shape; the terms it gives.
bool validPenalty(const mxArray* a, const Shape& shape, PenaltyTerms& terms) {
    if (testhost::classOf(a) != mxSTRUCT_CLASS || testhost::numel(a) != 1) return false;
    static const char* known[] = {"fusion", "penalizeDiagonal", "weights"};
    int present = 0;
    for (const char* name : known) present += testhost::field(a, 0, name) ? 1 : 0;
    // Unknown fields are found by counting: a struct with "fusion" and "fusionKind" has one known
    // field but two names, so it is refused.
    if (testhost::fieldNames(a).size() != static_cast<std::size_t>(present)) return false;
    if (const mxArray* f = testhost::field(a, 0, "fusion")) {
        if (testhost::classOf(f) != mxCHAR_CLASS) return false;
        terms.fusion = findFusionKind(testhost::text(f).c_str());
        if (!terms.fusion) return false;
    }
    if (const mxArray* d = testhost::field(a, 0, "penalizeDiagonal")) {
        const mxClassID c = testhost::classOf(d);
        // Wider than realScalar, which refuses logicals: a logical scalar is the natural way to
        // give this flag.
        const bool numeric = c != mxCHAR_CLASS && c != mxCELL_CLASS && c != mxSTRUCT_CLASS;
        if (!numeric || testhost::isComplex(d) || testhost::numel(d) != 1) return false;
        const double v = testhost::scalarValue(d);
        // A NaN differs from both values and is refused here too.
        if (v != 0.0 && v != 1.0) return false;
        terms.penalizeDiagonal = v == 1.0;
    }
    const mxArray* w = testhost::field(a, 0, "weights");
    // Empty weights of any class count as absent, so no class or shape check applies to them.
    if (w && testhost::numel(w) > 0) {
        if (!realFullDouble(w)) return false;
        const std::vector<mwSize> d = testhost::dims(w);
        const mwSize layers = d.size() > 2 ? d[2] : 1;
        // One p-by-p layer of weights is accepted for any K; otherwise there must be exactly K
        // layers.
        if (d.size() > 3 || d[0] != shape.p || d[1] != shape.p || !(layers == 1 || layers == shape.K)) return false;
        const double* v = testhost::realData(w);
        const std::size_t q = static_cast<std::size_t>(shape.p), f = q * q;
        // Written as a negated comparison so that NaN fails along with negative values, while +Inf
        // passes.
        for (std::uint64_t e = 0; e < testhost::numel(w); ++e)
            if (!(v[e] >= 0.0)) return false;
        // Infinite weights are refused only on a penalized diagonal. The index steps along the
        // diagonal of layer k: for q = 3, k = 1 and i = 2 it is 2 + 6 + 9 = 17, the last element
        // of a two-layer stack.
        if (terms.penalizeDiagonal)
            for (std::size_t k = 0; k < static_cast<std::size_t>(layers); ++k)
                for (std::size_t i = 0; i < q; ++i)
                    if (v[i + q * i + f * k] == std::numeric_limits<double>::infinity()) return false;
        // Points into the call's own array without copying, so the terms are usable only while the
        // Call is alive.
        terms.weights = v;
        terms.weightLayers = static_cast<std::int32_t>(layers);
    }
    return true;
}

Expected expected(const Call& c) {
    Expected e;
    const int nrhs = static_cast<int>(c.prhs.size());
    if (nrhs < 8 || nrhs > 10) e.violated.insert("nargin");
    if (c.nlhs > 2) e.violated.insert("nargout");
    // The checks below index inputs 0 to 7 directly, so a shorter list stops here. A list that is
    // too long goes on, and its other violations are collected as well.
    if (nrhs < 8) return e;
    const std::vector<const mxArray*>& a = c.prhs;
    // Stays true only while both S and the layer weights have passed their checks. The element
    // checks near the end depend on it, so a call with bad layer weights is not also expected to
    // report nonFinite or badDiagonal.
    bool sOk = realFullDouble(a[0]);
    if (!sOk) e.violated.insert("notRealFullDouble");
    e.shape = stackShape(a[0], e.violated);
    sOk = sOk && e.shape.ok;
    if (sOk) {
        if (!realFullDouble(a[1])) {
            e.violated.insert("notRealFullDouble");
            sOk = false;
        } else {
            const std::vector<mwSize> d = testhost::dims(a[1]);
            const std::uint64_t n = testhost::numel(a[1]);
            // Accepts a row, a column or any empty two-dimensional array; the last of these
            // matches when K is 0.
            const bool vector = d.size() == 2 && (d[0] == 1 || d[1] == 1 || n == 0);
            bool ok = vector && n == static_cast<std::uint64_t>(e.shape.K);
            for (std::uint64_t k = 0; ok && k < n; ++k) {
                const double w = testhost::realData(a[1])[k];
                if (!(w > 0) || std::isinf(w)) ok = false;
            }
            if (!ok) {
                e.violated.insert("badWeights");
                sOk = false;
            }
        }
    }
    e.lambda1 = scalarOf(a[2], e.violated);
    // The negated comparison makes NaN a bad lambda, while +Inf is accepted. The realScalar test
    // avoids a second violation for an argument that has no scalar value.
    if (realScalar(a[2]) && !(e.lambda1 >= 0)) e.violated.insert("badLambda");
    e.lambda2 = scalarOf(a[3], e.violated);
    if (realScalar(a[3]) && !(e.lambda2 >= 0)) e.violated.insert("badLambda");
    // A real sparse start is the layers side by side, p-by-p*K.
    const bool sparseStart = testhost::classOf(a[4]) == mxDOUBLE_CLASS && !testhost::isComplex(a[4]) &&
                             testhost::isSparse(a[4]);
    bool startOk = realFullDouble(a[4]) || sparseStart;
    if (!startOk) e.violated.insert("notRealFullDouble");
    const std::vector<mwSize> d0 = testhost::dims(a[4]);
    // Decided by shape alone, so a 0-by-0 array of a wrong class sets this too, but it has already
    // been listed as notRealFullDouble.
    e.diagonalStart = d0.size() == 2 && d0[0] == 0 && d0[1] == 0;
    if (sparseStart && !e.diagonalStart) {
        // For p = 3 and K = 2 a sparse start has to be 3-by-6. If the shape of S itself is bad,
        // nothing can match it and the mismatch is listed as well.
        if (!e.shape.ok || d0[0] != static_cast<mwSize>(e.shape.p) ||
            d0[1] != static_cast<mwSize>(e.shape.p) * static_cast<mwSize>(e.shape.K)) {
            e.violated.insert("shapeMismatch");
            startOk = false;
        }
    } else if (startOk && !e.diagonalStart) {
        // The start goes through the same shape rules as S, so it can add notSquareStack or
        // tooLarge on its own account before the two shapes are compared.
        const Shape s0 = stackShape(a[4], e.violated);
        startOk = s0.ok;
        if (s0.ok && (s0.p != e.shape.p || s0.K != e.shape.K)) {
            e.violated.insert("shapeMismatch");
            startOk = false;
        }
    }
    const double tol = scalarOf(a[5], e.violated);
    if (realScalar(a[5]) && (!(tol > 0) || std::isinf(tol))) e.violated.insert("badTolerance");
    const double maxIter = scalarOf(a[6], e.violated);
    // Zero iterations is a valid limit. NaN fails the first test, +Inf the second and fractions
    // such as 2.5 the third, so whatever passes converts exactly to a 64-bit integer.
    if (realScalar(a[6]) && (!(maxIter >= 0) || maxIter > 9007199254740992.0 || std::floor(maxIter) != maxIter))
        e.violated.insert("badMaxIterations");
    const double tau = scalarOf(a[7], e.violated);
    if (realScalar(a[7]) && (!(tau > 0) || std::isinf(tau))) e.violated.insert("badTau");
    // A trailing struct is the penalty (input 9 or 10); anything else in
    // input 10 is a bad one.
    const bool penaltyAt9 = nrhs == 9 && testhost::classOf(a[8]) == mxSTRUCT_CLASS;
    const mxArray* pen = penaltyAt9 ? a[8] : nrhs == 10 ? a[9] : nullptr;
    // Judged only when S has a valid shape, because the size of the weights is compared with p and
    // K.
    if (pen && e.shape.ok && !validPenalty(pen, e.shape, e.terms)) e.violated.insert("badPenalty");
    if (nrhs >= 9 && !penaltyAt9) {
        const std::vector<mwSize> d = testhost::dims(a[8]);
        const std::uint64_t n = testhost::numel(a[8]);
        if (testhost::classOf(a[8]) != mxCHAR_CLASS || d.size() != 2 || (n > 0 && d[0] != 1))
            e.violated.insert("badLabel");
    }
    if (sOk && !allFinite(a[0])) e.violated.insert("nonFinite");
    // A sparse start is expanded before the scan, since allFinite on an array reads full storage.
    if (sOk && startOk && !e.diagonalStart && !(sparseStart ? allFinite(testhost::sparseToFull(a[4])) : allFinite(a[4])))
        e.violated.insert("nonFinite");
    if (sOk) {
        const std::size_t q = static_cast<std::size_t>(e.shape.p);
        // A NaN variance fails this comparison too, so it is listed both as nonFinite and as
        // badDiagonal, and either error is accepted.
        for (int k = 0; k < e.shape.K; ++k)
            for (std::size_t i = 0; i < q; ++i)
                if (!(testhost::realData(a[0])[i + q * i + q * q * k] > 0)) e.violated.insert("badDiagonal");
    }
    e.checked = nrhs >= 8 && nrhs <= 10 && e.violated.empty();
    e.set.tol = tol;
    // Converted only for a checked call: casting a NaN or an out-of-range double to an integer is
    // undefined behaviour.
    e.set.maxIter = e.checked ? static_cast<std::int64_t>(maxIter) : 0;
    e.set.tau = tau;
    return e;
}

// Aborts on a missing field, so callers can use the returned pointer without a null test.
const mxArray* infoField(const mxArray* info, const char* name) {
    const mxArray* f = testhost::field(info, 0, name);
    if (!f) failCheck(std::string("info has no field ") + name);
    return f;
}

void sameScalar(const mxArray* info, const char* name, double want) {
    const mxArray* f = infoField(info, name);
    if (testhost::classOf(f) != mxDOUBLE_CLASS || testhost::numel(f) != 1)
        failCheck(std::string("info.") + name + " is not a double scalar");
    sameValues(name, testhost::realData(f), &want, 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Loaded before the first input, as a host loads a module on first use.
    moduleName() = "proxnewton";
    g_module = new testhost::Module(std::string(HOST_MODULE_DIR) + "/proxnewton.mex");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Call c = makeCall(in);
    Expected e = expected(c);

    // Taken before both the direct solver run and the gateway call, so a write to an input by
    // either one shows up in the later comparisons.
    const std::vector<std::vector<unsigned char>> before = snapshots(c.prhs);
    // What the solver makes of the call, on copies, when every check passes.
    const std::size_t q = static_cast<std::size_t>(e.shape.p), f = q * q;
    const std::size_t K = static_cast<std::size_t>(e.shape.K);
    std::vector<double> Theta, logdet;
    NewtonResult want;
    if (e.checked) {
        const double* S = testhost::realData(c.prhs[0]);
        // Theta holds the start going in and the solver's result coming out. The three branches
        // below produce the same dense p-by-p-by-K layout, so the solver call does not depend on
        // how the start was given.
        Theta.assign(f * K, 0.0);
        if (e.diagonalStart) {
            diagonalStart(S, testhost::realData(c.prhs[1]), e.shape.p, e.shape.K, e.lambda1, &e.terms, Theta.data());
        } else if (testhost::isSparse(c.prhs[4])) {
            Theta = testhost::sparseToFull(c.prhs[4]);
        } else {
            const double* T0 = testhost::realData(c.prhs[4]);
            Theta.assign(T0, T0 + f * K);
        }
        logdet.assign(K, 0.0);
        // Plain terms leave the penalty setting at its default. Otherwise the settings point into
        // e itself, so e must not be copied or moved between here and the solver call.
        if (!e.terms.plain()) e.set.penalty = &e.terms;
        want = proxNewton(S, testhost::realData(c.prhs[1]), e.shape.p, e.shape.K, e.lambda1, e.lambda2,
                          Theta.data(), logdet.data(), e.set);
        // These failures show only when the solver runs, so they join the violated conditions
        // afterwards; the gateway then has to raise the matching error instead of returning a
        // result.
        if (want.status == NewtonStatus::startNotPositiveDefinite) e.violated.insert("startNotPositiveDefinite");
        if (want.status == NewtonStatus::notPositiveSemidefinite) e.violated.insert("notPositiveSemidefinite");
        if (want.status == NewtonStatus::lapackFailed) e.violated.insert("lapackFailed");
        // Getting here means the conditions in expected() let through something the solver
        // refuses, so the two disagree, and that is reported as a failure of its own.
        if (want.status == NewtonStatus::invalidArgument) failCheck("the solver refused checked arguments");
    }

    testhost::Result r = g_module->call(c.nlhs, c.prhs);
    expectCleanCall(r);
    if (r.raised) {
        expectRejectedCall(r, e.violated, c.prhs, before);
        return 0;
    }
    if (!e.violated.empty()) failCheck("accepted a call that violates " + *e.violated.begin());

    // There is no in-place form here: every input, the start included, has to keep its contents
    // even when arguments share an array.
    for (std::size_t i = 0; i < c.prhs.size(); ++i)
        if (testhost::snapshot(c.prhs[i]) != before[i]) failCheck("input " + std::to_string(i + 1) + " changed");
    // Theta is required even when the call asked for no outputs.
    const mxArray* T = r.outputs[0].get();
    if (!T) failCheck("no Theta");
    if (testhost::dims(T) != testhost::dims(c.prhs[0]) || testhost::classOf(T) != mxDOUBLE_CLASS ||
        testhost::isComplex(T))
        failCheck("Theta is not a real double array of the shape of S");
    sameValues("Theta", testhost::realData(T), Theta.data(), Theta.size());
    if (c.nlhs < 2) {
        if (r.outputs.size() > 1 && r.outputs[1]) failCheck("info came back without being asked for");
        return 0;
    }
    const mxArray* info = r.outputs[1].get();
    if (!info || testhost::classOf(info) != mxSTRUCT_CLASS) failCheck("info is not a struct");
    // Statuses that are not turned into errors come back as text, so the name is compared with
    // that of the direct run.
    if (testhost::text(infoField(info, "status")) != newtonStatusName(want.status))
        failCheck("info.status is " + testhost::text(infoField(info, "status")) + ", the solver's " +
                  newtonStatusName(want.status));
    sameScalar(info, "iterations", static_cast<double>(want.iterations));
    sameScalar(info, "residual", want.residual);
    sameScalar(info, "objective", want.objective);
    sameScalar(info, "sweeps", static_cast<double>(want.sweeps));
    sameScalar(info, "gap", want.gap);
    sameScalar(info, "lambda2", want.lambda2);
    const mxArray* ld = infoField(info, "logdet");
    if (testhost::numel(ld) != K || testhost::classOf(ld) != mxDOUBLE_CLASS) failCheck("info.logdet is not 1-by-K");
    // The log-determinants are compared with the array the direct solver run filled, one value per
    // layer; the count was checked just above, so the read stays within the field.
    sameValues("logdet", testhost::realData(ld), logdet.data(), K);
    return 0;
}
