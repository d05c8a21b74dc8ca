// Speed of the Theta step and of the LAPACK eigen-solvers it could use.
//
// For p = 100, 300, 600 and 1000, one layer B = rho*A - w*S as the ADMM
// solver meets it (S a sample covariance of 2p gaussian samples, A the
// identity plus small symmetric noise, w = 2p, rho = 1) is decomposed by
//   eig/dsyev    QR iteration (what Octave's eig uses for symmetric input)
//   eig/dsyevd   divide and conquer
//   eig/dsyevr   relatively robust representations
// each with its workspace allocated once, and the whole step thetaStep runs
// on it with and without the inverse. Wall-clock time: OpenBLAS uses threads.
// Before timing, every solver's eigenvalues and eigenvectors are checked
// against the matrix, so a fast wrong solver cannot pass.
//
// Usage: thetastep_bench [google benchmark flags]   (see docs/performance.md)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "common/lapack.h"
#include "thetastep/theta_step.h"

namespace {

const int kSizes[] = {100, 300, 600, 1000};
const double kRho = 1.0;

struct Layer {
    std::vector<double> A, S, B;  // p*p each; B = rho*A - w*S
    double w = 0;
};

const Layer& layerFor(int p) {
    static std::map<int, Layer> cache;
    auto found = cache.find(p);
    if (found != cache.end()) return found->second;
    Layer& L = cache[p];
    const std::size_t n = static_cast<std::size_t>(2 * p), f = static_cast<std::size_t>(p) * p;
    std::mt19937_64 rng(7000 + p);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<double> X(n * p);
    for (double& x : X) x = g(rng);
    L.S.assign(f, 0.0);
    L.A.assign(f, 0.0);
    for (int c = 0; c < p; ++c)
        for (int r = c; r < p; ++r) {
            double s = 0.0;
            for (std::size_t i = 0; i < n; ++i) s += X[i + n * r] * X[i + n * c];
            L.S[r + static_cast<std::size_t>(p) * c] = L.S[c + static_cast<std::size_t>(p) * r] = s / n;
            const double a = (r == c ? 1.0 : 0.0) + 0.01 * g(rng);
            L.A[r + static_cast<std::size_t>(p) * c] = L.A[c + static_cast<std::size_t>(p) * r] = a;
        }
    L.w = static_cast<double>(n);
    L.B.resize(f);
    for (std::size_t i = 0; i < f; ++i) L.B[i] = kRho * L.A[i] - L.w * L.S[i];
    return L;
}

enum Driver { Syev, Syevd, Syevr };

// One driver with its workspace, sized by its own query.
struct Solver {
    Driver driver;
    blas_int n;
    std::vector<double> a, z, d, work;
    std::vector<blas_int> iwork, isuppz;

    Solver(Driver drv, int p) : driver(drv), n(p), a(static_cast<std::size_t>(p) * p),
                                z(drv == Syevr ? a.size() : 0), d(p) {
        blas_int lwork = -1, liwork = -1, info = 0, iq = 0;
        double wq = 0;
        call(&wq, lwork, &iq, liwork, info);
        work.resize(static_cast<std::size_t>(wq));
        iwork.resize(static_cast<std::size_t>(std::max<blas_int>(iq, 1)));
        isuppz.resize(2 * static_cast<std::size_t>(p));
    }

