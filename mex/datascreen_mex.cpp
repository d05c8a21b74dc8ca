// Host entry point of datascreen. See datascreen.m for the call forms.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "mex/gateway_args.h"
#include "screening/data_screen.h"

namespace {

// Turns a host call on layered data matrices into one of three screening requests: block labels
// with their count and pairs, a single bound for lambda1, or a single bound for lambda2.
// mexFunction hands run to runGateway; run first checks the arguments, with readData fixing p and
// K, which the readers of w and labels then need. It next centres a copy of every layer, tests the
// variances and fills a DataLayers with raw pointers, some of them into vectors local to run.
// Those vectors must therefore keep their storage until the screening call returns.
const char* const FN = "datascreen";
// A macro, so that it joins the format strings by literal concatenation. It becomes part of the
// format, so a percent sign in it would be read as a conversion.
#define USAGE                                                                                    \
    "usage: [labels, nblocks, pairs] = datascreen(X, w, lambda1, lambda2, standardize, threads), " \
    "m = datascreen(X, w, 'lambda1max', lambda2, standardize, threads) or "                      \
    "m = datascreen(X, w, lambda1, 'lambda2max', standardize, threads, labels)."

// Each enumerator is also the number of inputs before it, so nrhs > IN_THREADS means that input 6
// was passed, and IN_END is the largest count allowed. A new input has to keep the call order.
enum { IN_X, IN_W, IN_LAMBDA1, IN_LAMBDA2, IN_STANDARDIZE, IN_THREADS, IN_LABELS, IN_END };
enum { OUT_LABELS, OUT_BLOCKS, OUT_PAIRS, OUT_END };

// Tile side: 128 variables keep a tile's K layers of vectors (128 KiB each)
// and its packed rows in the second-level cache; measured against 64 and 256
// in bench/datascreen_bench.m.
constexpr std::int32_t kTile = 128;
constexpr std::int32_t kMaxThreads = 1024;

// Variances and weighted variances beyond this are taken as out of range: the
// layer sums of the covariances must stay finite.
constexpr double kLargestVariance = 0x1p1000;

// n[k] and arrays[k] describe the same layer, k from 0 to K - 1. The arrays are borrowed from the
// caller's cell and are neither copied nor freed here.
struct Layers {
    std::int32_t p = 0;
    std::int32_t K = 0;
    std::vector<std::int32_t> n;
    std::vector<const mxArray*> arrays;
};

// Works in two passes: the first checks shapes and records each layer, the second scans the
// values. The first layer sets p and the later ones are compared with it.
Layers readData(const mxArray* a) {
    const char* name = "X (input 1)";
    if (!mxIsCell(a)) {
        fail(FN, "notCell",
             "%s must be a cell of n_k-by-p data matrices, one per layer, such as {X1, X2}; got %s%s.", name,
             mxGetClassName(a), mxIsNumeric(a) ? ": pass {X} for a single layer" : "");
    }
    const mwSize* dims = mxGetDimensions(a);
    const std::uint64_t count = elementCount(a);
    // Every host array has at least two dimensions, so dims[0] and dims[1] can be read even when
    // this test fails on a third one.
    if (count == 0 || mxGetNumberOfDimensions(a) != 2 || (dims[0] != 1 && dims[1] != 1))
        fail(FN, "notCell", "%s must be a 1-by-K or K-by-1 cell with K >= 1 layers; got a %llu-by-%llu%s cell.",
             name, static_cast<unsigned long long>(dims[0]), static_cast<unsigned long long>(dims[1]),
             mxGetNumberOfDimensions(a) > 2 ? "-by-..." : "");
    if (count > static_cast<std::uint64_t>(INT32_MAX))
        fail(FN, "tooLarge", "%s has %llu layers; at most %d are supported.", name,
             static_cast<unsigned long long>(count), INT32_MAX);
    Layers layers;
    layers.K = static_cast<std::int32_t>(count);
    for (std::int32_t k = 0; k < layers.K; ++k) {
        const mxArray* x = mxGetCell(a, static_cast<mwIndex>(k));
        char what[64];
        std::snprintf(what, sizeof what, "X{%d} (input 1)", k + 1);
        // A cell that was never filled, as in cell(1, 2), comes back as a null pointer, so this
        // has to precede any query on x.
        if (!x) fail(FN, "notRealFullDouble", "%s is empty; pass an n_k-by-p double matrix.", what);
        requireRealFullDouble(x, FN, what);
        const mwSize* xd = mxGetDimensions(x);
        if (mxGetNumberOfDimensions(x) != 2)
            fail(FN, "notMatrix", "%s must be an n_k-by-p matrix (rows are samples); it has %d dimensions.",
                 what, static_cast<int>(mxGetNumberOfDimensions(x)));
        const std::uint64_t rows = static_cast<std::uint64_t>(xd[0]);
        const std::uint64_t cols = static_cast<std::uint64_t>(xd[1]);
        // Both sizes are narrowed to 32 bits further down, so the limit is tested on the 64-bit
        // values first.
        if (rows > static_cast<std::uint64_t>(INT32_MAX) || cols > static_cast<std::uint64_t>(INT32_MAX))
            fail(FN, "tooLarge", "%s is %llu-by-%llu; rows and columns must stay below 2^31.", what,
                 static_cast<unsigned long long>(rows), static_cast<unsigned long long>(cols));
        if (k == 0) layers.p = static_cast<std::int32_t>(cols);
        if (cols != static_cast<std::uint64_t>(layers.p))
            fail(FN, "pMismatch",
                 "every layer must have the same p columns (variables): X{1} has %d, %s has %llu.", layers.p,
                 what, static_cast<unsigned long long>(cols));
        // A single row minus its own mean is all zeros, so it would carry no covariance.
        if (rows < 2)
            fail(FN, "tooFewSamples", "%s has %llu sample(s); every layer needs at least 2 rows.", what,
                 static_cast<unsigned long long>(rows));
        layers.n.push_back(static_cast<std::int32_t>(rows));
        layers.arrays.push_back(x);
    }
    // Finite values, checked after the shapes so that a shape fault is named first.
    for (std::int32_t k = 0; k < layers.K; ++k) {
        const double* x = mxGetPr(layers.arrays[static_cast<std::size_t>(k)]);
        const std::uint64_t rows = static_cast<std::uint64_t>(layers.n[static_cast<std::size_t>(k)]);
        // Both factors are below 2^31, so the product stays below 2^62 and cannot wrap.
        const std::uint64_t total = rows * static_cast<std::uint64_t>(layers.p);
        // Storage is column by column, so element e sits in row e % rows and column e / rows. With
        // 3 rows, e = 7 is reported as (2, 3).
        for (std::uint64_t e = 0; e < total; ++e)
            if (!std::isfinite(x[e]))
                fail(FN, "nonFinite", "X{%d}(%llu, %llu) (input 1) is %g; pass finite data (remove or impute missing values).",
                     k + 1, static_cast<unsigned long long>(e % rows + 1),
                     static_cast<unsigned long long>(e / rows + 1), x[e]);
    }
    return layers;
}

// The text `mode` (true) or a weight.
bool readWeightOrMode(const mxArray* a, const char* name, const char* mode, const char* what, double* weight) {
    // Anything but text goes to readWeight and sets *weight. When the mode text matches, *weight
    // keeps the value the caller gave it.
    if (!mxIsChar(a)) {
        *weight = readWeight(a, FN, name);
        return false;
    }
    char text[16] = "";
    // The strict comparison leaves room for the terminating null: up to 15 characters fit, and
    // both mode names have 10.
    const bool fits = elementCount(a) < sizeof text && mxGetNumberOfDimensions(a) == 2 &&
                      mxGetString(a, text, sizeof text) == 0;
    if (!fits || std::strcmp(text, mode) != 0)
        fail(FN, "badMode", "%s must be a non-negative number or the text '%s' (which asks for %s); got other text.",
             name, mode, what);
    return true;
}

// One label per variable: a real double vector of p finite whole numbers.
std::vector<std::int32_t> readLabels(const mxArray* a, std::int32_t p) {
    const char* name = "labels (input 7)";
    requireRealFullDouble(a, FN, name);
    const mwSize* dims = mxGetDimensions(a);
    const bool vector = mxGetNumberOfDimensions(a) == 2 && (dims[0] == 1 || dims[1] == 1);
    if (!vector || elementCount(a) != static_cast<std::uint64_t>(p))
        fail(FN, "badLabels", "%s must be a vector of %d block labels, one per variable; got %llu-by-%llu%s.", name,
             p, static_cast<unsigned long long>(dims[0]), static_cast<unsigned long long>(dims[1]),
             mxGetNumberOfDimensions(a) > 2 ? "-by-..." : "");
    const double* v = mxGetPr(a);
    std::vector<std::int32_t> labels(static_cast<std::size_t>(p));
    for (std::int32_t j = 0; j < p; ++j) {
        // The negated range test also catches NaN, and it must come before the cast because
        // converting an out-of-range double to an integer is undefined. Negative labels and gaps
        // between labels are accepted.
        if (!(v[j] >= -2147483648.0 && v[j] <= 2147483647.0) || std::floor(v[j]) != v[j])
            fail(FN, "badLabels", "labels(%d) (input 7) is %g; pass whole numbers, such as the labels datascreen returns.",
                 j + 1, v[j]);
        labels[static_cast<std::size_t>(j)] = static_cast<std::int32_t>(v[j]);
    }
    return labels;
}

bool readStandardize(const mxArray* a) {
    // A numeric 0 or 1 is taken as well as a logical. The value is read only once the input is
    // known to be a scalar.
    const bool scalar = (mxIsLogical(a) || (mxIsNumeric(a) && !mxIsComplex(a))) && elementCount(a) == 1;
    const double v = scalar ? mxGetScalar(a) : 0.0;
    if (!scalar || !(v == 0 || v == 1))
        fail(FN, "badStandardize",
             "standardize (input 5) must be true or false (correlations or covariances); got %s%s.",
             scalar ? "a number other than 0 and 1" : "a ", scalar ? "" : mxGetClassName(a));
    return v == 1;
}

std::int32_t readThreads(const mxArray* a) {
    // Logicals are not numeric to the host, so true is refused as a thread count. NaN fails the
    // negated range test below.
    const bool scalar = mxIsNumeric(a) && !mxIsComplex(a) && elementCount(a) == 1;
    const double v = scalar ? mxGetScalar(a) : 0.0;
    if (!scalar || !(v >= 1 && v <= kMaxThreads) || v != std::floor(v))
        fail(FN, "badThreads", "threads (input 6) must be a whole number from 1 to %d, such as 4; got %s%s.",
             kMaxThreads, scalar ? "another number" : "a ", scalar ? "" : mxGetClassName(a));
    return static_cast<std::int32_t>(v);
}

void run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    // IN_STANDARDIZE equals 4, so the first four inputs are required and the last three optional.
    if (nrhs < IN_STANDARDIZE || nrhs > IN_END)
        fail(FN, "nargin", "expected 4 to 7 inputs, got %d; " USAGE, nrhs);
    if (nlhs > OUT_END) fail(FN, "nargout", "expected at most 3 outputs, got %d; " USAGE, nlhs);
    const Layers layers = readData(prhs[IN_X]);
    const double* w = readWeights(prhs[IN_W], layers.K, FN, "w (input 2)", "X");
    double lambda1 = 0.0, lambda2 = 0.0;
    // At most one of the two penalties can be a mode. If lambda1 is, the second call is skipped
    // and lambda2 is read as a plain weight further down; the penalty replaced by text stays 0 and
    // is not passed on.
    const bool max1 = readWeightOrMode(prhs[IN_LAMBDA1], "lambda1 (input 3)", "lambda1max",
                                       "the largest useful lambda1", &lambda1);
    const bool max2 = !max1 && readWeightOrMode(prhs[IN_LAMBDA2], "lambda2 (input 4)", "lambda2max",
                                                "the smallest lambda2 that joins no blocks", &lambda2);
    if (max1) lambda2 = readWeight(prhs[IN_LAMBDA2], FN, "lambda2 (input 4)");
    const bool standardize = nrhs > IN_STANDARDIZE && readStandardize(prhs[IN_STANDARDIZE]);
    const std::int32_t threads = nrhs > IN_THREADS ? readThreads(prhs[IN_THREADS]) : 1;
    if (nrhs > IN_LABELS && !max2)
        fail(FN, "nargin", "labels (input 7) belong to the 'lambda2max' form only; " USAGE);
    std::vector<std::int32_t> labelsIn;
    if (max2) {
        if (nrhs > IN_LABELS) {
            labelsIn = readLabels(prhs[IN_LABELS], layers.p);
        } else {
            // Without labels every variable starts as a block of its own, numbered 0 to p - 1.
            labelsIn.resize(static_cast<std::size_t>(layers.p));
            for (std::int32_t j = 0; j < layers.p; ++j) labelsIn[static_cast<std::size_t>(j)] = j;
        }
    }
    if ((max1 || max2) && nlhs > 1)
        fail(FN, "nargout", "the '%s' form has 1 output, got %d; " USAGE, max1 ? "lambda1max" : "lambda2max", nlhs);

