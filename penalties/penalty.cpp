/*
 * Evaluates the penalty at one entry's layer vector and sums it over whole stacks, leaving the
 * fusion term to the kind behind FusionKind. The stack functions gather element i + n*j from each
 * layer into a short vector, with i > j, and pass that to the kind, directly or through an
 * EntryPenalty. EntryPenalty holds the entry's l1 weights and the scratch space between calls;
 * with per-entry weights, each load overwrites the previous entry's. An infinite weight or lambda2
 * is kept from multiplying a zero, which would give NaN.
 */
#include "penalties/penalty.h"

#include <algorithm>
#include <cmath>

// Sizes are one past K because reserve() returns early only when K < order.size(): after growing
// for K = 5, order holds 6, so reserve(5) does nothing and reserve(6) grows again. The vector e is
// not sized here.
void PenaltyWork::grow(std::int32_t K) {
    const std::size_t n = K > 0 ? static_cast<std::size_t>(K) : 0;
    a.resize(n + 1);
    b.resize(n + 1);
    c.resize(2 * n + 2);
    d.resize(n + 1);
    order.resize(n + 1);
    map.resize(n + 1);
    tasks.resize(8 * n + 8);
}

// True for K <= 1 without reading l1, so a caller that goes on to use l1[0] must check K > 0
// itself.
bool uniformWeights(const double* l1, std::int32_t K) {
    for (std::int32_t k = 1; k < K; ++k)
        if (l1[k] != l1[0]) return false;
    return true;
}

double sparsityValue(const double* x, std::int32_t K, const double* l1) {
    if (K > 0 && uniformWeights(l1, K)) {
        double s = 0.0;
        for (std::int32_t k = 0; k < K; ++k) s += std::fabs(x[k]);
        // With s = 0 the product is skipped, since +Inf * 0 is NaN.
        return s == 0.0 ? 0.0 : l1[0] * s;
    }
    double p = 0.0;
    for (std::int32_t k = 0; k < K; ++k)
        if (x[k] != 0.0) p += l1[k] * std::fabs(x[k]);
    return p;
}

double penaltyValue(const FusionKind& kind, const double* x, std::int32_t K, const double* l1, double lambda2) {
    const double s2 = kind.accumulateFusion(0.0, x, K);
    // The same guard lets lambda2 = +Inf cost nothing where the fusion term is exactly zero.
    return sparsityValue(x, K, l1) + (s2 == 0.0 ? 0.0 : lambda2 * s2);
}

double penaltyChange(const FusionKind& kind, const double* x, const double* y, std::int32_t K, const double* l1,
                     double lambda2) {
    double p1 = 0.0;
    for (std::int32_t k = 0; k < K; ++k) {
        const double d = std::fabs(x[k]) - std::fabs(y[k]);
        // A layer held at zero by l1[k] = +Inf has d = 0 when both points respect it, so the
        // infinite weight drops out instead of giving NaN.
        if (d != 0.0) p1 += l1[k] * d;
    }
    const double s2 = kind.fusionChange(x, y, K);
    return s2 == 0.0 ? p1 : p1 + lambda2 * s2;
}

double FusionKind::change(const double* x, const double* y, std::int32_t K, const double* l1,
                          double lambda2) const {
    return penaltyChange(*this, x, y, K, l1, lambda2);
}

bool FusionKind::face(const double*, std::int32_t, const double*, double, PenaltyFace&, PenaltyWork&) const {
    return false;
}

double penaltyFusionBound(const PenaltyTerms& terms, const double* d, const double* w, std::int32_t q,
                          std::int32_t K, double lambda1) {
    const FusionKind& kind = terms.kind();
    const bool constant = kind.limit() == FusionLimit::constant;
    if (q <= 0 || K <= 0 || (constant && K < 2)) return 0.0;
    const std::size_t n = static_cast<std::size_t>(q), f = n * n;
    std::vector<double> gamma(static_cast<std::size_t>(K));
    for (std::int32_t k = 0; k < K; ++k) {
        const double* dk = d + n * static_cast<std::size_t>(k);
        double top = 0.0, diagonal = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            top = std::max(top, dk[i]);
            double v = w[k] * dk[i];
            if (terms.penalizeDiagonal) v += PenaltyTerms::scaled(lambda1, terms.multiplier(i + n * i, f, k));
            // The maximum is taken over the sum of variance and weight, not over each apart. With
            // w = 1, variances 2 and 3 and a diagonal l1 of 0.5, top = 3 and diagonal = 3.5, so
            // gamma is 6.5 for a constant limit and 3 for a zero one.
            diagonal = std::max(diagonal, v);
        }
        gamma[static_cast<std::size_t>(k)] = constant ? w[k] * top + diagonal : w[k] * top;
    }
    return kind.bound(gamma.data(), K);
}

void fusionThresholds(const double* G, const double* C, std::int32_t q, std::int32_t K, double lambda1,
                      const PenaltyTerms& terms, double* T) {
    if (q <= 0) return;
    const std::size_t n = static_cast<std::size_t>(q), f = n * n;
    const std::size_t nK = K > 0 ? static_cast<std::size_t>(K) : 0;
    std::vector<double> g(nK);
    // The lambda2 given here is a placeholder: threshold() never passes it to the kind.
    EntryPenalty pen(terms, lambda1, 0.0, q, K);
    for (std::size_t j = 0; j < n; ++j) {
        T[j + n * j] = 0.0;
        for (std::size_t i = j + 1; i < n; ++i) {
            const std::size_t at = i + n * j;
            for (std::size_t k = 0; k < nK; ++k) g[k] = G[at + f * k];
            const double t = pen.threshold(g.data(), C[at], at);
            T[at] = t;
            T[j + n * i] = t;
        }
    }
}