    // Decomposes B; returns LAPACK's info. Eigenvectors end in vectors().
    blas_int run(const std::vector<double>& B) {
        std::memcpy(a.data(), B.data(), B.size() * sizeof(double));
        blas_int info = 0;
        call(work.data(), static_cast<blas_int>(work.size()), iwork.data(),
             static_cast<blas_int>(iwork.size()), info);
        return info;
    }
    const double* vectors() const { return driver == Syevr ? z.data() : a.data(); }

private:
    void call(double* wk, blas_int lwork, blas_int* iw, blas_int liwork, blas_int& info) {
        const char jobz = 'V', uplo = 'L', range = 'A';
        switch (driver) {
            case Syev:
                FUSEDLAYERS_FORTRAN(dsyev)(&jobz, &uplo, &n, a.data(), &n, d.data(), wk, &lwork, &info);
                break;
            case Syevd:
                FUSEDLAYERS_FORTRAN(dsyevd)(&jobz, &uplo, &n, a.data(), &n, d.data(), wk, &lwork, iw,
                                            &liwork, &info);
                break;
            case Syevr: {
                const double vl = 0, vu = 0, abstol = 0;
                const blas_int il = 0, iu = 0;
                blas_int m = 0;
                FUSEDLAYERS_FORTRAN(dsyevr)(&jobz, &range, &uplo, &n, a.data(), &n, &vl, &vu, &il,
                                            &iu, &abstol, &m, d.data(), z.data(), &n,
                                            isuppz.data(), wk, &lwork, iw, &liwork, &info);
                break;
            }
        }
    }
};

// max |B*q_i - d_i*q_i| and max |Q'Q - I|, relative to max |d|.
bool decompositionHolds(const Solver& s, const std::vector<double>& B) {
    const std::size_t p = static_cast<std::size_t>(s.n);
    const double* Q = s.vectors();
    double scale = 0, residual = 0, orthogonality = 0;
    for (double v : s.d) scale = std::max(scale, std::fabs(v));
    for (std::size_t i = 0; i < p; ++i) {
        for (std::size_t r = 0; r < p; ++r) {
            double bq = 0;
            for (std::size_t c = 0; c < p; ++c) bq += B[r + p * c] * Q[c + p * i];
            residual = std::max(residual, std::fabs(bq - s.d[i] * Q[r + p * i]));
        }
        for (std::size_t j = 0; j <= i; j += std::max<std::size_t>(1, i / 8)) {
            double qq = 0;
            for (std::size_t r = 0; r < p; ++r) qq += Q[r + p * i] * Q[r + p * j];
            orthogonality = std::max(orthogonality, std::fabs(qq - (i == j ? 1.0 : 0.0)));
        }
    }
    return residual <= 1e-11 * scale && orthogonality <= 1e-11;
}

void eigBench(benchmark::State& state, Driver driver, int p) {
    const Layer& L = layerFor(p);
    Solver s(driver, p);
    if (s.run(L.B) != 0 || !decompositionHolds(s, L.B)) {
        state.SkipWithError("the decomposition is wrong");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.run(L.B));
        benchmark::ClobberMemory();
    }
}

void stepBench(benchmark::State& state, bool withInverse, int p) {
    const Layer& L = layerFor(p);
    const std::size_t f = static_cast<std::size_t>(p) * p;
    std::vector<double> T(f), Tinv(withInverse ? f : 0);
    double logdet = 0;
    for (auto _ : state) {
        const ThetaStepStatus st = thetaStep(T.data(), &logdet, withInverse ? Tinv.data() : nullptr,
                                             L.A.data(), L.S.data(), &L.w, kRho, p, 1);
        if (!st.ok()) {
            state.SkipWithError("thetaStep failed");
            return;
        }
        benchmark::ClobberMemory();
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Five repetitions in shuffled order, medians only: the machine is shared,
    // and a burst of load then hits every solver alike. Flags given on the
    // command line come later and win.
    std::vector<char*> args(argv, argv + argc);
    char reps[] = "--benchmark_repetitions=5";
    char shuffle[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {reps, shuffle, aggregates});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    const struct {
        const char* name;
        Driver driver;
    } drivers[] = {{"eig/dsyev", Syev}, {"eig/dsyevd", Syevd}, {"eig/dsyevr", Syevr}};
    for (int p : kSizes) {
        for (const auto& d : drivers)
            benchmark::RegisterBenchmark((std::string(d.name) + "/p=" + std::to_string(p)).c_str(),
                                         eigBench, d.driver, p)
                ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
        for (bool inv : {false, true})
            benchmark::RegisterBenchmark(
                (std::string(inv ? "thetaStep+Tinv" : "thetaStep") + "/p=" + std::to_string(p)).c_str(),
                stepBench, inv, p)
                ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
