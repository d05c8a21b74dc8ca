// Host entry point of fusionbound. See fusionbound.m for the call forms.
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "mex/gateway_args.h"
#include "mex/penalty_args.h"
#include "penalties/penalty.h"

namespace {

// First half of the error identifiers raised here: a bad mode reaches the caller as
// fusionbound:badMode.
const char* const FN = "fusionbound";
// A macro, not a constant, so that it can be joined to the neighbouring string literals at compile
// time. The joined text is a printf format, so it must hold no bare percent sign.
#define USAGE \
    "usage: b = fusionbound('bound', d, w, lambda1, penalty), T = fusionbound('pairs', G, C, lambda1, penalty) " \
    "or kinds = fusionbound('kinds')."

// Positions in prhs, in the order the caller writes them. IN_END comes out as 5 and doubles as the
// input count that run() demands, so a new input has to go before it.
enum { IN_MODE, IN_A, IN_B, IN_LAMBDA1, IN_PENALTY, IN_END };
enum { OUT_RESULT, OUT_END };

enum class Mode { bound, pairs, kinds };

// Returns the mode or throws badMode. Text that fits the buffer is quoted back to the caller;
// anything else is named by its class only.
Mode readMode(const mxArray* a) {
    char text[8] = "";
    // At most 7 characters fit beside the terminator. 'pairs' fits, while a text of 8 or more is
    // refused here and reported as "a char".
    const bool fits = mxIsChar(a) && mxGetNumberOfDimensions(a) == 2 && elementCount(a) < sizeof text &&
                      mxGetString(a, text, sizeof text) == 0;
    if (fits && std::strcmp(text, "bound") == 0) return Mode::bound;
    if (fits && std::strcmp(text, "pairs") == 0) return Mode::pairs;
    if (fits && std::strcmp(text, "kinds") == 0) return Mode::kinds;
    fail(FN, "badMode", "the first input must be 'bound' (the solver's fusion bound), 'pairs' (the threshold of "
         "every pair at a fused point) or 'kinds' (the fusion kinds); got %s%s%s.", fits ? "'" : "a ",
         fits ? text : mxGetClassName(a), fits ? "'" : "");
}

// d: p-by-K positive, finite variances.
void bound(mxArray* plhs[], const mxArray* prhs[]) {
    const char* name = "d (input 2)";
    const mxArray* a = prhs[IN_A];
    requireRealFullDouble(a, FN, name);
    if (mxGetNumberOfDimensions(a) != 2 || mxGetM(a) == 0 || mxGetN(a) == 0)
        fail(FN, "badVariances", "%s must be a p-by-K matrix of variances, d(i, k) = S_k(i, i), with p, K >= 1.", name);
    // Has to precede the narrowing casts below, which would otherwise cut large sizes down without
    // notice.
    if (mxGetM(a) * mxGetN(a) >= (std::uint64_t{1} << 31) || mxGetN(a) > INT32_MAX)
        fail(FN, "tooLarge", "%s has %llu-by-%llu entries; p*K must stay below 2^31.", name,
             static_cast<unsigned long long>(mxGetM(a)), static_cast<unsigned long long>(mxGetN(a)));
    const std::int32_t p = static_cast<std::int32_t>(mxGetM(a)), K = static_cast<std::int32_t>(mxGetN(a));
    const double* d = mxGetPr(a);
    // Written as a negation so that NaN, for which every comparison is false, is rejected as well.
    // Storage is column by column: with p = 3, e = 4 is reported as (2, 2).
    for (std::uint64_t e = 0; e < elementCount(a); ++e)
        if (!(d[e] > 0.0) || d[e] == INFINITY)
            fail(FN, "badVariances", "%s holds %g at (%llu, %llu); every variance must be positive and finite.", name,
                 d[e], static_cast<unsigned long long>(e % p + 1), static_cast<unsigned long long>(e / p + 1));
    const double* w = readWeights(prhs[IN_B], K, FN, "w (input 3)", "d's columns");
    const double lambda1 = readWeight(prhs[IN_LAMBDA1], FN, "lambda1 (input 4)");
    const PenaltyTerms terms = readPenalty(prhs[IN_PENALTY], p, K, FN, "penalty (input 5)");
    plhs[OUT_RESULT] = mxCreateDoubleScalar(penaltyFusionBound(terms, d, w, p, K, lambda1));
}

// G: p-by-p-by-K gradients, C: p-by-p values, both finite.
void pairs(mxArray* plhs[], const mxArray* prhs[]) {
    // The type is settled before the shape is read, because the later scan and the core take the
    // data through mxGetPr as plain doubles.
    requireRealFullDouble(prhs[IN_A], FN, "G (input 2)");
    const StackShape shape = readStackShape(prhs[IN_A], FN, "G (input 2)");
    requireRealFullDouble(prhs[IN_B], FN, "C (input 3)");
    const StackShape c = readStackShape(prhs[IN_B], FN, "C (input 3)");
    // C is read with the same stack reader as G, so a plain matrix arrives as K = 1 and squareness
    // is already checked. Only the size and the single layer remain to compare.
    if (c.p != shape.p || c.K != 1)
        fail(FN, "shapeMismatch", "C (input 3) is %d-by-%d-by-%d; pass one %d-by-%d layer of values, the shape of a "
             "layer of G.", c.p, c.p, c.K, shape.p, shape.p);
    const double lambda1 = readWeight(prhs[IN_LAMBDA1], FN, "lambda1 (input 4)");
    const PenaltyTerms terms = readPenalty(prhs[IN_PENALTY], shape.p, shape.K, FN, "penalty (input 5)");
    // The scans over all entries come after the cheap checks and before the output is created, so
    // a rejected call leaves plhs untouched.
    requireFinite(prhs[IN_A], shape, FN, "G (input 2)");
    requireFinite(prhs[IN_B], c, FN, "C (input 3)");
    plhs[OUT_RESULT] = mxCreateDoubleMatrix(static_cast<mwSize>(shape.p), static_cast<mwSize>(shape.p), mxREAL);
    fusionThresholds(mxGetPr(prhs[IN_A]), mxGetPr(prhs[IN_B]), shape.p, shape.K, lambda1, terms,
                     mxGetPr(plhs[OUT_RESULT]));
}

// What the toolbox needs to know of every registered kind, so that it never
// restates them: a 1-by-n struct with the fields name, limit ('constant' or
// 'zero') and ordered (logical).
void kinds(mxArray* plhs[]) {
    const std::vector<const FusionKind*> list = fusionKindList();
    const char* fields[] = {"name", "limit", "ordered"};
    mxArray* out = mxCreateStructMatrix(1, static_cast<mwSize>(list.size()), 3, fields);
    // runGateway turns this into the outOfMemory error.
    if (!out) throw std::bad_alloc();
    plhs[OUT_RESULT] = out;
    const mwSize one[] = {1, 1};
    for (std::size_t i = 0; i < list.size(); ++i) {
        // mxSetField counts elements from 0, unlike the caller's indexing.
        const mwIndex at = static_cast<mwIndex>(i);
        mxArray* name = mxCreateString(list[i]->name());
        mxArray* limit = mxCreateString(list[i]->limit() == FusionLimit::zero ? "zero" : "constant");
        mxArray* ordered = mxCreateNumericArray(2, one, mxLOGICAL_CLASS, mxREAL);
        // Checked before the logical is written through its data pointer and before the arrays are
        // attached.
        if (!name || !limit || !ordered) throw std::bad_alloc();
        *static_cast<mxLogical*>(mxGetData(ordered)) = list[i]->ordered();
        // The struct takes over the three arrays, so they must not be destroyed here.
        mxSetField(out, at, "name", name);
        mxSetField(out, at, "limit", limit);
        mxSetField(out, at, "ordered", ordered);
    }
}

void run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    // Zero outputs are accepted: plhs[0] is still filled and the host shows it as ans.
    if (nlhs > OUT_END) fail(FN, "nargout", "expected at most 1 output, got %d; " USAGE, nlhs);
    // The mode is read early only when the count is not 5, so that the one-input form gets
    // through. The nrhs >= 1 test keeps prhs[0] from being read when there are no inputs. A wrong
    // count with an unknown mode therefore reports badMode, not nargin.
    if (nrhs >= 1 && nrhs != IN_END && readMode(prhs[IN_MODE]) == Mode::kinds) {
        if (nrhs != 1) fail(FN, "nargin", "'kinds' takes no further input, got %d; " USAGE, nrhs - 1);
        return kinds(plhs);
    }
    if (nrhs != IN_END) fail(FN, "nargin", "expected 5 inputs, got %d; " USAGE, nrhs);
    switch (readMode(prhs[IN_MODE])) {
        case Mode::bound: return bound(plhs, prhs);
        case Mode::pairs: return pairs(plhs, prhs);
        // Reached by 'kinds' with four further inputs, which the early test let pass because the
        // count was 5. fail() does not return, so control cannot run off the end.
        case Mode::kinds: fail(FN, "nargin", "'kinds' takes no further input, got %d; " USAGE, nrhs - 1);
    }
}

}  // namespace

GATEWAY_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    // The references captured stay valid because runGateway calls the body before it returns.
    runGateway(FN, [&] { run(nlhs, plhs, nrhs, prhs); });
}
