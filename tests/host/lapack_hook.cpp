/*
 * Stands in for dsyevd and either reports an armed failure or passes the call on unchanged.
 * failDecompositionAt sets a countdown that the routine consumes, and fired tells whether it ran
 * out. forwardTo picks the real routine; without it, the first forwarded call looks one up.
 */
#include "lapack_hook.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "common/lapack.h"

namespace lapackhook {
namespace {

using Dsyevd = void (*)(const char*, const char*, const blas_int*, double*, const blas_int*, double*,
                        double*, const blas_int*, blas_int*, const blas_int*, blas_int*);
Dsyevd g_real = nullptr;
long g_failAt = -1;
int g_info = 0;
bool g_fired = false;

}  // namespace

void forwardTo(const char* modulePath) {
    // A handle's symbol lookup covers the module and its dependencies, not
    // this executable: it finds the real routine.
    void* h = dlopen(modulePath, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!h) {
        std::fprintf(stderr, "lapack_hook: %s is not loaded\n", modulePath);
        std::abort();
    }
    g_real = reinterpret_cast<Dsyevd>(dlsym(h, "dsyevd_"));
    // This only drops the reference dlopen added; g_real stays valid just as long as the module
    // itself remains loaded.
    dlclose(h);
    if (!g_real) {
        std::fprintf(stderr, "lapack_hook: no dsyevd_ behind %s\n", modulePath);
        std::abort();
    }
}

void failDecompositionAt(long n, int info) {
    g_failAt = n;
    g_info = info;
    g_fired = false;
}

bool fired() { return g_fired; }

}  // namespace lapackhook

extern "C" void FUSEDLAYERS_FORTRAN(dsyevd)(const char* jobz, const char* uplo, const blas_int* n, double* a,
                                            const blas_int* lda, double* w, double* work,
                                            const blas_int* lwork, blas_int* iwork, const blas_int* liwork,
                                            blas_int* info) {
    using namespace lapackhook;
    const bool query = *lwork == -1 || *liwork == -1;
    // Queries are tested first so that they leave the countdown alone. With n = 2, two real calls
    // pass while it goes 2, 1, 0, and the third returns g_info.
    if (!query && g_failAt >= 0 && g_failAt-- == 0) {
        g_failAt = -1;
        g_fired = true;
        *info = g_info;
        return;
    }
    if (!g_real) g_real = reinterpret_cast<Dsyevd>(dlsym(RTLD_NEXT, "dsyevd_"));  // this executable's own LAPACK
    if (!g_real) {
        std::fprintf(stderr, "lapack_hook: no LAPACK dsyevd_ found\n");
        std::abort();
    }
    g_real(jobz, uplo, n, a, lda, w, work, lwork, iwork, liwork, info);
}
