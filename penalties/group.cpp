// 'group': fusion(x) = ||x||_2, a support shared by the layers; its limit at
// lambda2 = +Inf is zero.
#include <algorithm>
#include <cmath>

#include "common/soft_threshold.h"
#include "penalties/arithmetic.h"
#include "penalties/kinds.h"

namespace {

using namespace penalty_arithmetic;

// Minimises sum_k A_k/2 (x_k - z_k)^2 + l1_k |x_k| + lambda2 ||x||_2. With
// b_k = soft(A_k z_k, l1_k), x = 0 when ||b|| <= lambda2; otherwise
// x_k = b_k t / (A_k t + lambda2) with t = ||x|| > 0 the root of
//   psi(t) = (sum_k b_k^2 / (A_k t + lambda2)^2)^(-1/2) - 1.
// psi is increasing and concave in t (a power mean of order -2 of the
// positive affine A_k t + lambda2), so Newton's method started left of the
// root, at (||b|| - lambda2)/max A_k, rises monotonically to it without
// overshoot; the iteration stops when a step no longer raises t in doubles
// (at most 200 steps; one step when every A_k is equal, where psi is
// linear). So t is the root to within a few roundings of psi. The norm is
// scaled, so finite input anywhere in the double range gives finite output.
// A == nullptr means every A_k = 1: then t = ||b|| - lambda2 in closed form.
void shrink(double* x, const double* A, const double* z, std::int32_t K, const double* l1, double lambda2) {
    double amax = 0.0;
    for (std::int32_t k = 0; k < K; ++k) {
        const double a = A ? A[k] : 1.0;
        x[k] = l1[k] == INFINITY ? 0.0 : softThreshold(a * z[k], l1[k]);  // b_k kept in x until the end
        amax = std::max(amax, a);
    }
    const double nb = norm2(x, K);
    if (!(nb > lambda2)) {
        for (std::int32_t k = 0; k < K; ++k) x[k] = 0.0;
        return;
    }
    if (lambda2 == 0.0) {
        if (A)
            for (std::int32_t k = 0; k < K; ++k) x[k] = x[k] / A[k];
        return;
    }
    if (!A) {
        const double f = (nb - lambda2) / nb;
        for (std::int32_t k = 0; k < K; ++k) x[k] = x[k] * f;
        return;
    }
    double t = (nb - lambda2) / amax;
    for (int it = 0; it < 200; ++it) {
        // h = sum (b/u)^2, dh/dt = -2 sum A b^2 / u^3; psi = h^-1/2 - 1,
        // psi' = -1/2 h^-3/2 dh/dt.
        double h = 0.0, dh = 0.0;
        for (std::int32_t k = 0; k < K; ++k) {
            const double u = A[k] * t + lambda2;
            const double r = x[k] / u;
            h += r * r;
            dh += A[k] * (r * r) / u;
        }
        const double g = 1.0 / std::sqrt(h);
        const double psi = g - 1.0;
        if (!(psi < 0.0)) break;
        const double dpsi = (g * g * g) * dh;
        const double next = t - psi / dpsi;
        if (!(next > t)) break;
        t = next;
    }
    for (std::int32_t k = 0; k < K; ++k) x[k] = x[k] * (t / (A[k] * t + lambda2));
}

class Group final : public FusionKind {
public:
    const char* name() const override { return "group"; }
    FusionLimit limit() const override { return FusionLimit::zero; }

    double accumulateFusion(double sum, const double* x, std::int32_t K) const override {
        return sum + norm2(x, K);
    }
    // (||x||^2 - ||y||^2) / (||x|| + ||y||), the squares as sum (x_k - y_k)(x_k + y_k).
    double fusionChange(const double* x, const double* y, std::int32_t K) const override {
        const double nx = norm2(x, K), ny = norm2(y, K), m = std::max(nx, ny);
        if (!(m > 0.0) || m == INFINITY) return nx - ny;
        const int e = std::ilogb(m);
        double d2 = 0.0;
        for (std::int32_t k = 0; k < K; ++k) d2 += std::ldexp(x[k] - y[k], -e) * std::ldexp(x[k] + y[k], -e);
        return std::ldexp(d2 / std::ldexp(nx + ny, -e), e);
    }

    void prox(double* x, const double* y, std::int32_t K, const double* l1, double lambda2,
              PenaltyWork&) const override {
        for (std::int32_t k = 0; k < K; ++k)
            if (std::isnan(y[k])) {
                for (std::int32_t m = 0; m < K; ++m) x[m] = NAN;
                return;
            }
        shrink(x, nullptr, y, K, l1, lambda2);
    }
    void step(double* x, const double* A, const double* z, std::int32_t K, const double* l1, double lambda2,
              PenaltyWork&) const override {
        if (K <= 0 || outsideContract(x, A, z, K)) return;
        shrink(x, A, z, K, l1, lambda2);
    }
    // sum_k max(|y_k| - l1[k], 0)^2 <= lambda2^2, from exact differences.
    bool zero(const double* y, std::int32_t K, const double* l1, double lambda2, PenaltyWork&) const override {
        if (lambda2 == INFINITY) return true;
        double m = lambda2;
        for (std::int32_t k = 0; k < K; ++k) {
            if (std::isnan(y[k])) return true;
            if (l1[k] == INFINITY) continue;
            if (std::fabs(y[k]) == INFINITY) return false;
            m = std::max(m, std::fabs(y[k]));
        }
        const double s = scaleFor(m);
        DD sum;
        for (std::int32_t k = 0; k < K; ++k) {
            if (l1[k] == INFINITY) continue;
            const DD d = twoSum(std::fabs(y[k]) * s, -(l1[k] * s));
            if (positive(d)) sum = add(sum, square(d));
        }
        return lessEqual(sum, square(DD{lambda2 * s, 0.0}));
    }

    // At the limit every |G_k(i,j)| <= gamma_k, and soft(g, l1) no larger.
    double bound(const double* gamma, std::int32_t K) const override { return norm2(gamma, K); }
    // ||soft(g, l1)||_2 at zero; no lambda2 keeps a non-zero vector for all
    // larger lambda2.
    double threshold(const double* g, double c, std::int32_t K, const double* l1, PenaltyWork& work) const override {
        if (c != 0.0) return INFINITY;
        work.reserve(K);
        double* v = work.a.data();
        for (std::int32_t k = 0; k < K; ++k) v[k] = l1[k] == INFINITY ? 0.0 : softThreshold(g[k], l1[k]);
        return norm2(v, K);
    }
    // The layers share a support, not values: every non-zero entry counts 1.
    void degreesOfFreedom(const double* x, std::int32_t K, double* df) const override {
        for (std::int32_t k = 0; k < K; ++k) df[k] += x[k] != 0.0 ? 1.0 : 0.0;
    }
};

}  // namespace

const FusionKind& groupFusion() {
    static const Group kind;
    return kind;
}
