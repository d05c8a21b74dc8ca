#include "test_host.h"

#include "quit.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/time.h>

#include <csignal>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

namespace testhost {
namespace {

// Host-private: a module can neither name nor catch it, as with Octave's
// execution_exception.
struct HostError {
    // Fixed buffers keep the error free of std::string, so filling one in does not go through
    // operator new. Longer text is cut to 127 and 1023 characters.
    char id[128];
    char message[1024];
};

const std::uint32_t kMagic = 0x6d784172;  // "mxAr"

struct HostArray {
    std::uint32_t magic = kMagic;
    mxClassID cls = mxDOUBLE_CLASS;
    bool complex = false;
    bool sparse = false;
    bool untouchable = false;
    std::vector<mwSize> dims;
    std::size_t elsize = 8;
    std::uint64_t count = 0;     // number of elements (m*n*... also for sparse)
    std::size_t stored = 0;      // elements held in re/im (nnz for sparse)
    void* re = nullptr;          // exactly stored*elsize bytes, or null when 0
    void* im = nullptr;
    std::size_t mapBytes = 0;    // untouchable: the size of the PROT_NONE mapping
    bool view = false;           // re points into another array's data
    std::vector<mwIndex> ir, jc; // sparse structure
    std::vector<std::string> fieldNames;  // struct: names, and count*names.size() values,
    std::vector<HostArray*> fields;       // element-major, owned (null until set)
    bool callerFields = false;   // struct made by the caller: its fields stay known arrays
    bool temporary = false;      // created during the current call, not yet returned
    HostArray* prev = nullptr;
    HostArray* next = nullptr;

