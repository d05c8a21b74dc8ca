/*
 * Turns the host's penalty struct into a PenaltyTerms whose weights fit K layers of q-by-q. The
 * struct is checked first, then its field names, then each field that is present, so an absent
 * field leaves its default in the terms. Each step relies on fail not returning: the reads after a
 * check assume that it held.
 */
#include "mex/penalty_args.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "mex/gateway_args.h"

namespace {

std::string readText(const mxArray* a) {
    const std::uint64_t n = elementCount(a);
    // The extra element holds the terminator that mxGetString writes, and the zero fill makes
    // empty input valid text without a call.
    std::vector<char> text(static_cast<std::size_t>(n) + 1, '\0');
    if (n > 0 && mxGetString(a, text.data(), static_cast<mwSize>(text.size())) != 0) return "";
    return std::string(text.data());
}

}  // namespace

PenaltyTerms readPenalty(const mxArray* a, std::int32_t q, std::int32_t K, const char* fn, const char* name) {
    PenaltyTerms terms;
    if (!mxIsStruct(a) || elementCount(a) != 1)
        fail(fn, "badPenalty",
             "%s must be a scalar struct with fields fusion, penalizeDiagonal and weights; got %s: pass "
             "struct('fusion', 'all', 'penalizeDiagonal', false, 'weights', []).",
             name, mxGetClassName(a));
    const int nf = mxGetNumberOfFields(a);
    // mxGetField gives null for an absent field, so without this pass a misspelt name would go
    // unnoticed and its default would apply.
    for (int i = 0; i < nf; ++i) {
        const char* field = mxGetFieldNameByNumber(a, i);
        if (std::strcmp(field, "fusion") != 0 && std::strcmp(field, "penalizeDiagonal") != 0 &&
            std::strcmp(field, "weights") != 0)
            fail(fn, "badPenalty", "%s has the field '%s'; its fields are fusion, penalizeDiagonal and weights.",
                 name, field);
    }
    if (const mxArray* f = mxGetField(a, 0, "fusion")) {
        const std::string kind = mxIsChar(f) ? readText(f) : "";
        terms.fusion = mxIsChar(f) ? findFusionKind(kind.c_str()) : nullptr;
        if (!terms.fusion)
            fail(fn, "badPenalty", "%s.fusion must be %s; got %s%s%s.", name, fusionKindNames().c_str(),
                 mxIsChar(f) ? "'" : "a ", mxIsChar(f) ? kind.c_str() : mxGetClassName(f), mxIsChar(f) ? "'" : "");
    }
    if (const mxArray* d = mxGetField(a, 0, "penalizeDiagonal")) {
        // Numeric 0 and 1 are accepted beside logicals. A wrong type or size becomes -1, so the
        // one test below refuses it together with 2 or NaN.
        const bool ok = (mxIsLogical(d) || (mxIsNumeric(d) && !mxIsComplex(d))) && elementCount(d) == 1;
        const double v = ok ? mxGetScalar(d) : -1.0;
        if (!(v == 0.0 || v == 1.0))
            fail(fn, "badPenalty", "%s.penalizeDiagonal must be true or false; got a %s.", name, mxGetClassName(d));
        terms.penalizeDiagonal = v == 1.0;
    }
    const mxArray* W = mxGetField(a, 0, "weights");
    if (W && elementCount(W) > 0) {
        if (!mxIsDouble(W) || mxIsComplex(W) || mxIsSparse(W))
            fail(fn, "badPenalty", "%s.weights must be a real, full double array; got %s: pass double(full(weights)).",
                 name, mxGetClassName(W));
        const mwSize nd = mxGetNumberOfDimensions(W);
        const mwSize* dims = mxGetDimensions(W);
        // A 2-D array counts as one layer. With q = 3 and K = 4, 3-by-3 gives 1 and 3-by-3-by-4
        // gives 4, while 3-by-3-by-2 is refused.
        const std::uint64_t layers = nd > 2 ? static_cast<std::uint64_t>(dims[2]) : 1;
        if (nd > 3 || dims[0] != static_cast<mwSize>(q) || dims[1] != static_cast<mwSize>(q) ||
            !(layers == 1 || layers == static_cast<std::uint64_t>(K)))
            fail(fn, "badPenalty", "%s.weights must be %d-by-%d or %d-by-%d-by-%d, the shape of a layer or of S.",
                 name, q, q, q, q, K);
        const double* v = mxGetPr(W);
        const std::size_t n = static_cast<std::size_t>(q), f = n * n;
        for (std::size_t e = 0; e < f * layers; ++e)
            if (!(v[e] >= 0.0))
                fail(fn, "badPenalty", "%s.weights holds %g at element %llu; pass multipliers >= 0 (Inf holds an "
                     "entry at zero, 0 leaves it unpenalised).", name, v[e], static_cast<unsigned long long>(e + 1));
        // Needed because the loop above admits Inf anywhere. With n = 3, i = 1 and k = 1 the index
        // is 1 + 3 + 9 = 13, reported one-based as (2, 2, 2).
        if (terms.penalizeDiagonal)
            for (std::size_t k = 0; k < layers; ++k)
                for (std::size_t i = 0; i < n; ++i)
                    if (v[i + n * i + f * k] == INFINITY)
                        fail(fn, "badPenalty", "%s.weights(%llu, %llu, %llu) is Inf on the diagonal with "
                             "penalizeDiagonal: a diagonal entry cannot be zero; pass a finite weight there.",
                             name, static_cast<unsigned long long>(i + 1), static_cast<unsigned long long>(i + 1),
                             static_cast<unsigned long long>(k + 1));
        terms.weights = v;
        terms.weightLayers = static_cast<std::int32_t>(layers);
    }
    return terms;
}
