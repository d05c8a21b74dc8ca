// Compiles the code between FUSEDLAYERS_WIDE_BEGIN and FUSEDLAYERS_WIDE_END for
// AVX2 (never FMA), on x86 with GCC or Clang; FUSEDLAYERS_HAVE_WIDE says whether
// that is possible. Such code runs only after fusedlayersHaveWide() is true.
// Include every header the region uses before FUSEDLAYERS_WIDE_BEGIN, except
// those holding the kernels meant for the wide instruction set (which must
// have internal linkage).
#pragma once

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define FUSEDLAYERS_HAVE_WIDE 1
#include <immintrin.h>
#if defined(__clang__)
#define FUSEDLAYERS_WIDE_BEGIN \
    _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define FUSEDLAYERS_WIDE_END _Pragma("clang attribute pop")
#else
#define FUSEDLAYERS_WIDE_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define FUSEDLAYERS_WIDE_END _Pragma("GCC pop_options")
#endif
inline bool fusedlayersHaveWide() { return __builtin_cpu_supports("avx2"); }
#else
#define FUSEDLAYERS_HAVE_WIDE 0
#endif
