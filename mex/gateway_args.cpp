/*
 * Checks the arguments a gateway receives, words the errors for those it rejects, and holds an
 * interrupt back until the gateway's scopes are left. The checks report through one function that
 * throws a CallError, which runGateway later raises as the host error. They build on one another:
 * the type check comes first, the shape next, and the scans for finite values rely on both.
 * Interrupt state lives in two file-level variables, which runGateway clears at the start of a
 * call and consults at its end.
 */
#include "mex/gateway_args.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>

namespace {
// The exception with which the host took a signal during this gateway call
// (one host thread calls a module at a time); in MATLAB, whether it reported
// an interrupt.
std::exception_ptr g_kept;
bool g_seen = false;
}  // namespace

#if !defined(HAVE_OCTAVE)
// C linkage is needed for the linker to find the name unmangled.
extern "C" bool utIsInterruptPending(void);  // MATLAB's (libut), undocumented but long-standing
#endif

// Once this has returned true it keeps doing so until clearKeptInterrupt(), so a core may poll
// again while it winds down and get the same answer.
bool interruptPending() {
#if defined(HAVE_OCTAVE)
    // With an exception already kept the host is not asked again, so the first one is not
    // overwritten.
    if (!g_kept && (octave_signal_caught || octave_interrupt_state > 0)) {
        // octave_quit(), also when the flag was cleared with the state still set.
        try {
            // Cleared before the handler runs, since the handler may leave by exception and the
            // line after it would then be skipped.
            octave_signal_caught = 0;
            octave_handle_signal();
        } catch (...) {
            // Held here instead of passing through the core that is polling; raiseInterrupt() lets
            // it go later.
            g_kept = std::current_exception();
        }
    }
    return static_cast<bool>(g_kept);
#else
    // The latch comes first in the test, so MATLAB is not queried again after the first hit.
    g_seen = g_seen || utIsInterruptPending();
    return g_seen;
#endif
}

// Gives interruptPending() the signature of the cores' hook; the context is ignored, so null is
// fine.
bool interruptHook(void*) { return interruptPending(); }

void evalStringKeepingInterrupt(const char* command) {
    try {
        mexEvalString(command);
    } catch (...) {
        // Octave's own errors stay inside mexEvalString: what leaves it is an
        // interrupt or an exit.
        if (!g_kept) g_kept = std::current_exception();
    }
}

// Both variables are reset whatever the host. Without this at the start of a call, an interrupt
// left by an earlier one would end the new call at once.
void clearKeptInterrupt() {
    g_kept = nullptr;
    g_seen = false;
}

void keepInterrupt(std::exception_ptr e) {
    // The first interrupt wins; a later one in the same call is dropped.
    if (!g_kept) g_kept = e;
}

bool interruptKept() { return static_cast<bool>(g_kept) || g_seen; }

void raiseInterrupt() {
    // Copied and cleared before the rethrow, because nothing after the rethrow runs. If only
    // g_seen was set there is no exception to throw: the function returns, and runGateway then
    // returns to MATLAB.
    std::exception_ptr e = g_kept;
    clearKeptInterrupt();
    if (e) std::rethrow_exception(e);
}

void fail(const char* fn, const char* mnemonic, const char* format, ...) {
    // Thrown by value with the text inside it, so the message outlives this frame and the caller's
    // buffers. snprintf cuts an overlong text to 63 characters for the identifier and 511 for the
    // message, both terminated.
    CallError e{};
    std::snprintf(e.id, sizeof e.id, "%s:%s", fn, mnemonic);
    va_list args;
    va_start(args, format);
    std::vsnprintf(e.message, sizeof e.message, format, args);
    va_end(args);
    throw e;
}

