// Fused-lasso proximal step over layer vectors, and the sweep that applies it
// to listed entries of a layer stack (layout in common/layer_stack.h).
//
// For a layer vector y of length K the step returns the minimiser x of
//   1/2 sum_k (x_k - y_k)^2 + lambda1 sum_k |x_k| + lambda2 sum_k |x_{k+1} - x_k|.
// The solvers take the fusion weight lambda2 before the sparsity weight
// lambda1; the sweep takes lambda1 first, as the host call does.
#pragma once

#include <cstdint>

// Closed form for two layers: fuse by at most lambda2 each (or merge into the
// mean), then shrink by lambda1. x and y may be the same storage.
void proxTwoLayers(double* x, const double* y, double lambda2, double lambda1);

// Direct one-pass total-variation solver over N layers, every value shrunk by
// lambda1 as it is written. Writes each x[0..N-1] once, in increasing order,
// reads y only at 0..N-1; x and y may be the same storage.
void proxLayerChain(double* x, const double* y, std::uint64_t N, double lambda2,
                    double lambda1);

// For each pair i < n, (u, v) = (U[i], V[i]): solves the layer vector of Y at
// row v, column u and writes the result into X there and at row u, column v.
// Then copies every diagonal of Y into X. Positions are pd*u + v and pd*v + u
// in double precision, truncated: callers must keep both in 0..p*p-1.
// X and Y may be the same storage; later pairs then see earlier writes.
// U and V must not share storage with X (index values are read ahead).
// Throws std::bad_alloc, before writing anything, if scratch memory fails.
void applyPairProx(double* X, const double* Y, const double* U, const double* V,
                   double lambda1, double lambda2, std::int32_t p, std::int32_t K,
                   std::uint64_t n);
