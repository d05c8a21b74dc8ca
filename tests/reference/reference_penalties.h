// Slow, plain references for the penalties of penalties/penalty.h, written
// from their definitions only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ref {

// The objective sum_k A_k/2 (x_k - z_k)^2 + sum_k l1_k |x_k| + lambda2 fusion(x),
// kind 0 chain, 1 all pairs, 2 group, in long double.
long double penaltyObjective(int kind, const std::vector<double>& x, const std::vector<double>& A,
                             const std::vector<double>& z, const std::vector<double>& l1, double lambda2);

// The minimiser for the piecewise-linear fusions (chain, all pairs; finite
// l1, finite lambda2) by enumeration: every ordered partition of the layers
// into groups of equal value, with zero placed between two groups or held by
// one of them, fixes every sign, so that each group's value is the minimiser
// of a one-dimensional quadratic; the candidate of least true objective is
// the minimiser (the minimiser is the candidate of its own partition).
// Costs K! 2^K or so: K <= 6.
std::vector<double> enumeratedMinimiser(int kind, const std::vector<double>& A, const std::vector<double>& z,
                                        const std::vector<double>& l1, double lambda2);

// The group minimiser by bisection on t = ||x|| in long double (200 halvings).
std::vector<double> bisectedGroupMinimiser(const std::vector<double>& A, const std::vector<double>& z,
                                           const std::vector<double>& l1, double lambda2);

// Zero tests by enumerating every set of layers (all pairs), every run
// (chain), in long double.
bool allPairsZeroBySets(const std::vector<double>& y, const std::vector<double>& l1, double lambda2);
bool chainZeroByRuns(const std::vector<double>& y, const std::vector<double>& l1, double lambda2);
bool groupZeroByNorm(const std::vector<double>& y, const std::vector<double>& l1, double lambda2);

// Whether x is the minimiser xref to rounding: its objective no more than
// the reference's plus relTol times the size of the objective's terms, and so
// (by strong convexity, F(x) - F(x*) >= min A/2 ||x - x*||^2) each x_k within
// the distance that allows, plus absTol. "" when it is; else what is wrong.
std::string minimiserViolation(int kind, const std::vector<double>& x, const std::vector<double>& xref,
                               const std::vector<double>& A, const std::vector<double>& z,
                               const std::vector<double>& l1, double lambda2, long double relTol, double absTol);

}  // namespace ref
