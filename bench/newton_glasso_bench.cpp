// The Newton solver against R's glasso (single graph, coordinate descent) on
// the same sample covariances. With lambda2 = 0 the K layers are separate
// graphical lassos: layer k is glasso(S_k, rho = lambda1/w_k,
// penalize.diagonal = FALSE), so glasso solves each layer in turn.
//
// Data (seeded): K = 2 layers, each a sparse precision matrix (about two
// edges per variable, weights 0.2 to 0.4 in magnitude, diagonally dominant)
// and n = p/2 samples drawn from it; S_k is the maximum-likelihood
// covariance about the known zero mean, w_k = n.
//
// Prints, per size: our time, iterations and sweeps; glasso's time at its
// default threshold (1e-4) and at 1e-12, summed over the layers; and the
// relative Frobenius difference of each result from the tight glasso one.
//
// Usage: newton_glasso_bench [--sizes 200,500,1000] [--rho 0.2] [--tol 1e-6]
//                            [--no-glasso] [--progress]
// Rscript with the glasso package must be on the path unless --no-glasso.
// OPENBLAS_NUM_THREADS sets the threads of the factorisations.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/lapack.h"
#include "newton/prox_newton.h"

namespace {

// Parsed command line, holding the defaults that stand when a flag is absent. rho is on glasso's
// scale; main multiplies it by the sample count before calling the Newton solver.
struct Options {
    std::vector<int> sizes = {200, 500, 1000};
    double rho = 0.2;
    double tol = 1e-6;
    bool glasso = true;
    bool progress = false;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        // A flag that takes a value matches only when an argument follows it. A trailing --sizes,
        // --rho or --tol therefore falls through to the last branch, which prints the usage and
        // exits with status 2.
        if (arg == "--sizes" && a + 1 < argc) {
            // A given list replaces the defaults instead of adding to them. strtok cuts the
            // argument in place and skips empty fields, so "200,,500" gives 200 and 500.
            o.sizes.clear();
            for (char* s = std::strtok(argv[++a], ","); s; s = std::strtok(nullptr, ",")) o.sizes.push_back(std::atoi(s));
        } else if (arg == "--rho" && a + 1 < argc) {
            o.rho = std::atof(argv[++a]);
        } else if (arg == "--tol" && a + 1 < argc) {
            o.tol = std::atof(argv[++a]);
        } else if (arg == "--no-glasso") {
            o.glasso = false;
        } else if (arg == "--progress") {
            o.progress = true;
        } else {
            std::fprintf(stderr, "usage: %s [--sizes 200,500,1000] [--rho R] [--tol T] [--no-glasso] [--progress]\n", argv[0]);
            std::exit(2);
        }
    }
    return o;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A sparse, diagonally dominant precision matrix and n samples from it.
std::vector<double> sampleCovariance(int p, int n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> other(0, p - 1);
    std::uniform_real_distribution<double> size(0.2, 0.4);
    std::vector<double> theta(static_cast<std::size_t>(p) * p, 0.0);
    for (int i = 0; i < p; ++i)
        for (int e = 0; e < 1; ++e) {
            // Each variable proposes one partner, so p proposals make about two edge ends per
            // variable. A self-pick adds nothing, and a pair picked twice keeps the later weight
            // in both mirrored entries, so theta stays symmetric.
            const int j = other(rng);
            if (j == i) continue;
            const double v = (rng() & 1 ? 1.0 : -1.0) * size(rng);
            theta[i + static_cast<std::size_t>(p) * j] = v;
            theta[j + static_cast<std::size_t>(p) * i] = v;
        }
    for (int i = 0; i < p; ++i) {
        double off = 0.0;
        for (int j = 0; j < p; ++j)
            if (j != i) off += std::fabs(theta[i + static_cast<std::size_t>(p) * j]);
        // A diagonal 0.5 above the row's absolute sum keeps every eigenvalue at 0.5 or more, which
        // the Cholesky factorisation needs. Off-diagonal weights 0.3 and -0.4, for example, give
        // 0.7 + 0.5 = 1.2.
        theta[i + static_cast<std::size_t>(p) * i] = off + 0.5;
    }
    // x = L^{-T} z has covariance inv(L L^T) = inv(theta).
    const char lower = 'L';
    const blas_int np = p;
    blas_int info = 0;
    // The factor L replaces the lower triangle only; the upper one still holds entries of the
    // precision matrix, so the solve below must not read it.
    FUSEDLAYERS_FORTRAN(dpotrf)(&lower, &np, theta.data(), &np, &info);
    if (info != 0) std::abort();
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<double> X(static_cast<std::size_t>(n) * p), x(static_cast<std::size_t>(p));
    for (int r = 0; r < n; ++r) {
        for (double& v : x) v = gauss(rng);
        // Back substitution for L^T x = z, done in place. It runs from the last variable up
        // because x[i] needs the finished x[l] with l > i; L^T(i,l) is read as L(l,i) from the
        // lower triangle.
        for (int i = p - 1; i >= 0; --i) {
            double s = x[i];
            for (int l = i + 1; l < p; ++l) s -= theta[l + static_cast<std::size_t>(p) * i] * x[l];
            x[i] = s / theta[i + static_cast<std::size_t>(p) * i];
        }
        // Samples are the columns of X (p rows, n columns), the layout dsyrk expects with 'N' to
        // form X X^T / n.
        for (int i = 0; i < p; ++i) X[i + static_cast<std::size_t>(p) * r] = x[i];
    }
    std::vector<double> S(static_cast<std::size_t>(p) * p);
    const char notrans = 'N';
    const double scale = 1.0 / n, zero = 0.0;
    const blas_int nn = n;
    FUSEDLAYERS_FORTRAN(dsyrk)(&lower, &notrans, &np, &nn, &scale, X.data(), &np, &zero, S.data(), &np);
    // dsyrk fills the lower triangle alone. The mirror makes S a full symmetric matrix, which also
    // makes row or column order irrelevant when R reads it.
    for (int j = 0; j < p; ++j)
        for (int i = j + 1; i < p; ++i) S[j + static_cast<std::size_t>(p) * i] = S[i + static_cast<std::size_t>(p) * j];
    return S;
}

// Writes raw native doubles with no header, the form R's readBin takes by default.
bool writeFile(const std::string& path, const double* v, std::size_t n) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(v, sizeof(double), n, f) == n;
    // fclose comes first in the expression so the file is closed even after a short write. Its
    // result counts because buffered data may fail to reach the disk only at that point.
    return std::fclose(f) == 0 && ok;
}