    const std::int32_t p = layers.p, K = layers.K;
    const std::size_t pk = static_cast<std::size_t>(p);
    if (standardize) {
        // A constant column has no correlation (its centred values need not
        // come out exactly zero, so look at the data).
        for (std::int32_t k = 0; k < K; ++k) {
            const double* x = mxGetPr(layers.arrays[static_cast<std::size_t>(k)]);
            const std::size_t n = static_cast<std::size_t>(layers.n[static_cast<std::size_t>(k)]);
            for (std::size_t j = 0; j < pk; ++j) {
                const double* col = x + n * j;
                // Compares with the first value and stops at the first difference, so t reaches n
                // only for a constant column. The values are known to be finite here, so no NaN
                // can upset the equality.
                std::size_t t = 1;
                while (t < n && col[t] == col[0]) ++t;
                if (t == n)
                    fail(FN, "zeroVariance",
                         "variable %llu has zero variance in layer %d (every value of X{%d}(:, %llu) is "
                         "%g), so it has no correlations; remove it or pass standardize = false.",
                         static_cast<unsigned long long>(j + 1), k + 1, k + 1,
                         static_cast<unsigned long long>(j + 1), col[0]);
            }
        }
    }

    // Centred copies (the inputs are the caller's) and the variances.
    std::vector<std::vector<double>> centred(static_cast<std::size_t>(K));
    std::vector<const double*> columns(static_cast<std::size_t>(K));
    // variances is overwritten by each layer, while scale keeps all of them: variable j of layer k
    // is at p * k + j, so with p = 3 the second layer starts at 3.
    std::vector<double> variances(pk), scale(standardize ? pk * static_cast<std::size_t>(K) : 0);
    for (std::int32_t k = 0; k < K; ++k) {
        const std::size_t kk = static_cast<std::size_t>(k);
        const std::int32_t n = layers.n[kk];
        centred[kk].resize(static_cast<std::size_t>(n) * pk);
        centreColumns(mxGetPr(layers.arrays[kk]), n, p, centred[kk].data());
        columns[kk] = centred[kk].data();
        columnVariances(centred[kk].data(), n, p, variances.data());
        // Negated so that a NaN or an overflow to infinity is refused too. The largest double is
        // just under 2^1024, so the limit leaves a factor of nearly 2^24 for adding up layers.
        for (std::size_t j = 0; j < pk; ++j)
            if (!(variances[j] <= kLargestVariance && w[k] * variances[j] <= kLargestVariance))
                fail(FN, "notRepresentable",
                     "variable %llu of layer %d has variance %g (times w(%d) = %g): out of the range the "
                     "covariances are formed in; pass data of more moderate magnitude (scale X{%d}).",
                     static_cast<unsigned long long>(j + 1), k + 1, variances[j], k + 1, w[k], k + 1);
        if (standardize) columnScales(variances.data(), p, scale.data() + pk * kk);
    }

