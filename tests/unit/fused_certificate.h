// Optimality certificate for a fused-lasso penalty on one layer vector,
// written from the subdifferential alone (no solver code): x minimises
//
//   sum_k phi_k(x_k) + lambda1 sum_k |x_k| + lambda2 sum_{k<K} |x_{k+1} - x_k|
//
// (phi_k convex and smooth, r_k = phi_k'(x_k)) exactly when there are
// s_k in the subdifferential of |.| at x_k and u_k in lambda2 times that of
// |.| at x_{k+1} - x_k (k < K-1), with u_{-1} = u_{K-1} = 0, such that
//
//   r_k + lambda1 s_k - u_k + u_{k-1} = 0   for every k.
//
// So u_k = u_{k-1} + r_k + lambda1 s_k. Walking k upwards, the reachable u_k
// form an interval: shift by r_k over all admissible s_k, intersect with the
// admissible u_k (lambda2 up a jump, -lambda2 down one, [-lambda2, lambda2] on
// a flat, 0 after the last layer). x passes when the walk never empties.
// Rounding is allowed for by widening every u bound by tolU, and by treating
// x_k within zeroTol[k] of zero, or a step within flatTol[k] of zero, as zero.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace testing_support {

inline std::string fusedViolation(const std::vector<double>& r, const std::vector<double>& x,
                                  double lambda1, double lambda2, double tolU,
                                  const std::vector<double>& zeroTol,
                                  const std::vector<double>& flatTol) {
    const std::size_t K = x.size();
    double uLo = 0.0, uHi = 0.0;
    for (std::size_t k = 0; k < K; ++k) {
        double sLo = -1.0, sHi = 1.0;
        if (x[k] > zeroTol[k]) sLo = sHi = 1.0;
        if (x[k] < -zeroTol[k]) sLo = sHi = -1.0;
        uLo = uLo + r[k] + lambda1 * sLo;
        uHi = uHi + r[k] + lambda1 * sHi;
        double cLo = -lambda2, cHi = lambda2;
        if (k + 1 == K) {
            cLo = cHi = 0.0;
        } else {
            const double step = x[k + 1] - x[k];
            if (step > flatTol[k]) cLo = cHi = lambda2;
            if (step < -flatTol[k]) cLo = cHi = -lambda2;
        }
        uLo = std::fmax(uLo, cLo - tolU);
        uHi = std::fmin(uHi, cHi + tolU);
        if (!(uLo <= uHi)) {
            char buf[200];
            std::snprintf(buf, sizeof buf,
                          "no admissible dual at layer %zu: interval [%.17g, %.17g] (tolerance %.3g)", k,
                          uLo, uHi, tolU);
            return buf;
        }
    }
    return "";
}

}  // namespace testing_support
