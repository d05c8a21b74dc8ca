// Values for the fuzz targets: raw bit patterns as well as the values that
// decide strict against non-strict comparisons and rounding (short decimals,
// signed zeros, infinities, NaN, extremes).
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace fuzzvalues {

inline double fromBits(std::uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

inline std::uint64_t bits(double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// Same bits, except that any NaN matches any NaN.
inline bool sameBits(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || bits(a) == bits(b);
}

inline double value(FuzzedDataProvider& in) {
    static const double special[] = {
        0.0, -0.0, 1.0, -1.0, 0.5, 2.0,
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::min(), std::numeric_limits<double>::epsilon(),
        1.0 + std::numeric_limits<double>::epsilon(), 1.0 - std::numeric_limits<double>::epsilon() / 2,
        1e300, 1e-300, 1e16, 1e17, 1e30, 1e6, std::ldexp(1.0, 60), std::ldexp(1.0, 1023)};
    const int kind = in.ConsumeIntegralInRange<int>(0, 3);
    switch (kind) {
        case 0: return in.ConsumeIntegralInRange<int>(-40, 40) / 10.0;  // near-ties
        case 1: return special[in.ConsumeIntegralInRange<std::size_t>(0, sizeof special / sizeof special[0] - 1)];
        case 2: return fromBits(in.ConsumeIntegral<std::uint64_t>());
        default: return in.ConsumeIntegralInRange<int>(-4, 4);
    }
}

// A weight as the callers' preconditions allow: non-negative, +Inf included.
inline double weight(FuzzedDataProvider& in) {
    const double w = value(in);
    if (std::isnan(w)) return 0.0;
    return std::fabs(w);
}

}  // namespace fuzzvalues
