#include <vector>

#include "common/layer_stack.h"
#include "screening/screening.h"

void screenPairs(const double* S, double* M, std::int32_t p, std::int32_t K, double lambda1,
                 double lambda2) {
    std::vector<double> y(static_cast<std::size_t>(K > 0 ? K : 0));
    if (p <= 0) return;
    const std::uint64_t f = layerSize(p);
    for (std::int32_t i = 0; i < p; ++i) {
        for (std::int32_t k = i + 1; k < p; ++k) {
            const std::int32_t j = k + p * i;
            gatherLayerVector(y.data(), S, static_cast<std::uint64_t>(j), f, K);
            if (!zeroIsOptimal(y.data(), K, lambda1, lambda2, 0.0)) {
                M[i + p * k] = 1.0;
                M[k + p * i] = 1.0;
            }
        }
    }
}