    ~HostArray();
};

// Every live array, in an intrusive list so that bookkeeping during a call
// never allocates (the allocation hook counts the module's allocations).
HostArray* g_head = nullptr;
// Counts linked arrays only. A cell of three elements adds four, while a value moved into a struct
// field stops counting.
std::size_t g_live = 0;

// Expects an array whose prev is still null, as it is in a new HostArray, because prev is not
// written here.
void link(HostArray* a) {
    a->next = g_head;
    if (g_head) g_head->prev = a;
    g_head = a;
    ++g_live;
}

// Call this only for an array that is on the list. With both links null it would take the array
// for the sole entry and set g_head to null, losing every other array.
void unlink(HostArray* a) {
    if (a->prev) a->prev->next = a->next;
    else g_head = a->next;
    if (a->next) a->next->prev = a->prev;
    a->prev = a->next = nullptr;
    --g_live;
}

// A cell's elements stay in the list of known arrays, as do the fields of a
// caller's struct (those a module sets with mxSetField leave it).
HostArray::~HostArray() {
    for (HostArray* f : fields) {
        if (f && (cls == mxCELL_CLASS || callerFields)) unlink(f);
        delete f;
    }
    if (untouchable) {
        munmap(re, mapBytes);
    } else if (!view) {
        ::operator delete(re);
        ::operator delete(im);
    }
}

// plhs points into a buffer local to Module::call, so it may be followed only while active is
// true.
struct CallState {
    bool active = false;
    mxArray** plhs = nullptr;
    int slots = 0;
};
CallState g_call;
std::vector<HostCall> g_calls;  // capacity reserved before each call
bool g_callsOverflow = false;
// Number of host allocations still allowed before one fails; negative means no failure is armed.
long g_hostFailAt = -1;

// mexPrintf's output during a call, kept for the test instead of printed
// (a fixed buffer: bookkeeping during a call must not allocate).
char g_printed[16384];
std::size_t g_printedLength = 0;

// Reports go into static storage, so noting one during a call allocates nothing. Further reports
// are dropped once the table is full.
const int kMaxViolations = 16;
char g_violation[kMaxViolations][256];
int g_violations = 0;

void violation(const char* format, ...) {
    if (g_violations >= kMaxViolations) return;
    va_list args;
    va_start(args, format);
    // Text beyond 255 characters is cut, and the entry is still null-terminated.
    std::vsnprintf(g_violation[g_violations], sizeof g_violation[0], format, args);
    va_end(args);
    ++g_violations;
}

// Logs one host call together with what output slot 0 held at that moment, so a test can see when
// the output was assigned. Pointers are logged, not contents, so they may refer to arrays
// destroyed since.
void record(Fn fn, const mxArray* arg, const mxArray* result = nullptr) {
    if (!g_call.active) return;
    // Growing the vector would allocate in the middle of the module's call, so entries past the
    // reserved capacity are dropped and Module::call reports the overflow.
    if (g_calls.size() == g_calls.capacity()) {
        g_callsOverflow = true;
        return;
    }
    g_calls.push_back(HostCall{fn, arg, result, g_call.plhs[0]});
}

// Compares addresses without following p, so a dangling or foreign pointer can be tested. Values
// held by a struct field are off the list and give false.
bool isLive(const void* p) {
    for (HostArray* a = g_head; a; a = a->next)
        if (a == p) return true;
    return false;
}

// The array behind a pointer the module passed, or null (and a violation).
const HostArray* lookup(const mxArray* p, Fn fn) {
    // The cast comes after the liveness test because HostArray members must not be read through an
    // unknown pointer.
    if (p && isLive(p)) return static_cast<const HostArray*>(p);
    violation("%s called on %s", fnName(fn), p ? "an unknown array pointer" : "a null pointer");
    return nullptr;
}

// The zero for cells and structs matters: build then stores no data for them, and mxGetScalar uses
// it to reject them.
std::size_t sizeOfClass(mxClassID cls) {
    switch (cls) {
        case mxDOUBLE_CLASS: case mxINT64_CLASS: case mxUINT64_CLASS: return 8;
        case mxSINGLE_CLASS: case mxINT32_CLASS: case mxUINT32_CLASS: return 4;
        case mxINT16_CLASS: case mxUINT16_CLASS: return 2;
        case mxINT8_CLASS: case mxUINT8_CLASS: case mxLOGICAL_CLASS: case mxCHAR_CLASS: return 1;
        default: return 0;  // cell, struct, function handle: no numeric data
    }
}

// Logical and char are left out, so build never gives them an imaginary part and mxIsNumeric is
// false for them.
bool numericClass(mxClassID cls) {
    switch (cls) {
        case mxDOUBLE_CLASS: case mxSINGLE_CLASS: case mxINT8_CLASS: case mxUINT8_CLASS:
        case mxINT16_CLASS: case mxUINT16_CLASS: case mxINT32_CLASS: case mxUINT32_CLASS:
        case mxINT64_CLASS: case mxUINT64_CLASS: return true;
        default: return false;
    }
}

// At least two dimensions; trailing singletons beyond the second dropped.
std::vector<mwSize> normalise(std::vector<mwSize> d) {
    while (d.size() < 2) d.push_back(d.empty() ? 0 : 1);
    while (d.size() > 2 && d.back() == 1) d.pop_back();
    // For example {} becomes {0, 1}, {5} becomes {5, 1}, and {2, 3, 1, 1} becomes {2, 3}.
    return d;
}

// Multiplies the dimensions and refuses a negative one or a result above 2^62.
std::uint64_t product(const std::vector<mwSize>& d) {
    std::uint64_t n = 1;
    for (mwSize x : d) {
        if (x < 0) throw std::invalid_argument("negative dimension");
        // Dividing the limit avoids overflowing the product being tested. For {2^40, 2^30} the
        // second step compares 2^40 with 2^32 and throws. Once a zero has made n zero, later
        // dimensions pass.
        if (x != 0 && n > (std::uint64_t{1} << 62) / static_cast<std::uint64_t>(x))
            throw std::invalid_argument("array too large for any host");
        n *= static_cast<std::uint64_t>(x);
    }
    return n;
}

void* allocateZeroed(std::size_t bytes) {
    // Empty arrays have a null data pointer, which the copying code elsewhere has to allow for.
    if (bytes == 0) return nullptr;
    void* p = ::operator new(bytes);
    std::memset(p, 0, bytes);
    return p;
}

// A new array, not yet linked. Every allocation here can fail with
// std::bad_alloc; the unique_ptr then releases what was made.
std::unique_ptr<HostArray> build(mxClassID cls, std::vector<mwSize> d, bool complex) {
    std::unique_ptr<HostArray> a(new HostArray);
    a->cls = cls;
    // A complex request for a logical, char, cell or struct array is dropped silently.
    a->complex = complex && numericClass(cls);
    a->dims = normalise(std::move(d));
    a->elsize = sizeOfClass(cls);
    a->count = product(a->dims);
    // Cells and structs have elsize 0 and so store nothing here; makeCell and mxCreateStructMatrix
    // fill in fields afterwards.
    a->stored = a->elsize ? static_cast<std::size_t>(a->count) : 0;
    a->re = allocateZeroed(a->stored * a->elsize);
    if (a->complex) a->im = allocateZeroed(a->stored * a->elsize);
    return a;
}

// Arrays made for the module count against the host's fault injection.
void hostAllocation() {
    // With 2 armed, two allocations pass and the third throws. The countdown then rests at -1, so
    // one arming gives one failure. Callers invoke this before building anything, which means a
    // failed request leaves no array and no log entry.
    if (g_hostFailAt < 0) return;
    if (g_hostFailAt-- == 0) {
        g_hostFailAt = -1;
        throw std::bad_alloc();
    }
}

mxArray* adopt(std::unique_ptr<HostArray> a) {
    // This flag decides ownership: an array made while a call is active belongs to the module
    // until it is returned, stored in a struct or destroyed. Arrays a test makes outside a call
    // never get it.
    a->temporary = g_call.active;
    HostArray* raw = a.release();
    link(raw);
    return raw;
}

// Needs a full array with i below stored, since neither is checked here. 64-bit integers beyond
// 2^53 may be rounded.
double elementAsDouble(const HostArray* a, std::size_t i) {
    const void* p = a->re;
    switch (a->cls) {
        case mxDOUBLE_CLASS: return static_cast<const double*>(p)[i];
        case mxSINGLE_CLASS: return static_cast<const float*>(p)[i];
        case mxINT8_CLASS: return static_cast<const std::int8_t*>(p)[i];
        case mxUINT8_CLASS: return static_cast<const std::uint8_t*>(p)[i];
        case mxINT16_CLASS: return static_cast<const std::int16_t*>(p)[i];
        case mxUINT16_CLASS: return static_cast<const std::uint16_t*>(p)[i];
        case mxINT32_CLASS: return static_cast<const std::int32_t*>(p)[i];
        case mxUINT32_CLASS: return static_cast<const std::uint32_t*>(p)[i];
        case mxINT64_CLASS: return static_cast<double>(static_cast<const std::int64_t*>(p)[i]);
        case mxUINT64_CLASS: return static_cast<double>(static_cast<const std::uint64_t*>(p)[i]);
        case mxLOGICAL_CLASS: return static_cast<const std::uint8_t*>(p)[i];
        case mxCHAR_CLASS: return static_cast<const char*>(p)[i];
        default: return 0.0;
    }
}

}  // namespace

const char* fnName(Fn fn) {
    switch (fn) {
        case Fn::GetDimensions: return "mxGetDimensions";
        case Fn::GetNumberOfDimensions: return "mxGetNumberOfDimensions";
        case Fn::GetNumberOfElements: return "mxGetNumberOfElements";
        case Fn::GetM: return "mxGetM";
        case Fn::GetN: return "mxGetN";
        case Fn::GetPr: return "mxGetPr";
        case Fn::GetPi: return "mxGetPi";
        case Fn::GetData: return "mxGetData";
        case Fn::GetIr: return "mxGetIr";
        case Fn::GetJc: return "mxGetJc";
        case Fn::GetScalar: return "mxGetScalar";
        case Fn::IsDouble: return "mxIsDouble";
        case Fn::IsSingle: return "mxIsSingle";
        case Fn::IsComplex: return "mxIsComplex";
        case Fn::IsSparse: return "mxIsSparse";
        case Fn::IsNumeric: return "mxIsNumeric";
        case Fn::IsLogical: return "mxIsLogical";
        case Fn::IsChar: return "mxIsChar";
        case Fn::IsCell: return "mxIsCell";
        case Fn::IsEmpty: return "mxIsEmpty";
        case Fn::IsScalar: return "mxIsScalar";
        case Fn::IsStruct: return "mxIsStruct";
        case Fn::GetNumberOfFields: return "mxGetNumberOfFields";
        case Fn::GetFieldNameByNumber: return "mxGetFieldNameByNumber";
        case Fn::GetField: return "mxGetField";
        case Fn::GetClassID: return "mxGetClassID";
        case Fn::GetClassName: return "mxGetClassName";
        case Fn::GetString: return "mxGetString";
        case Fn::GetCell: return "mxGetCell";
        case Fn::DuplicateArray: return "mxDuplicateArray";
        case Fn::CreateDoubleMatrix: return "mxCreateDoubleMatrix";
        case Fn::CreateDoubleScalar: return "mxCreateDoubleScalar";
        case Fn::CreateNumericArray: return "mxCreateNumericArray";
        case Fn::CreateString: return "mxCreateString";
        case Fn::CreateStructMatrix: return "mxCreateStructMatrix";
        case Fn::SetField: return "mxSetField";
        case Fn::DestroyArray: return "mxDestroyArray";
        case Fn::ErrMsgIdAndTxt: return "mexErrMsgIdAndTxt";
        case Fn::ErrMsgTxt: return "mexErrMsgTxt";
        case Fn::WarnMsgIdAndTxt: return "mexWarnMsgIdAndTxt";
        case Fn::Printf: return "mexPrintf";
        case Fn::EvalString: return "mexEvalString";
    }
    return "?";
}

// Lets Array own a linked array: it must leave the list before it is deleted, or the next walk of
// the list would read freed memory.
void ArrayDeleter::operator()(mxArray* p) const {
    if (!p) return;
    HostArray* a = static_cast<HostArray*>(p);
    unlink(a);
    delete a;
}

Array makeArray(mxClassID cls, std::vector<mwSize> d, bool complex) {
    return Array(adopt(build(cls, std::move(d), complex)));
}

Array makeDouble(std::vector<mwSize> d, const std::vector<double>& values) {
    Array a = makeArray(mxDOUBLE_CLASS, std::move(d));
    HostArray* h = static_cast<HostArray*>(a.get());
    // The check can follow the allocation because a throw destroys a, whose deleter unlinks and
    // frees the array.
    if (values.size() != h->count) throw std::invalid_argument("makeDouble: value count");
    if (h->count) std::memcpy(h->re, values.data(), values.size() * sizeof(double));
    return a;
}

Array makeScalar(double v) { return makeDouble({1, 1}, {v}); }

Array makeString(const std::string& t) {
    // An empty string becomes a 1x0 char array with null data, hence the guard on the copy below.
    Array a = makeArray(mxCHAR_CLASS, {1, static_cast<mwSize>(t.size())});
    if (!t.empty()) std::memcpy(static_cast<HostArray*>(a.get())->re, t.data(), t.size());
    return a;
}

// Reads a struct field without logging. Null stands for a field never set, an unknown name, an
// index out of range or a non-struct array alike.
const mxArray* field(const mxArray* p, std::size_t i, const std::string& name) {
    const HostArray* a = static_cast<const HostArray*>(p);
    if (a->cls != mxSTRUCT_CLASS || i >= a->count) return nullptr;
    // All fields of one element lie side by side: with three names, field 1 of element 2 is at 2 *
    // 3 + 1 = 7.
    for (std::size_t f = 0; f < a->fieldNames.size(); ++f)
        if (a->fieldNames[f] == name) return a->fields[i * a->fieldNames.size() + f];
    return nullptr;
}

std::vector<std::string> fieldNames(const mxArray* p) {
    const HostArray* a = static_cast<const HostArray*>(p);
    return a->cls == mxSTRUCT_CLASS ? a->fieldNames : std::vector<std::string>();
}

// Takes the length from stored, not from a terminator, so embedded nulls are kept. A non-char or
// empty array gives an empty string.
std::string text(const mxArray* p) {
    const HostArray* a = static_cast<const HostArray*>(p);
    if (a->cls != mxCHAR_CLASS || !a->re) return std::string();
    return std::string(static_cast<const char*>(a->re), a->stored);
}

// Takes over the given arrays in column-major order. The elements stay linked, so the module may
// pass them to host functions, but from here on the cell frees them.
Array makeCell(std::vector<mwSize> d, std::vector<Array> elements) {
    std::unique_ptr<HostArray> a = build(mxCELL_CLASS, std::move(d), false);
    if (elements.size() != a->count) throw std::invalid_argument("makeCell: element count");
    for (Array& e : elements) {
        // If this throws, the cell built so far frees the elements already taken, and the vector
        // still owns the others.
        if (!e) throw std::invalid_argument("makeCell: a null element");
        a->fields.push_back(static_cast<HostArray*>(e.release()));
    }
    return Array(adopt(std::move(a)));
}

Array makeStruct(std::vector<std::pair<std::string, Array>> fields) {
    std::unique_ptr<HostArray> a = build(mxSTRUCT_CLASS, {1, 1}, false);
    a->callerFields = true;
    for (auto& f : fields) {
        if (!f.second) throw std::invalid_argument("makeStruct: a null field");
        a->fieldNames.push_back(f.first);
        a->fields.push_back(static_cast<HostArray*>(f.second.release()));
    }
    return Array(adopt(std::move(a)));
}

// Converts column-major dense values to compressed column form. The 2x2 input {0, 5, 7, 0} gives
// values {5, 7}, ir {1, 0} and jc {0, 1, 2}: column c occupies positions jc[c] up to but not
// including jc[c + 1].
Array makeSparse(mwSize m, mwSize n, const std::vector<double>& dense) {
    std::unique_ptr<HostArray> a(new HostArray);
    a->sparse = true;
    a->dims = {m, n};
    a->count = product(a->dims);
    if (dense.size() != a->count) throw std::invalid_argument("makeSparse: value count");
    std::vector<double> nz;
    a->jc.push_back(0);
    for (mwSize c = 0; c < n; ++c) {
        for (mwSize r = 0; r < m; ++r) {
            const double v = dense[static_cast<std::size_t>(r + m * c)];
            // NaN compares unequal to zero and is therefore stored.
            if (v != 0.0) {
                nz.push_back(v);
                a->ir.push_back(r);
            }
        }
        a->jc.push_back(static_cast<mwIndex>(nz.size()));
    }
    a->stored = nz.size();
    a->re = allocateZeroed(nz.size() * sizeof(double));
    if (!nz.empty()) std::memcpy(a->re, nz.data(), nz.size() * sizeof(double));
    return Array(adopt(std::move(a)));
}

// Makes a double array with real dimensions but unreadable data: a module that touches an element
// gets a memory fault, while queries about size or class work.
Array makeUntouchable(std::vector<mwSize> d) {
    std::unique_ptr<HostArray> a(new HostArray);
    a->dims = normalise(std::move(d));
    a->count = product(a->dims);
    if (a->count > (std::uint64_t{1} << 32)) throw std::invalid_argument("makeUntouchable: too large");
    a->stored = static_cast<std::size_t>(a->count);
    // The added 4096 bytes keep the length above zero for an empty array, for which mmap would
    // otherwise fail.
    a->mapBytes = a->stored * sizeof(double) + 4096;
    void* m = mmap(nullptr, a->mapBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) throw std::runtime_error("makeUntouchable: mmap failed");
    a->re = m;
    // Set as soon as re holds the mapping, so that the destructor calls munmap and not operator
    // delete.
    a->untouchable = true;
    return Array(adopt(std::move(a)));
}

// Makes an array over part of another one's data, with offset counted in elements. The parent must
// outlive the view, as nothing here keeps it alive.
Array makeView(const mxArray* parent, std::size_t offset, std::vector<mwSize> d) {
    const HostArray* p = static_cast<const HostArray*>(parent);
    if (p->cls != mxDOUBLE_CLASS || p->sparse || p->complex || p->untouchable)
        throw std::invalid_argument("makeView: parent is not a real full double array");
    std::unique_ptr<HostArray> a(new HostArray);
    a->dims = normalise(std::move(d));
    a->count = product(a->dims);
    // For a parent of 10 elements, a 2x3 view fits at offset 4 (4 + 6 = 10) and is refused at
    // offset 5.
    if (offset + a->count > p->stored) throw std::invalid_argument("makeView: outside the parent");
    a->stored = static_cast<std::size_t>(a->count);
    a->view = true;
    a->re = a->stored ? static_cast<double*>(p->re) + offset : nullptr;
    return Array(adopt(std::move(a)));
}

// Returns element (0, 0) and needs a non-empty numeric, logical or char array with readable data.
double scalarValue(const mxArray* p) {
    const HostArray* a = static_cast<const HostArray*>(p);
    if (a->sparse) {
        // Element (0, 0) is stored only if column 0 has an entry and the first one is in row 0;
        // otherwise it is an implicit zero. With jc {0, 1, 2} and ir {1, 0} the first entry is in
        // row 1, so the result is 0.
        const bool first = a->jc.size() > 1 && a->jc[1] > 0 && a->ir[0] == 0;
        return first ? static_cast<const double*>(a->re)[0] : 0.0;
    }
    return elementAsDouble(a, 0);
}

// These accessors are for the test's own use: they write nothing to the call log and do not check
// that the pointer is live.
double* realData(const mxArray* a) { return static_cast<double*>(static_cast<const HostArray*>(a)->re); }
void* rawData(const mxArray* a) { return static_cast<const HostArray*>(a)->re; }
std::size_t elementSize(const mxArray* a) { return static_cast<const HostArray*>(a)->elsize; }
std::uint64_t numel(const mxArray* a) { return static_cast<const HostArray*>(a)->count; }
std::vector<mwSize> dims(const mxArray* a) { return static_cast<const HostArray*>(a)->dims; }
mxClassID classOf(const mxArray* a) { return static_cast<const HostArray*>(a)->cls; }
bool isComplex(const mxArray* a) { return static_cast<const HostArray*>(a)->complex; }
bool isSparse(const mxArray* a) { return static_cast<const HostArray*>(a)->sparse; }

std::vector<double> sparseToFull(const mxArray* p) {
    const HostArray* a = static_cast<const HostArray*>(p);
    std::vector<double> full(static_cast<std::size_t>(a->count), 0.0);
    const double* v = static_cast<const double*>(a->re);
    const std::size_t m = static_cast<std::size_t>(a->dims[0]);
    for (std::size_t c = 0; c + 1 < a->jc.size(); ++c)
        for (mwIndex e = a->jc[c]; e < a->jc[c + 1]; ++e) full[a->ir[e] + m * c] = v[e];
    return full;
}

// Flattens an array into bytes, so that two snapshots can be compared to see whether it changed.
// Cell elements are included recursively; struct field values are not.
std::vector<unsigned char> snapshot(const mxArray* p) {
    const HostArray* a = static_cast<const HostArray*>(p);
    std::vector<unsigned char> s;
    auto put = [&s](const void* b, std::size_t n) {
        const unsigned char* c = static_cast<const unsigned char*>(b);
        s.insert(s.end(), c, c + n);
    };
    put(&a->cls, sizeof a->cls);
    put(&a->complex, 1);
    put(&a->sparse, 1);
    put(a->dims.data(), a->dims.size() * sizeof(mwSize));
    // Reading the data of an untouchable array would fault, so only its description is included.
    if (!a->untouchable) {
        if (a->re) put(a->re, a->stored * a->elsize);
        if (a->im) put(a->im, a->stored * a->elsize);
    }
    put(a->ir.data(), a->ir.size() * sizeof(mwIndex));
    put(a->jc.data(), a->jc.size() * sizeof(mwIndex));
    if (a->cls == mxCELL_CLASS)
        for (const HostArray* e : a->fields) {
            const std::vector<unsigned char> inner = snapshot(e);
            s.insert(s.end(), inner.begin(), inner.end());
        }
    return s;
}

Module::Module(const std::string& path) : handle_(nullptr), entry_(nullptr) {
    // RTLD_NOW resolves the module's function references at load time, so a missing one shows up
    // here and not halfway through a call.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    void* sym = dlsym(handle_, "mexFunction");
    if (!sym) {
        // The destructor does not run when a constructor throws, so the handle is closed by hand.
        dlclose(handle_);
        throw std::runtime_error("the module exports no mexFunction: " + path);
    }
    entry_ = reinterpret_cast<void (*)(int, mxArray**, int, const mxArray**)>(sym);
}

Module::~Module() { dlclose(handle_); }

// Runs the module once and turns whatever happens into a Result: a host error, an interrupt, any
// other escaping exception, or outputs. The inputs remain the caller's.
Result Module::call(int nlhs, const std::vector<const mxArray*>& prhs) {
    Result r;
    // A MEX function may set plhs[0] even when nlhs is 0, so there is at least one slot. The slots
    // start as null, which marks an output never assigned.
    const int slots = nlhs > 1 ? nlhs : 1;
    const int nrhs = static_cast<int>(prhs.size());
    // Exactly sized, so a read past the last input is a heap overflow.
    std::unique_ptr<mxArray*[]> plhs(new mxArray*[static_cast<std::size_t>(slots)]());
    std::unique_ptr<const mxArray*[]> in(new const mxArray*[prhs.size()]);
    for (std::size_t i = 0; i < prhs.size(); ++i) in[i] = prhs[i];

    g_calls.clear();
    // Reserved before the call becomes active, because record never lets the log grow.
    g_calls.reserve(1 << 14);
    g_callsOverflow = false;
    g_violations = 0;
    g_printedLength = 0;
    // From here until active is cleared, host calls are logged, new arrays are temporary and
    // mexPrintf is captured.
    g_call = CallState{true, plhs.get(), slots};
    try {
        entry_(nlhs, plhs.get(), nrhs, in.get());
    } catch (const HostError& e) {
        r.raised = true;
        r.id = e.id;
        r.message = e.message;
    } catch (const octave::interrupt_exception&) {
        r.interrupted = true;
    } catch (const std::exception& e) {
        r.escaped = true;
        r.escapedWhat = e.what();
    } catch (...) {
        r.escaped = true;
        r.escapedWhat = "an exception of unknown type";
    }
    // Cleared on every path, including after an exception, before the local plhs buffer goes away.
    g_call.active = false;

    r.calls = g_calls;
    r.printed.assign(g_printed, g_printedLength);
    if (g_callsOverflow) violation("more host calls than the log holds");
    for (int i = 0; i < slots; ++i) {
        mxArray* out = plhs[static_cast<std::size_t>(i)];
        // After a failure nothing is handed out; arrays already placed in slots are still
        // temporary and are freed by the sweep below.
        if (r.raised || r.interrupted || r.escaped || !out) {
            r.outputs.emplace_back(nullptr);
            continue;
        }
        // Liveness is tested first, since a destroyed output must not be read. Returning an input
        // is caught here, and so is one array in two slots: the first slot clears temporary, so
        // the second is refused.
        if (!isLive(out) || !static_cast<HostArray*>(out)->temporary) {
            violation("output slot %d holds an array the module did not create", i);
            r.outputs.emplace_back(nullptr);
            continue;
        }
        static_cast<HostArray*>(out)->temporary = false;
        r.outputs.emplace_back(out);
    }
    // What the call created and did not return: Octave frees it.
    for (HostArray* a = g_head; a;) {
        // Read before the deletion, which would take the link with it.
        HostArray* next = a->next;
        if (a->temporary) {
            unlink(a);
            delete a;
            ++r.temporariesFreed;
        }
        a = next;
    }
    // Copied last because the checks above can add violations of their own.
    for (int i = 0; i < g_violations; ++i) r.violations.emplace_back(g_violation[i]);
    return r;
}

// The count is 0-based: 0 fails the next array the module asks for, and a negative number disarms.
void failHostAllocationAt(long n) { g_hostFailAt = n; }

namespace {
bool g_interruptAtEval = false;

// What Octave's SIGINT handler does.
void onTimer(int) {
    // Only flags are changed, since throwing from a signal handler is not possible in general;
    // octave_handle_signal throws later, when the module polls.
    octave_signal_caught = 1;
    octave_interrupt_state = octave_interrupt_state + 1;
}
}  // namespace

// Arms one interrupt: after the given time, or at the next mexEvalString if seconds is negative.
void interruptAfter(double seconds) {
    if (seconds < 0) {
        g_interruptAtEval = true;
        return;
    }
    std::signal(SIGALRM, onTimer);
    itimerval t{};
    t.it_value.tv_sec = static_cast<time_t>(seconds);
    // The fraction goes into microseconds: 1.25 gives 1 second and 250000 microseconds. With
    // it_interval zero the timer fires once, and a total of zero leaves it disarmed.
    t.it_value.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(t.it_value.tv_sec)) * 1e6);
    setitimer(ITIMER_REAL, &t, nullptr);
}