// Returns false when fewer than n doubles are there; v may then be partly overwritten.
bool readFile(const std::string& path, double* v, std::size_t n) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    const bool ok = std::fread(v, sizeof(double), n, f) == n;
    std::fclose(f);
    return ok;
}

struct GlassoRun {
    // Set only after the time and every layer have been read, so each early return in runGlasso
    // hands back a failed run.
    bool ok = false;
    double seconds = 0.0;      // summed over layers
    std::vector<double> theta;  // p*p*K
};

// Runs glasso on every layer at threshold thr in one Rscript process; the
// time is measured inside R around each glasso call.
GlassoRun runGlasso(const std::string& dir, int p, int K, double rho, const char* thr) {
    GlassoRun g;
    const std::string script = dir + "/run.R";
    FILE* f = std::fopen(script.c_str(), "w");
    if (!f) return g;
    // Doubled percent signs survive as single ones for R's own sprintf, while the others are
    // filled in here. %.17g carries rho over without rounding. The clock brackets the glasso call
    // alone, leaving out R's startup and the file reads and writes.
    std::fprintf(f,
                 "suppressMessages(library(glasso))\n"
                 "p <- %d; total <- 0\n"
                 "for (k in 1:%d) {\n"
                 "  con <- file(sprintf('%s/S%%d.bin', k), 'rb'); S <- matrix(readBin(con, 'double', p*p), p, p); close(con)\n"
                 "  t0 <- proc.time()[['elapsed']]\n"
                 "  r <- glasso(S, rho = %.17g, thr = %s, maxit = 100000, penalize.diagonal = FALSE)\n"
                 "  total <- total + proc.time()[['elapsed']] - t0\n"
                 "  con <- file(sprintf('%s/W%%d.bin', k), 'wb'); writeBin(as.vector(r$wi), con); close(con)\n"
                 "}\n"
                 "cat(sprintf('%%.17g\\n', total), file = '%s/time.txt')\n",
                 p, K, dir.c_str(), rho, thr, dir.c_str(), dir.c_str());
    std::fclose(f);
    const std::string cmd = "Rscript --vanilla " + script;
    // The loose and tight runs share file names in dir, so results are read only after a zero exit
    // status; otherwise files left by the previous run could be taken for this one's.
    if (std::system(cmd.c_str()) != 0) return g;
    FILE* t = std::fopen((dir + "/time.txt").c_str(), "r");
    if (!t || std::fscanf(t, "%lf", &g.seconds) != 1) {
        if (t) std::fclose(t);
        return g;
    }
    std::fclose(t);
    const std::size_t f2 = static_cast<std::size_t>(p) * p;
    g.theta.resize(f2 * K);
    // Layers count from 0 here and from 1 in R, so layer 0 comes from W1.bin.
    for (int k = 0; k < K; ++k)
        if (!readFile(dir + "/W" + std::to_string(k + 1) + ".bin", g.theta.data() + f2 * k, f2)) return g;
    g.ok = true;
    return g;
}

// max over layers of ||A_k - B_k||_F / ||B_k||_F
double relativeDifference(const std::vector<double>& A, const std::vector<double>& B, int p, int K) {
    const std::size_t f = static_cast<std::size_t>(p) * p;
    double worst = 0.0;
    for (int k = 0; k < K; ++k) {
        double d = 0.0, s = 0.0;
        for (std::size_t e = 0; e < f; ++e) {
            const double a = A[f * k + e], b = B[f * k + e];
            d += (a - b) * (a - b);
            s += b * b;
        }
        // Taking the worst layer keeps a good layer from hiding a bad one. Layers at 0.001 and
        // 0.02 give 0.02.
        worst = std::max(worst, std::sqrt(d / s));
    }
    return worst;
}

