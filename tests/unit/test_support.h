// Shared helpers for the unit tests: seeded data with the awkward values the
// kernels must reproduce bit for bit, and bit-level comparison.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace testing_support {

// Test seeds: FUSEDLAYERS_SEED in the environment replays one seed.
inline std::uint64_t baseSeed() {
    const char* s = std::getenv("FUSEDLAYERS_SEED");
    return s ? std::strtoull(s, nullptr, 10) : 20261222u;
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

inline std::string show(double d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g (0x%016llx)", d, static_cast<unsigned long long>(bits(d)));
    return buf;
}

// Index of the first element that differs in its bits, or -1.
inline long firstMismatch(const double* a, const double* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!sameBits(a[i], b[i])) return static_cast<long>(i);
    return -1;
}

#define EXPECT_SAME_ARRAYS(a, b, n, context)                                                   \
    do {                                                                                       \
        const long at_ = ::testing_support::firstMismatch((a), (b), (n));                      \
        EXPECT_EQ(at_, -1) << (context) << " first mismatch at " << at_ << ": "                \
                           << (at_ >= 0 ? ::testing_support::show((a)[at_]) : "") << " vs "    \
                           << (at_ >= 0 ? ::testing_support::show((b)[at_]) : "");             \
    } while (0)

// Values that stress rounding and the strict/non-strict tests: short decimals
// (which sums and bounds can hit exactly or within one rounding), zeros of
// both signs, and optionally NaN, infinities and huge magnitudes.
class Values {
public:
    explicit Values(std::uint64_t seed) : rng_(seed) {}

    // A short decimal such as -1.3 or 0.25: near-ties between sums and bounds.
    double decimal(int maxTenths = 30) {
        std::uniform_int_distribution<int> d(-maxTenths, maxTenths);
        return d(rng_) / 10.0;
    }

    double gaussian(double scale = 1.0) { return std::normal_distribution<double>(0.0, scale)(rng_); }

    // A mix: mostly decimals and gaussians, sometimes zeros, special values, huge values.
    double mixed(bool specials) {
        std::uniform_int_distribution<int> pick(0, 99);
        const int r = pick(rng_);
        if (r < 45) return decimal();
        if (r < 80) return gaussian();
        if (r < 88) return (r & 1) ? 0.0 : -0.0;
        if (!specials) return decimal(3);
        if (r < 91) return std::numeric_limits<double>::quiet_NaN();
        if (r < 93) return std::numeric_limits<double>::infinity();
        if (r < 95) return -std::numeric_limits<double>::infinity();
        if (r < 97) return gaussian(1e300);
        return gaussian(1e-300);
    }

    // A weight: mostly decimals in [0, 2], sometimes 0, huge or +Inf.
    double weight(bool specials) {
        std::uniform_int_distribution<int> pick(0, 99);
        const int r = pick(rng_);
        if (r < 60) return std::uniform_int_distribution<int>(0, 20)(rng_) / 10.0;
        if (r < 80) return std::uniform_real_distribution<double>(0.0, 2.0)(rng_);
        if (r < 88) return 0.0;
        if (!specials) return 0.5;
        if (r < 94) return std::ldexp(1.0, std::uniform_int_distribution<int>(20, 70)(rng_));
        return std::numeric_limits<double>::infinity();
    }

    int uniformInt(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    std::mt19937_64& engine() { return rng_; }

private:
    std::mt19937_64 rng_;
};

// inv(A) of a symmetric positive definite q-by-q A, by Gauss-Jordan
// elimination without pivoting (fine for the well-conditioned layers of the
// tests): an inverse written apart from the solver's Cholesky factors.
inline std::vector<double> plainInverse(const double* A, int q) {
    std::vector<double> m(A, A + static_cast<std::size_t>(q) * q), inv(m.size(), 0.0);
    for (int i = 0; i < q; ++i) inv[i + q * i] = 1.0;
    for (int c = 0; c < q; ++c) {
        const double d = m[c + q * c];
        for (int j = 0; j < q; ++j) {
            m[c + q * j] /= d;
            inv[c + q * j] /= d;
        }
        for (int r = 0; r < q; ++r) {
            const double f = m[r + q * c];
            if (r == c || f == 0.0) continue;
            for (int j = 0; j < q; ++j) {
                m[r + q * j] -= f * m[c + q * j];
                inv[r + q * j] -= f * inv[c + q * j];
            }
        }
    }
    return inv;
}

}  // namespace testing_support
