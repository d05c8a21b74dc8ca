// The solver's factorisations of a q-by-q layer (column-major, lower
// triangle), in panels with a poll between them, so that a host's Ctrl-C
// ends even a factorisation of ten thousand variables within a second.
// Layers of at most kSinglePanel variables take LAPACK's own routine in one
// call (the same bits as before); larger ones the panel steps of the
// reference LAPACK's blocked algorithms (the same arithmetic in another
// grouping, so their results differ from the single call by rounding).
// Internal to newton/.
#pragma once

#include <cstdint>

// A poll: asked after about `flops` operations whether to stop.
struct PanelPoll {
    bool (*stop)(void* context, double flops) = nullptr;
    void* context = nullptr;
    bool operator()(double flops) const { return stop && stop(context, flops); }
};

constexpr std::int32_t kSinglePanel = 2048;
// Returned when a poll asked to stop; the layer is then left part way.
constexpr int kPanelStopped = -100000;

// dpotrf('L'): LAPACK's info (j > 0: the leading minor of order j is not
// positive definite), or kPanelStopped. `single` is the largest q taken in
// one call (the tests lower it to reach the panels at small sizes).
int choleskyLower(double* a, std::int32_t q, const PanelPoll& poll, std::int32_t single = kSinglePanel);
// dpotri('L') from the factor: inv(A) in the lower triangle, or kPanelStopped.
int inverseFromFactor(double* a, std::int32_t q, const PanelPoll& poll, std::int32_t single = kSinglePanel);
// B = L' * B * L for the lower triangular L, or false when stopped.
bool congruenceLower(const double* L, double* B, std::int32_t q, const PanelPoll& poll,
                     std::int32_t single = kSinglePanel);
