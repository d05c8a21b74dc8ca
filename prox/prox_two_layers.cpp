#include "prox/prox.h"

#include "common/soft_threshold.h"

void proxTwoLayers(double* x, const double* y, double lambda2, double lambda1) {
    const double t = lambda2 * 2.0;
    // The tests compare against the rounded sum y + 2*lambda2, not a difference.
    if (y[0] > y[1] + t) {
        x[0] = y[0] - lambda2;
        x[1] = y[1] + lambda2;
    } else if (y[1] > y[0] + t) {
        x[0] = y[0] + lambda2;
        x[1] = y[1] - lambda2;
    } else {
        const double mean = (y[0] + y[1]) * 0.5;
        x[0] = mean;
        x[1] = mean;
    }
    x[1] = softThreshold(x[1], lambda1);
    x[0] = softThreshold(x[0], lambda1);
}
