// The per-tile kernels of the data screening routines, for the baseline and,
// where the running processor has it, a wider instruction set. Internal to
// data_screen*.cpp.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "screening/data_screen.h"

// See screening/data_screen_kernel.h for what each one does.
struct DataTileKernels {
    void (*product)(const DataLayers& d, std::int32_t i0, std::int32_t ni, std::int32_t j0,
                    std::int32_t nj, double* pack, double* sI, double* Y);
    std::int64_t (*screen)(std::int32_t ni, std::int32_t nj, bool diagonal, std::int32_t K,
                           const double* Y, double lambda1, double lambda2, double* scratch,
                           std::int32_t* marks);
    double (*runMax)(std::int32_t ni, std::int32_t nj, bool diagonal, std::int32_t K,
                     const double* Y, double lambda2);
};

// The AVX2 kernels and true, or false without touching k when the build or
// the processor has no instruction set beyond the baseline.
bool dataTileKernelsWide(DataTileKernels* k);

// The baseline kernels (every build has them), and the best the processor runs.
DataTileKernels dataTileKernelsBaseline();
DataTileKernels dataTileKernelsBest();

// dataScreenComponents, dataLambda1Max and dataLambda2Max with the given kernels, so that the
// tests can hold the instruction sets against each other.
std::int32_t dataScreenComponentsWith(const DataTileKernels& kernels, const DataLayers& d,
                                      double lambda1, double lambda2, const DataScreenOptions& opts,
                                      std::int32_t* labels,
                                      std::vector<std::pair<std::int32_t, std::int32_t>>* pairs);
double dataLambda1MaxWith(const DataTileKernels& kernels, const DataLayers& d, double lambda2,
                          const DataScreenOptions& opts);
double dataLambda2MaxWith(const DataTileKernels& kernels, const DataLayers& d, double lambda1,
                          const std::int32_t* labels, const DataScreenOptions& opts);
