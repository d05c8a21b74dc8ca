/*
 * Evaluates a small penalised least-squares problem by brute force in long double, to serve as the
 * yardstick for a candidate solution. The objective is the common currency: the enumerating solver
 * ranks its candidates by it, and the final check compares a solution with a reference through it.
 * The enumeration covers kinds 0 and 1, the bisection covers kind 2. Three separate predicates
 * decide from the gradient y at zero whether the zero vector is optimal, without solving anything.
 */
#include "reference/reference_penalties.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace ref {

using LD = long double;

// Sums A/2*(x-z)^2 + l1*|x| over the layers plus lambda2 times a fusion term: neighbour
// differences for kind 0, differences of all pairs for kind 1, the Euclidean norm for kind 2.
long double penaltyObjective(int kind, const std::vector<double>& x, const std::vector<double>& A,
                             const std::vector<double>& z, const std::vector<double>& l1, double lambda2) {
    const std::size_t K = x.size();
    LD f = 0, fusion = 0;
    for (std::size_t k = 0; k < K; ++k) {
        const LD d = (LD)x[k] - (LD)z[k];
        f += (LD)A[k] / 2 * d * d;
        // Skipping zeros keeps an infinite l1 usable: infinity times 0 would turn the sum into
        // NaN.
        if (x[k] != 0) f += (LD)l1[k] * std::fabs((LD)x[k]);
    }
    if (kind == 0)
        for (std::size_t k = 1; k < K; ++k) fusion += std::fabs((LD)x[k] - (LD)x[k - 1]);
    if (kind == 1)
        for (std::size_t k = 0; k < K; ++k)
            for (std::size_t m = k + 1; m < K; ++m) fusion += std::fabs((LD)x[k] - (LD)x[m]);
    if (kind == 2) {
        LD s = 0;
        for (std::size_t k = 0; k < K; ++k) s += (LD)x[k] * x[k];
        fusion = std::sqrt(s);
    }
    // The same guard for an infinite lambda2 when nothing is penalised.
    return fusion == 0 ? f : f + (LD)lambda2 * fusion;
}

// Tries each ordered grouping of equal layers with each position of zero, where the objective is a
// plain quadratic with a closed-form minimum. A candidate that breaks its assumed order or signs
// does no harm, since it is scored by its true objective. The cost grows as K^K, so K must stay
// small.
std::vector<double> enumeratedMinimiser(int kind, const std::vector<double>& A, const std::vector<double>& z,
                                        const std::vector<double>& l1, double lambda2) {
    const int K = static_cast<int>(z.size());
    std::vector<int> rank(K, 0);
    std::vector<double> best(K, 0.0), x(K);
    LD bestF = penaltyObjective(kind, best, A, z, l1, lambda2);
    // Every map of layers to ranks 0..K-1, kept when its ranks are 0..m-1.
    long total = 1;
    for (int k = 0; k < K; ++k) total *= K;
    for (long code = 0; code < total; ++code) {
        long c = code;
        int m = 0;
        for (int k = 0; k < K; ++k) {
            // The ranks are the base-K digits of code: K = 3 and code 5 give ranks 2, 1, 0.
            rank[k] = static_cast<int>(c % K);
            c /= K;
            m = std::max(m, rank[k] + 1);
        }
        bool onto = true;
        // Ranks 0, 2, 0 are dropped because rank 1 is empty; the same grouping turns up as 0, 1,
        // 0.
        for (int g = 0; g < m && onto; ++g) onto = std::count(rank.begin(), rank.end(), g) > 0;
        if (!onto) continue;
        // Zero placement: 2i = between groups i-1 and i, 2i+1 = group i held at zero.
        for (int place = 0; place <= 2 * m; ++place) {
            for (int g = 0; g < m; ++g) {
                if (place == 2 * g + 1) {
                    for (int k = 0; k < K; ++k)
                        if (rank[k] == g) x[k] = 0.0;
                    continue;
                }
                // With place 2, group 0 is taken as negative and group 1 as positive.
                const LD sign = 2 * g + 1 < place ? -1 : 1;
                LD sa = 0, saz = 0, sl = 0, coef = 0;
                for (int k = 0; k < K; ++k) {
                    if (rank[k] != g) continue;
                    sa += A[k];
                    saz += (LD)A[k] * z[k];
                    sl += l1[k];
                    if (kind == 1) {
                        for (int o = 0; o < K; ++o)
                            if (rank[o] != g) coef += rank[o] < g ? 1 : -1;
                    } else {
                        for (int o : {k - 1, k + 1})
                            if (o >= 0 && o < K && rank[o] != g) coef += rank[o] < g ? 1 : -1;
                    }
                }
                // Zero of the group's derivative sa*v - saz + sign*sl + lambda2*coef, where coef
                // counts lower-ranked partners minus higher-ranked ones.
                const LD v = (saz - sign * sl - (LD)lambda2 * coef) / sa;
                for (int k = 0; k < K; ++k)
                    if (rank[k] == g) x[k] = static_cast<double>(v);
            }
            const LD F = penaltyObjective(kind, x, A, z, l1, lambda2);
            // A NaN objective fails this test, so such a candidate is never kept.
            if (F < bestF) {
                bestF = F;
                best = x;
            }
        }
    }
    return best;
}

