// Host entry point of blasthreads. See toolbox/blasthreads.m for the call forms.
// The BLAS is whatever the host process loaded (OpenBLAS or MKL set their
// thread count at run time); it is found by symbol, so the module links no
// BLAS of its own and a BLAS without threads is reported as one thread.
#include <cmath>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include "mex/gateway_args.h"

namespace {

const char* const FN = "blasthreads";
#define USAGE "usage: n = blasthreads() reads, old = blasthreads(n) sets the BLAS thread count."

enum { IN_N, IN_END };
enum { OUT_N, OUT_LIBRARY, OUT_END };

struct Blas {
    const char* name;
    int (*get)();
    void (*set)(int);
};

template <class F>
F lookup(const char* symbol) {
#if defined(_WIN32)
    (void)symbol;
    return nullptr;
#else
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, symbol));
#endif
}

Blas findBlas() {
    Blas b{"openblas", lookup<int (*)()>("openblas_get_num_threads"),
           lookup<void (*)(int)>("openblas_set_num_threads")};
    if (b.get && b.set) return b;
    b = Blas{"mkl", lookup<int (*)()>("mkl_get_max_threads"),
             lookup<void (*)(int)>("mkl_set_num_threads")};
    if (b.get && b.set) return b;
    return Blas{"single-threaded", nullptr, nullptr};
}

void run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs > IN_END) fail(FN, "nargin", "expected at most 1 input, got %d; " USAGE, nrhs);
    if (nlhs > OUT_END) fail(FN, "nargout", "expected at most 2 outputs, got %d; " USAGE, nlhs);
    int wanted = 0;
    if (nrhs == 1) {
        const double n = readRealScalar(prhs[IN_N], FN, "n (input 1)");
        if (!(n >= 1 && n <= 4096) || n != std::floor(n))
            fail(FN, "badCount", "n (input 1) must be a whole number of threads in 1..4096; got %g.", n);
        wanted = static_cast<int>(n);
    }
    const Blas blas = findBlas();
    const int current = blas.get ? blas.get() : 1;
    plhs[OUT_N] = mxCreateDoubleScalar(static_cast<double>(current));
    if (nlhs > OUT_LIBRARY) plhs[OUT_LIBRARY] = mxCreateString(blas.name);
    if (wanted > 0 && blas.set) blas.set(wanted);
}

}  // namespace

GATEWAY_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    runGateway(FN, [&] { run(nlhs, plhs, nrhs, prhs); });
}
