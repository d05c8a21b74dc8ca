// The pair sweep compiled for an instruction set wider than the build's
// baseline, used only when the running processor has it.
#pragma once

#include <cstdint>

// Runs sweepPairs (prox/pair_sweep_kernel.h) with the widest lanes available
// and returns true, or returns false without touching X when none beyond the
// baseline is. yb holds 16*K doubles, xb 16*K + 16, y and x hold K.
bool sweepPairsWide(double* X, const double* Y, const double* U, const double* V, double lambda1,
                    double lambda2, std::int32_t p, std::int32_t K, std::uint64_t n, bool shared,
                    double* yb, double* xb, double* y, double* x);
