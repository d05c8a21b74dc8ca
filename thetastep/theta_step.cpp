#include "thetastep/theta_step.h"

#include <cmath>
#include <limits>
#include <vector>

#include "common/lapack.h"
#include "common/layer_stack.h"

namespace {

// Workspace dsyevd needs for eigenvectors of an n-by-n matrix (its documented
// minimum; the query may ask for more).
std::uint64_t minWork(std::uint64_t n) { return 1 + 6 * n + 2 * n * n; }
std::uint64_t minIwork(std::uint64_t n) { return 3 + 5 * n; }

const std::uint64_t kMaxBlasInt = static_cast<std::uint64_t>(std::numeric_limits<blas_int>::max());

// The positive root of rho*t - w/t = d, with c = 4*rho*w. For d < 0 the
// textbook numerator d + r would cancel; the reciprocal form does not.
// Where c underflows or d*d overflows (rho and w near the ends of the double
// range) the root is formed from a = d/(2*rho) and b = sqrt(w/rho) instead,
// t = a + hypot(a, b), which stays in range whenever t does.
double positiveRoot(double d, double rho, double w, double c) {
    const double dd = d * d;
    if (c >= std::numeric_limits<double>::min() && dd <= std::numeric_limits<double>::max()) {
        const double r = std::sqrt(dd + c);
        return d >= 0 ? (d + r) / (2.0 * rho) : 2.0 * w / (r - d);
    }
    const double a = d / (2.0 * rho);
    const double b = std::sqrt(w) / std::sqrt(rho);
    const double r = std::hypot(a, b);
    return a >= 0 ? a + r : b * (b / (r - a));
}

// Lower triangle of G*G' into C (syrk), then mirrored, so that C is exactly
// symmetric. Returns false when an entry is not finite.
bool gramLower(double* C, const double* G, blas_int n) {
    const char uplo = 'L', trans = 'N';
    const double one = 1.0, zero = 0.0;
    FUSEDLAYERS_FORTRAN(dsyrk)(&uplo, &trans, &n, &n, &one, G, &n, &zero, C, &n);
    const std::uint64_t p = static_cast<std::uint64_t>(n);
    bool finite = true;
    for (std::uint64_t c = 0; c < p; ++c) {
        for (std::uint64_t r = c; r < p; ++r) {
            const double v = C[r + p * c];
            finite = finite && std::isfinite(v);
            C[c + p * r] = v;
        }
    }
    return finite;
}

// G = Q*diag(s), column by column.
void scaleColumns(double* G, const double* Q, const std::vector<double>& s, std::uint64_t p) {
    for (std::uint64_t c = 0; c < p; ++c) {
        const double sc = s[c];
        const double* q = Q + p * c;
        double* g = G + p * c;
        for (std::uint64_t r = 0; r < p; ++r) g[r] = q[r] * sc;
    }
}

}  // namespace

std::int32_t thetaStepMaxOrder() {
    std::int32_t p = 46340;  // the largest p with p*p < 2^31
    while (minWork(static_cast<std::uint64_t>(p)) > kMaxBlasInt ||
           minIwork(static_cast<std::uint64_t>(p)) > kMaxBlasInt)
        --p;
    return p;
}

ThetaStepStatus thetaStep(double* T, double* logdetT, double* Tinv, const double* A,
                          const double* S, const double* w, double rho, std::int32_t p,
                          std::int32_t K) {
    ThetaStepStatus status;
    if (K <= 0) return status;
    if (p <= 0) {  // empty layers: T is 0-by-0, its log-determinant 0
        if (logdetT)
            for (std::int32_t k = 0; k < K; ++k) logdetT[k] = 0.0;
        return status;
    }
    if (p > thetaStepMaxOrder()) {
        status.fault = ThetaStepFault::tooLarge;
        return status;
    }

    const std::uint64_t f = layerSize(p);
    const std::uint64_t np = static_cast<std::uint64_t>(p);
    const blas_int n = p;
    const char jobz = 'V', uplo = 'L';
    blas_int info = 0;

    // Everything is allocated before the first output is written.
    std::vector<double> Q(f), G(f), d(np), root(np);
    blas_int lwork = -1, liwork = -1;
    double workSize = 0.0;
    blas_int iworkSize = 0;
    FUSEDLAYERS_FORTRAN(dsyevd)(&jobz, &uplo, &n, Q.data(), &n, d.data(), &workSize, &lwork,
                                &iworkSize, &liwork, &info);
    if (info != 0) {
        status.fault = ThetaStepFault::lapackFailed;
        status.info = info;
        return status;
    }
    // The query reports its size as a double; never go below the documented minimum.
    std::uint64_t wantWork = minWork(np), wantIwork = minIwork(np);
    if (workSize > static_cast<double>(wantWork) && workSize <= static_cast<double>(kMaxBlasInt))
        wantWork = static_cast<std::uint64_t>(workSize);
    if (iworkSize > 0 && static_cast<std::uint64_t>(iworkSize) > wantIwork)
        wantIwork = static_cast<std::uint64_t>(iworkSize);
    std::vector<double> work(wantWork);
    std::vector<blas_int> iwork(wantIwork);
    lwork = static_cast<blas_int>(wantWork);
    liwork = static_cast<blas_int>(wantIwork);

    for (std::int32_t k = 0; k < K; ++k) {
        status.layer = k;
        const double* Ak = A + f * static_cast<std::uint64_t>(k);
        const double* Sk = S + f * static_cast<std::uint64_t>(k);
        const double wk = w[k];

        // B = rho*A_k - w_k*S_k, lower triangle only: all the solver reads.
        bool finite = true;
        for (std::uint64_t c = 0; c < np; ++c)
            for (std::uint64_t r = c; r < np; ++r) {
                const std::uint64_t i = r + np * c;
                Q[i] = rho * Ak[i] - wk * Sk[i];
                finite = finite && std::isfinite(Q[i]);
            }
        if (!finite) {
            status.fault = ThetaStepFault::notRepresentable;
            return status;
        }

        FUSEDLAYERS_FORTRAN(dsyevd)(&jobz, &uplo, &n, Q.data(), &n, d.data(), work.data(), &lwork,
                                    iwork.data(), &liwork, &info);
        if (info != 0) {
            status.fault = ThetaStepFault::lapackFailed;
            status.info = info;
            return status;
        }

        // root holds sqrt(t) for T, then 1/sqrt(t) for Tinv.
        const double c = 4.0 * rho * wk;
        double logdet = 0.0;
        for (std::uint64_t i = 0; i < np; ++i) {
            const double t = positiveRoot(d[i], rho, wk, c);
            if (!(t > 0.0) || !std::isfinite(t)) {
                status.fault = ThetaStepFault::notRepresentable;
                return status;
            }
            root[i] = std::sqrt(t);
            logdet += std::log(t);
        }

        scaleColumns(G.data(), Q.data(), root, np);
        if (!gramLower(T + f * static_cast<std::uint64_t>(k), G.data(), n)) {
            status.fault = ThetaStepFault::notRepresentable;
            return status;
        }
        if (Tinv) {
            for (std::uint64_t i = 0; i < np; ++i) root[i] = 1.0 / root[i];
            scaleColumns(G.data(), Q.data(), root, np);
            if (!gramLower(Tinv + f * static_cast<std::uint64_t>(k), G.data(), n)) {
                status.fault = ThetaStepFault::notRepresentable;
                return status;
            }
        }
        if (logdetT) logdetT[k] = logdet;
    }
    status.layer = -1;
    return status;
}
