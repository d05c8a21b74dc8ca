// Proximal points and zero tests for the penalties other than the plain
// chain, over one layer vector y of length K, each with its own sparsity
// weight per layer, l1[k] in [0, +Inf] (+Inf holds x_k at zero):
//
//   group:  1/2 sum_k (x_k - y_k)^2 + sum_k l1[k] |x_k| + lambda2 sqrt(sum_k x_k^2)
//   all:    1/2 sum_k (x_k - y_k)^2 + sum_k l1[k] |x_k| + lambda2 sum_{k<m} |x_k - x_m|
//   chain:  1/2 sum_k (x_k - y_k)^2 + sum_k l1[k] |x_k| + lambda2 sum_{k<K-1} |x_{k+1} - x_k|
//
// (the chain's proximal point is prox.h's proxLayerChain for one l1 in every
// layer, newton/weighted_penalties.h's for one per layer). lambda2 in
// [0, +Inf]. The versions with curvature weights that the Newton step needs,
// and the dispatch over the kinds, are in newton/weighted_penalties.h.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// What the solvers below reuse between calls, so that a solve in the inner
// loop allocates nothing once it has seen its largest K.
struct PenaltyWork {
    std::vector<double> a, b, c, d, e;  // e: the chain solver's scratch (newton/)
    std::vector<std::int32_t> order, map, tasks;
    void reserve(std::int32_t K);
};

enum class Fusion : int { chain = 0, all = 1, group = 2 };

// x may be y's storage. NaN in y gives NaN in x (every layer for 'all' and
// 'group', which couple them all).
void proxGroupLayers(double* x, const double* y, std::int32_t K, const double* l1, double lambda2);
void proxAllPairs(double* x, const double* y, std::int32_t K, const double* l1, double lambda2,
                  PenaltyWork& work);

// Whether x = 0 is the proximal point of y, by the exact conditions
//   group:  sum_k max(|y_k| - l1[k], 0)^2 <= lambda2^2
//   all:    |sum_{k in R} y_k| <= sum_{k in R} l1[k] + lambda2 |R| (K - |R|)   for every set R
//   chain:  |y_s + ... + y_e| <= sum_{s..e} l1[k] + lambda2 (ends of s..e with a neighbour)
// (the last two: whether y is a feasible flow out of the layers into a zero
// node, over edges of capacity lambda2 between fused layers and l1[k] to the
// zero node). lambda2 = +Inf is the limit of large lambda2: 'group' passes;
// 'all' and 'chain' check only the whole vector, |sum_k y_k| <= sum_k l1[k],
// which lambda2 does not enter. For 'all' the sets R of each size m are checked by the m
// largest y_k - l1[k] and the m largest -y_k - l1[k]; O(K log K). The sums
// are carried in double-double arithmetic from exact differences and
// products, so the answer is exact unless the two sides agree to about 100
// bits; equality passes. NaN in y passes (as in zeroIsOptimal).
bool groupZeroIsOptimal(const double* y, std::int32_t K, const double* l1, double lambda2);
bool allPairsZeroIsOptimal(const double* y, std::int32_t K, const double* l1, double lambda2,
                           PenaltyWork& work);
bool chainZeroIsOptimalLayers(const double* y, std::int32_t K, const double* l1, double lambda2);
bool penaltyZeroIsOptimal(Fusion fusion, const double* y, std::int32_t K, const double* l1,
                          double lambda2, PenaltyWork& work);

// The penalty of x: sum_k l1[k] |x_k| + the fusion term of the kind, with a
// zero |x_k| costing nothing even for l1[k] = +Inf.
double penaltyValue(Fusion fusion, const double* x, std::int32_t K, const double* l1, double lambda2);

// penaltyValue(x) - penaltyValue(y), formed term by term from differences
// (|x_k| - |y_k|, |x_k - x_m| - |y_k - y_m|, and ||x||^2 - ||y||^2 as
// sum (x_k - y_k)(x_k + y_k)), so that a small change keeps its digits where
// the difference of the two values would drown in their rounding.
double penaltyChange(Fusion fusion, const double* x, const double* y, std::int32_t K, const double* l1,
                     double lambda2);

// A penalty over a whole q-by-q-by-K stack: the kind, whether the diagonal
// carries lambda1, and per-entry multipliers c of lambda1 (nullptr: all 1;
// otherwise q*q values shared by every layer, weightLayers = 1, or q*q*K,
// weightLayers = K; only entries (r, c) with r >= c are read). The chain
// with neither is the penalty of prox.h and screening.h ("plain").
struct PenaltyTerms {
    Fusion fusion = Fusion::chain;
    bool penalizeDiagonal = false;
    const double* weights = nullptr;
    std::int32_t weightLayers = 0;

