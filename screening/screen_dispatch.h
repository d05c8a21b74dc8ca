// The sweep compiled for an instruction set wider than the build's baseline,
// used only when the running processor has it.
#pragma once

#include <cstdint>

// Runs the whole sweep with the widest lanes available and returns true, or
// returns false without touching M when none beyond the baseline is.
// scratch holds screenScratchSize(K) doubles.
bool screenSweepWide(const double* S, double* M, std::int32_t p, std::int32_t K, double lambda1,
                     double lambda2, double* scratch);
