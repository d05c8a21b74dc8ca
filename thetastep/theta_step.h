// The Theta step of ADMM over a stack of precision matrices: for each layer k
// the minimiser over symmetric positive definite T of
//
//   w[k]*(-log det T + trace(S_k*T)) + rho/2*||T - A_k||_F^2.
//
// Closed form: with rho*A_k - w[k]*S_k = Q*diag(d)*Q', T = Q*diag(t)*Q' where
// t_i > 0 solves rho*t - w[k]/t = d_i.
//
// Stacks (A, S, T, Tinv) are K layers of p-by-p doubles, column-major, layer
// after layer: entry (r, c) of layer k (zero-based) is element r + p*c + p*p*k
// (common/layer_stack.h). p*p must stay below 2^31.
#pragma once

#include <cstdint>

enum class ThetaStepFault {
    none,
    tooLarge,          // the eigen-solver's workspace exceeds LAPACK's integer range
    notRepresentable,  // rho*A - w*S, t, T or Tinv of a layer overflows (or t underflows to 0)
    lapackFailed,      // the eigen-solver reported info != 0
};

// What went wrong, and where. layer is zero-based, -1 when not tied to one.
struct ThetaStepStatus {
    ThetaStepFault fault = ThetaStepFault::none;
    std::int32_t layer = -1;
    long long info = 0;  // LAPACK's info, for lapackFailed
    bool ok() const { return fault == ThetaStepFault::none; }
};

// The largest layer order p the step supports: p*p below 2^31, and the
// eigen-solver's workspace within LAPACK's integers (32766 with the 32-bit
// LAPACK that Octave links, 46340 with a 64-bit one).
std::int32_t thetaStepMaxOrder();

// The minimisers of all K layers.
//   T        out: p*p*K, each layer exactly symmetric
//   logdetT  out: K values, log det of each layer of T (sum of log t_i); may be null
//   Tinv     out: p*p*K, the inverse of each layer, exactly symmetric; may be null
//   A, S     in: p*p*K; only the lower triangle (r >= c) of each layer is read
//   w        in: K weights, positive and finite
//   rho      in: positive and finite
// The outputs must not overlap each other or the inputs. On a fault, the
// layers before status.layer are complete and the rest of the outputs is
// unspecified. Throws std::bad_alloc, before writing anything, when the
// scratch memory (about 2*p*p doubles) cannot be allocated.
ThetaStepStatus thetaStep(double* T, double* logdetT, double* Tinv, const double* A,
                          const double* S, const double* w, double rho, std::int32_t p,
                          std::int32_t K);
