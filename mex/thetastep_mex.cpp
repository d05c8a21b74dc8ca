// Host entry point of thetastep. See thetastep.m for the call form.
#include <cmath>
#include <cstdint>

#include "mex/gateway_args.h"
#include "thetastep/theta_step.h"

namespace {

const char* const FN = "thetastep";
#define USAGE "usage: [T, logdetT, Tinv] = thetastep(A, S, w, rho)."

// Zero-based positions in prhs; IN_END is the number of inputs run insists on. The numbers in the
// error texts are one-based and written by hand, so reordering means editing both.
enum { IN_A, IN_S, IN_W, IN_RHO, IN_END };
enum { OUT_T, OUT_LOGDET, OUT_TINV, OUT_END };

// Shapes, order limit, scalars and finiteness are all checked before an output is created. The
// shape of A is the reference that S and w are measured against.
void run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != IN_END) fail(FN, "nargin", "expected 4 inputs, got %d; " USAGE, nrhs);
    if (nlhs > OUT_END) fail(FN, "nargout", "expected at most 3 outputs, got %d; " USAGE, nlhs);

    requireRealFullDouble(prhs[IN_A], FN, "A (input 1)");
    requireRealFullDouble(prhs[IN_S], FN, "S (input 2)");
    const StackShape shape = readStackShape(prhs[IN_A], FN, "A (input 1)");
    const StackShape sShape = readStackShape(prhs[IN_S], FN, "S (input 2)");
    if (sShape.p != shape.p || sShape.K != shape.K)
        fail(FN, "shapeMismatch", "S (input 2) is %d-by-%d-by-%d; pass it the shape of A, %d-by-%d-by-%d.",
             sShape.p, sShape.p, sShape.K, shape.p, shape.p, shape.K);
    // Tested ahead of the allocations; the tooLarge fault after the step reports the same limit.
    if (shape.p > thetaStepMaxOrder())
        fail(FN, "tooLarge", "A (input 1) has %d-by-%d layers; the eigen-solver takes p up to %d.",
             shape.p, shape.p, thetaStepMaxOrder());
    const double* w = readWeights(prhs[IN_W], shape.K, FN, "w (input 3)", "A");
    const double rho = readRealScalar(prhs[IN_RHO], FN, "rho (input 4)");
    // NaN fails rho > 0 and so is refused together with zero and the negatives; infinity needs its
    // own test.
    if (!(rho > 0) || std::isinf(rho))
        fail(FN, "badRho", "rho (input 4) is %g; pass a positive, finite penalty parameter.", rho);
    requireFinite(prhs[IN_A], shape, FN, "A (input 1)");
    requireFinite(prhs[IN_S], shape, FN, "S (input 2)");

    // The output slots are filled before the step; a fault below discards them.
    plhs[OUT_T] = mxCreateNumericArray(mxGetNumberOfDimensions(prhs[IN_A]),
                                       mxGetDimensions(prhs[IN_A]), mxDOUBLE_CLASS, mxREAL);
    // These stay null unless the matching output was requested, and go to thetaStep in that state.
    // Outputs are positional: two requested give logdet alone, three give both, so Tinv cannot be
    // had without logdet.
    double* logdet = nullptr;
    double* Tinv = nullptr;
    if (nlhs > OUT_LOGDET) {
        // One entry per layer, as a 1-by-K row.
        plhs[OUT_LOGDET] = mxCreateDoubleMatrix(1, static_cast<mwSize>(shape.K), mxREAL);
        logdet = mxGetPr(plhs[OUT_LOGDET]);
    }
    if (nlhs > OUT_TINV) {
        // Same dimensions as A, so a single p-by-p layer gives a two-dimensional inverse.
        plhs[OUT_TINV] = mxCreateNumericArray(mxGetNumberOfDimensions(prhs[IN_A]),
                                              mxGetDimensions(prhs[IN_A]), mxDOUBLE_CLASS, mxREAL);
        Tinv = mxGetPr(plhs[OUT_TINV]);
    }
    const ThetaStepStatus st = thetaStep(mxGetPr(plhs[OUT_T]), logdet, Tinv, mxGetPr(prhs[IN_A]),
                                         mxGetPr(prhs[IN_S]), w, rho, shape.p, shape.K);
    // Success returns straight from the switch; every other outcome must end in fail, or the
    // caller would receive outputs of a failed step. st.layer counts from zero, so the messages
    // add 1.
    switch (st.fault) {
        case ThetaStepFault::none:
            return;
        case ThetaStepFault::lapackFailed:
            fail(FN, "lapackFailed",
                 "LAPACK's eigen-solver failed on layer %d of rho*A - w*S (info = %lld); pass "
                 "layers of moderate magnitude, or report the input if they are.",
                 st.layer + 1, st.info);
        case ThetaStepFault::notRepresentable:
            fail(FN, "notRepresentable",
                 "layer %d: rho*A - w*S, the minimiser T or its inverse leaves the range of "
                 "doubles; pass A, S, w and rho of more moderate magnitude.",
                 st.layer + 1);
        // Breaks out to the fail below, which also catches a fault value that has no case here.
        case ThetaStepFault::tooLarge:
            break;
    }
    fail(FN, "tooLarge", "A (input 1) has %d-by-%d layers; the eigen-solver takes p up to %d.",
         shape.p, shape.p, thetaStepMaxOrder());
}

}  // namespace

GATEWAY_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    runGateway(FN, [&] { run(nlhs, plhs, nrhs, prhs); });
}