namespace {

// The argument as the caller writes it, for the hints: "U (input 3)" gives "U".
void callerName(const char* name, char* out, std::size_t size) {
    // Without " (" in the name, the whole name is used.
    const char* end = std::strstr(name, " (");
    const std::size_t length = end ? static_cast<std::size_t>(end - name) : std::strlen(name);
    std::snprintf(out, size, "%.*s", static_cast<int>(length), name);
}

// "1-by-2 " for anything that is not a single element, else "".
void sizePrefix(const mxArray* a, char* out, std::size_t size) {
    out[0] = '\0';
    // An empty array does get a prefix, such as "0-by-0 ".
    if (mxGetNumberOfElements(a) == 1) return;
    const mwSize nd = mxGetNumberOfDimensions(a);
    const mwSize* dims = mxGetDimensions(a);
    // snprintf returns the length it wanted, not what it wrote, so used can pass size once the
    // text is cut. The tests against size then stop the unsigned size - used from wrapping round
    // to a huge value.
    std::size_t used = 0;
    for (mwSize d = 0; d < nd && used < size; ++d)
        used += static_cast<std::size_t>(std::snprintf(out + used, size - used, "%s%llu",
                                                        d ? "-by-" : "",
                                                        static_cast<unsigned long long>(dims[d])));
    if (used < size) std::snprintf(out + used, size - used, " ");
}

// expr wrapped in the conversions asked for, innermost first:
// double(full(real(expr))).
void convertedExpression(const char* expr, bool toReal, bool toFull, bool toDouble, char* out,
                         std::size_t size) {
    // The number of closing brackets owed. The format below takes the tail of ")))" starting at 3
    // - wraps: two wraps start at index 1 and give "))", none starts at the terminator and gives
    // an empty string.
    const int wraps = int{toReal} + int{toFull} + int{toDouble};
    std::snprintf(out, size, "%s%s%s%s%s", toDouble ? "double(" : "", toFull ? "full(" : "",
                  toReal ? "real(" : "", expr, &")))"[3 - wraps]);
}

// What the caller passed, as "got ...": size (unless one element), complex,
// sparse, class.
void describe(const mxArray* a, bool withSize, char* out, std::size_t size) {
    char dims[96] = "";
    if (withSize) sizePrefix(a, dims, sizeof dims);
    std::snprintf(out, size, "%s%s%s%s", dims, mxIsComplex(a) ? "complex " : "",
                  mxIsSparse(a) ? "sparse " : "", mxGetClassName(a));
}

}  // namespace

// Each message ends with what to pass instead, written with the argument's
// name so that the caller can paste it.
void requireRealFullDouble(const mxArray* a, const char* fn, const char* name) {
    // The normal way out; everything below only builds the error text.
    if (mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a)) return;
    char arg[64], got[160], hint[224];
    callerName(name, arg, sizeof arg);
    describe(a, false, got, sizeof got);
    // The hint follows the class, because a conversion that suits numbers would not help with
    // text, a cell or a struct.
    switch (mxGetClassID(a)) {
        case mxCHAR_CLASS:
            std::snprintf(hint, sizeof hint, "numbers, not text (str2num(%s) reads numbers written as text)",
                          arg);
            break;
        case mxCELL_CLASS:
            if (mxGetNumberOfElements(a) == 1)
                std::snprintf(hint, sizeof hint, "the array the cell holds, %s{1}", arg);
            else
                std::snprintf(hint, sizeof hint, "one array, not a cell (cell2mat(%s) joins a cell of numbers)",
                              arg);
            break;
        case mxSTRUCT_CLASS:
            std::snprintf(hint, sizeof hint, "the field that holds the numbers, %s.<field>", arg);
            break;
        default:
            // Only the conversions that are missing are suggested: an int32 U gives double(U), a
            // sparse complex double U gives full(real(U)).
            if (mxIsNumeric(a) || mxIsLogical(a))
                convertedExpression(arg, mxIsComplex(a), mxIsSparse(a), !mxIsDouble(a), hint,
                                    sizeof hint);
            else
                std::snprintf(hint, sizeof hint, "a real, full double array");
    }
    fail(fn, "notRealFullDouble", "%s must be a real, full double array; got %s: pass %s.", name, got,
         hint);
}