    bool plain() const { return fusion == Fusion::chain && !penalizeDiagonal && weights == nullptr; }
    // l1[k] = lambda1 * c_k at element `at` (r + q*c, r >= c) of a layer of f
    // elements: +Inf where c is +Inf, 0 where c is 0, whatever lambda1.
    void entryLambda1(double lambda1, std::size_t at, std::size_t f, std::int32_t K, double* l1) const {
        for (std::int32_t k = 0; k < K; ++k) {
            const double c = weights ? weights[at + (weightLayers > 1 ? f * static_cast<std::size_t>(k) : 0)] : 1.0;
            l1[k] = c == 0.0 ? 0.0 : (c == INFINITY ? INFINITY : lambda1 * c);
        }
    }
};

// The fusion bound of the solver's objective (newton/prox_newton.h) with this
// penalty: a lambda2 at and above which every minimiser is the lambda2 = +Inf
// one, so that solving at it gives that limit exactly. d holds the q-by-K
// variances d[i + q*k] = S_k(i,i), w the K layer weights.
//
// At the limit of 'chain' and 'all' every off-diagonal layer vector is
// constant; at that of 'group' it is zero. There, with the diagonal at its
// optimum, w_k W_k(i,i) = w_k S_k(i,i) + l1_k(i,i) (W = inv(Theta); l1_k(i,i)
// = lambda1 c_k(i,i) with penalizeDiagonal, else 0), so every gradient entry
// |G_k(i,j)| = w_k |S_k(i,j) - W_k(i,j)| is at most
//   gamma_k = w_k max_i S_k(i,i) + max_i (w_k S_k(i,i) + l1_k(i,i))
// ('group': W_k is diagonal, and |G_k(i,j)| <= w_k max_i S_k(i,i)). What the
// fusion must absorb there is at most sum_k gamma_k for 'chain' and 'all'
// (every partial sum of the layer vector's residual, and every sum over a set
// of layers, see fusionThreshold), and ||gamma||_2 for 'group', the bound.
// The chain without the diagonal gives 2 * sum_k w_k max_i S_k(i,i), the
// bound of the plain chain, to the bit. K < 2 gives 0 for 'chain' and 'all',
// which have no fusion term then.
double penaltyFusionBound(const PenaltyTerms& terms, const double* d, const double* w, std::int32_t q,
                          std::int32_t K, double lambda1);

// The fusion threshold of one pair at a point whose layer vector is the
// constant c in every layer (the lambda2 = +Inf limit of 'chain' and 'all';
// that of 'group' is c = 0), with g the gradient layer vector of the smooth
// part there and l1[k] in [0, +Inf] its sparsity weights: the smallest
// lambda2 at which the point stays optimal, 0 when lambda1 alone keeps it,
// +Inf when no lambda2 does (c ~= 0 with a layer held at zero, or for 'group').
//   chain, c ~= 0:  max_{m<K} |r_1 + ... + r_m|, r = rbar - mean(rbar),
//                   rbar_k = -(g_k + l1_k sign(c)) (optimality of c itself
//                   makes the sum of rbar zero; the centring takes it so)
//   chain, c = 0:   max over runs s..e of free layers with an end inside the
//                   chain of (|g_s + ... + g_e| - (l1_s + ... + l1_e)) / ends
//   all:            the same over sets R of layers, |R|*(K-|R|) in place of
//                   the ends (for each size the largest sums, after a sort)
//   group, c = 0:   ||soft(g, l1)||_2
// The conditions no lambda2 enters (that c is optimal for the fused problem:
// the sum of rbar, or |g_1 + ... + g_K| <= l1_1 + ... + l1_K at c = 0) are
// taken to hold. Sums run from the first layer of a run or set in order.
double fusionThreshold(Fusion fusion, const double* g, double c, std::int32_t K, const double* l1,
                       PenaltyWork& work);

// fusionThreshold of every pair i > j of a q-by-q-by-K gradient stack G at the
// q-by-q values C (only C(i, j), i > j, is read), with l1[k] = lambda1 *
// c_k(i, j), written to T(i, j) and T(j, i); the diagonal of T is 0.
void fusionThresholds(const double* G, const double* C, std::int32_t q, std::int32_t K, double lambda1,
                      const PenaltyTerms& terms, double* T);

// screenPairs for any penalty: marks with 1.0, at both orientations, every
// pair i > j whose layer vector S(i, j, :) fails penaltyZeroIsOptimal with
// l1[k] = lambda1 * c_k(i, j). M is p-by-p, zero-filled by the caller.
void screenPairsPenalty(const double* S, double* M, std::int32_t p, std::int32_t K, double lambda1,
                        double lambda2, const PenaltyTerms& terms);
