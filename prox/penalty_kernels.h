// Shared internals of prox/penalties.cpp and newton/weighted_penalties.cpp:
// the complete-graph fused lasso with curvature weights, and the group
// shrinkage with curvature weights. Internal: not part of any interface.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/soft_threshold.h"
#include "prox/penalties.h"

namespace penalty_detail {

// Minimises sum_k A_k/2 (x_k - z_k)^2 + l1_k |x_k| + lambda2 sum_{k<m} |x_k - x_m|
// over n layers, with A_k > 0, every l1_k finite and 0 < lambda2 < Inf.
//
// Divide and conquer on level sets. For a set V of layers whose neighbours
// outside V are known to lie wholly below (nb of them) or above (na), the
// terms to outside layers are linear, c = lambda2 (nb - na) on each x_k. Let
// t0 minimise the objective with every x_k in V equal (a closed form). The
// layers strictly above t0 at the minimiser are the smallest minimiser T of
//   Phi(T) = sum_{k in T} f_k'(t0+) + lambda2 |T| (|V| - |T|)
// (the cost of lifting T by a little; the cut of a complete graph depends on
// |T| only, so the best T of each size takes the smallest right derivatives);
// the layers strictly below t0 likewise with the left derivatives, and the
// rest sit at t0 exactly. Neither side can be all of V (the derivatives sum
// to zero at t0), so each split leaves two strictly smaller problems of the
// same form: at most 2n of them, each a sort, O(n^2 log n) at worst and
// O(n log^2 n) when the splits are balanced. The splits are exact in exact
// arithmetic; in doubles a near-tie of Phi within rounding may fall either
// way, which moves the result by about that rounding.
inline void clique(double* x, const double* A, const double* z, const double* l1, std::int32_t n,
                   double lambda2, PenaltyWork& w) {
    std::int32_t* order = w.order.data();
    double* dv = w.d.data();
    for (std::int32_t k = 0; k < n; ++k) order[k] = k;
    // Tasks: (start, length, below, above), a stack.
    std::int32_t* tasks = w.tasks.data();
    std::int32_t top = 0;
    tasks[0] = 0;
    tasks[1] = n;
    tasks[2] = 0;
    tasks[3] = 0;
    top = 1;
    while (top > 0) {
        --top;
        const std::int32_t s = tasks[4 * top], len = tasks[4 * top + 1];
        const std::int32_t nb = tasks[4 * top + 2], na = tasks[4 * top + 3];
        std::int32_t* idx = order + s;
        const double c = lambda2 * static_cast<double>(nb - na);
        double P = 0.0, Q = 0.0, L = 0.0;
        for (std::int32_t i = 0; i < len; ++i) {
            const std::int32_t k = idx[i];
            P += A[k];
            Q += A[k] * z[k];
            L += l1[k];
        }
        const double Qc = Q - static_cast<double>(len) * c;
        double t0 = 0.0;
        if (Qc > L) t0 = (Qc - L) / P;
        else if (Qc < -L) t0 = (Qc + L) / P;
        if (len == 1) {
            x[idx[0]] = t0;
            continue;
        }
        const double sPlus = t0 >= 0.0 ? 1.0 : -1.0;   // sign of x just above t0
        const double sMinus = t0 > 0.0 ? 1.0 : -1.0;   // and just below
        const double lam = lambda2;
        // Up: right derivatives ascending, ties by layer.
        for (std::int32_t i = 0; i < len; ++i) {
            const std::int32_t k = idx[i];
            dv[k] = (A[k] * (t0 - z[k]) + c) + sPlus * l1[k];
        }
        std::sort(idx, idx + len, [&](std::int32_t a, std::int32_t b) {
            return dv[a] < dv[b] || (dv[a] == dv[b] && a < b);
        });
        std::int32_t mU = 0;
        {
            double run = 0.0, best = 0.0;
            for (std::int32_t m = 1; m < len; ++m) {
                run += dv[idx[m - 1]];
                const double C = run + lam * (static_cast<double>(m) * static_cast<double>(len - m));
                if (C < best) {
                    best = C;
                    mU = m;
                }
            }
        }
        // Down, among the rest: left derivatives descending.
        std::int32_t* rest = idx + mU;
        const std::int32_t nr = len - mU;
        for (std::int32_t i = 0; i < nr; ++i) {
            const std::int32_t k = rest[i];
            dv[k] = (A[k] * (t0 - z[k]) + c) + sMinus * l1[k];
        }
        std::sort(rest, rest + nr, [&](std::int32_t a, std::int32_t b) {
            return dv[a] > dv[b] || (dv[a] == dv[b] && a < b);
        });
        std::int32_t mD = 0;
        {
            double run = 0.0, best = 0.0;
            const std::int32_t maxD = std::min(nr, len - 1);
            for (std::int32_t m = 1; m <= maxD; ++m) {
                run += dv[rest[m - 1]];
                const double C = -run + lam * (static_cast<double>(m) * static_cast<double>(len - m));
                if (C < best) {
                    best = C;
                    mD = m;
                }
            }
        }
        for (std::int32_t i = mU + mD; i < len; ++i) x[idx[i]] = t0;
        if (mU > 0) {
            tasks[4 * top] = s;
            tasks[4 * top + 1] = mU;
            tasks[4 * top + 2] = nb + (len - mU);
            tasks[4 * top + 3] = na;
            ++top;
        }
        if (mD > 0) {
            tasks[4 * top] = s + mU;
            tasks[4 * top + 1] = mD;
            tasks[4 * top + 2] = nb;
            tasks[4 * top + 3] = na + (len - mD);
            ++top;
        }
    }
}

// The complete-graph problem with any l1 in [0, Inf] and lambda2 in [0, Inf]:
// layers held at zero by l1 = Inf leave a smaller complete graph whose layers
// each gain lambda2 |x_k - 0| per held layer. A == nullptr means every A_k = 1.
inline void allPairs(double* x, const double* A, const double* z, std::int32_t K, const double* l1,
                     double lambda2, PenaltyWork& w) {
    w.reserve(K);
    std::int32_t held = 0;
    for (std::int32_t k = 0; k < K; ++k) held += l1[k] == INFINITY ? 1 : 0;
    if (lambda2 == 0.0) {
        for (std::int32_t k = 0; k < K; ++k) {
            const double a = A ? A[k] : 1.0;
            x[k] = l1[k] == INFINITY ? 0.0 : softThreshold(a * z[k], l1[k]) / a;
        }
        return;
    }
    if (lambda2 == INFINITY || held == K) {
        double P = 0.0, Q = 0.0, L = 0.0;
        for (std::int32_t k = 0; k < K; ++k) {
            const double a = A ? A[k] : 1.0;
            P += a;
            Q += a * z[k];
            L += l1[k];
        }
        const double v = held > 0 ? 0.0 : softThreshold(Q, L) / P;
        for (std::int32_t k = 0; k < K; ++k) x[k] = v;
        return;
    }
    // The free layers, packed.
    double* pa = w.a.data();
    double* pz = w.b.data();
    double* pl = w.c.data();
    std::int32_t* map = w.map.data();
    const double extra = lambda2 * static_cast<double>(held);
    std::int32_t n = 0;
    for (std::int32_t k = 0; k < K; ++k) {
        if (l1[k] == INFINITY) continue;
        map[n] = k;
        pa[n] = A ? A[k] : 1.0;
        pz[n] = z[k];
        pl[n] = held > 0 ? l1[k] + extra : l1[k];
        ++n;
    }
    // Solved into the tail of c, then spread back.
    double* px = w.c.data() + K;
    clique(px, pa, pz, pl, n, lambda2, w);
    for (std::int32_t k = 0; k < K; ++k) x[k] = 0.0;
    for (std::int32_t i = 0; i < n; ++i) x[map[i]] = px[i];
}

// Minimises sum_k A_k/2 (x_k - z_k)^2 + l1_k |x_k| + lambda2 ||x||_2. With
// b_k = soft(A_k z_k, l1_k), x = 0 when ||b|| <= lambda2; otherwise
// x_k = b_k t / (A_k t + lambda2) with t = ||x|| > 0 the root of
//   psi(t) = (sum_k b_k^2 / (A_k t + lambda2)^2)^(-1/2) - 1.
// psi is increasing and concave in t (a power mean of order -2 of the
// positive affine A_k t + lambda2), so Newton's method started left of the
// root, at (||b|| - lambda2)/max A_k, rises monotonically to it without
// overshoot; the iteration stops when a step no longer raises t in doubles
// (at most 200 steps; one step when every A_k is equal, where psi is
// linear). So t is the root to within a few roundings of psi.
// A == nullptr means every A_k = 1: then t = ||b|| - lambda2 in closed form.
inline void group(double* x, const double* A, const double* z, std::int32_t K, const double* l1,
                  double lambda2) {
    double nb2 = 0.0, amax = 0.0;
    for (std::int32_t k = 0; k < K; ++k) {
        const double a = A ? A[k] : 1.0;
        const double b = l1[k] == INFINITY ? 0.0 : softThreshold(a * z[k], l1[k]);
        x[k] = b;  // b_k kept in x until the end
        nb2 += b * b;
        amax = std::max(amax, a);
    }
    const double nb = std::sqrt(nb2);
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
    for (std::int32_t k = 0; k < K; ++k) x[k] = (x[k] * t) / (A[k] * t + lambda2);
}

}  // namespace penalty_detail
