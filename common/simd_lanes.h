// Side-by-side lanes of doubles for kernels that evaluate independent entries
// together. Every lane does exactly the scalar operations, each rounded on its
// own (no fused multiply-add), so a lane's result has the bits of the scalar
// code. Comparisons are ordered: any comparison with NaN is false, as in C++.
// minv/maxv follow the hardware's NaN rules, which differ between targets:
// callers use them only on values known not to be NaN.
//
// Lanes is the widest set the baseline of the target guarantees (SSE2 on
// x86-64, NEON on ARM64); LanesScalar (one lane) builds everywhere and serves
// tails. Wider sets are compiled in their own files and picked at run time.
//
// This header holds only internal-linkage code, so that a file compiled for a
// wider instruction set cannot lend its copies to the rest of the program.
#pragma once

#include <cstdint>

#if defined(__SSE2__) && (defined(__x86_64__) || defined(_M_X64) || defined(__i386__))
#include <emmintrin.h>
#define FUSEDLAYERS_LANES_SSE2 1
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define FUSEDLAYERS_LANES_NEON 1
#endif

namespace {

struct LanesScalar {
    using D = double;
    using M = bool;
    static constexpr int W = 1;
    static D set1(double v) { return v; }
    static D zero() { return 0.0; }
    static D load(const double* p) { return *p; }
    static void store(double* p, D v) { *p = v; }
    static D add(D a, D b) { return a + b; }
    static D sub(D a, D b) { return a - b; }
    static D mul(D a, D b) { return a * b; }
    static D div(D a, D b) { return a / b; }
    static D absv(D a) { return a < 0.0 ? -a : (a == 0.0 ? 0.0 : a); }
    static D minv(D a, D b) { return b < a ? b : a; }
    static D maxv(D a, D b) { return b > a ? b : a; }
    static M gt(D a, D b) { return a > b; }
    static M ge(D a, D b) { return a >= b; }
    static M lt(D a, D b) { return a < b; }
    static M le(D a, D b) { return a <= b; }
    static M eq(D a, D b) { return a == b; }
    static M none() { return false; }
    static M mor(M a, M b) { return a || b; }
    static M mand(M a, M b) { return a && b; }
    static M mandnot(M a, M b) { return !a && b; }  // (not a) and b
    static unsigned bits(M m) { return m ? 1u : 0u; }
    static D blend(M m, D a, D b) { return m ? a : b; }  // m ? a : b
    // Lane j gets rows[idx_j * W + j]; idx holds small whole numbers.
    static D gatherRows(const double* rows, D idx) { return rows[static_cast<std::int64_t>(idx)]; }
    // rows[idx_j * W + j] = lane j of v.
    static void scatterRows(double* rows, D idx, D v) { rows[static_cast<std::int64_t>(idx)] = v; }
};

#if defined(FUSEDLAYERS_LANES_SSE2)
struct LanesSse2 {
    using D = __m128d;
    using M = __m128d;
    static constexpr int W = 2;
    static D set1(double v) { return _mm_set1_pd(v); }
    static D zero() { return _mm_setzero_pd(); }
    static D load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, D v) { _mm_storeu_pd(p, v); }
    static D add(D a, D b) { return _mm_add_pd(a, b); }
    static D sub(D a, D b) { return _mm_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm_mul_pd(a, b); }
    static D div(D a, D b) { return _mm_div_pd(a, b); }
    static D absv(D a) { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }
    static D minv(D a, D b) { return _mm_min_pd(a, b); }
    static D maxv(D a, D b) { return _mm_max_pd(a, b); }
    static M gt(D a, D b) { return _mm_cmpgt_pd(a, b); }
    static M ge(D a, D b) { return _mm_cmpge_pd(a, b); }
    static M lt(D a, D b) { return _mm_cmplt_pd(a, b); }
    static M le(D a, D b) { return _mm_cmple_pd(a, b); }
    static M eq(D a, D b) { return _mm_cmpeq_pd(a, b); }
    static M none() { return _mm_setzero_pd(); }
    static M mor(M a, M b) { return _mm_or_pd(a, b); }
    static M mand(M a, M b) { return _mm_and_pd(a, b); }
    static M mandnot(M a, M b) { return _mm_andnot_pd(a, b); }
    static unsigned bits(M m) { return static_cast<unsigned>(_mm_movemask_pd(m)); }
    static D blend(M m, D a, D b) { return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b)); }
    static D gatherRows(const double* rows, D idx) {
        const __m128i i = _mm_cvttpd_epi32(idx);
        const std::int64_t i0 = _mm_cvtsi128_si32(i), i1 = _mm_cvtsi128_si32(_mm_srli_si128(i, 4));
        return _mm_set_pd(rows[i1 * 2 + 1], rows[i0 * 2]);
    }
    static void scatterRows(double* rows, D idx, D v) {
        const __m128i i = _mm_cvttpd_epi32(idx);
        const std::int64_t i0 = _mm_cvtsi128_si32(i), i1 = _mm_cvtsi128_si32(_mm_srli_si128(i, 4));
        _mm_storel_pd(rows + i0 * 2, v);
        _mm_storeh_pd(rows + i1 * 2 + 1, v);
    }
};
using Lanes = LanesSse2;
#elif defined(FUSEDLAYERS_LANES_NEON)
struct LanesNeon {
    using D = float64x2_t;
    using M = uint64x2_t;
    static constexpr int W = 2;
    static D set1(double v) { return vdupq_n_f64(v); }
    static D zero() { return vdupq_n_f64(0.0); }
    static D load(const double* p) { return vld1q_f64(p); }
    static void store(double* p, D v) { vst1q_f64(p, v); }
    static D add(D a, D b) { return vaddq_f64(a, b); }
    static D sub(D a, D b) { return vsubq_f64(a, b); }
    static D mul(D a, D b) { return vmulq_f64(a, b); }
    static D div(D a, D b) { return vdivq_f64(a, b); }
    static D absv(D a) { return vabsq_f64(a); }
    static D minv(D a, D b) { return vminq_f64(a, b); }
    static D maxv(D a, D b) { return vmaxq_f64(a, b); }
    static M gt(D a, D b) { return vcgtq_f64(a, b); }
    static M ge(D a, D b) { return vcgeq_f64(a, b); }
    static M lt(D a, D b) { return vcltq_f64(a, b); }
    static M le(D a, D b) { return vcleq_f64(a, b); }
    static M eq(D a, D b) { return vceqq_f64(a, b); }
    static M none() { return vdupq_n_u64(0); }
    static M mor(M a, M b) { return vorrq_u64(a, b); }
    static M mand(M a, M b) { return vandq_u64(a, b); }
    static M mandnot(M a, M b) { return vbicq_u64(b, a); }
    static unsigned bits(M m) {
        return static_cast<unsigned>((vgetq_lane_u64(m, 0) & 1u) | ((vgetq_lane_u64(m, 1) & 1u) << 1));
    }
    static D blend(M m, D a, D b) { return vbslq_f64(m, a, b); }
    static D gatherRows(const double* rows, D idx) {
        const std::int64_t i0 = static_cast<std::int64_t>(vgetq_lane_f64(idx, 0));
        const std::int64_t i1 = static_cast<std::int64_t>(vgetq_lane_f64(idx, 1));
        return vcombine_f64(vdup_n_f64(rows[i0 * 2]), vdup_n_f64(rows[i1 * 2 + 1]));
    }
    static void scatterRows(double* rows, D idx, D v) {
        const std::int64_t i0 = static_cast<std::int64_t>(vgetq_lane_f64(idx, 0));
        const std::int64_t i1 = static_cast<std::int64_t>(vgetq_lane_f64(idx, 1));
        rows[i0 * 2] = vgetq_lane_f64(v, 0);
        rows[i1 * 2 + 1] = vgetq_lane_f64(v, 1);
    }
};
using Lanes = LanesNeon;
#else
using Lanes = LanesScalar;
#endif

}  // namespace
