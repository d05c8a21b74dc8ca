// Proximal Newton solver for K layered precision matrices tied by a fused
// lasso. Over symmetric positive definite Theta_1..Theta_K (q-by-q) it
// minimises
//
//   F(Theta) = sum_k w_k (-log det Theta_k + trace(S_k Theta_k))
//            + lambda1 sum_k sum_{i~=j} |Theta_k(i,j)|
//            + lambda2 sum_{k<K} sum_{i~=j} |Theta_{k+1}(i,j) - Theta_k(i,j)|.
//
// Stacks use the layout of common/layer_stack.h: entry (r, c) of layer k is
// element r + q*c + q*q*k. Only the lower triangles (r >= c) of S and of the
// start are read; the result is written in full, symmetric.
//
// Each outer iteration factorises Theta_k (Cholesky), forms W_k = inv(Theta_k)
// and the gradient G_k = w_k (S_k - W_k), fixes the free set (the diagonal and
// every pair that is non-zero in some layer or whose gradient layer vector
// does not leave zero optimal), finds the Newton direction by coordinate
// descent on the quadratic model over the free set, and takes an Armijo step
// that keeps every layer positive definite. With lambda2 = 0 the model
// separates by layer, and each layer's direction is found on its own, over
// the pairs free in that layer. An iterate more than a factor 2 off the
// multiple of itself that F prefers (F(c Theta) is minimised in closed form
// over c > 0) is first rescaled to it, as a step of its own: a start of
// another scale costs one step, not the many small steps Newton takes to
// cross scales.
#pragma once

#include <cmath>
#include <cstdint>

#include "penalties/penalty.h"

enum class NewtonStatus : int {
    converged,        // residual <= tol
    iterationLimit,   // maxIter steps taken, residual still above tol
    lineSearchFailed, // no step decreased F (at the limit of the arithmetic)
    diverged,         // the iterates grow without bound: F has no minimiser
    startNotPositiveDefinite,  // a layer of the start is not positive definite
    notPositiveSemidefinite,   // a layer of S is not positive semidefinite: F may be unbounded
    invalidArgument,  // sizes, weights or settings out of range (see proxNewton)
    lapackFailed,     // LAPACK reported an error other than a failed factorisation
    interrupted,      // the interrupt hook asked to stop (Ctrl-C); Theta holds the last iterate
};

// "converged", "iterationLimit", ... as the enumerators are named.
const char* newtonStatusName(NewtonStatus status);

// Handed to the progress callback at every iterate, before the stopping test:
// the iterate's number (0 for the start), its residual and objective, the
// off-diagonal pairs (i < j) of the free set of the step that led to it and
// that step's length (both 0 at the start).
struct NewtonProgress {
    std::int64_t iteration;
    double residual;
    double objective;
    std::uint64_t freePairs;
    double step;
};
using NewtonProgressFn = void (*)(void* context, const NewtonProgress& progress);
// Asked whether to stop: true ends the solve with status interrupted.
using NewtonInterruptFn = bool (*)(void* context);

struct NewtonSettings {
    double tol = 1e-6;         // stop when the residual is at most tol (> 0)
    std::int64_t maxIter = 100;  // Newton steps at most (>= 0)
    double tau = 1.0;          // step of the residual's proximal point (> 0)
    NewtonProgressFn progress = nullptr;  // optional
    // The penalty (penalties/penalty.h), nullptr for the plain chain of the
    // objective above: the fusion kind, lambda1 on the diagonal, per-entry
    // multipliers of lambda1. The coordinate step, free set, penalty value,
    // residual, duality gap and fusion bound all go through it; the weights
    // must be >= 0 and not NaN, finite on the diagonal with penalizeDiagonal.
    const PenaltyTerms* penalty = nullptr;
    void* context = nullptr;
    // Optional, polled at every iterate and about once per millisecond of
    // work inside the sweeps and the line search (between LAPACK calls), so
    // that a host's Ctrl-C ends a solve of any size within a second.
    NewtonInterruptFn interrupted = nullptr;
    void* interruptContext = nullptr;
};

struct NewtonResult {
    NewtonStatus status = NewtonStatus::invalidArgument;
    std::int64_t iterations = 0;  // steps taken: Newton steps, and rescalings of the iterate
    double residual = 0.0;        // at the returned iterate
    double objective = 0.0;       // F at the returned iterate
    std::uint64_t sweeps = 0;     // coordinate-descent sweeps, all iterations
    std::uint64_t faceSteps = 0;  // conjugate-gradient steps on faces of the penalty (every layer's at lambda2 = 0)
    double gap = INFINITY;        // duality gap at the returned iterate (see below)
    double gapSeconds = 0.0;      // time spent forming gaps, for the cost of the stop
    double lambda2 = 0.0;         // the fusion weight used: lambda2, or the fusion bound when smaller
    std::int32_t badLayer = -1;   // startNotPositiveDefinite, notPositiveSemidefinite: the layer (0-based)
};

