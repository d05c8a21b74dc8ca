// Layer stacks: K square p-by-p layers of doubles, column-major, layer after
// layer. Entry (r, c) of layer k (all zero-based) is element r + p*c + p*p*k.
// p and K are 32-bit signed; p*p must stay below 2^31. The K values of one
// entry gathered into a contiguous array form its layer vector.
#pragma once

#include <cstdint>

// Number of elements in one layer. The product is formed in 32 bits, as the
// layout promises p*p < 2^31, then widened for addressing across layers.
inline std::uint64_t layerSize(std::int32_t p) {
    return static_cast<std::uint64_t>(static_cast<std::int32_t>(p * p));
}

// Copies the layer vector of the entry at linear position pos of a layer.
inline void gatherLayerVector(double* y, const double* S, std::uint64_t pos,
                              std::uint64_t f, std::int32_t K) {
    for (std::int32_t k = 0; k < K; ++k) y[k] = S[pos + f * static_cast<std::uint64_t>(k)];
}