// Run this between tests that interrupt. A thrown interrupt leaves the state at -1, and one more
// increment would make it 0, which does not throw.
void clearInterrupt() {
    itimerval off{};
    // The timer stops before the default action returns, because an unhandled SIGALRM ends the
    // process. The flags are reset last, when the handler can no longer set them.
    setitimer(ITIMER_REAL, &off, nullptr);
    std::signal(SIGALRM, SIG_DFL);
    g_interruptAtEval = false;
    octave_interrupt_state = 0;
    octave_signal_caught = 0;
}
std::size_t liveArrays() { return g_live; }
bool inModuleCall() { return g_call.active; }
// The log is cleared at the start of the next call, not at the end of one, so this also works
// afterwards.
std::size_t hostCallsSoFar() { return g_calls.size(); }
const mxArray* currentSlot0() { return g_call.active ? g_call.plhs[0] : nullptr; }

// Accepts two or more parts joined by colons, each starting with a letter and going on with
// letters, digits or underscores. "pkg:bad_size" passes; "pkg", "pkg::x" and "pkg:1x" do not. The
// pointer must not be null.
bool wellFormedId(const char* id) {
    int parts = 0;
    const char* p = id;
    for (;;) {
        if (!std::isalpha(static_cast<unsigned char>(*p))) return false;
        while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_') ++p;
        ++parts;
        if (*p == '\0') break;
        if (*p != ':') return false;
        ++p;
    }
    return parts >= 2;
}

}  // namespace testhost