// The plain chain's fusion bound, 2 * sum_k w_k * max_i S_k(i,i): every
// lambda2 at or above it has the fully fused minimiser (each off-diagonal
// entry equal in all layers). penalties/penalty.h's penaltyFusionBound states
// why, and gives the bound of every penalty; proxNewton solves at that bound
// whenever lambda2 is larger, so that huge weights add no rounding (the
// proximal steps err by about lambda2 * 2^-52) and lambda2 = +Inf is the limit
// of large lambda2.
double fusionBound(const double* S, const double* w, std::int32_t q, std::int32_t K);

// The residual, the solver's stopping test: with a step tau > 0,
//   X(i,j,:) = prox(Theta(i,j,:) - tau*G(i,j,:); tau*lambda1, tau*lambda2), i ~= j,
//   X(i,i,:) = Theta(i,i,:) - tau*G(i,i,:),
//   residual = ||Theta - X||_F / ||Theta||_F over the whole stack,
// where prox is the penalty's unweighted proximal point of the layer vector
// (for the plain chain the layerprox plug-in's, proxTwoLayers for K = 2 and
// proxLayerChain otherwise). It is zero exactly at
// the minimiser, but it is relative to the size of Theta, so a Theta far too
// large passes it. The stop therefore also needs the duality gap: the dual
// point Z takes Z(i,j,:) = y - prox(y) for y = -G(i,j,:) (the projection of -G
// onto the penalty's dual ball) and Z(i,i,:) = 0, and with M_k = S_k + Z_k/w_k
//   gap = F(Theta) - sum_k w_k (q + log det M_k)   (+Inf unless every M_k is
// positive definite), which bounds F(Theta) - min F whatever the start and the
// scale. "converged" means residual <= tol and gap <= tol * q * sum_k w_k, or
// gap <= tol^2/2 * q * sum_k w_k alone (near the minimiser that puts Theta
// within a relative distance tol of it in the metric of the log-determinant,
// whatever the scale of each variable, which the residual's single step is
// not free of).
//
// Solves from the start held in Theta and writes the last iterate there (left
// as it was when the status is startNotPositiveDefinite, notPositiveSemidefinite
// or invalidArgument; when interrupted, residual and objective may be those of
// the iterate before). S_k must be symmetric with a positive diagonal and
// positive semidefinite (checked: a Cholesky factorisation of S_k with its
// diagonal raised by 10*q*eps*max_i S_k(i,i) must pass, so that rounding of a
// singular sample covariance is accepted); w holds K positive finite weights;
// lambda1 >= 0 (+Inf gives the diagonal solution), lambda2 >= 0 (+Inf: the
// limit of large lambda2; any lambda2 above penaltyFusionBound is replaced by
// it). logdet receives
// log det Theta_k of the returned iterate, K values. q = 0 or K = 0 is an
// empty problem, converged at once.
//
// With lambda1 > 0 a minimiser always exists (no direction of recession
// leaves the penalty at zero). With lambda1 = 0 it may not (singular S_k):
// then the residual alone can fall below tol while the iterates run off, so
// "converged" also needs a positive definite dual point, and the iterates are
// declared diverged once max Theta_k(i,i)*W_k(i,i), a scale-free measure of
// how far Theta has run off along a singular direction of S, passes 2^26.
// Newton steps along such a direction can be as small as a fraction of Theta
// each, so such a solve also follows the drift of its iterates every 16
// steps, by doubling steps while F falls: still falling once the diagonal
// has grown by 2^26 along it is diverged too; otherwise the best point
// reached is taken as a step.
// With lambda1 = lambda2 = 0 that is decided at the start: diverged, with no
// step taken, unless every S_k passes a Cholesky factorisation with its
// diagonal shrunk by 2^-26.
//
// Deterministic: the same input gives the same bits (for a fixed LAPACK and
// thread count). Allocates its scratch memory up front and as the free set
// grows; throws std::bad_alloc if that fails, and nothing else.
//
// diagonalStart writes the usual start into Theta (zero-filled by the caller):
// each variable's own minimiser without its pairs, Theta_k(i,i) = 1/S_k(i,i),
// or with a penalised diagonal 1/(S_k(i,i) + lambda1*c_k(i,i)/w_k) (a weight
// that is not finite is left out: the solver refuses it itself), so that a
// huge diagonal weight does not start the solve many orders off.
void diagonalStart(const double* S, const double* w, std::int32_t q, std::int32_t K, double lambda1,
                   const PenaltyTerms* penalty, double* Theta);
NewtonResult proxNewton(const double* S, const double* w, std::int32_t q, std::int32_t K,
                        double lambda1, double lambda2, double* Theta, double* logdet,
                        const NewtonSettings& settings);
