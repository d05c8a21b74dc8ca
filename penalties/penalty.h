// The fusion penalties, one kind per file (penalties/chain.cpp, all_pairs.cpp,
// group.cpp), each behind the interface FusionKind below, which the prox
// steps, the Newton step, the zero tests and screening, the penalty value,
// the degrees of freedom, the dual certificate, the fusion bound and the
// thresholds all go through. A kind is registered by one line in
// penalties/registry.cpp (or, for a kind of a test's own, registerFusionKind).
//
// Over one entry's layer vector x of length K, with a sparsity weight per
// layer l1[k] in [0, +Inf] (+Inf holds x_k at zero) and lambda2 in [0, +Inf]:
//
//   P(x) = sum_k l1[k] |x_k| + lambda2 fusion(x),   fusion(x) >= 0, convex,
//
//   chain:  sum_{k<K-1} |x_{k+1} - x_k|   all:  sum_{k<m} |x_k - x_m|   group:  ||x||_2
//
// Stacks use the layout of common/layer_stack.h: entry (r, c) of layer k is
// element r + q*c + q*q*k.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the kinds reuse between calls, so that a solve in the inner loop
// allocates nothing once it has seen its largest K.
struct PenaltyWork {
    std::vector<double> a, b, c, d, e;  // e: the chain's weighted fused lasso
    std::vector<std::int32_t> order, map, tasks;
    void reserve(std::int32_t K) {
        if (K < static_cast<std::int32_t>(order.size())) return;
        grow(K);
    }

private:
    void grow(std::int32_t K);
};

// A face of P at one entry's layer vector x: the layers in groups that move
// together, over which P is linear for as long as no group reaches zero and
// no two watched groups meet. The Newton model is a quadratic there, which
// conjugate gradients solve (newton/face_cg.h).
struct PenaltyFace {
    std::vector<std::int32_t> group;  // K: the group of layer k, or -1 where the layer stays (at zero)
    std::vector<double> slope;        // per group: the derivative of P as its layers move together
    std::vector<std::int32_t> watch;  // pairs of groups (g, h), one after the other, whose order must hold
    std::int32_t groups = 0;
};

// Fills `out` from the runs of equal values of x, the layers taken in their
// order or (byValue) in increasing value: each run not at zero is a group,
// sloped by its layers' l1 (signed) plus fusionSlope(s, e) for the
// run at positions s..e of that order, and watched against the run before
// it unless one at zero lies between. False where lambda2 or the l1 of a
// layer off zero is +Inf (no face).
template <class FusionSlope>
bool faceOfRuns(const double* x, std::int32_t K, const double* l1, double lambda2, bool byValue,
                FusionSlope fusionSlope, PenaltyFace& out, PenaltyWork& work) {
    if (!(lambda2 < INFINITY)) return false;
    work.reserve(K);
    std::int32_t* order = work.order.data();
    for (std::int32_t k = 0; k < K; ++k) order[k] = k;
    if (byValue)
        std::sort(order, order + K, [&](std::int32_t a, std::int32_t b) { return x[a] < x[b] || (x[a] == x[b] && a < b); });
    out.group.assign(static_cast<std::size_t>(K > 0 ? K : 0), -1);
    out.slope.clear();
    out.watch.clear();
    out.groups = 0;
    std::int32_t previous = -1;
    for (std::int32_t s = 0; s < K;) {
        std::int32_t e = s;
        const double v = x[order[s]];
        while (e + 1 < K && x[order[e + 1]] == v) ++e;
        if (v == 0.0) {
            previous = -1;
        } else {
            const double sign = v > 0.0 ? 1.0 : -1.0;
            double slope = 0.0;
            for (std::int32_t t = s; t <= e; ++t) {
                if (l1[order[t]] == INFINITY) return false;
                slope += sign * l1[order[t]];
            }
            slope += fusionSlope(s, e);
            const std::int32_t g = out.groups++;
            out.slope.push_back(slope);
            for (std::int32_t t = s; t <= e; ++t) out.group[static_cast<std::size_t>(order[t])] = g;
            if (previous >= 0) {
                out.watch.push_back(previous);
                out.watch.push_back(g);
            }
            previous = g;
        }
        s = e + 1;
    }
    return true;
}

