// Four lanes of doubles with AVX2, for files compiled for AVX2 and called only
// after a run-time check. Same contract as common/simd_lanes.h; FMA is never
// enabled, so every operation rounds on its own.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace {

// Masks use the same register type as data: a comparison fills a lane with all ones or all zeros,
// and mor, mand, mandnot, bits and blend all rely on that form. Kernels written against the static
// interface of the other lane sets can take this one unchanged, with W telling them how far to
// step.
struct LanesAvx2 {
    using D = __m256d;
    using M = __m256d;
    static constexpr int W = 4;
    static D set1(double v) { return _mm256_set1_pd(v); }
    static D zero() { return _mm256_setzero_pd(); }
    static D load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, D v) { _mm256_storeu_pd(p, v); }
    static D add(D a, D b) { return _mm256_add_pd(a, b); }
    static D sub(D a, D b) { return _mm256_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm256_mul_pd(a, b); }
    static D div(D a, D b) { return _mm256_div_pd(a, b); }
    // -0.0 has only the sign bit set, so this clears the sign: -0.0 becomes +0.0 and a NaN stays
    // NaN.
    static D absv(D a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
    static D minv(D a, D b) { return _mm256_min_pd(a, b); }
    static D maxv(D a, D b) { return _mm256_max_pd(a, b); }
    // The OQ predicates are ordered and quiet: a lane holding NaN yields an all-zero mask.
    static M gt(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static M ge(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
    static M lt(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static M le(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
    static M eq(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    static M none() { return _mm256_setzero_pd(); }
    static M mor(M a, M b) { return _mm256_or_pd(a, b); }
    static M mand(M a, M b) { return _mm256_and_pd(a, b); }
    static M mandnot(M a, M b) { return _mm256_andnot_pd(a, b); }
    static unsigned bits(M m) { return static_cast<unsigned>(_mm256_movemask_pd(m)); }
    // blendv takes its second operand where the mask is set, hence b before a.
    static D blend(M m, D a, D b) { return _mm256_blendv_pd(b, a, m); }
    // Four plain loads: faster than the gather instruction on common cores.
    static D gatherRows(const double* rows, D idx) {
        // Indices are truncated to 32 bits, then widened before scaling by 4. For idx {2, 0, 1, 3}
        // the lanes read rows[8], rows[1], rows[6] and rows[15].
        const __m128i i = _mm256_cvttpd_epi32(idx);
        const double* r0 = rows + static_cast<std::int64_t>(_mm_cvtsi128_si32(i)) * 4;
        const double* r1 = rows + static_cast<std::int64_t>(_mm_extract_epi32(i, 1)) * 4 + 1;
        const double* r2 = rows + static_cast<std::int64_t>(_mm_extract_epi32(i, 2)) * 4 + 2;
        const double* r3 = rows + static_cast<std::int64_t>(_mm_extract_epi32(i, 3)) * 4 + 3;
        const __m128d lo = _mm_loadh_pd(_mm_load_sd(r0), r1);
        const __m128d hi = _mm_loadh_pd(_mm_load_sd(r2), r3);
        // The cast leaves the upper half undefined; the insert fills it with hi.
        return _mm256_insertf128_pd(_mm256_castpd128_pd256(lo), hi, 1);
    }
    // Lane j writes only column j, so lanes with equal indices never collide: two lanes both at
    // row 2 write rows[8] and rows[9].
    static void scatterRows(double* rows, D idx, D v) {
        const __m128i i = _mm256_cvttpd_epi32(idx);
        const __m128d lo = _mm256_castpd256_pd128(v), hi = _mm256_extractf128_pd(v, 1);
        _mm_storel_pd(rows + static_cast<std::int64_t>(_mm_cvtsi128_si32(i)) * 4, lo);
        _mm_storeh_pd(rows + static_cast<std::int64_t>(_mm_extract_epi32(i, 1)) * 4 + 1, lo);
        _mm_storel_pd(rows + static_cast<std::int64_t>(_mm_extract_epi32(i, 2)) * 4 + 2, hi);
        _mm_storeh_pd(rows + static_cast<std::int64_t>(_mm_extract_epi32(i, 3)) * 4 + 3, hi);
    }
};

}  // namespace
