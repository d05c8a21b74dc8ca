// Argument checking shared by the gateways. Every check throws CallError;
// runGateway catches it (and any other exception), leaves every scope so
// destructors run, and only then raises the host error. Nothing escapes
// mexFunction but the host's own interrupt, and a rejected call has written
// nothing.
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "mex.h"
#if defined(HAVE_OCTAVE)
#include "quit.h"  // beside mex.h: octave_interrupt_state, octave::interrupt_exception
#endif

// Builds may hide every symbol by default; the entry point stays visible.
#if defined(__GNUC__)
#define GATEWAY_EXPORT __attribute__((visibility("default")))
#else
#define GATEWAY_EXPORT
#endif

struct CallError {
    char id[64];
    char message[512];
};

// Builds a CallError with identifier "<fn>:<mnemonic>" and a printf-style message.
[[noreturn]] void fail(const char* fn, const char* mnemonic, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// Type errors end with what to pass instead, written with the argument's name
// as the caller writes it: the part of `name` before " (", so "U (input 3)"
// gives "...; got int32: pass double(U)."

// Rejects arrays that are not real, full (not sparse) doubles.
void requireRealFullDouble(const mxArray* a, const char* fn, const char* name);

// Reads p and K from a p-by-p-by-K stack (a single p-by-p layer is K = 1).
// Rejects non-square layers, further non-singleton dimensions, p*p >= 2^31
// and K beyond the 32-bit range.
struct StackShape {
    std::int32_t p;
    std::int32_t K;
};
StackShape readStackShape(const mxArray* a, const char* fn, const char* name);

// A real numeric scalar, read with mxGetScalar.
double readRealScalar(const mxArray* a, const char* fn, const char* name);

// A weight: a real numeric scalar that is neither negative nor NaN (+Inf is allowed).
double readWeight(const mxArray* a, const char* fn, const char* name);

// Every entry of a stack of that shape finite, also those the cores do not
// read (a NaN above a diagonal is a fault in the caller's data all the same):
// fn:nonFinite names the first bad entry.
void requireFinite(const mxArray* a, StackShape shape, const char* fn, const char* name);
// The same for a sparse p-by-(p*K) array of layers side by side, naming the
// entry as (row, column, layer).
void requireFiniteSparse(const mxArray* a, std::int32_t p, const char* fn, const char* name);

// K positive, finite weights in a row or column vector (a scalar when K = 1),
// one per layer of the stack named `layersOf`; fn:badWeights otherwise.
const double* readWeights(const mxArray* a, std::int32_t K, const char* fn, const char* name,
                          const char* layersOf);

// Number of elements as an unsigned 64-bit count, whatever mwSize is.
std::uint64_t elementCount(const mxArray* a);

// Ctrl-C. The cores poll interruptHook (hand it to them with a null
// context); it asks the host whether the user has interrupted. In Octave that
// takes any pending signal as Octave's own loops do (octave_quit): a Ctrl-C
// or a SIGTERM becomes the exception Octave unwinds with, which is kept here.
// A gateway whose core stopped for it throws Interrupted, and runGateway,
// once every scope is left and the scratch freed, rethrows the kept
// exception, so that Octave reports it as it reports any Ctrl-C (try/catch
// does not catch it, unwind_protect cleanups run, the session carries on) or
// exits on SIGTERM. In MATLAB the MEX function returns and MATLAB stops at
// its pending interrupt.
struct Interrupted {};
bool interruptPending();
bool interruptHook(void* context);
// mexEvalString, which in Octave runs the interpreter and may take a pending
// Ctrl-C itself: that interrupt is kept, as above, instead of unwinding
// through the caller (a core, in a progress callback).
void evalStringKeepingInterrupt(const char* command);
// Forgets what an earlier call kept; keeps one; whether one is kept; rethrows it.
void clearKeptInterrupt();
void keepInterrupt(std::exception_ptr e);
bool interruptKept();
void raiseInterrupt();

template <class Body>
void runGateway(const char* fn, Body&& body) {
    CallError failure{};
    bool failed = false;
    bool interrupted = false;
    clearKeptInterrupt();
    try {
        body();
    } catch (const Interrupted&) {
        interrupted = true;
#if defined(HAVE_OCTAVE)
    } catch (const octave::interrupt_exception&) {
        keepInterrupt(std::current_exception());
        interrupted = true;
#endif
    } catch (const CallError& e) {
        failure = e;
        failed = true;
    } catch (const std::bad_alloc&) {
        try {
            fail(fn, "outOfMemory", "not enough memory for the scratch arrays or the result.");
        } catch (const CallError& e) {
            failure = e;
        }
        failed = true;
    } catch (const std::runtime_error& e) {
        // Octave's mx allocators raise an Octave error (an
        // octave::execution_exception, found by name: its type information
        // lives in the host) when memory runs out, the only errors a host
        // call of the gateways raises.
        const bool host = std::strstr(typeid(e).name(), "execution_exception") != nullptr;
        try {
            if (host) fail(fn, "outOfMemory", "the host could not allocate the result or its scratch memory.");
            fail(fn, "internal", "unexpected failure inside the module.");
        } catch (const CallError& c) {
            failure = c;
        }
        failed = true;
    } catch (...) {
        try {
            fail(fn, "internal", "unexpected failure inside the module.");
        } catch (const CallError& e) {
            failure = e;
        }
        failed = true;
    }
    // A Ctrl-C that a host call took must reach the host even if the call
    // ended otherwise: Octave has marked it as being handled.
    if (interrupted || interruptKept()) {
        raiseInterrupt();
        return;
    }
    if (failed) mexErrMsgIdAndTxt(failure.id, "%s", failure.message);
}