using namespace testhost;

// The host interface, with the C names mexproto.h declares.
extern "C" {

// Octave's interrupt flags and their handler (quit.h), as liboctave has them.
sig_atomic_t octave_interrupt_state = 0;
volatile sig_atomic_t octave_signal_caught = 0;

void octave_handle_signal(void) {
    // Throws once per request: the state moves to -1 first, so a second poll during unwinding does
    // nothing.
    if (octave_interrupt_state > 0) {
        octave_interrupt_state = -1;
        throw octave::interrupt_exception();
    }
}

const mwSize* mxGetDimensions(const mxArray* p) {
    record(Fn::GetDimensions, p);
    const HostArray* a = lookup(p, Fn::GetDimensions);
    // Static, so that a module that passed a bad pointer still gets two readable zeros and the
    // test ends with a violation, not a crash.
    static const mwSize none[2] = {0, 0};
    return a ? a->dims.data() : none;
}

mwSize mxGetNumberOfDimensions(const mxArray* p) {
    record(Fn::GetNumberOfDimensions, p);
    const HostArray* a = lookup(p, Fn::GetNumberOfDimensions);
    return a ? static_cast<mwSize>(a->dims.size()) : 2;
}

size_t mxGetNumberOfElements(const mxArray* p) {
    record(Fn::GetNumberOfElements, p);
    const HostArray* a = lookup(p, Fn::GetNumberOfElements);
    return a ? static_cast<size_t>(a->count) : 0;
}

size_t mxGetM(const mxArray* p) {
    record(Fn::GetM, p);
    const HostArray* a = lookup(p, Fn::GetM);
    return a ? static_cast<size_t>(a->dims[0]) : 0;
}

size_t mxGetN(const mxArray* p) {
    record(Fn::GetN, p);
    const HostArray* a = lookup(p, Fn::GetN);
    if (!a) return 0;
    size_t n = 1;
    // Folds the trailing dimensions together, as the MEX interface does: a 2x3x4 array has M = 2
    // and N = 12.
    for (std::size_t d = 1; d < a->dims.size(); ++d) n *= static_cast<size_t>(a->dims[d]);
    return n;
}

double* mxGetPr(const mxArray* p) {
    record(Fn::GetPr, p);
    const HostArray* a = lookup(p, Fn::GetPr);
    if (!a) return nullptr;
    // The misuse is reported but the pointer is still returned, so the module carries on and later
    // violations are seen too.
    if (a->cls != mxDOUBLE_CLASS) violation("mxGetPr on a %s array", mxGetClassName(p));
    return static_cast<double*>(a->re);
}

double* mxGetPi(const mxArray* p) {
    record(Fn::GetPi, p);
    const HostArray* a = lookup(p, Fn::GetPi);
    return a ? static_cast<double*>(a->im) : nullptr;
}

// mxGetIr (rows) or mxGetJc (column starts) of a sparse array.
static mwIndex* sparseIndex(const mxArray* p, Fn fn) {
    record(fn, p);
    HostArray* a = const_cast<HostArray*>(lookup(p, fn));
    if (!a) return nullptr;
    if (!a->sparse) violation("%s on a full array", fnName(fn));
    return fn == Fn::GetIr ? a->ir.data() : a->jc.data();
}

mwIndex* mxGetIr(const mxArray* p) { return sparseIndex(p, Fn::GetIr); }
mwIndex* mxGetJc(const mxArray* p) { return sparseIndex(p, Fn::GetJc); }

void* mxGetData(const mxArray* p) {
    record(Fn::GetData, p);
    const HostArray* a = lookup(p, Fn::GetData);
    return a ? a->re : nullptr;
}

double mxGetScalar(const mxArray* p) {
    record(Fn::GetScalar, p);
    const HostArray* a = lookup(p, Fn::GetScalar);
    if (!a) return 0.0;
    if (a->count == 0 || a->elsize == 0) {
        // Octave reads the first element of whatever storage there is.
        violation("mxGetScalar on an empty or non-numeric array");
        return 0.0;
    }
    return scalarValue(p);
}

#define PREDICATE(name, fn, expr)                    \
    bool name(const mxArray* p) {                    \
        record(fn, p);                               \
        const HostArray* a = lookup(p, fn);          \
        return a ? static_cast<bool>(expr) : false;  \
    }
PREDICATE(mxIsDouble, Fn::IsDouble, a->cls == mxDOUBLE_CLASS)
PREDICATE(mxIsSingle, Fn::IsSingle, a->cls == mxSINGLE_CLASS)
PREDICATE(mxIsComplex, Fn::IsComplex, a->complex)
PREDICATE(mxIsSparse, Fn::IsSparse, a->sparse)
PREDICATE(mxIsNumeric, Fn::IsNumeric, numericClass(a->cls))
PREDICATE(mxIsLogical, Fn::IsLogical, a->cls == mxLOGICAL_CLASS)
PREDICATE(mxIsChar, Fn::IsChar, a->cls == mxCHAR_CLASS)
PREDICATE(mxIsCell, Fn::IsCell, a->cls == mxCELL_CLASS)
PREDICATE(mxIsEmpty, Fn::IsEmpty, a->count == 0)
PREDICATE(mxIsScalar, Fn::IsScalar, a->count == 1)
PREDICATE(mxIsStruct, Fn::IsStruct, a->cls == mxSTRUCT_CLASS)

// The struct readers of the penalty argument: fields by number and by name.
int mxGetNumberOfFields(const mxArray* p) {
    record(Fn::GetNumberOfFields, p);
    const HostArray* a = lookup(p, Fn::GetNumberOfFields);
    if (!a) return 0;
    if (a->cls != mxSTRUCT_CLASS) {
        violation("mxGetNumberOfFields on a %s array", mxGetClassName(p));
        return 0;
    }
    return static_cast<int>(a->fieldNames.size());
}

const char* mxGetFieldNameByNumber(const mxArray* p, int n) {
    record(Fn::GetFieldNameByNumber, p);
    const HostArray* a = lookup(p, Fn::GetFieldNameByNumber);
    if (!a || a->cls != mxSTRUCT_CLASS || n < 0 || static_cast<std::size_t>(n) >= a->fieldNames.size()) {
        violation("mxGetFieldNameByNumber(%d) outside the struct's fields", n);
        return nullptr;
    }
    return a->fieldNames[static_cast<std::size_t>(n)].c_str();
}

mxArray* mxGetField(const mxArray* p, mwIndex i, const char* name) {
    record(Fn::GetField, p);
    const HostArray* a = lookup(p, Fn::GetField);
    if (!a) return nullptr;
    if (a->cls != mxSTRUCT_CLASS || i < 0 || static_cast<std::uint64_t>(i) >= a->count) {
        violation("mxGetField on element %lld of a %s array", static_cast<long long>(i), mxGetClassName(p));
        return nullptr;
    }
    for (std::size_t f = 0; f < a->fieldNames.size(); ++f)
        if (name && a->fieldNames[f] == name) return a->fields[static_cast<std::size_t>(i) * a->fieldNames.size() + f];
    return nullptr;
}
#undef PREDICATE

mxClassID mxGetClassID(const mxArray* p) {
    record(Fn::GetClassID, p);
    const HostArray* a = lookup(p, Fn::GetClassID);
    return a ? a->cls : mxUNKNOWN_CLASS;
}

const char* mxGetClassName(const mxArray* p) {
    record(Fn::GetClassName, p);
    const HostArray* a = lookup(p, Fn::GetClassName);
    switch (a ? a->cls : mxUNKNOWN_CLASS) {
        case mxCELL_CLASS: return "cell";
        case mxSTRUCT_CLASS: return "struct";
        case mxLOGICAL_CLASS: return "logical";
        case mxCHAR_CLASS: return "char";
        case mxDOUBLE_CLASS: return "double";
        case mxSINGLE_CLASS: return "single";
        case mxINT8_CLASS: return "int8";
        case mxUINT8_CLASS: return "uint8";
        case mxINT16_CLASS: return "int16";
        case mxUINT16_CLASS: return "uint16";
        case mxINT32_CLASS: return "int32";
        case mxUINT32_CLASS: return "uint32";
        case mxINT64_CLASS: return "int64";
        case mxUINT64_CLASS: return "uint64";
        case mxFUNCTION_CLASS: return "function_handle";
        default: return "unknown";
    }
}

mxArray* mxDuplicateArray(const mxArray* p) {
    // Looked up before logging, unlike in the query functions, because the log entry for a
    // successful copy has to carry the result.
    const HostArray* a = lookup(p, Fn::DuplicateArray);
    if (!a) {
        record(Fn::DuplicateArray, p);
        return nullptr;
    }
    hostAllocation();
    // The copy keeps view and untouchable false, so duplicating a view gives an array that owns
    // its data.
    std::unique_ptr<HostArray> c(new HostArray);
    c->cls = a->cls;
    c->complex = a->complex;
    c->sparse = a->sparse;
    c->dims = a->dims;
    c->elsize = a->elsize;
    c->count = a->count;
    c->stored = a->stored;
    c->ir = a->ir;
    c->jc = a->jc;
    const std::size_t bytes = a->stored * a->elsize;
    if (a->untouchable) violation("mxDuplicateArray on an untouchable array");
    if (a->cls == mxSTRUCT_CLASS) violation("mxDuplicateArray on a struct (not supported by this host)");
    c->re = allocateZeroed(bytes);
    // The source of an untouchable array cannot be read, so its reported copy holds zeros.
    if (bytes && !a->untouchable) std::memcpy(c->re, a->re, bytes);
    if (a->im) {
        c->im = allocateZeroed(bytes);
        if (bytes) std::memcpy(c->im, a->im, bytes);
    }
    mxArray* out = adopt(std::move(c));
    record(Fn::DuplicateArray, p, out);
    return out;
}

mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag) {
    if (m < 0 || n < 0) {
        violation("mxCreateDoubleMatrix(%lld, %lld)", static_cast<long long>(m),
                  static_cast<long long>(n));
        // Clamped after the report, since product would otherwise throw invalid_argument into the
        // module: (-1, 3) yields a 0x3 matrix.
        m = m < 0 ? 0 : m;
        n = n < 0 ? 0 : n;
    }
    hostAllocation();
    mxArray* out = adopt(build(mxDOUBLE_CLASS, {m, n}, flag == mxCOMPLEX));
    record(Fn::CreateDoubleMatrix, nullptr, out);
    return out;
}

mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID cls, mxComplexity flag) {
    std::vector<mwSize> d;
    for (mwSize i = 0; i < ndim; ++i) {
        if (dims[i] < 0) {
            violation("mxCreateNumericArray with dimension %lld of size %lld", static_cast<long long>(i + 1),
                      static_cast<long long>(dims[i]));
            d.push_back(0);
        } else {
            d.push_back(dims[i]);
        }
    }
    if (!numericClass(cls)) violation("mxCreateNumericArray of a non-numeric class");
    hostAllocation();
    mxArray* out = adopt(build(cls, std::move(d), flag == mxCOMPLEX));
    record(Fn::CreateNumericArray, nullptr, out);
    return out;
}

// Frees an array the module created in this call. Null is logged and otherwise ignored; inputs and
// values already stored in a struct are refused.
void mxDestroyArray(mxArray* p) {
    record(Fn::DestroyArray, p);
    if (!p) return;
    HostArray* a = static_cast<HostArray*>(p);
    // The order matters: temporary may be read only once p is known to be live.
    if (!isLive(p) || !a->temporary) {
        violation("mxDestroyArray on an array the module does not own");
        return;
    }
    unlink(a);
    delete a;
}

void mexErrMsgIdAndTxt(const char* id, const char* format, ...) {
    record(Fn::ErrMsgIdAndTxt, nullptr);
    HostError e{};
    std::snprintf(e.id, sizeof e.id, "%s", id ? id : "");
    // Checks the stored copy, so a null identifier has become an empty string and is reported as
    // malformed.
    if (!wellFormedId(e.id)) violation("malformed error identifier \"%s\"", e.id);
    va_list args;
    va_start(args, format);
    std::vsnprintf(e.message, sizeof e.message, format, args);
    va_end(args);
    // The exception unwinds through the module's frames to Module::call, so local destructors in
    // the module run.
    throw e;
}