// Where lambda2 = +Inf takes every layer vector: a constant ('chain', 'all')
// or zero ('group').
enum class FusionLimit { constant, zero };

class FusionKind {
public:
    virtual ~FusionKind() = default;
    // The name FUSED_PRECISION's 'Fusion' gives it.
    virtual const char* name() const = 0;
    virtual FusionLimit limit() const = 0;
    // Whether the fusion ties each layer to its neighbours in the layers'
    // order (the chain), so that what changes is read from one layer to the
    // next; otherwise every pair of layers is compared alike.
    virtual bool ordered() const { return false; }

    // sum + fusion(x), its terms added to sum one at a time in a fixed order
    // (so that sums over many entries keep the bits they always had).
    virtual double accumulateFusion(double sum, const double* x, std::int32_t K) const = 0;
    // fusion(x) - fusion(y), formed term by term from differences, so that a
    // small change keeps the digits that the difference of the two values
    // would lose to their rounding.
    virtual double fusionChange(const double* x, const double* y, std::int32_t K) const = 0;
    // P(x) - P(y) for the line search; by default penaltyChange below.
    virtual double change(const double* x, const double* y, std::int32_t K, const double* l1,
                          double lambda2) const;

    // The proximal point: x minimises 1/2 sum_k (x_k - y_k)^2 + P(x). x may be
    // y's storage. NaN or Inf in y gives NaN in x (every layer, for kinds
    // that couple them all).
    virtual void prox(double* x, const double* y, std::int32_t K, const double* l1, double lambda2,
                      PenaltyWork& work) const = 0;
    // The Newton coordinate step: x minimises sum_k A_k/2 (x_k - z_k)^2 + P(x)
    // for curvatures A_k > 0. A non-finite or non-positive A_k, or a
    // non-finite z_k (or A_k z_k), gives NaN in every x_k. x may be z.
    virtual void step(double* x, const double* A, const double* z, std::int32_t K, const double* l1,
                      double lambda2, PenaltyWork& work) const = 0;
    // Whether x = 0 is the proximal point of y (NaN in y passes). lambda2 =
    // +Inf is the limit of large lambda2.
    virtual bool zero(const double* y, std::int32_t K, const double* l1, double lambda2,
                      PenaltyWork& work) const = 0;

    // The solver's fusion bound from gamma (K values): at the limit every
    // gradient entry |G_k(i,j)| is at most gamma_k; the bound is a lambda2 at
    // which any gradient so bounded leaves the limit optimal
    // (penaltyFusionBound).
    virtual double bound(const double* gamma, std::int32_t K) const = 0;
    // The fusion threshold of one pair at its limit point c*1 (c = 0 for
    // FusionLimit::zero), g the gradient of the smooth part there: the
    // smallest lambda2 at which c*1 stays optimal, 0 when lambda1 alone keeps
    // it, +Inf when no lambda2 does. The conditions no lambda2 enters (that c
    // is optimal for the fully fused problem) are taken to hold.
    virtual double threshold(const double* g, double c, std::int32_t K, const double* l1,
                             PenaltyWork& work) const = 0;
    // Adds the entry's degrees of freedom to df[k], layer by layer.
    virtual void degreesOfFreedom(const double* x, std::int32_t K, double* df) const = 0;
    // The face of P at x (PenaltyFace), or false where P is not linear on
    // pieces of that kind (the default): the solver then keeps to coordinate
    // descent. x finite, every x_k with l1[k] = +Inf zero, lambda2 finite.
    virtual bool face(const double* x, std::int32_t K, const double* l1, double lambda2, PenaltyFace& out,
                      PenaltyWork& work) const;
};

