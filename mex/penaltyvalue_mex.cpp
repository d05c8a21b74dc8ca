// Host entry point of penaltyvalue. See penaltyvalue.m for the call form.
#include "mex/gateway_args.h"
#include "mex/penalty_args.h"
#include "penalties/penalty.h"

namespace {

const char* const FN = "penaltyvalue";
#define USAGE "usage: [value, df] = penaltyvalue(Theta, lambda1, lambda2, penalty)."

enum { IN_THETA, IN_LAMBDA1, IN_LAMBDA2, IN_PENALTY, IN_END };
// OUT_DF is 1, so nlhs > OUT_DF below means that two outputs were asked for.
enum { OUT_VALUE, OUT_DF, OUT_END };

void run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != IN_END) fail(FN, "nargin", "expected 4 inputs, got %d; " USAGE, nrhs);
    if (nlhs > OUT_END) fail(FN, "nargout", "expected at most 2 outputs, got %d; " USAGE, nlhs);

    requireRealFullDouble(prhs[IN_THETA], FN, "Theta (input 1)");
    const StackShape shape = readStackShape(prhs[IN_THETA], FN, "Theta (input 1)");
    const double lambda1 = readWeight(prhs[IN_LAMBDA1], FN, "lambda1 (input 2)");
    const double lambda2 = readWeight(prhs[IN_LAMBDA2], FN, "lambda2 (input 3)");
    // Follows the shape, because the weights are checked against Theta's p and K.
    const PenaltyTerms terms = readPenalty(prhs[IN_PENALTY], shape.p, shape.K, FN, "penalty (input 4)");
    requireFinite(prhs[IN_THETA], shape, FN, "Theta (input 1)");

    const double* Theta = mxGetPr(prhs[IN_THETA]);
    // The first slot may be set even when nlhs is 0; the host then shows the value as ans.
    plhs[OUT_VALUE] = mxCreateDoubleScalar(penaltyStackValue(Theta, shape.p, shape.K, lambda1, lambda2, terms));
    // plhs has a second slot only when the caller asks for two outputs, so writing it without this
    // test would go past the array. It also skips the count when nobody wants it.
    if (nlhs > OUT_DF) {
        // One row with a column per layer, passed on as the storage for the result.
        plhs[OUT_DF] = mxCreateDoubleMatrix(1, static_cast<mwSize>(shape.K), mxREAL);
        penaltyDegreesOfFreedom(Theta, shape.p, shape.K, terms, mxGetPr(plhs[OUT_DF]));
    }
}

}  // namespace

GATEWAY_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    runGateway(FN, [&] { run(nlhs, plhs, nrhs, prhs); });
}
