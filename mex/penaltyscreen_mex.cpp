// Host entry point of penaltyscreen. See penaltyscreen.m for the call form.
#include "mex/gateway_args.h"
#include "mex/penalty_args.h"
#include "screening/penalty_screen.h"

namespace {

const char* const FN = "penaltyscreen";
#define USAGE "usage: M = penaltyscreen(S, lambda1, lambda2, penalty)."

// The enumerators are positions in prhs, so IN_END after the last one is also the number of
// inputs.
enum { IN_S, IN_LAMBDA1, IN_LAMBDA2, IN_PENALTY, IN_END };
enum { OUT_M, OUT_END };

void run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    // Comes before any read of prhs: past this test every index up to IN_PENALTY is valid.
    if (nrhs != IN_END) fail(FN, "nargin", "expected 4 inputs, got %d; " USAGE, nrhs);
    if (nlhs > OUT_END) fail(FN, "nargout", "expected at most 1 output, got %d; " USAGE, nlhs);

    requireRealFullDouble(prhs[IN_S], FN, "S (input 1)");
    const StackShape shape = readStackShape(prhs[IN_S], FN, "S (input 1)");
    const double lambda1 = readWeight(prhs[IN_LAMBDA1], FN, "lambda1 (input 2)");
    const double lambda2 = readWeight(prhs[IN_LAMBDA2], FN, "lambda2 (input 3)");
    // Needs the shape read from S, since per-entry weights must match its p and K.
    const PenaltyTerms terms = readPenalty(prhs[IN_PENALTY], shape.p, shape.K, FN, "penalty (input 4)");

    // Filled even when nlhs is 0, where the host still takes a first output as ans. The matrix
    // starts zeroed and screenPairsPenalty is handed its storage directly.
    plhs[OUT_M] = mxCreateDoubleMatrix(static_cast<mwSize>(shape.p), static_cast<mwSize>(shape.p), mxREAL);
    screenPairsPenalty(mxGetPr(prhs[IN_S]), mxGetPr(plhs[OUT_M]), shape.p, shape.K, lambda1, lambda2, terms);
}

}  // namespace

GATEWAY_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    runGateway(FN, [&] { run(nlhs, plhs, nrhs, prhs); });
}