    DataLayers d;
    d.p = p;
    d.K = K;
    d.n = layers.n.data();
    d.X = columns.data();
    d.w = w;
    d.scale = standardize ? scale.data() : nullptr;
    DataScreenOptions opts;
    opts.tile = kTile;
    opts.threads = threads;

    if (max1) {
        plhs[OUT_LABELS] = mxCreateDoubleScalar(dataLambda1Max(d, lambda2, opts));
        return;
    }
    if (max2) {
        plhs[OUT_LABELS] = mxCreateDoubleScalar(dataLambda2Max(d, lambda1, labelsIn.data(), opts));
        return;
    }
    std::vector<std::int32_t> labels(pk);
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
    // Pairs are requested only when the caller takes a third output; otherwise the routine gets a
    // null pointer.
    const std::int32_t blocks =
        dataScreenComponents(d, lambda1, lambda2, opts, labels.data(), nlhs > OUT_PAIRS ? &pairs : nullptr);
    // The first output is set even when nlhs is 0, since the host then shows it as ans.
    plhs[OUT_LABELS] = mxCreateDoubleMatrix(1, static_cast<mwSize>(p), mxREAL);
    double* out = mxGetPr(plhs[OUT_LABELS]);
    for (std::size_t j = 0; j < pk; ++j) out[j] = labels[j];
    if (nlhs > OUT_BLOCKS) plhs[OUT_BLOCKS] = mxCreateDoubleScalar(blocks);
    if (nlhs > OUT_PAIRS) {
        const std::size_t m = pairs.size();
        plhs[OUT_PAIRS] = mxCreateDoubleMatrix(static_cast<mwSize>(m), 2, mxREAL);
        double* pr = mxGetPr(plhs[OUT_PAIRS]);
        for (std::size_t e = 0; e < m; ++e) {
            // Pairs go from zero-based to one-based, the first members filling column 1 and the
            // second column 2. With m = 3, pair e = 1 of (0, 4) writes 1 to pr[1] and 5 to pr[4];
            // no pairs give a 0-by-2 matrix.
            pr[e] = pairs[e].first + 1.0;
            pr[e + m] = pairs[e].second + 1.0;
        }
    }
}

}  // namespace

// The lambda holds the arguments by reference, so it must finish before this function returns.
GATEWAY_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    runGateway(FN, [&] { run(nlhs, plhs, nrhs, prhs); });
}