void mexErrMsgTxt(const char* s) {
    record(Fn::ErrMsgTxt, nullptr);
    HostError e{};
    std::snprintf(e.message, sizeof e.message, "%s", s ? s : "");
    throw e;
}

void mexWarnMsgIdAndTxt(const char* id, const char* format, ...) {
    record(Fn::WarnMsgIdAndTxt, nullptr);
    // A warning neither stops the module nor prints; only the identifier is checked.
    if (!id || !wellFormedId(id)) violation("malformed warning identifier");
    (void)format;
}

mxArray* mxCreateDoubleScalar(double v) {
    hostAllocation();
    mxArray* out = adopt(build(mxDOUBLE_CLASS, {1, 1}, false));
    *static_cast<double*>(static_cast<HostArray*>(out)->re) = v;
    record(Fn::CreateDoubleScalar, nullptr, out);
    return out;
}

mxArray* mxCreateString(const char* str) {
    if (!str) violation("mxCreateString on a null pointer");
    // A null pointer is reported and then treated as an empty string, giving a 1x0 array.
    const std::size_t n = str ? std::strlen(str) : 0;
    hostAllocation();
    mxArray* out = adopt(build(mxCHAR_CLASS, {1, static_cast<mwSize>(n)}, false));
    if (n) std::memcpy(static_cast<HostArray*>(out)->re, str, n);
    record(Fn::CreateString, nullptr, out);
    return out;
}

mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** names) {
    if (m < 0 || n < 0 || nfields < 0) {
        violation("mxCreateStructMatrix(%lld, %lld, %d)", static_cast<long long>(m), static_cast<long long>(n),
                  nfields);
        m = m < 0 ? 0 : m;
        n = n < 0 ? 0 : n;
        nfields = nfields < 0 ? 0 : nfields;
    }
    hostAllocation();
    std::unique_ptr<HostArray> a = build(mxSTRUCT_CLASS, {m, n}, false);
    for (int f = 0; f < nfields; ++f) {
        const std::string name = names && names[f] ? names[f] : "";
        if (name.empty()) violation("mxCreateStructMatrix with an empty or null field name");
        // A repeated name is reported but kept, and lookups by name then find the first one.
        for (const std::string& seen : a->fieldNames)
            if (seen == name) violation("mxCreateStructMatrix with the field name \"%s\" twice", name.c_str());
        a->fieldNames.push_back(name);
    }
    // One null slot for each element and name: a 1x2 struct with three names has six.
    a->fields.assign(static_cast<std::size_t>(a->count) * a->fieldNames.size(), nullptr);
    mxArray* out = adopt(std::move(a));
    record(Fn::CreateStructMatrix, nullptr, out);
    return out;
}

// Moves a module-owned value into a struct field, or clears the field when value is null. All
// checks come before the old value is freed, so a refused call changes nothing.
void mxSetField(mxArray* p, mwIndex i, const char* name, mxArray* value) {
    record(Fn::SetField, p);
    HostArray* s = const_cast<HostArray*>(lookup(p, Fn::SetField));
    if (!s) return;
    if (s->cls != mxSTRUCT_CLASS) {
        violation("mxSetField on a %s array", mxGetClassName(p));
        return;
    }
    if (i < 0 || static_cast<std::uint64_t>(i) >= s->count) {
        violation("mxSetField on element %lld of a struct array of %llu", static_cast<long long>(i),
                  static_cast<unsigned long long>(s->count));
        return;
    }
    // A null name matches no field, so the search runs to the end and is reported below.
    std::size_t f = 0;
    while (f < s->fieldNames.size() && (!name || s->fieldNames[f] != name)) ++f;
    if (f == s->fieldNames.size()) {
        violation("mxSetField on a field the struct does not have (\"%s\")", name ? name : "(null)");
        return;
    }
    HostArray* v = value ? static_cast<HostArray*>(value) : nullptr;
    // Stored values are off the list, so passing the same value a second time fails here, before
    // the slot holding it is deleted. A struct that is itself stored fails the lookup above, which
    // rules out ownership cycles.
    if (v && (!isLive(value) || !v->temporary || v == s)) {
        violation("mxSetField with a value the module does not own");
        return;
    }
    HostArray*& slot = s->fields[static_cast<std::size_t>(i) * s->fieldNames.size() + f];
    delete slot;  // Octave frees the value a field held
    slot = nullptr;
    if (v) {
        // Ownership passes to the struct: off the list, the value escapes the sweep in
        // Module::call and can no longer be destroyed or returned separately.
        unlink(v);
        v->temporary = false;
        slot = v;
    }
}

