// A small MEX host for tests and fuzzers. It implements the matrix-library
// and error functions that the gateways call, under the names Octave's mex.h
// gives them, loads a module by file name as Octave does and calls its
// mexFunction. It behaves like Octave where the gateways can tell:
//  - arrays have at least two dimensions, trailing singletons are dropped;
//  - mexErrMsgIdAndTxt unwinds as a C++ exception (HostError here);
//  - arrays created during a call and not returned are freed by the host,
//    also after an error;
//  - a failed allocation inside the host throws std::bad_alloc.
//  - a struct owns the arrays set into its fields (mxSetField), which leave
//    the module's temporaries and are freed with the struct;
//  - a cell made by the test (makeCell) owns its elements, which stay known
//    arrays, so that mxGetCell hands out pointers the module may query.
//  - Ctrl-C: it has Octave's interrupt flags (octave_interrupt_state,
//    octave_signal_caught) and octave_handle_signal, which throws
//    octave::interrupt_exception for a pending interrupt, as Octave does;
//    mexEvalString takes a pending interrupt the same way, as Octave's
//    interpreter does when it runs code. interruptAfter sets the flags from a
//    timer signal, as Octave's SIGINT handler sets them.
// It also records every host call, and reports misuse (an unknown array
// pointer, mxGetScalar on an empty array, a malformed error identifier) as
// violations instead of undefined behaviour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mex.h"

namespace testhost {

enum class Fn {
    GetDimensions,
    GetNumberOfDimensions,
    GetNumberOfElements,
    GetM,
    GetN,
    GetPr,
    GetPi,
    GetData,
    GetIr,
    GetJc,
    GetScalar,
    IsDouble,
    IsSingle,
    IsComplex,
    IsSparse,
    IsNumeric,
    IsLogical,
    IsChar,
    IsCell,
    IsEmpty,
    IsScalar,
    IsStruct,
    GetNumberOfFields,
    GetFieldNameByNumber,
    GetField,
    GetClassID,
    GetClassName,
    GetString,
    GetCell,
    DuplicateArray,
    CreateDoubleMatrix,
    CreateDoubleScalar,
    CreateNumericArray,
    CreateString,
    CreateStructMatrix,
    SetField,
    DestroyArray,
    ErrMsgIdAndTxt,
    ErrMsgTxt,
    WarnMsgIdAndTxt,
    Printf,
    EvalString,
};
const char* fnName(Fn fn);

// One host call as the module made it. arg is the array passed (or null),
// result the array returned by a constructor, slot0 what the first output
// slot held when the call was made.
struct HostCall {
    Fn fn;
    const mxArray* arg;
    const mxArray* result;
    const mxArray* slot0;
};

struct ArrayDeleter {
    void operator()(mxArray* a) const;
};
using Array = std::unique_ptr<mxArray, ArrayDeleter>;

// Arrays owned by the caller (the "variables" of a script). dims are
// normalised as Octave does. Data is allocated to the exact size, so an
// access outside it is a heap overflow the sanitizers see.
Array makeArray(mxClassID cls, std::vector<mwSize> dims, bool complex = false);
Array makeDouble(std::vector<mwSize> dims, const std::vector<double>& values);
Array makeScalar(double v);
// A 1-by-n char row holding text.
Array makeString(const std::string& text);
// A cell array holding the given arrays (column-major, one per element),
// which it then owns: they are freed with it.
Array makeCell(std::vector<mwSize> dims, std::vector<Array> elements);
// A 1-by-1 struct with the given fields (name, value), which it then owns;
// as a cell's elements, its values stay arrays of the caller.
Array makeStruct(std::vector<std::pair<std::string, Array>> fields);
// A sparse double matrix from column-major dense values (zeros dropped).
Array makeSparse(mwSize m, mwSize n, const std::vector<double>& dense);
// A double array whose data may not be touched: any access faults. For shapes
// a gateway must reject before it reads anything. Up to 2^32 elements.
Array makeUntouchable(std::vector<mwSize> dims);

// A double array that shares the data of a double array `parent` from element
// `offset` on, as a slice can share its parent's storage in Octave. The
// parent must outlive it.
Array makeView(const mxArray* parent, std::size_t offset, std::vector<mwSize> dims);

// Direct access for tests (not recorded as host calls).
double* realData(const mxArray* a);
void* rawData(const mxArray* a);
std::size_t elementSize(const mxArray* a);
std::uint64_t numel(const mxArray* a);
std::vector<mwSize> dims(const mxArray* a);
mxClassID classOf(const mxArray* a);
bool isComplex(const mxArray* a);
bool isSparse(const mxArray* a);
// The values of a sparse double array in full, column-major.
std::vector<double> sparseToFull(const mxArray* a);
// Field `name` of element i of a struct array: null when the struct has no
// such field or it was never set.
const mxArray* field(const mxArray* s, std::size_t i, const std::string& name);
// The field names of a struct array, in order.
std::vector<std::string> fieldNames(const mxArray* s);
// The characters of a char array.
std::string text(const mxArray* a);
// What mxGetScalar returns for a non-empty numeric array.
double scalarValue(const mxArray* a);

// Everything a caller could observe of an array: class, flags, dimensions and
// the bytes of its data. Two snapshots compare equal iff nothing changed.
std::vector<unsigned char> snapshot(const mxArray* a);

struct Result {
    bool raised = false;           // mexErrMsgIdAndTxt (or mexErrMsgTxt) was called
    std::string id, message;       // as passed to it
    bool interrupted = false;      // octave::interrupt_exception left mexFunction (a Ctrl-C)
    bool escaped = false;          // any other C++ exception left mexFunction (Octave aborts)
    std::string escapedWhat;
    std::vector<Array> outputs;    // max(nlhs, 1) slots; null where the module set none
    std::vector<HostCall> calls;   // every host call, in order
    std::string printed;           // what mexPrintf printed (its first 16 KiB)
    std::size_t temporariesFreed = 0;  // arrays created, not returned, freed by the host
    std::vector<std::string> violations;  // misuse of the host interface
};

class Module {
public:
    // dlopen by file name, RTLD_NOW: a host function the host lacks fails here.
    explicit Module(const std::string& path);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    Result call(int nlhs, const std::vector<const mxArray*>& prhs);

private:
    void* handle_;
    void (*entry_)(int, mxArray**, int, const mxArray**);
};

// Fault injection: the n-th (0-based) array allocation the host makes for the
// module from now on (mxDuplicateArray, mxCreateDoubleMatrix,
// mxCreateNumericArray) throws
// std::bad_alloc, as Octave's allocator does. -1 disarms.
void failHostAllocationAt(long n);

// A Ctrl-C `seconds` from now (SIGALRM from a one-shot timer), or at the
// first mexEvalString from now on (seconds < 0). clearInterrupt disarms it and
// resets the flags, as Octave does once it has reported the interrupt.
void interruptAfter(double seconds);
void clearInterrupt();

// Arrays alive in the host: the caller's plus any a call left behind.
std::size_t liveArrays();

// For an allocation hook in the test process: whether a module call is
// running, how many host calls it made so far and what the first output slot
// holds now.
bool inModuleCall();
std::size_t hostCallsSoFar();
const mxArray* currentSlot0();

// Error identifiers as MATLAB accepts them: component:mnemonic[:more], every
// part a letter followed by letters, digits or underscores.
bool wellFormedId(const char* id);

}  // namespace testhost
