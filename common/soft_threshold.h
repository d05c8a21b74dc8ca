#pragma once

// Shrinks v toward zero by t. Both tests are strict, so NaN and -0.0 map to +0.0.
inline double softThreshold(double v, double t) {
    if (v > t) return v - t;
    if (-t > v) return v + t;
    return 0.0;
}
