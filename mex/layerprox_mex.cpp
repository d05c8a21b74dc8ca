// Host entry point of layerprox. See layerprox.m for the call forms.
#include <cmath>
#include <cstdint>
#include <vector>

#include "mex/gateway_args.h"
#include "prox/prox.h"

namespace {

const char* const FN = "layerprox";
#define USAGE                                                          \
    "usage: layerprox(X, Y, U, V, lambda1, lambda2, n) steps X in place, " \
    "or Z = layerprox(X, Y, U, V, lambda1, lambda2, n) returns the result."

enum { IN_X, IN_Y, IN_U, IN_V, IN_LAMBDA1, IN_LAMBDA2, IN_N, IN_END };
enum { OUT_Z, OUT_END };

// Whether n doubles at b share storage with the stack of `size` doubles at a.
bool overlaps(const double* a, std::uint64_t size, const double* b, std::uint64_t n) {
    const auto x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
    return size > 0 && n > 0 && y < x + size * sizeof(double) && x < y + n * sizeof(double);
}

// Both positions of every pair used, computed as the sweep computes them, must
// truncate into 0..f-1: pd*u + v in (-1, f) with f >= 1. The negated test
// also rejects NaN.
void checkPairs(const double* U, const double* V, std::uint64_t n, std::int32_t p) {
    const double pd = static_cast<double>(p);
    const double fd = static_cast<double>(static_cast<std::int64_t>(p) * p);
    for (std::uint64_t i = 0; i < n; ++i) {
        const double u = U[i];
        const double v = V[i];
        const double g = pd * u + v;
        const double h = pd * v + u;
        if (!(fd >= 1.0 && g > -1.0 && g < fd && h > -1.0 && h < fd))
            fail(FN, "badIndex",
                 "pair %llu (U(%llu) = %g, V(%llu) = %g) lies outside a %d-by-%d layer; "
                 "U and V hold zero-based indices in 0..%d.",
                 static_cast<unsigned long long>(i + 1), static_cast<unsigned long long>(i + 1),
                 u, static_cast<unsigned long long>(i + 1), v, p, p, p - 1);
    }
}

void run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs < IN_END) fail(FN, "nargin", "expected 7 inputs, got %d; " USAGE, nrhs);
    if (nlhs > OUT_END) fail(FN, "nargout", "expected at most 1 output, got %d; " USAGE, nlhs);

    static const char* const names[] = {"X (input 1)", "Y (input 2)", "U (input 3)",
                                        "V (input 4)"};
    for (int a = IN_X; a <= IN_V; ++a) requireRealFullDouble(prhs[a], FN, names[a]);
    const StackShape shape = readStackShape(prhs[IN_X], FN, names[IN_X]);
    const std::uint64_t stackSize = static_cast<std::uint64_t>(shape.p) *
                                    static_cast<std::uint64_t>(shape.p) *
                                    static_cast<std::uint64_t>(shape.K);
    if (elementCount(prhs[IN_Y]) < stackSize)
        fail(FN, "sourceTooSmall", "Y (input 2) has %llu elements; X's shape needs %llu.",
             static_cast<unsigned long long>(elementCount(prhs[IN_Y])),
             static_cast<unsigned long long>(stackSize));

    const double lambda1 = readWeight(prhs[IN_LAMBDA1], FN, "lambda1 (input 5)");
    const double lambda2 = readWeight(prhs[IN_LAMBDA2], FN, "lambda2 (input 6)");
    const double count = readRealScalar(prhs[IN_N], FN, "n (input 7)");
    if (!(count >= 0) || std::isinf(count))
        fail(FN, "badCount", "n (input 7) must be a finite, non-negative pair count; got %g.",
             count);
    // Truncated (2.9 means two pairs), and compared as a double first so that
    // a huge count never reaches an out-of-range integer conversion.
    const double whole = std::trunc(count);
    const std::uint64_t nU = elementCount(prhs[IN_U]);
    const std::uint64_t nV = elementCount(prhs[IN_V]);
    if (whole > static_cast<double>(nU < nV ? nU : nV))
        fail(FN, "countExceedsIndices",
             "n (input 7) = %.17g pairs, but U has %llu and V has %llu elements.", whole,
             static_cast<unsigned long long>(nU), static_cast<unsigned long long>(nV));
    const std::uint64_t n = static_cast<std::uint64_t>(whole);

    const double* U = mxGetPr(prhs[IN_U]);
    const double* V = mxGetPr(prhs[IN_V]);
    checkPairs(U, V, n, shape.p);

    // Output form: step a private copy, so no input and no sharer changes.
    mxArray* target = const_cast<mxArray*>(prhs[IN_X]);
    if (nlhs == 1) {
        target = mxDuplicateArray(prhs[IN_X]);
        plhs[OUT_Z] = target;
    }
    double* const X = mxGetPr(target);
    // In place, U or V can share X's storage (layerprox(X, Y, X, ...), or a
    // slice of X): the sweep would overwrite index values checked above and
    // then write outside the layer. The sweep gets copies of those.
    std::vector<double> ownU, ownV;
    if (overlaps(X, stackSize, U, n)) {
        ownU.assign(U, U + n);
        U = ownU.data();
    }
    if (overlaps(X, stackSize, V, n)) {
        ownV.assign(V, V + n);
        V = ownV.data();
    }
    applyPairProx(X, mxGetPr(prhs[IN_Y]), U, V, lambda1, lambda2, shape.p, shape.K, n);
}

}  // namespace

GATEWAY_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    runGateway(FN, [&] { run(nlhs, plhs, nrhs, prhs); });
}
