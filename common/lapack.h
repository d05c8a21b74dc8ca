// BLAS and LAPACK routines the solver cores call, declared once for every
// host. Octave on Debian links the reference-interface LAPACK (OpenBLAS or
// the reference library) with 32-bit integers and trailing underscores.
// MATLAB's libmwlapack and libmwblas take 64-bit integers (build_plugins
// defines FUSEDLAYERS_ILP64 there) and, on Windows, have no underscore.
#pragma once

#include <cstddef>

#if defined(FUSEDLAYERS_ILP64)
using blas_int = std::ptrdiff_t;
#else
using blas_int = int;
#endif

#if defined(_WIN32)
#define FUSEDLAYERS_FORTRAN(name) name
#else
#define FUSEDLAYERS_FORTRAN(name) name##_
#endif

// Hidden string-length arguments of character parameters are omitted: every
// character argument passed here is a single character, which all common
// Fortran ABIs accept without them.
extern "C" {
void FUSEDLAYERS_FORTRAN(dpotrf)(const char* uplo, const blas_int* n, double* a,
                                 const blas_int* lda, blas_int* info);
void FUSEDLAYERS_FORTRAN(dpotri)(const char* uplo, const blas_int* n, double* a,
                                 const blas_int* lda, blas_int* info);
void FUSEDLAYERS_FORTRAN(dsyev)(const char* jobz, const char* uplo, const blas_int* n, double* a,
                                const blas_int* lda, double* w, double* work,
                                const blas_int* lwork, blas_int* info);
void FUSEDLAYERS_FORTRAN(dsyevd)(const char* jobz, const char* uplo, const blas_int* n,
                                 double* a, const blas_int* lda, double* w, double* work,
                                 const blas_int* lwork, blas_int* iwork, const blas_int* liwork,
                                 blas_int* info);
void FUSEDLAYERS_FORTRAN(dsyevr)(const char* jobz, const char* range, const char* uplo,
                                 const blas_int* n, double* a, const blas_int* lda,
                                 const double* vl, const double* vu, const blas_int* il,
                                 const blas_int* iu, const double* abstol, blas_int* m,
                                 double* w, double* z, const blas_int* ldz, blas_int* isuppz,
                                 double* work, const blas_int* lwork, blas_int* iwork,
                                 const blas_int* liwork, blas_int* info);
void FUSEDLAYERS_FORTRAN(dgemm)(const char* transa, const char* transb, const blas_int* m,
                                const blas_int* n, const blas_int* k, const double* alpha,
                                const double* a, const blas_int* lda, const double* b,
                                const blas_int* ldb, const double* beta, double* c,
                                const blas_int* ldc);
void FUSEDLAYERS_FORTRAN(dtrmm)(const char* side, const char* uplo, const char* transa,
                                const char* diag, const blas_int* m, const blas_int* n,
                                const double* alpha, const double* a, const blas_int* lda,
                                double* b, const blas_int* ldb);
void FUSEDLAYERS_FORTRAN(dsyrk)(const char* uplo, const char* trans, const blas_int* n,
                                const blas_int* k, const double* alpha, const double* a,
                                const blas_int* lda, const double* beta, double* c,
                                const blas_int* ldc);
void FUSEDLAYERS_FORTRAN(dtrsm)(const char* side, const char* uplo, const char* transa,
                                const char* diag, const blas_int* m, const blas_int* n,
                                const double* alpha, const double* a, const blas_int* lda,
                                double* b, const blas_int* ldb);
void FUSEDLAYERS_FORTRAN(dtrtri)(const char* uplo, const char* diag, const blas_int* n, double* a,
                                 const blas_int* lda, blas_int* info);
void FUSEDLAYERS_FORTRAN(dlauum)(const char* uplo, const blas_int* n, double* a, const blas_int* lda,
                                 blas_int* info);
}
