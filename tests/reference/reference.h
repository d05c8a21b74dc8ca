// Literal evaluation of the kernels, step by step as they are defined, kept
// for the tests and benchmarks to compare the project's kernels against. Do
// not optimise: this is the definition the fast code must match bit for bit.
#pragma once

#include <cstdint>

namespace ref {

double softThreshold(double v, double t);
void proxTwoLayers(double* x, const double* y, double lambda2, double lambda1);
void proxLayerChain(double* x, const double* y, std::uint64_t N, double lambda2, double lambda1);
void applyPairProx(double* X, const double* Y, const double* U, const double* V, double lambda1,
                   double lambda2, std::int32_t p, std::int32_t K, std::uint64_t n);
bool zeroIsOptimal(const double* y, std::int32_t K, double lambda1, double lambda2, double margin);
void screenPairs(const double* S, double* M, std::int32_t p, std::int32_t K, double lambda1,
                 double lambda2);

}  // namespace ref
