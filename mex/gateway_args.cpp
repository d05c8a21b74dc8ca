#include "mex/gateway_args.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

void fail(const char* fn, const char* mnemonic, const char* format, ...) {
    CallError e{};
    std::snprintf(e.id, sizeof e.id, "%s:%s", fn, mnemonic);
    va_list args;
    va_start(args, format);
    std::vsnprintf(e.message, sizeof e.message, format, args);
    va_end(args);
    throw e;
}

void requireRealFullDouble(const mxArray* a, const char* fn, const char* name) {
    if (!mxIsDouble(a) || mxIsComplex(a) || mxIsSparse(a))
        fail(fn, "notRealFullDouble", "%s must be a real, full (not sparse) double array; got %s%s%s.",
             name, mxIsComplex(a) ? "complex " : "", mxIsSparse(a) ? "sparse " : "",
             mxGetClassName(a));
}

std::uint64_t elementCount(const mxArray* a) {
    return static_cast<std::uint64_t>(mxGetNumberOfElements(a));
}

StackShape readStackShape(const mxArray* a, const char* fn, const char* name) {
    const mwSize nd = mxGetNumberOfDimensions(a);
    const mwSize* dims = mxGetDimensions(a);
    const std::uint64_t rows = static_cast<std::uint64_t>(dims[0]);
    const std::uint64_t cols = static_cast<std::uint64_t>(dims[1]);
    const std::uint64_t layers = nd >= 3 ? static_cast<std::uint64_t>(dims[2]) : 1;
    for (mwSize d = 3; d < nd; ++d)
        if (dims[d] != 1)
            fail(fn, "notSquareStack",
                 "%s must be a p-by-p-by-K array; dimension %llu has size %llu.", name,
                 static_cast<unsigned long long>(d + 1),
                 static_cast<unsigned long long>(dims[d]));
    if (rows != cols)
        fail(fn, "notSquareStack", "%s must have square layers; its layers are %llu-by-%llu.",
             name, static_cast<unsigned long long>(rows), static_cast<unsigned long long>(cols));
    // p*p is a 32-bit signed product in the cores.
    if (rows * rows >= (std::uint64_t{1} << 31))
        fail(fn, "tooLarge", "%s has %llu-by-%llu layers; p*p must stay below 2^31.", name,
             static_cast<unsigned long long>(rows), static_cast<unsigned long long>(rows));
    if (layers > static_cast<std::uint64_t>(INT32_MAX))
        fail(fn, "tooLarge", "%s has %llu layers; at most %d are supported.", name,
             static_cast<unsigned long long>(layers), INT32_MAX);
    return StackShape{static_cast<std::int32_t>(rows), static_cast<std::int32_t>(layers)};
}

double readRealScalar(const mxArray* a, const char* fn, const char* name) {
    if (!mxIsNumeric(a) || mxIsComplex(a) || mxGetNumberOfElements(a) != 1)
        fail(fn, "notRealScalar", "%s must be a real numeric scalar.", name);
    return mxGetScalar(a);
}

double readWeight(const mxArray* a, const char* fn, const char* name) {
    const double w = readRealScalar(a, fn, name);
    if (std::isnan(w) || w < 0)
        fail(fn, "badWeight", "%s must be non-negative (Inf is allowed); got %g.", name, w);
    return w;
}
