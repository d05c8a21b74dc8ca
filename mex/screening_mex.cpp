// Host entry point of screening. See screening.m for the call form.
#include "mex/gateway_args.h"
#include "screening/screening.h"

namespace {

const char* const FN = "screening";
#define USAGE "usage: M = screening(S, lambda1, lambda2)."

enum { IN_S, IN_LAMBDA1, IN_LAMBDA2, IN_END };
enum { OUT_M, OUT_END };

void run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != IN_END) fail(FN, "nargin", "expected 3 inputs, got %d; " USAGE, nrhs);
    if (nlhs > OUT_END) fail(FN, "nargout", "expected at most 1 output, got %d; " USAGE, nlhs);

    requireRealFullDouble(prhs[IN_S], FN, "S (input 1)");
    const StackShape shape = readStackShape(prhs[IN_S], FN, "S (input 1)");
    const double* S = mxGetPr(prhs[IN_S]);
    const double lambda1 = readWeight(prhs[IN_LAMBDA1], FN, "lambda1 (input 2)");
    const double lambda2 = readWeight(prhs[IN_LAMBDA2], FN, "lambda2 (input 3)");

    // The output slot is filled before the sweep, even when no output is asked for.
    plhs[OUT_M] = mxCreateDoubleMatrix(static_cast<mwSize>(shape.p),
                                       static_cast<mwSize>(shape.p), mxREAL);
    screenPairs(S, mxGetPr(plhs[OUT_M]), shape.p, shape.K, lambda1, lambda2);
}

}  // namespace

GATEWAY_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    runGateway(FN, [&] { run(nlhs, plhs, nrhs, prhs); });
}