std::uint64_t elementCount(const mxArray* a) {
    return static_cast<std::uint64_t>(mxGetNumberOfElements(a));
}

StackShape readStackShape(const mxArray* a, const char* fn, const char* name) {
    const mwSize nd = mxGetNumberOfDimensions(a);
    const mwSize* dims = mxGetDimensions(a);
    const std::uint64_t rows = static_cast<std::uint64_t>(dims[0]);
    const std::uint64_t cols = static_cast<std::uint64_t>(dims[1]);
    // A plain matrix has two dimensions only, so dims[2] must not be read for it.
    const std::uint64_t layers = nd >= 3 ? static_cast<std::uint64_t>(dims[2]) : 1;
    for (mwSize d = 3; d < nd; ++d)
        if (dims[d] != 1)
            fail(fn, "notSquareStack",
                 "%s must be a p-by-p-by-K array; dimension %llu has size %llu.", name,
                 static_cast<unsigned long long>(d + 1),
                 static_cast<unsigned long long>(dims[d]));
    // A 0-by-0 layer passes and yields p = 0, so callers that need entries must check for that
    // themselves.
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
    // Both casts keep the value, thanks to the two limits above.
    return StackShape{static_cast<std::int32_t>(rows), static_cast<std::int32_t>(layers)};
}

double readRealScalar(const mxArray* a, const char* fn, const char* name) {
    // Logical and char values are not numeric to the host, so true is refused here. Integer and
    // single classes pass and mxGetScalar converts them to double.
    if (mxIsNumeric(a) && !mxIsComplex(a) && mxGetNumberOfElements(a) == 1) return mxGetScalar(a);
    const bool numeric = mxIsNumeric(a);
    const std::uint64_t count = elementCount(a);
    char arg[64], got[160], hint[224];
    callerName(name, arg, sizeof arg);
    describe(a, true, got, sizeof got);
    const mxClassID id = mxGetClassID(a);
    // The order of these branches matters: classes without a simple conversion are sorted out
    // first, then empty arrays, so the last branch can suggest element (1) knowing that it exists.
    if (id == mxCHAR_CLASS) {
        std::snprintf(hint, sizeof hint, "a number, not text (str2double(%s) reads a number written as text)",
                      arg);
    } else if (id == mxCELL_CLASS && count == 1) {
        std::snprintf(hint, sizeof hint, "the number the cell holds, %s{1}", arg);
    } else if (!numeric && !mxIsLogical(a)) {
        std::snprintf(hint, sizeof hint, "a single real number");
    } else if (count == 0) {
        std::snprintf(hint, sizeof hint, "a single real number, not an empty array");
    } else {
        // One element of it, made real; any numeric class and a sparse
        // scalar are accepted, a logical one is not.
        char first[80], expr[160];
        std::snprintf(first, sizeof first, count == 1 ? "%s" : "%s(1)", arg);
        // Here a value that is not numeric must be logical, hence double(). A 1-by-2 logical x
        // gives "one value, such as double(x(1))".
        convertedExpression(first, mxIsComplex(a), false, !numeric, expr, sizeof expr);
        if (count == 1)
            std::snprintf(hint, sizeof hint, "%s", expr);
        else
            std::snprintf(hint, sizeof hint, "one value, such as %s", expr);
    }
    fail(fn, "notRealScalar", "%s must be a real numeric scalar; got %s: pass %s.", name, got, hint);
}

double readWeight(const mxArray* a, const char* fn, const char* name) {
    const double w = readRealScalar(a, fn, name);
    // NaN needs its own test because NaN < 0 is false.
    if (std::isnan(w) || w < 0)
        fail(fn, "badWeight", "%s must be non-negative (Inf is allowed); got %g.", name, w);
    return w;
}