int mxGetString(const mxArray* p, char* buf, mwSize buflen) {
    record(Fn::GetString, p);
    const HostArray* a = lookup(p, Fn::GetString);
    if (!a || a->cls != mxCHAR_CLASS) return 1;
    if (!buf || buflen <= 0) {
        violation("mxGetString with no room for the terminating null");
        return 1;
    }
    // As Octave: as many characters as fit with a terminating null, 1 if some were cut.
    const std::size_t room = static_cast<std::size_t>(buflen) - 1;
    const std::size_t n = a->stored < room ? a->stored : room;
    if (n) std::memcpy(buf, a->re, n);
    buf[n] = '\0';
    return a->stored > room ? 1 : 0;
}

// The element returned still belongs to the cell, so the module must not destroy it;
// mxDestroyArray would refuse.
mxArray* mxGetCell(const mxArray* p, mwIndex i) {
    record(Fn::GetCell, p);
    const HostArray* a = lookup(p, Fn::GetCell);
    if (!a) return nullptr;
    if (a->cls != mxCELL_CLASS) {
        violation("mxGetCell on a %s array", mxGetClassName(p));
        return nullptr;
    }
    if (i < 0 || static_cast<std::uint64_t>(i) >= a->count) {
        violation("mxGetCell on element %lld of a cell of %llu", static_cast<long long>(i),
                  static_cast<unsigned long long>(a->count));
        return nullptr;
    }
    // A cell made with makeArray has no elements set: NULL, as MATLAB gives.
    return static_cast<std::size_t>(i) < a->fields.size() ? a->fields[static_cast<std::size_t>(i)] : nullptr;
}

// Runs no code: it logs the call, delivers an interrupt armed with a negative interruptAfter, and
// otherwise returns 0 for success.
int mexEvalString(const char* s) {
    record(Fn::EvalString, nullptr);
    if (!s) violation("mexEvalString on a null pointer");
    if (testhost::g_interruptAtEval) {
        // Disarmed before the poll, because octave_quit may leave by an exception.
        testhost::g_interruptAtEval = false;
        octave_signal_caught = 1;
        octave_interrupt_state = octave_interrupt_state + 1;
    }
    octave_quit();  // the interpreter checks for Ctrl-C as it runs code
    return 0;
}

int mexPrintf(const char* format, ...) {
    record(Fn::Printf, nullptr);
    va_list args;
    va_start(args, format);
    int n;
    if (g_call.active) {
        const std::size_t room = sizeof g_printed - g_printedLength;
        n = std::vsnprintf(g_printed + g_printedLength, room, format, args);
        // vsnprintf returns the full length even when it cuts the text. With room 10 and 25
        // characters to print, 9 are kept and the length grows by 9, so one byte for the null
        // remains and room never reaches zero.
        if (n > 0) g_printedLength += static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room - 1;
    } else {
        n = std::vprintf(format, args);
    }
    va_end(args);
    return n;
}

}  // extern "C"
