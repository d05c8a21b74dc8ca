// Host entry point of proxnewton. See proxnewton.m for the call form.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mex/gateway_args.h"
#include "mex/penalty_args.h"
#include "newton/prox_newton.h"

namespace {

const char* const FN = "proxnewton";
#define USAGE "usage: [Theta, info] = proxnewton(S, w, lambda1, lambda2, Theta0, tol, maxIter, tau, label, penalty)."

enum { IN_S, IN_W, IN_L1, IN_L2, IN_THETA0, IN_TOL, IN_MAXITER, IN_TAU, IN_LABEL, IN_PENALTY, IN_END };
enum { OUT_THETA, OUT_INFO, OUT_END };

// The progress lines of a labelled call: the first iterate's, then at most
// one a second, so that a long solve shows it is alive without flooding.
struct Progress {
    // Empty means no progress lines: run then neither installs the callback nor prints the closing
    // line.
    std::string label;
    // Time of the last printed line, meaningful only once printed is true. The steady clock keeps
    // the interval right when the system time is changed.
    std::chrono::steady_clock::time_point last;
    bool printed = false;
};

// Octave buffers the output of a running module; MATLAB shows it at drawnow.
// Either may take a pending Ctrl-C, which the solver then sees at its next poll.
void flushOutput() {
#if defined(HAVE_OCTAVE)
    evalStringKeepingInterrupt("fflush(stdout);");
#else
    evalStringKeepingInterrupt("drawnow;");
#endif
}

// context is the Progress that run keeps on its stack for the length of the solve. If a line goes
// out at 0 s, calls at 0.4 s and 0.9 s print nothing, and one at 1.2 s prints and starts a new
// second from there.
void printProgress(void* context, const NewtonProgress& p) {
    Progress& pr = *static_cast<Progress*>(context);
    const auto now = std::chrono::steady_clock::now();
    if (pr.printed && now - pr.last < std::chrono::seconds(1)) return;
    pr.printed = true;
    pr.last = now;
    mexPrintf("%s: iteration %lld, residual %.2e, objective %.10g, %llu free pairs\n", pr.label.c_str(),
              static_cast<long long>(p.iteration), p.residual, p.objective,
              static_cast<unsigned long long>(p.freePairs));
    flushOutput();
}

double readNonNegative(const mxArray* a, const char* name, bool infAllowed) {
    const double v = readRealScalar(a, FN, name);
    // Written as a negated test so that NaN fails too, since every comparison with NaN is false.
    if (!(v >= 0) || (!infAllowed && std::isinf(v)))
        fail(FN, "badLambda", "%s is %g; pass a penalty that is zero or positive%s.", name, v,
             infAllowed ? " (Inf is allowed)" : " and finite");
    return v;
}

// Refuses zero, negative values, NaN and Inf. The caller supplies the error mnemonic and the noun,
// so tol and tau share the test but report their own errors.
double readPositiveFinite(const mxArray* a, const char* name, const char* mnemonic, const char* what) {
    const double v = readRealScalar(a, FN, name);
    if (!(v > 0) || std::isinf(v)) fail(FN, mnemonic, "%s is %g; pass a positive, finite %s.", name, v, what);
    return v;
}

// The range test comes before the conversion, which would be undefined for NaN, Inf or a value
// beyond int64. 2.5 is refused because its floor is 2, while 0 is accepted.
std::int64_t readMaxIterations(const mxArray* a) {
    const char* name = "maxIter (input 7)";
    const double v = readRealScalar(a, FN, name);
    // 2^53: every whole number up to it is a double.
    if (!(v >= 0) || v > 9007199254740992.0 || std::floor(v) != v)
        fail(FN, "badMaxIterations", "%s is %g; pass a whole number of iterations, 0 or more (not Inf).", name, v);
    return static_cast<std::int64_t>(v);
}

std::string readLabel(const mxArray* a) {
    const mwSize* dims = mxGetDimensions(a);
    const std::uint64_t n = elementCount(a);
    // Any empty 2-D char array passes whatever its first dimension, so both '' (0-by-0) and a
    // 1-by-0 row count as no label. A column of text is refused, because its characters would
    // otherwise be read as if they were a row.
    if (!mxIsChar(a) || mxGetNumberOfDimensions(a) != 2 || (n > 0 && dims[0] != 1))
        fail(FN, "badLabel", "label (input 9) must be a row of text; got %llu-by-%llu %s: pass a char row such as 'solve', or '' for no progress lines.",
             static_cast<unsigned long long>(dims[0]), static_cast<unsigned long long>(dims[1]), mxGetClassName(a));
    std::vector<char> text(static_cast<std::size_t>(n) + 1, '\0');
    if (n > 0 && mxGetString(a, text.data(), static_cast<mwSize>(text.size())) != 0)
        fail(FN, "badLabel", "label (input 9) could not be read as text; pass plain characters.");
    // Built from a C string, so the label ends at the first null character if the text holds one.
    return std::string(text.data());
}

// Walks the p diagonal entries of each layer and stops at the first that is not positive; NaN
// fails the test too. With p = 3, k = 1 and i = 2 the index is 2 + 6 + 9 = 17, reported one-based
// as (3, 3, 2).
void requirePositiveDiagonal(const double* S, StackShape shape) {
    const std::size_t p = static_cast<std::size_t>(shape.p);
    for (std::int32_t k = 0; k < shape.K; ++k)
        for (std::size_t i = 0; i < p; ++i) {
            const double s = S[i + p * i + p * p * static_cast<std::size_t>(k)];
            if (!(s > 0))
                fail(FN, "badDiagonal",
                     "S (input 1) holds %g at (%llu, %llu, %d) on a diagonal; every variance must be positive: "
                     "pass sample covariances of variables that vary (drop the constant ones).",
                     s, static_cast<unsigned long long>(i + 1), static_cast<unsigned long long>(i + 1), k + 1);
        }
}

// Builds the second output. The struct owns each array set into it, so nothing is freed here. A
// new field needs its name in the list, the count of 9 raised and a matching mxSetField.
mxArray* infoStruct(const NewtonResult& r, const std::vector<double>& logdet) {
    const char* fields[] = {"status",  "iterations", "residual", "gap",    "objective",
                            "logdet", "sweeps",     "lambda2",  "gapTime"};
    mxArray* info = mxCreateStructMatrix(1, 1, 9, fields);
    mxSetField(info, 0, "status", mxCreateString(newtonStatusName(r.status)));
    mxSetField(info, 0, "iterations", mxCreateDoubleScalar(static_cast<double>(r.iterations)));
    mxSetField(info, 0, "residual", mxCreateDoubleScalar(r.residual));
    mxSetField(info, 0, "gap", mxCreateDoubleScalar(r.gap));
    mxSetField(info, 0, "lambda2", mxCreateDoubleScalar(r.lambda2));
    mxSetField(info, 0, "gapTime", mxCreateDoubleScalar(r.gapSeconds));
    mxSetField(info, 0, "objective", mxCreateDoubleScalar(r.objective));
    mxArray* ld = mxCreateDoubleMatrix(1, static_cast<mwSize>(logdet.size()), mxREAL);
    // The guard avoids a memcpy from the null pointer that an empty vector may return.
    if (!logdet.empty()) std::memcpy(mxGetPr(ld), logdet.data(), logdet.size() * sizeof(double));
    mxSetField(info, 0, "logdet", ld);
    mxSetField(info, 0, "sweeps", mxCreateDoubleScalar(static_cast<double>(r.sweeps)));
    return info;
}

void run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs < IN_LABEL || nrhs > IN_END)
        fail(FN, "nargin", "expected 8 to 10 inputs, got %d; " USAGE, nrhs);
    // The penalty comes last: input 9 when it is a struct, else input 10.
    const int penaltyAt = nrhs == IN_END ? IN_PENALTY : (nrhs == IN_PENALTY && mxIsStruct(prhs[IN_LABEL]) ? IN_LABEL : -1);
    // Eight inputs leave both positions at -1. With nine, a struct in the last place is the
    // penalty and leaves no label, and anything else is the label. With ten, input 9 is the label
    // and input 10 the penalty.
    const int labelAt = nrhs > IN_LABEL && penaltyAt != IN_LABEL ? IN_LABEL : -1;
    if (nlhs > OUT_END) fail(FN, "nargout", "expected at most 2 outputs, got %d; " USAGE, nlhs);

    requireRealFullDouble(prhs[IN_S], FN, "S (input 1)");
    const StackShape shape = readStackShape(prhs[IN_S], FN, "S (input 1)");
    const double* w = readWeights(prhs[IN_W], shape.K, FN, "w (input 2)", "S");
    const double lambda1 = readNonNegative(prhs[IN_L1], "lambda1 (input 3)", true);
    const double lambda2 = readNonNegative(prhs[IN_L2], "lambda2 (input 4)", true);
    const mxArray* start = prhs[IN_THETA0];
    // A sparse start (the layers side by side) spares the caller a dense
    // copy of the stack alongside the solve's own.
    const bool sparseStart = mxIsSparse(start) && mxIsDouble(start) && !mxIsComplex(start);
    // A sparse start that is complex or not double does not count as sparseStart, so it is sent to
    // this check like a full one.
    if (!sparseStart) requireRealFullDouble(start, FN, "Theta0 (input 5)");
    // Only 0-by-0 asks for the diagonal start; a 0-by-5 array goes on to the shape checks. A
    // sparse 0-by-0 sets both flags, which is why the branches below test fromDiagonal as well.
    const bool fromDiagonal = mxGetNumberOfDimensions(start) == 2 && mxGetM(start) == 0 && mxGetN(start) == 0;
    if (sparseStart && !fromDiagonal) {
        const std::uint64_t p0 = static_cast<std::uint64_t>(shape.p);
        // For p = 100 and K = 3 the sparse start has to be 100-by-300.
        if (mxGetM(start) != p0 || mxGetN(start) != p0 * static_cast<std::uint64_t>(shape.K))
            fail(FN, "shapeMismatch",
                 "Theta0 (input 5) is sparse %llu-by-%llu; pass a sparse start as the %d layers side by side, "
                 "%d-by-%llu, a full %d-by-%d-by-%d array, or [] for the diagonal start.",
                 static_cast<unsigned long long>(mxGetM(start)), static_cast<unsigned long long>(mxGetN(start)),
                 shape.K, shape.p, static_cast<unsigned long long>(p0 * static_cast<std::uint64_t>(shape.K)),
                 shape.p, shape.p, shape.K);
    } else if (!fromDiagonal) {
        const StackShape s0 = readStackShape(start, FN, "Theta0 (input 5)");
        if (s0.p != shape.p || s0.K != shape.K)
            fail(FN, "shapeMismatch",
                 "Theta0 (input 5) is %d-by-%d-by-%d; pass it the shape of S, %d-by-%d-by-%d, or [] for the "
                 "diagonal start.",
                 s0.p, s0.p, s0.K, shape.p, shape.p, shape.K);
    }
    NewtonSettings set;
    set.tol = readPositiveFinite(prhs[IN_TOL], "tol (input 6)", "badTolerance", "tolerance");
    set.maxIter = readMaxIterations(prhs[IN_MAXITER]);
    set.tau = readPositiveFinite(prhs[IN_TAU], "tau (input 8)", "badTau", "step");
    // progress and penalty are locals that set points into, so they must stay in scope until
    // proxNewton returns.
    Progress progress;
    if (labelAt >= 0) progress.label = readLabel(prhs[labelAt]);
    PenaltyTerms penalty;
    if (penaltyAt >= 0)
        penalty = readPenalty(prhs[penaltyAt], shape.p, shape.K, FN,
                              penaltyAt == IN_LABEL ? "penalty (input 9)" : "penalty (input 10)");
    // A plain penalty leaves set.penalty at its default, so the solver gets a pointer only when
    // the terms ask for more.
    if (!penalty.plain()) set.penalty = &penalty;
    // The passes over the array contents come after the checks of arguments and shapes, so a
    // mistyped call is refused before the stacks are scanned.
    requireFinite(prhs[IN_S], shape, FN, "S (input 1)");
    if (!fromDiagonal && !sparseStart) requireFinite(start, shape, FN, "Theta0 (input 5)");
    if (sparseStart) requireFiniteSparse(start, shape.p, FN, "Theta0 (input 5)");
    const double* S = mxGetPr(prhs[IN_S]);
    requirePositiveDiagonal(S, shape);

    // The solve runs in the output array itself, one stack less than a
    // copy would need; it is released again if the solve refuses the call.
    const std::size_t p = static_cast<std::size_t>(shape.p);
    const std::size_t f = p * p;
    const std::size_t total = f * static_cast<std::size_t>(shape.K);
    // Takes its dimensions from S, so a single layer passed as a 2-D matrix comes back 2-D.
    mxArray* out = mxCreateNumericArray(mxGetNumberOfDimensions(prhs[IN_S]), mxGetDimensions(prhs[IN_S]),
                                        mxDOUBLE_CLASS, mxREAL);
    double* Theta = total > 0 ? mxGetPr(out) : nullptr;
    if (fromDiagonal && total > 0) {
        diagonalStart(S, w, shape.p, shape.K, lambda1, &penalty, Theta);
    } else if (sparseStart) {
        // Column c of the side-by-side start is column c % p of layer c / p;
        // the output array starts zero.
        const mwIndex* jc = mxGetJc(start);
        const mwIndex* ir = mxGetIr(start);
        const double* v = mxGetPr(start);
        // With p = 4, column c = 6 belongs to layer 1, column 2. An entry in row 3 then goes to 16
        // * 1 + 4 * 2 + 3 = 27. Entries that are not stored stay at the zero of the new array.
        for (std::size_t c = 0; c < p * static_cast<std::size_t>(shape.K); ++c)
            for (mwIndex e = jc[c]; e < jc[c + 1]; ++e) Theta[f * (c / p) + p * (c % p) + ir[e]] = v[e];
    } else if (total > 0) {
        // A copy is needed because the solver works in Theta, and a MEX function must not modify
        // its inputs.
        std::memcpy(Theta, mxGetPr(start), total * sizeof(double));
    }
    // One slot per layer, handed to the solver to fill and later copied into info.
    std::vector<double> logdet(static_cast<std::size_t>(shape.K), 0.0);
    if (!progress.label.empty()) {
        set.progress = printProgress;
        set.context = &progress;
    }
    set.interrupted = interruptHook;
    const NewtonResult r = proxNewton(S, w, shape.p, shape.K, lambda1, lambda2, Theta, logdet.data(), set);
    // These four statuses return an iterate, so the array is kept. The list must agree with the
    // cases that break out of the switch below: a status that breaks there but is missing here
    // would hand the caller a destroyed array. Freeing comes first because the other cases leave
    // run through fail or a throw.
    if (r.status != NewtonStatus::converged && r.status != NewtonStatus::iterationLimit &&
        r.status != NewtonStatus::lineSearchFailed && r.status != NewtonStatus::diverged)
        mxDestroyArray(out);
    switch (r.status) {
        case NewtonStatus::converged:
        case NewtonStatus::iterationLimit:
        case NewtonStatus::lineSearchFailed:
        case NewtonStatus::diverged:
            break;
        case NewtonStatus::startNotPositiveDefinite:
            // badLayer counts from zero and the host from one, hence the + 1.
            fail(FN, "startNotPositiveDefinite",
                 "Theta0(:, :, %d) (input 5) is not positive definite (its lower triangle is read); pass "
                 "a positive definite start, or [] for the diagonal one.",
                 r.badLayer + 1);
        case NewtonStatus::notPositiveSemidefinite:
            fail(FN, "notPositiveSemidefinite",
                 "S(:, :, %d) (input 1) is not positive semidefinite, so the objective may have no minimum; pass "
                 "sample covariances (X'*X/n of centred data), or (S + S')/2 projected onto the semidefinite cone.",
                 r.badLayer + 1);
        case NewtonStatus::lapackFailed:
            fail(FN, "lapackFailed",
                 "LAPACK's Cholesky factorisation or inversion reported an error; pass S and Theta0 of "
                 "moderate magnitude, or report the input if they are.");
        case NewtonStatus::invalidArgument:
            fail(FN, "internal", "the solver refused arguments the gateway accepted; report the call.");
        case NewtonStatus::interrupted:
            // Leaves by exception, so the closing line is not printed and no output is set.
            throw Interrupted{};
    }

    // The last line says how the solve ended, however short it was.
    if (!progress.label.empty()) {
        // Printed directly, so the one-second limit in printProgress cannot hold it back.
        mexPrintf("%s: %s after %lld iteration(s), residual %.2e, objective %.10g\n", progress.label.c_str(),
                  newtonStatusName(r.status), static_cast<long long>(r.iterations), r.residual, r.objective);
        flushOutput();
    }

    // Outputs are set only after every failure exit of the switch, so plhs never refers to the
    // array destroyed above.
    plhs[OUT_THETA] = out;
    if (nlhs > OUT_INFO) plhs[OUT_INFO] = infoStruct(r, logdet);
}

}  // namespace

GATEWAY_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    runGateway(FN, [&] { run(nlhs, plhs, nrhs, prhs); });
}