// The kinds of penalties/registry.cpp, and those a caller registered.
const FusionKind& chainFusion();
const FusionKind* findFusionKind(const char* name);
// "'chain', 'all' or 'group'", for messages.
std::string fusionKindNames();
// Every registered kind, in the order of registration.
std::vector<const FusionKind*> fusionKindList();
// Adds a kind (a test's own); a name already registered is replaced.
void registerFusionKind(const FusionKind& kind);

// Whether every l1[k] is the same (the plain chain's case, and that of
// weights shared by all layers).
bool uniformWeights(const double* l1, std::int32_t K);
// sum_k l1[k] |x_k|, a zero x_k costing nothing even for l1[k] = +Inf; with
// uniform weights l1[0] * sum_k |x_k| (the plain chain's order).
double sparsityValue(const double* x, std::int32_t K, const double* l1);
// P(x), and P(x) - P(y) term by term (sum_k l1[k] (|x_k| - |y_k|) +
// lambda2 fusionChange).
double penaltyValue(const FusionKind& kind, const double* x, std::int32_t K, const double* l1,
                    double lambda2);
double penaltyChange(const FusionKind& kind, const double* x, const double* y, std::int32_t K,
                     const double* l1, double lambda2);

// A penalty over a whole q-by-q-by-K stack: the kind, whether the diagonal
// carries lambda1, and per-entry multipliers c of lambda1 (nullptr: all 1;
// otherwise q*q values shared by every layer, weightLayers = 1, or q*q*K,
// weightLayers = K; only entries (r, c) with r >= c are read). The chain with
// neither is the penalty of the layerprox and screening plug-ins ("plain").
struct PenaltyTerms {
    const FusionKind* fusion = nullptr;  // nullptr: the chain
    bool penalizeDiagonal = false;
    const double* weights = nullptr;
    std::int32_t weightLayers = 0;

    const FusionKind& kind() const { return fusion ? *fusion : chainFusion(); }
    bool plain() const { return &kind() == &chainFusion() && !penalizeDiagonal && weights == nullptr; }
    // c_k at element `at` (r + q*c, r >= c) of a layer of f elements.
    double multiplier(std::size_t at, std::size_t f, std::int32_t k) const {
        return weights ? weights[at + (weightLayers > 1 ? f * static_cast<std::size_t>(k) : 0)] : 1.0;
    }
    // lambda1 * c_k: +Inf where c is +Inf, 0 where c is 0, whatever lambda1.
    static double scaled(double lambda1, double c) { return c == 0.0 ? 0.0 : (c == INFINITY ? INFINITY : lambda1 * c); }
    void entryLambda1(double lambda1, std::size_t at, std::size_t f, std::int32_t K, double* l1) const {
        for (std::int32_t k = 0; k < K; ++k) l1[k] = scaled(lambda1, multiplier(at, f, k));
    }
};

// The fusion bound of the solver's objective (newton/prox_newton.h) with this
// penalty: a lambda2 at and above which every minimiser is the lambda2 = +Inf
// one, so that solving at it gives that limit exactly. d holds the q-by-K
// variances d[i + q*k] = S_k(i,i), w the K layer weights.
//
// At the limit the diagonal is at its optimum, so w_k W_k(i,i) = w_k S_k(i,i)
// + l1_k(i,i) (W = inv(Theta); l1_k(i,i) = lambda1 c_k(i,i) with
// penalizeDiagonal, else 0), and every gradient entry |G_k(i,j)| = w_k
// |S_k(i,j) - W_k(i,j)| is at most
//   gamma_k = w_k max_i S_k(i,i) + max_i (w_k S_k(i,i) + l1_k(i,i))
// (for a kind whose limit is zero, W_k is diagonal there and gamma_k = w_k
// max_i S_k(i,i)); the kind's bound(gamma) follows. The chain without the
// diagonal gives 2 * sum_k w_k max_i S_k(i,i), the plain chain's bound, to the
// bit. K < 2 gives 0 for kinds whose limit is a constant: they have no
// fusion term then.
double penaltyFusionBound(const PenaltyTerms& terms, const double* d, const double* w, std::int32_t q,
                          std::int32_t K, double lambda1);