double penaltyStackValue(const double* Theta, std::int32_t q, std::int32_t K, double lambda1, double lambda2,
                         const PenaltyTerms& terms) {
    if (q <= 0 || K <= 0) return 0.0;
    const std::size_t n = static_cast<std::size_t>(q), f = n * n;
    std::vector<double> v(static_cast<std::size_t>(K));
    EntryPenalty pen(terms, lambda1, lambda2, q, K);
    double off = 0.0, diag = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t i = j + 1; i < n; ++i) {
            const std::size_t at = i + n * j;
            bool nonzero = false;
            for (std::int32_t k = 0; k < K; ++k) {
                v[static_cast<std::size_t>(k)] = Theta[at + f * static_cast<std::size_t>(k)];
                nonzero = nonzero || v[static_cast<std::size_t>(k)] != 0.0;
            }
            // An entry at zero in every layer is skipped before its weights are loaded; a NaN
            // compares unequal to zero, so it still reaches the sum.
            if (nonzero) off += pen.value(v.data(), at);
        }
        if (terms.penalizeDiagonal)
            for (std::int32_t k = 0; k < K; ++k) {
                const double th = Theta[j + n * j + f * static_cast<std::size_t>(k)];
                if (th != 0.0) diag += pen.diagonalL1(j + n * j, k) * std::fabs(th);
            }
    }
    // Each pair was visited once, below the diagonal, but stands twice in the matrix; diagonal
    // elements stand once.
    return 2.0 * off + diag;
}

void penaltyDegreesOfFreedom(const double* Theta, std::int32_t q, std::int32_t K, const PenaltyTerms& terms,
                             double* df) {
    // Cleared before the early return, because the kinds only add to df and an empty stack must
    // still report zeros.
    for (std::int32_t k = 0; k < K; ++k) df[k] = 0.0;
    if (q <= 0 || K <= 0) return;
    const std::size_t n = static_cast<std::size_t>(q), f = n * n;
    std::vector<double> v(static_cast<std::size_t>(K));
    const FusionKind& kind = terms.kind();
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = j + 1; i < n; ++i) {
            for (std::int32_t k = 0; k < K; ++k) v[static_cast<std::size_t>(k)] = Theta[i + n * j + f * static_cast<std::size_t>(k)];
            kind.degreesOfFreedom(v.data(), K, df);
        }
}

// The terms are copied but their weights array is not, so it must outlive this object. Without
// weights the multiplier is 1 at any index, so loading element 0 once serves every entry.
EntryPenalty::EntryPenalty(const PenaltyTerms& terms, double lambda1, double lambda2, std::int32_t q,
                           std::int32_t K)
    : terms_(terms), kind_(terms.kind()), lambda1_(lambda1), lambda2_(lambda2), K_(K),
      f_(static_cast<std::size_t>(q) * static_cast<std::size_t>(q)), l1_(static_cast<std::size_t>(K > 0 ? K : 0)),
      scaledL1_(l1_.size()), same_(terms.weights == nullptr) {
    work_.reserve(K);
    if (same_) terms_.entryLambda1(lambda1_, 0, f_, K_, l1_.data());
}


double EntryPenalty::value(const double* v, std::size_t at) {
    return penaltyValue(kind_, v, K_, load(at), lambda2_);
}

double EntryPenalty::change(const double* x, const double* y, std::size_t at) {
    return kind_.change(x, y, K_, load(at), lambda2_);
}

// Scales both parts of the penalty: factor 0.5 with l1 = 4 and lambda2 = 2 hands the kind 2 and 1.
// Without weights the scaled l1 is reused while factor repeats; scaledFor_ starts as NaN, which
// equals nothing, so the first call always fills it.
void EntryPenalty::prox(double* x, const double* y, std::size_t at, double factor) {
    if (!same_ || !(factor == scaledFor_)) {
        load(at);
        for (std::int32_t k = 0; k < K_; ++k) scaledL1_[k] = l1_[k] == 0.0 ? 0.0 : factor * l1_[k];
        scaledFor_ = factor;
    }
    kind_.prox(x, y, K_, scaledL1_.data(), factor * lambda2_, work_);
}

bool EntryPenalty::zero(const double* g, std::size_t at) { return kind_.zero(g, K_, load(at), lambda2_, work_); }

// Writes to l1_ and work_, as its neighbours may, so one object must not be used by two threads at
// once.
void EntryPenalty::step(double* x, const double* A, const double* z, std::size_t at) {
    kind_.step(x, A, z, K_, load(at), lambda2_, work_);
}

double EntryPenalty::threshold(const double* g, double c, std::size_t at) {
    return kind_.threshold(g, c, K_, load(at), work_);
}

bool EntryPenalty::face(const double* x, std::size_t at, PenaltyFace& out) {
    return kind_.face(x, K_, load(at), lambda2_, out, work_);
}

// The q given must be the constructor's, since the layer offset comes from f_. Weights shared by
// the layers are scanned once, and a NaN multiplier or lambda1 counts as not positive.
bool EntryPenalty::everyEntryPenalised(std::int32_t q) const {
    if (!(lambda1_ > 0.0)) return false;
    if (!terms_.weights) return true;
    const std::size_t n = static_cast<std::size_t>(q);
    for (std::int32_t k = 0; k < (terms_.weightLayers > 1 ? K_ : 1); ++k)
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t i = j + 1; i < n; ++i)
                if (!(multiplier(i + n * j, k) > 0.0)) return false;
    return true;
}