// Kind 2: with t = ||x||, stationarity gives x = b*t/(A*t + lambda2), so one scalar t is sought.
// For A = 1, b = 3, lambda2 = 1 it is t = 2.
std::vector<double> bisectedGroupMinimiser(const std::vector<double>& A, const std::vector<double>& z,
                                           const std::vector<double>& l1, double lambda2) {
    const std::size_t K = z.size();
    std::vector<LD> b(K);
    LD nb = 0;
    for (std::size_t k = 0; k < K; ++k) {
        const LD az = (LD)A[k] * z[k];
        b[k] = std::fabs(az) > l1[k] ? (az > 0 ? az - l1[k] : az + l1[k]) : 0;
        nb += b[k] * b[k];
    }
    std::vector<double> x(K, 0.0);
    // Also handles b = 0 and empty input before A[0] is read.
    if (std::sqrt(nb) <= lambda2) return x;
    // ||x(t)|| - t changes sign once on [0, ||b|| / min A].
    LD amin = A[0];
    for (double a : A) amin = std::min<LD>(amin, a);
    LD lo = 0, hi = std::sqrt(nb) / amin;
    for (int it = 0; it < 200; ++it) {
        const LD t = (lo + hi) / 2;
        LD n2 = 0;
        for (std::size_t k = 0; k < K; ++k) {
            const LD v = b[k] * t / ((LD)A[k] * t + lambda2);
            n2 += v * v;
        }
        // ||x(t)||/t falls as t grows, so a norm above t puts the root higher.
        if (std::sqrt(n2) > t) lo = t;
        else hi = t;
    }
    const LD t = (lo + hi) / 2;
    for (std::size_t k = 0; k < K; ++k) x[k] = static_cast<double>(b[k] * t / ((LD)A[k] * t + lambda2));
    return x;
}

// Zero is optimal when no subset's summed y exceeds its l1 total plus lambda2 for each pair the
// subset splits.
bool allPairsZeroBySets(const std::vector<double>& y, const std::vector<double>& l1, double lambda2) {
    const int K = static_cast<int>(y.size());
    for (long set = 1; set < (1L << K); ++set) {
        LD sum = 0, cap = 0;
        int size = 0;
        for (int k = 0; k < K; ++k)
            if (set & (1L << k)) {
                sum += y[k];
                cap += l1[k];
                ++size;
            }
        // One layer out of three splits 1*2 = 2 pairs; the full set splits none.
        cap += (LD)lambda2 * size * (K - size);
        if (std::fabs(sum) > cap) return false;
    }
    return true;
}

// The chain counterpart: contiguous runs suffice, and a run pays lambda2 per end inside the chain.
bool chainZeroByRuns(const std::vector<double>& y, const std::vector<double>& l1, double lambda2) {
    const int K = static_cast<int>(y.size());
    for (int s = 0; s < K; ++s)
        for (int e = s; e < K; ++e) {
            LD sum = 0, cap = 0;
            for (int k = s; k <= e; ++k) {
                sum += y[k];
                cap += l1[k];
            }
            // For K = 4, layers 1..2 have two such ends, layers 0..2 one.
            const int ends = (s > 0) + (e < K - 1);
            if (ends > 0) cap += (LD)lambda2 * ends;
            if (std::fabs(sum) > cap) return false;
        }
    return true;
}

// Compares the squared norm of the soft-thresholded y with lambda2 squared.
bool groupZeroByNorm(const std::vector<double>& y, const std::vector<double>& l1, double lambda2) {
    LD s = 0;
    for (std::size_t k = 0; k < y.size(); ++k) {
        const LD d = std::fabs((LD)y[k]) - l1[k];
        if (d > 0) s += d * d;
    }
    return s <= (LD)lambda2 * lambda2;
}

// Returns an empty string when x is acceptable, otherwise a description of the first mismatch.
std::string minimiserViolation(int kind, const std::vector<double>& x, const std::vector<double>& xref,
                               const std::vector<double>& A, const std::vector<double>& z,
                               const std::vector<double>& l1, double lambda2, long double relTol, double absTol) {
    const LD F = penaltyObjective(kind, x, A, z, l1, lambda2);
    const LD Fr = penaltyObjective(kind, xref, A, z, l1, lambda2);
    // Starting at 1 keeps the tolerance positive when z is all zeros.
    LD scale = 1;
    double amin = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < z.size(); ++k) {
        scale += A[k] * z[k] * z[k] + std::fabs(z[k]) * (l1[k] + lambda2 * z.size());
        amin = std::min(amin, A[k]);
    }
    const LD tolF = relTol * scale;
    char buf[160];
    // Negated so that a NaN objective is reported; an objective below the reference's passes.
    if (!(F <= Fr + tolF)) {
        std::snprintf(buf, sizeof buf, "objective %.20Lg above the reference's %.20Lg", F, Fr);
        return buf;
    }
    // The objective curves by at least amin, so an excess of tolF allows a distance of
    // sqrt(2*tolF/amin): 2e-8 for tolF = 1e-16 and amin = 0.5.
    const double tolX = std::sqrt(static_cast<double>(2 * tolF) / amin) + absTol;
    for (std::size_t k = 0; k < z.size(); ++k)
        if (!(std::fabs(x[k] - xref[k]) <= tolX)) {
            std::snprintf(buf, sizeof buf, "layer %zu: %.17g against the reference's %.17g", k, x[k], xref[k]);
            return buf;
        }
    return "";
}

}  // namespace ref