// The kind's threshold of every pair i > j of a q-by-q-by-K gradient stack G
// at the q-by-q values C (only C(i, j), i > j, is read), with l1[k] =
// lambda1 * c_k(i, j), written to T(i, j) and T(j, i); the diagonal of T is 0.
void fusionThresholds(const double* G, const double* C, std::int32_t q, std::int32_t K, double lambda1,
                      const PenaltyTerms& terms, double* T);

// The penalty of a whole q-by-q-by-K stack Theta (both orientations of every
// off-diagonal entry, and the diagonal with penalizeDiagonal), and its
// degrees of freedom per layer into df (K values): the kind's count over the
// off-diagonal entries i > j (each counted once).
double penaltyStackValue(const double* Theta, std::int32_t q, std::int32_t K, double lambda1,
                         double lambda2, const PenaltyTerms& terms);
void penaltyDegreesOfFreedom(const double* Theta, std::int32_t q, std::int32_t K, const PenaltyTerms& terms,
                             double* df);

// One entry's penalty at a time, as the sweeps over a stack and the solver
// see it: the entry's weights l1[k] = lambda1 * c_k(i, j) loaded from the
// terms, and the kind's methods on them.
class EntryPenalty {
public:
    EntryPenalty(const PenaltyTerms& terms, double lambda1, double lambda2, std::int32_t q, std::int32_t K);

    const PenaltyTerms& terms() const { return terms_; }
    const FusionKind& kind() const { return kind_; }
    bool diagonal() const { return terms_.penalizeDiagonal; }

    // The weights of entry `at` (r + q*c, r >= c), K of them.
    const double* load(std::size_t at) {
        if (!same_) terms_.entryLambda1(lambda1_, at, f_, K_, l1_.data());
        return l1_.data();
    }
    double value(const double* v, std::size_t at);
    double change(const double* x, const double* y, std::size_t at);
    // The proximal point of factor times the penalty.
    void prox(double* x, const double* y, std::size_t at, double factor);
    bool zero(const double* g, std::size_t at);
    void step(double* x, const double* A, const double* z, std::size_t at);
    double threshold(const double* g, double c, std::size_t at);
    bool face(const double* x, std::size_t at, PenaltyFace& out);
    // c_k(at) and lambda1 * c_k(at), for one layer.
    double multiplier(std::size_t at, std::int32_t k) const { return terms_.multiplier(at, f_, k); }
    double lambda1(std::size_t at, std::int32_t k) const { return PenaltyTerms::scaled(lambda1_, multiplier(at, k)); }
    // lambda1 * c_k(j, j) with penalizeDiagonal, else 0.
    double diagonalL1(std::size_t at, std::int32_t k) const { return terms_.penalizeDiagonal ? lambda1(at, k) : 0.0; }
    // Whether entry `at` of layer k is held at zero.
    bool held(std::size_t at, std::int32_t k) const { return lambda1(at, k) == INFINITY; }
    // Whether every off-diagonal entry carries a positive lambda1 in every
    // layer, so that a minimiser exists (no free direction of recession).
    bool everyEntryPenalised(std::int32_t q) const;

private:
    PenaltyTerms terms_;
    const FusionKind& kind_;
    double lambda1_, lambda2_;
    std::int32_t K_;
    std::size_t f_;
    std::vector<double> l1_, scaledL1_;
    // Without weights every entry has the same l1: loaded once, and scaled
    // once for the last factor asked for.
    bool same_;
    double scaledFor_ = NAN;
    PenaltyWork work_;
};