void printProgress(void*, const NewtonProgress& p) {
    std::printf("    iteration %lld, residual %.3e, objective %.12g, free pairs %llu, step %g\n",
                static_cast<long long>(p.iteration), p.residual, p.objective,
                static_cast<unsigned long long>(p.freePairs), p.step);
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    const int K = 2;
    char dirTemplate[] = "/tmp/newton_glasso_XXXXXX";
    // mkdtemp replaces the X's inside dirTemplate and returns a pointer to it, so the array must
    // be writable and outlive dir.
    const char* dir = mkdtemp(dirTemplate);
    if (!dir) return 1;
    std::printf("K = %d, n_k = p/2, w_k = n_k, lambda1 = %g*n_k (glasso rho = %g), lambda2 = 0, tol %g, tau = 1/n_k\n",
                K, o.rho, o.rho, o.tol);
    std::printf("%6s %9s %6s %7s %9s | %12s %12s | %11s %11s %7s\n", "p", "newton s", "iters", "sweeps",
                "edges", "glasso 1e-4", "glasso 1e-12", "newton diff", "glasso diff", "speedup");
    for (const int p : o.sizes) {
        const int n = p / 2;
        const std::size_t f = static_cast<std::size_t>(p) * p;
        // w holds K copies of n, one weight per layer.
        std::vector<double> S(f * K), theta(f * K, 0.0), w(K, n), logdet(K);
        for (int k = 0; k < K; ++k) {
            // The seed differs for each size and layer: p = 200 uses 200000 and 200001.
            const std::vector<double> Sk = sampleCovariance(p, n, 1000 * p + k);
            std::copy(Sk.begin(), Sk.end(), S.begin() + static_cast<std::ptrdiff_t>(f * k));
            // The solver starts from the diagonal matrix of inverse variances; the same theta
            // array holds its result afterwards.
            for (int i = 0; i < p; ++i) theta[f * k + i + static_cast<std::size_t>(p) * i] = 1.0 / Sk[i + static_cast<std::size_t>(p) * i];
        }
        NewtonSettings set;
        set.tol = o.tol;
        set.maxIter = 200;
        set.tau = 1.0 / n;
        if (o.progress) set.progress = printProgress;
        const auto start = std::chrono::steady_clock::now();
        // glasso's rho is lambda1/w_k, so lambda1 is rho * n. With p = 200, n is 100 and rho 0.2
        // becomes 20. Lines printed by the progress callback during the solve count towards the
        // measured time.
        const NewtonResult r = proxNewton(S.data(), w.data(), p, K, o.rho * n, 0.0, theta.data(), logdet.data(), set);
        const double ours = seconds(start);
        // Counts exact nonzeros below the diagonal over all layers, so an edge present in both
        // layers counts twice.
        std::size_t edges = 0;
        for (int k = 0; k < K; ++k)
            for (int j = 0; j < p; ++j)
                for (int i = j + 1; i < p; ++i) edges += theta[f * k + i + static_cast<std::size_t>(p) * j] != 0.0;
        if (r.status != NewtonStatus::converged)
            std::printf("  (newton stopped: %s, residual %.3e)\n", newtonStatusName(r.status), r.residual);

        GlassoRun loose, tight;
        if (o.glasso) {
            for (int k = 0; k < K; ++k)
                if (!writeFile(std::string(dir) + "/S" + std::to_string(k + 1) + ".bin", S.data() + f * k, f)) return 1;
            loose = runGlasso(dir, p, K, o.rho, "1e-4");
            tight = runGlasso(dir, p, K, o.rho, "1e-12");
        }
        // Both runs are needed: the tight one is the reference for both differences, and the
        // speedup divides the loose one's time by ours. 3 s against 0.5 s prints 6.0x.
        if (loose.ok && tight.ok) {
            std::printf("%6d %9.3f %6lld %7llu %9zu | %12.3f %12.3f | %11.2e %11.2e %6.1fx\n", p, ours,
                        static_cast<long long>(r.iterations), static_cast<unsigned long long>(r.sweeps), edges,
                        loose.seconds, tight.seconds, relativeDifference(theta, tight.theta, p, K),
                        relativeDifference(loose.theta, tight.theta, p, K), loose.seconds / ours);
        } else {
            // If either run fails, both columns say "failed"; a dash means glasso was switched
            // off.
            std::printf("%6d %9.3f %6lld %7llu %9zu | %12s %12s |\n", p, ours, static_cast<long long>(r.iterations),
                        static_cast<unsigned long long>(r.sweeps), edges, o.glasso ? "failed" : "-", o.glasso ? "failed" : "-");
        }
        std::fflush(stdout);
    }
    // The exit status here reflects the removal of the directory, not whether Newton converged or
    // glasso ran.
    std::string cleanup = std::string("rm -rf ") + dir;
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
