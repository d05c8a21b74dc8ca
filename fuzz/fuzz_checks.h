// What the gateway fuzz targets check of every call, whatever the module:
// the argument predicates of the documented conditions, and the outcome of
// a call (a clean host interface, an error exactly when a condition is
// violated and then nothing changed, results equal to a reference).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "fuzz_values.h"
#include "test_host.h"

namespace fuzzchecks {

// The module's name, set once by the target, for the failure messages.
inline const char*& moduleName() {
    static const char* name = "module";
    return name;
}

[[noreturn]] inline void failCheck(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", moduleName(), what.c_str());
    std::abort();
}

inline std::uint64_t product(const std::vector<mwSize>& d) {
    std::uint64_t n = 1;
    for (mwSize x : d) n *= static_cast<std::uint64_t>(x);
    return n;
}

inline bool realFullDouble(const mxArray* a) {
    return testhost::classOf(a) == mxDOUBLE_CLASS && !testhost::isComplex(a) && !testhost::isSparse(a);
}

// A real numeric scalar, as the gateways accept one (logical is not numeric).
inline bool realScalar(const mxArray* a) {
    switch (testhost::classOf(a)) {
        case mxDOUBLE_CLASS: case mxSINGLE_CLASS: case mxINT8_CLASS: case mxUINT8_CLASS:
        case mxINT16_CLASS: case mxUINT16_CLASS: case mxINT32_CLASS: case mxUINT32_CLASS:
        case mxINT64_CLASS: case mxUINT64_CLASS: break;
        default: return false;
    }
    return !testhost::isComplex(a) && testhost::numel(a) == 1;
}

// The shape conditions of a p-by-p-by-K stack.
struct Shape {
    bool ok = false;
    int p = 0, K = 0;
};

inline Shape stackShape(const mxArray* a, std::set<std::string>& violated) {
    const std::vector<mwSize> d = testhost::dims(a);
    Shape s;
    bool ok = true;
    for (std::size_t i = 3; i < d.size(); ++i)
        if (d[i] != 1) ok = false;
    if (d[0] != d[1]) ok = false;
    if (!ok) violated.insert("notSquareStack");
    const std::uint64_t rows = static_cast<std::uint64_t>(d[0]);
    const std::uint64_t layers = d.size() > 2 ? static_cast<std::uint64_t>(d[2]) : 1;
    if (rows * rows >= (std::uint64_t{1} << 31) || layers > INT32_MAX) {
        violated.insert("tooLarge");
        ok = false;
    }
    s.ok = ok;
    s.p = static_cast<int>(rows);
    s.K = static_cast<int>(layers);
    return s;
}

inline std::vector<std::vector<unsigned char>> snapshots(const std::vector<const mxArray*>& prhs) {
    std::vector<std::vector<unsigned char>> s;
    for (const mxArray* a : prhs) s.push_back(testhost::snapshot(a));
    return s;
}

// No exception left mexFunction and the host interface was used as documented.
inline void expectCleanCall(const testhost::Result& r) {
    if (r.escaped) failCheck("an exception left mexFunction: " + r.escapedWhat);
    for (const std::string& v : r.violations) failCheck("host interface misuse: " + v);
}

// For a call that raised: its mnemonic is one of the violated conditions,
// no input changed and no output came back.
inline void expectRejectedCall(const testhost::Result& r, const std::set<std::string>& violated,
                               const std::vector<const mxArray*>& prhs,
                               const std::vector<std::vector<unsigned char>>& before) {
    const std::string prefix = std::string(moduleName()) + ":";
    const std::string mnemonic = r.id.compare(0, prefix.size(), prefix) == 0 ? r.id.substr(prefix.size()) : "";
    if (!violated.count(mnemonic)) {
        std::string v;
        for (const std::string& s : violated) v += " " + s;
        failCheck("raised " + r.id + " (" + r.message + "); violated conditions:" + (v.empty() ? " none" : v));
    }
    for (std::size_t i = 0; i < prhs.size(); ++i)
        if (testhost::snapshot(prhs[i]) != before[i])
            failCheck("input " + std::to_string(i + 1) + " changed by a call that raised " + r.id);
    for (const testhost::Array& out : r.outputs)
        if (out) failCheck("an output came back from a call that raised " + r.id);
}

inline void sameValues(const char* what, const double* got, const double* want, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i)
        if (!fuzzvalues::sameBits(got[i], want[i])) {
            char buf[200];
            std::snprintf(buf, sizeof buf, "%s differs from the reference at %llu: %.17g vs %.17g", what,
                          static_cast<unsigned long long>(i), got[i], want[i]);
            failCheck(buf);
        }
}

}  // namespace fuzzchecks