void requireFinite(const mxArray* a, StackShape shape, const char* fn, const char* name) {
    // Expects an array that has passed requireRealFullDouble() and the shape read from that same
    // array; the loop bound comes from the shape alone.
    const double* x = mxGetPr(a);
    const std::uint64_t p = static_cast<std::uint64_t>(shape.p);
    // Kept in 64 bits, since p*p*K can exceed the 32-bit range even when p*p and K are each within
    // it. Indices are unwound by column, then layer: with p = 3, i = 13 is reported as (2, 2, 2).
    const std::uint64_t n = p * p * static_cast<std::uint64_t>(shape.K);
    for (std::uint64_t i = 0; i < n; ++i)
        if (!std::isfinite(x[i]))
            fail(fn, "nonFinite", "%s holds %g at (%llu, %llu, %llu); pass finite values only.", name, x[i],
                 static_cast<unsigned long long>(i % p + 1), static_cast<unsigned long long>(i / p % p + 1),
                 static_cast<unsigned long long>(i / (p * p) + 1));
}

void requireFiniteSparse(const mxArray* a, std::int32_t p, const char* fn, const char* name) {
    // The entries of column c occupy positions jc[c] up to but not including jc[c + 1] in both ir
    // and x. Only stored entries are visited; the others are zero and so finite.
    const mwIndex* jc = mxGetJc(a);
    const mwIndex* ir = mxGetIr(a);
    const double* x = mxGetPr(a);
    const std::uint64_t q = static_cast<std::uint64_t>(p);
    const std::uint64_t cols = static_cast<std::uint64_t>(mxGetN(a));
    // Layers lie side by side, so a column index splits into layer and column: with p = 3, c = 4
    // is column 2 of layer 2.
    for (std::uint64_t c = 0; c < cols; ++c)
        for (mwIndex e = jc[c]; e < jc[c + 1]; ++e)
            if (!std::isfinite(x[e]))
                fail(fn, "nonFinite", "%s holds %g at (%llu, %llu, %llu); pass finite values only.", name, x[e],
                     static_cast<unsigned long long>(ir[e] + 1), static_cast<unsigned long long>(c % q + 1),
                     static_cast<unsigned long long>(c / q + 1));
}

const double* readWeights(const mxArray* a, std::int32_t K, const char* fn, const char* name,
                          const char* layersOf) {
    requireRealFullDouble(a, fn, name);
    const std::uint64_t n = elementCount(a);
    const mwSize* dims = mxGetDimensions(a);
    // An empty array counts as a vector here, so the comparison with K below decides its fate: it
    // is refused unless K is 0.
    const bool vector = mxGetNumberOfDimensions(a) == 2 && (dims[0] == 1 || dims[1] == 1 || n == 0);
    if (!vector || n != static_cast<std::uint64_t>(K))
        fail(fn, "badWeights", "%s must be a vector of %d weights, one per layer of %s; got %llu-by-%llu%s.",
             name, K, layersOf, static_cast<unsigned long long>(dims[0]),
             static_cast<unsigned long long>(dims[1]), mxGetNumberOfDimensions(a) > 2 ? "-by-..." : "");
    // "w (input 3)" names its element k as "w(k) (input 3)".
    char arg[64];
    callerName(name, arg, sizeof arg);
    // The part that callerName() cut off, leading space included, so a zero second weight reads
    // "w(2) (input 3) is 0".
    const char* rest = name + std::strlen(arg);
    const double* w = mxGetPr(a);
    for (std::uint64_t k = 0; k < n; ++k)
        if (!(w[k] > 0) || std::isinf(w[k]))
            fail(fn, "badWeights", "%s(%llu)%s is %g; every weight must be positive and finite.", arg,
                 static_cast<unsigned long long>(k + 1), rest, w[k]);
    // Points into the host's own array: the caller must neither free it nor use it after the
    // argument is gone.
    return w;
}
