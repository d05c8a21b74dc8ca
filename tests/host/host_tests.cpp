// The gateways loaded into our own host: which host functions they call on
// which inputs, the errors they raise (identifier, nothing changed, nothing
// leaked) and how they turn a failed allocation into a host error.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "alloc_hook.h"
#include "lapack_hook.h"
#include "reference/reference.h"
#include "test_host.h"
#include "test_support.h"
#include "newton/prox_newton.h"
#include "screening/data_screen.h"
#include "thetastep/theta_step.h"

using testhost::Array;
using testhost::Fn;
using testing_support::Values;

namespace {

// Every ordered comparison with NaN is false, so a check written as "x < 0 is bad" would let it
// pass; the tables of rejected calls feed it to weights, counts, indices and stack entries for
// that reason.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The static is built on the first call and then shared by the tests of this process, so a test
// that does not need the module does not load it. HOST_MODULE_DIR has to be a string literal: the
// path is formed by joining adjacent literals, not at run time.
testhost::Module& layerprox() {
    static testhost::Module m(HOST_MODULE_DIR "/layerprox.mex");
    return m;
}
testhost::Module& screening() {
    static testhost::Module m(HOST_MODULE_DIR "/screening.mex");
    return m;
}
testhost::Module& datascreen() {
    static testhost::Module m(HOST_MODULE_DIR "/datascreen.mex");
    return m;
}
testhost::Module& proxnewton() {
    static testhost::Module m(HOST_MODULE_DIR "/proxnewton.mex");
    return m;
}
// Differs from its siblings in that it also routes LAPACK. Anything that runs a decomposition, the
// core called directly included, has to call this function first.
testhost::Module& thetastep() {
    static testhost::Module m(HOST_MODULE_DIR "/thetastep.mex");
    // The comma expression runs forwardTo for its effect and yields true, so the static
    // initialiser performs it exactly once. It stands after m, so the module is loaded before the
    // hook is told to forward to it.
    static const bool hooked = (lapackhook::forwardTo(HOST_MODULE_DIR "/thetastep.mex"), true);
    (void)hooked;
    return m;
}

// Entries are drawn one after another in storage order, so a stack uses up p*p*K draws of v and
// whatever is drawn next depends on p and K. The cast comes first so that the whole product is
// computed in size_t instead of int.
std::vector<double> randomStack(Values& v, int p, int K) {
    std::vector<double> s(static_cast<std::size_t>(p) * p * K);
    for (double& x : s) x = v.mixed(true);
    return s;
}

// The arrays a call was made with, what they held before, and the check that
// nothing changed.
struct Inputs {
    // Owning handles. When this vector grows, the handles move but the mxArrays they point to stay
    // where they are, so the raw pointers in prhs remain good.
    std::vector<Array> owned;
    // The argument list as the module gets it. An entry may repeat an earlier pointer (X passed as
    // its own source), and then the positions no longer match those in owned; the helpers that
    // swap one slot rely on lists where index i means the same array in both.
    std::vector<const mxArray*> prhs;
    // One byte image per entry of prhs, by the same index.
    std::vector<std::vector<unsigned char>> before;

    // Returns the raw pointer so that a test can pass the same array a second time or make a view
    // of it.
    const mxArray* add(Array a) {
        owned.push_back(std::move(a));
        prhs.push_back(owned.back().get());
        return prhs.back();
    }
    // Call it after the last change to prhs: expectUnchanged looks up before[i] for each argument.
    // It starts by clearing, so a test that swaps arguments afterwards can simply call it again.
    void remember() {
        before.clear();
        for (const mxArray* a : prhs) before.push_back(testhost::snapshot(a));
    }
    // Inputs other than `except` (an index into prhs, or -1) are as remembered.
    void expectUnchanged(int except, const std::string& context) const {
        // The index is compared as an int so that -1 matches no argument and all of them are
        // checked. ADD_FAILURE does not stop the test, so several changed inputs are each
        // reported, numbered from 1 as the callers of the module count them.
        for (std::size_t i = 0; i < prhs.size(); ++i)
            if (static_cast<int>(i) != except && testhost::snapshot(prhs[i]) != before[i])
                ADD_FAILURE() << context << ": input " << i + 1 << " changed";
    }
};

// A valid layerprox call on a p-by-p-by-K stack with n random whole pairs.
Inputs layerproxCall(std::uint64_t seed, int p, int K, int n) {
    // The generator starts from the seed given, so equal arguments build equal inputs again. The
    // tests that fail one allocation after another depend on this to repeat the same call with
    // fresh arrays.
    Values v(seed);
    Inputs in;
    const mwSize P = p, KK = K;
    in.add(testhost::makeDouble({P, P, KK}, randomStack(v, p, K)));
    in.add(testhost::makeDouble({P, P, KK}, randomStack(v, p, K)));
    std::vector<double> U(n), V(n);
    for (int i = 0; i < n; ++i) {
        // Indices are zero-based, 0..p-1. With p = 0 that range is empty, so the caller must then
        // pass n = 0. Repeated pairs and pairs on the diagonal can occur and are valid.
        U[i] = v.uniformInt(0, p - 1);
        V[i] = v.uniformInt(0, p - 1);
    }
    // U goes in as a row and V as a column, so a valid call exercises both orientations of an
    // index vector.
    in.add(testhost::makeDouble({1, n}, U));
    in.add(testhost::makeDouble({n, 1}, V));
    in.add(testhost::makeScalar(v.weight(false)));
    in.add(testhost::makeScalar(v.weight(false)));
    // The count equals the length of U and V, the largest value the module accepts; one more is
    // the countExceedsIndices error.
    in.add(testhost::makeScalar(n));
    in.remember();
    return in;
}

// Inputs are S, lambda1 and lambda2, in that order; expectedScreening reads them by these
// positions.
Inputs screeningCall(std::uint64_t seed, int p, int K) {
    Values v(seed);
    Inputs in;
    in.add(testhost::makeDouble({p, p, K}, randomStack(v, p, K)));
    in.add(testhost::makeScalar(v.weight(false)));
    in.add(testhost::makeScalar(v.weight(false)));
    in.remember();
    return in;
}

// What ref::applyPairProx makes of target X for the call's inputs.
std::vector<double> expectedProx(const Inputs& in) {
    // Has to run before an in-place call: it reads X from the inputs, and that call overwrites it.
    const std::vector<mwSize> d = testhost::dims(in.prhs[0]);
    const int p = static_cast<int>(d[0]);
    // A stack of one layer may be reported with two dimensions, because trailing dimensions of
    // size 1 are dropped; a missing third dimension therefore means K = 1.
    const int K = d.size() > 2 ? static_cast<int>(d[2]) : 1;
    const std::size_t size = testhost::numel(in.prhs[0]);
    // The reference steps this copy, so the inputs still hold their original values when the
    // module is called on them.
    std::vector<double> X(testhost::realData(in.prhs[0]), testhost::realData(in.prhs[0]) + size);
    // When target and source are the same array, a pair must read what earlier pairs wrote. The
    // reference reproduces that only if it gets one buffer for both; with two separate copies it
    // would read stale values.
    const bool aliased = in.prhs[0] == in.prhs[1];
    std::vector<double> Y(testhost::realData(in.prhs[1]),
                          testhost::realData(in.prhs[1]) + testhost::numel(in.prhs[1]));
    const double n = testhost::realData(in.prhs[6])[0];
    // U and V are read straight from the inputs. Even where they share storage with X this is
    // right, because the reference writes to its own copy and the indices keep the values they had
    // before the call.
    ref::applyPairProx(X.data(), aliased ? X.data() : Y.data(), testhost::realData(in.prhs[2]),
                       testhost::realData(in.prhs[3]), testhost::realData(in.prhs[4])[0],
                       testhost::realData(in.prhs[5])[0], p, K, static_cast<std::uint64_t>(n));
    return X;
}

std::vector<double> expectedScreening(const Inputs& in) {
    // M starts at zero because the sweep only sets marks: screening.h makes the zero fill the duty
    // of the caller.
    const std::vector<mwSize> d = testhost::dims(in.prhs[0]);
    const int p = static_cast<int>(d[0]);
    const int K = d.size() > 2 ? static_cast<int>(d[2]) : 1;
    std::vector<double> M(static_cast<std::size_t>(p) * p, 0.0);
    ref::screenPairs(testhost::realData(in.prhs[0]), M.data(), p, K,
                     testhost::realData(in.prhs[1])[0], testhost::realData(in.prhs[2])[0]);
    return M;
}

// Holds for successful and rejected calls alike: it does not look at r.raised. What it forbids is
// a C++ exception crossing the mexFunction boundary and any breach the host has recorded. Both
// checks are non-fatal, so the caller goes on.
void expectClean(const testhost::Result& r, const std::string& context) {
    EXPECT_FALSE(r.escaped) << context << ": an exception left mexFunction: " << r.escapedWhat;
    for (const std::string& v : r.violations) ADD_FAILURE() << context << ": " << v;
}

// The arrays each host function was called on.
std::multiset<const mxArray*> argsOf(const testhost::Result& r, Fn fn) {
    // A multiset keeps repeats, so comparing it directly also fixes the number of calls. Where the
    // module may ask twice about the same array, callers pass the result through distinct first.
    std::multiset<const mxArray*> s;
    for (const testhost::HostCall& c : r.calls)
        if (c.fn == fn) s.insert(c.arg);
    return s;
}

// Drops the repeats, leaving the question of which arrays were touched and not how often.
std::set<const mxArray*> distinct(const std::multiset<const mxArray*>& s) {
    return std::set<const mxArray*>(s.begin(), s.end());
}

// Counts calls of one kind whatever array they were made on, for functions where the number itself
// is the rule, such as one created matrix or no duplicate.
std::size_t countOf(const testhost::Result& r, Fn fn) {
    return static_cast<std::size_t>(std::count_if(
        r.calls.begin(), r.calls.end(), [fn](const testhost::HostCall& c) { return c.fn == fn; }));
}

// ---------------------------------------------------------------------------
// Host calls of successful calls.

TEST(HostCalls, LayerproxInPlaceReadsDimensionsOfInput1PointersOf1To4ScalarsOf5To7) {
    const int p = 5, K = 4, n = 6;
    Inputs in = layerproxCall(testing_support::baseSeed(), p, K, n);
    // Computed before the call, since nlhs = 0 makes the module write its result into X itself.
    const std::vector<double> want = expectedProx(in);
    // Taken once the inputs exist, so an unchanged count after the call means that the module
    // neither left an array behind nor freed one of the inputs.
    const std::size_t live = testhost::liveArrays();

    testhost::Result r = layerprox().call(0, in.prhs);
    expectClean(r, "layerprox");
    ASSERT_FALSE(r.raised) << r.id << ": " << r.message;

    // The dimensions come from input 1 only; data pointers of inputs 1-4;
    // scalars of inputs 5-7; no array is created.
    EXPECT_EQ(distinct(argsOf(r, Fn::GetDimensions)), std::set<const mxArray*>{in.prhs[0]});
    // The scalars are missing from this set and the index vectors from the next one: each input is
    // reached through a single kind of accessor.
    EXPECT_EQ(distinct(argsOf(r, Fn::GetPr)),
              (std::set<const mxArray*>{in.prhs[0], in.prhs[1], in.prhs[2], in.prhs[3]}));
    EXPECT_EQ(distinct(argsOf(r, Fn::GetScalar)),
              (std::set<const mxArray*>{in.prhs[4], in.prhs[5], in.prhs[6]}));
    EXPECT_EQ(countOf(r, Fn::DuplicateArray) + countOf(r, Fn::CreateDoubleMatrix), 0u);
    // A call with nlhs = 0 still has one output slot, as in MEX, where a value put there becomes
    // ans. The in-place form must leave it empty.
    EXPECT_EQ(r.outputs.size(), 1u);
    EXPECT_EQ(r.outputs[0], nullptr);
    EXPECT_EQ(r.temporariesFreed, 0u);
    EXPECT_EQ(testhost::liveArrays(), live);
    EXPECT_SAME_ARRAYS(testhost::realData(in.prhs[0]), want.data(), want.size(), "X");
    // X is the one exempted input because it holds the result; Y, U, V and the scalars are still
    // compared.
    in.expectUnchanged(0, "layerprox in place");
}

TEST(HostCalls, LayerproxOutputFormStepsADuplicateOfInput1) {
    const int p = 4, K = 3, n = 5;
    Inputs in = layerproxCall(testing_support::baseSeed() + 1, p, K, n);
    const std::vector<double> want = expectedProx(in);
    testhost::Result r = layerprox().call(1, in.prhs);
    expectClean(r, "layerprox");
    ASSERT_FALSE(r.raised) << r.id << ": " << r.message;
    ASSERT_EQ(r.outputs.size(), 1u);
    const mxArray* Z = r.outputs[0].get();
    ASSERT_NE(Z, nullptr);

    // Compared as a multiset, so this demands exactly one duplicate, and that of X. A second copy
    // of X or a copy of Y would fail here.
    EXPECT_EQ(argsOf(r, Fn::DuplicateArray), std::multiset<const mxArray*>{in.prhs[0]});
    // The data pointer of X itself is not in the set: Z takes its place. The sweep thus gets no
    // pointer to the caller's X through mxGetPr, which backs up the comparison of bytes at the
    // end.
    EXPECT_EQ(distinct(argsOf(r, Fn::GetPr)),
              (std::set<const mxArray*>{Z, in.prhs[1], in.prhs[2], in.prhs[3]}));
    EXPECT_EQ(testhost::dims(Z), testhost::dims(in.prhs[0]));
    EXPECT_SAME_ARRAYS(testhost::realData(Z), want.data(), want.size(), "Z");
    in.expectUnchanged(-1, "layerprox output form");
}

TEST(HostCalls, LayerproxWithXAsItsOwnSourceSeesEarlierPairs) {
    Values v(testing_support::baseSeed() + 2);
    const int p = 3, K = 5;
    Inputs in;
    const mxArray* X = in.add(testhost::makeDouble({p, p, K}, randomStack(v, p, K)));
    // The pointer is pushed without a second owner, since two owners would free the same array
    // twice. From here on prhs is one longer than owned.
    in.prhs.push_back(X);
    // Pair (1, 0) then (0, 1): the second gathers what the first wrote.
    in.add(testhost::makeDouble({1, 3}, {1, 0, 2}));
    // The third pair is (2, 2), an entry on the diagonal, where both orientations are the same
    // element.
    in.add(testhost::makeDouble({1, 3}, {0, 1, 2}));
    in.add(testhost::makeScalar(0.1));
    in.add(testhost::makeScalar(0.4));
    in.add(testhost::makeScalar(3));
    in.remember();
    // expectedProx sees that inputs 1 and 2 are the same pointer and lets the reference read and
    // write one buffer. That gives the order-dependent result the module has to match.
    const std::vector<double> want = expectedProx(in);
    testhost::Result r = layerprox().call(0, in.prhs);
    expectClean(r, "layerprox");
    ASSERT_FALSE(r.raised) << r.id << ": " << r.message;
    EXPECT_SAME_ARRAYS(testhost::realData(X), want.data(), want.size(), "X");
}

// Octave hands over the caller's storage, so U or V can be X itself or a
// slice of it. In place, the sweep overwrites X: the pairs must still be the
// ones checked before the sweep, or later pairs land outside the layer.
TEST(HostCalls, LayerproxIndexVectorsSharingTheTargetKeepTheirCheckedValues) {
    for (int form = 0; form < 3; ++form) {
        SCOPED_TRACE("form " + std::to_string(form));
        Inputs in;
        // Whole values in 0..1 throughout: X can serve as U and V of a 2-by-2 layer.
        const mxArray* X = in.add(testhost::makeDouble({2, 2, 2}, {0, 1, 1, 0, 1, 1, 0, 1}));
        // The source values lie far from the whole numbers 0 and 1 that X starts with, so that
        // what the sweep writes into X is unlikely to pass for the index that stood there before.
        in.add(testhost::makeDouble({2, 2, 2}, {50, 70, 90, 30, -8, 6, 7, -2}));
        if (form == 0) {
            // All eight elements of X, in storage order, become the indices U, so V needs eight
            // entries and the count is 8.
            in.prhs.push_back(X);  // U is X
            in.add(testhost::makeDouble({1, 8}, {1, 0, 1, 1, 0, 0, 1, 0}));
        } else if (form == 1) {
            in.add(testhost::makeDouble({1, 8}, {1, 0, 1, 1, 0, 0, 1, 0}));
            in.add(testhost::makeView(X, 0, {8, 1}));  // V is a slice of X
        } else {
            // The views overlap: U is elements 2..7 of X and V is elements 1..6. With X = 0 1 1 0
            // 1 1 0 1 this gives U = 1 0 1 1 0 1 and V = 1 1 0 1 1 0, six pairs that all lie
            // inside the 2-by-2 layer.
            in.add(testhost::makeView(X, 2, {1, 6}));  // both, partly
            in.add(testhost::makeView(X, 1, {6, 1}));
        }
        in.add(testhost::makeScalar(0.5));
        in.add(testhost::makeScalar(3));
        // Must equal the length of the index vectors built above: six for the two views of form 2,
        // eight for the others.
        in.add(testhost::makeScalar(form == 2 ? 6 : 8));
        in.remember();
        const std::vector<double> want = expectedProx(in);  // on copies of U and V
        testhost::Result r = layerprox().call(0, in.prhs);
        expectClean(r, "layerprox");
        ASSERT_FALSE(r.raised) << r.id << ": " << r.message;
        EXPECT_SAME_ARRAYS(testhost::realData(X), want.data(), want.size(), "X");
    }
}

TEST(HostCalls, ScreeningFillsTheOutputSlotBeforeTheSweep) {
    // With no output asked for the module still has to make M and put it in slot 0, from where it
    // becomes ans. Both values must therefore show the same sequence of host calls.
    for (int nlhs : {0, 1}) {
        SCOPED_TRACE("nlhs = " + std::to_string(nlhs));
        const int p = 6, K = 4;
        Inputs in = screeningCall(testing_support::baseSeed() + 3, p, K);
        const std::vector<double> want = expectedScreening(in);
        // The log is opened just before the call and read right after it, so the allocations made
        // by the later checks have no part in it.
        allochook::startLog();
        testhost::Result r = screening().call(nlhs, in.prhs);
        const std::vector<allochook::Event> log = allochook::takeLog();
        expectClean(r, "screening");
        ASSERT_FALSE(r.raised) << r.id << ": " << r.message;

        EXPECT_EQ(distinct(argsOf(r, Fn::GetDimensions)), std::set<const mxArray*>{in.prhs[0]});
        EXPECT_EQ(distinct(argsOf(r, Fn::GetScalar)),
                  (std::set<const mxArray*>{in.prhs[1], in.prhs[2]}));
        // An ASSERT, because the search below dereferences its result: without a logged creation
        // it would be the end iterator.
        ASSERT_EQ(countOf(r, Fn::CreateDoubleMatrix), 1u);
        const auto create = std::find_if(r.calls.begin(), r.calls.end(), [](const testhost::HostCall& c) {
            return c.fn == Fn::CreateDoubleMatrix;
        });
        // The pointer the host handed out. The checks below follow this one array through the log
        // and finally into the output slot.
        const mxArray* M = create->result;
        // The module reaches M's data only through mxGetPr (no mxGetData),
        // and only once M sits in the first slot: so the sweep, which writes
        // into it, runs after the slot is filled.
        EXPECT_EQ(distinct(argsOf(r, Fn::GetPr)), (std::set<const mxArray*>{in.prhs[0], M}));
        EXPECT_EQ(countOf(r, Fn::GetData), 0u);
        std::size_t prOfM = 0;
        for (auto c = r.calls.begin(); c != r.calls.end(); ++c)
            if (c->fn == Fn::GetPr && c->arg == M) {
                ++prOfM;
                // Iterators into the same call log compare by position, so this says that the data
                // pointer was fetched after the matrix was created.
                EXPECT_GT(c, create);
                // slot0 is what the output slot held at the moment of that host call. Looking at
                // the slot after the call would not show the order.
                EXPECT_EQ(c->slot0, M);
            }
        // Exactly one fetch is needed. With none the loop above would have checked nothing, and
        // with two the order would have to hold for both.
        EXPECT_EQ(prOfM, 1u);
        // Whatever the sweep allocates (after the last host call) sees the slot filled.
        for (const allochook::Event& e : log) {
            // hostCallsBefore equals the total number of host calls only for allocations made
            // after the last of them, which is when the sweep runs. Earlier allocations, such as
            // those made while creating M, may still find the slot empty.
            if (e.hostCallsBefore == r.calls.size()) {
                EXPECT_EQ(e.slot0, M);
            }
        }

        // Compares pointers: the returned array is the very one created, not a copy made at the
        // end.
        ASSERT_EQ(r.outputs[0].get(), M);
        EXPECT_EQ(testhost::dims(M), (std::vector<mwSize>{p, p}));
        EXPECT_FALSE(testhost::isComplex(M));
        EXPECT_SAME_ARRAYS(testhost::realData(M), want.data(), want.size(), "M");
        EXPECT_EQ(r.temporariesFreed, 0u);
        in.expectUnchanged(-1, "screening");
    }
}

TEST(HostCalls, ModulesExportOnlyMexFunction) {
    for (const char* name : {"/layerprox.mex", "/screening.mex", "/datascreen.mex", "/thetastep.mex", "/proxnewton.mex"}) {
        const std::string path = std::string(HOST_MODULE_DIR) + name;
        // RTLD_NOW resolves all symbols at load time, so a module with an undefined function fails
        // here and not at its first use. RTLD_LOCAL keeps its symbols out of the lookup for other
        // libraries.
        void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(h, nullptr) << dlerror();
        EXPECT_NE(dlsym(h, "mexFunction"), nullptr) << name;
        // Names are given both plain and in mangled C++ form, since an exported C++ function would
        // be found under the mangled one only. Looking up through the handle searches the module
        // and its dependencies, so copies of the core linked into the test program do not count.
        for (const char* internal : {"applyPairProx", "screenPairs", "_Z13applyPairProxPdPKdS1_S1_ddiim",
                                     "_Z4failPKcS0_S0_z", "_Z9thetaStepPdS_S_PKdS1_S1_dii",
                                     "_Z10proxNewtonPKdS0_iiddPdS1_RK14NewtonSettings"})
            EXPECT_EQ(dlsym(h, internal), nullptr) << name << " exports " << internal;
        // dlopen counts references, so this gives back the one taken above and leaves a module
        // loaded that another handle still holds.
        dlclose(h);
    }
}

// ---------------------------------------------------------------------------
// Rejected calls: the identifier, and nothing changed or left behind.

struct BadCall {
    const char* name;
    // True calls layerprox and false calls screening; the tables for the other modules have no
    // such field because each serves one module.
    bool layerproxModule;
    int nlhs;
    // The full identifier including the module prefix. It is compared exactly, so each case pins
    // down which check rejects the call and not just that one does.
    const char* id;
    // A function and not ready-made arrays, because the table is built at program start. The
    // arrays have to come into being inside the test, after it has counted the live ones.
    std::function<void(Inputs&)> make;
};

// The base that each bad layerprox case alters in one respect. It has to be valid as it stands, or
// a case could be rejected for a reason other than the one it names.
void validProx(Inputs& in) {
    in.add(testhost::makeDouble({3, 3, 2}, std::vector<double>(18, 1.5)));
    in.add(testhost::makeDouble({3, 3, 2}, std::vector<double>(18, -0.5)));
    // Two pairs, (0, 1) and (2, 1). Their number matters to the cases: a count of 3 is one too
    // many, and a replacement index vector has to hold two entries.
    in.add(testhost::makeDouble({1, 2}, {0, 2}));
    in.add(testhost::makeDouble({1, 2}, {1, 1}));
    in.add(testhost::makeScalar(0.1));
    in.add(testhost::makeScalar(0.2));
    in.add(testhost::makeScalar(2));
}

void validScreening(Inputs& in) {
    in.add(testhost::makeDouble({3, 3, 2}, std::vector<double>(18, 1.5)));
    in.add(testhost::makeScalar(0.1));
    in.add(testhost::makeScalar(0.2));
}

// A valid call with input `slot` replaced.
std::function<void(Inputs&)> proxWith(int slot, std::function<Array()> make) {
    // slot and make are captured by value, since the returned function outlives this call: it is
    // stored in the table and run much later.
    return [slot, make](Inputs& in) {
        validProx(in);
        // The assignment destroys the valid array that was in this slot, so prhs must be pointed
        // at the new one straight away. The shared index works because validProx adds its seven
        // inputs one by one without passing any of them twice.
        in.owned[slot] = make();
        in.prhs[slot] = in.owned[slot].get();
    };
}
// The same replacement on the three screening inputs, so slot runs from 0 to 2.
std::function<void(Inputs&)> screeningWith(int slot, std::function<Array()> make) {
    return [slot, make](Inputs& in) {
        validScreening(in);
        in.owned[slot] = make();
        in.prhs[slot] = in.owned[slot].get();
    };
}
std::function<Array()> scalar(double v) {
    return [v] { return testhost::makeScalar(v); };
}
// Gives a 1-by-n array, which serves both as an index or weight vector and as a non-scalar where a
// scalar is required.
std::function<Array()> row(std::vector<double> v) {
    return [v] { return testhost::makeDouble({1, static_cast<mwSize>(v.size())}, v); };
}
std::function<Array()> ofClass(mxClassID cls, std::vector<mwSize> d, bool complex = false) {
    return [cls, d, complex] { return testhost::makeArray(cls, d, complex); };
}
// The entries are an ordinary finite value, so only the shape can be at fault. A zero dimension
// makes the product 0 and gives an empty array: {0, 0} is how an empty lambda1 is passed.
std::function<Array()> doubles(std::vector<mwSize> d) {
    return [d] {
        std::uint64_t n = 1;
        for (mwSize x : d) n *= static_cast<std::uint64_t>(x);
        return testhost::makeDouble(d, std::vector<double>(n, 0.25));
    };
}
// For cases decided by the shape alone. Real storage for 46341-by-46341 doubles would take about
// 17 GB, and the checks on size have to come before any read of the data.
std::function<Array()> untouchable(std::vector<mwSize> d) {
    return [d] { return testhost::makeUntouchable(d); };
}

// Several shapes sit right at a limit. 46341*46341 = 2147488281 is just above 2^31 - 1 =
// 2147483647, while 46340*46340 = 2147395600 is below it, and 2^31 layers is one more than a
// 32-bit int holds. The four-dimensional X has the same 18 entries as the valid one, so its number
// of dimensions alone is wrong. A 3-by-3 Y offers 9 entries where 18 are needed.
const BadCall kBadCalls[] = {
    {"ProxSixInputs", true, 0, "layerprox:nargin", [](Inputs& in) { validProx(in); in.prhs.pop_back(); }},
    {"ProxNoInputs", true, 0, "layerprox:nargin", [](Inputs&) {}},
    {"ProxTwoOutputs", true, 2, "layerprox:nargout", validProx},
    {"ProxXInt32", true, 0, "layerprox:notRealFullDouble", proxWith(0, ofClass(mxINT32_CLASS, {3, 3, 2}))},
    {"ProxXComplex", true, 0, "layerprox:notRealFullDouble", proxWith(0, ofClass(mxDOUBLE_CLASS, {3, 3, 2}, true))},
    {"ProxXSparse", true, 0, "layerprox:notRealFullDouble",
     proxWith(0, [] { return testhost::makeSparse(3, 3, std::vector<double>(9, 1.0)); })},
    {"ProxYSingle", true, 0, "layerprox:notRealFullDouble", proxWith(1, ofClass(mxSINGLE_CLASS, {3, 3, 2}))},
    {"ProxUCell", true, 0, "layerprox:notRealFullDouble", proxWith(2, ofClass(mxCELL_CLASS, {1, 2}))},
    {"ProxVLogical", true, 0, "layerprox:notRealFullDouble", proxWith(3, ofClass(mxLOGICAL_CLASS, {1, 2}))},
    {"ProxXNotSquare", true, 0, "layerprox:notSquareStack", proxWith(0, doubles({3, 4, 2}))},
    {"ProxXFourDims", true, 0, "layerprox:notSquareStack", proxWith(0, doubles({3, 3, 1, 2}))},
    {"ProxXLayerTooLarge", true, 0, "layerprox:tooLarge", proxWith(0, untouchable({46341, 46341}))},
    {"ProxXTooManyLayers", true, 0, "layerprox:tooLarge", proxWith(0, untouchable({1, 1, mwSize{1} << 31}))},
    {"ProxYTooSmall", true, 0, "layerprox:sourceTooSmall", proxWith(1, doubles({3, 3}))},
    {"ProxLambda1Row", true, 0, "layerprox:notRealScalar", proxWith(4, row({0.1, 0.2}))},
    {"ProxLambda1Empty", true, 0, "layerprox:notRealScalar", proxWith(4, doubles({0, 0}))},
    {"ProxLambda2Char", true, 0, "layerprox:notRealScalar", proxWith(5, ofClass(mxCHAR_CLASS, {1, 1}))},
    {"ProxLambda2Logical", true, 0, "layerprox:notRealScalar", proxWith(5, ofClass(mxLOGICAL_CLASS, {1, 1}))},
    {"ProxLambda2Complex", true, 0, "layerprox:notRealScalar", proxWith(5, ofClass(mxDOUBLE_CLASS, {1, 1}, true))},
    {"ProxCountStruct", true, 0, "layerprox:notRealScalar", proxWith(6, ofClass(mxSTRUCT_CLASS, {1, 1}))},
    {"ProxLambda1Negative", true, 0, "layerprox:badWeight", proxWith(4, scalar(-0.1))},
    {"ProxLambda2NaN", true, 0, "layerprox:badWeight", proxWith(5, scalar(kNaN))},
    {"ProxCountNegative", true, 0, "layerprox:badCount", proxWith(6, scalar(-1))},
    {"ProxCountNaN", true, 0, "layerprox:badCount", proxWith(6, scalar(kNaN))},
    {"ProxCountInf", true, 0, "layerprox:badCount", proxWith(6, scalar(kInf))},
    {"ProxCountAboveU", true, 0, "layerprox:countExceedsIndices", proxWith(6, scalar(3))},
    // Found by fuzzing: no count from 2^64 on may reach an integer conversion.
    {"ProxCountBeyond2To64", true, 0, "layerprox:countExceedsIndices", proxWith(6, scalar(1e300))},
    {"ProxIndexIsP", true, 0, "layerprox:badIndex", proxWith(2, row({0, 3}))},
    {"ProxIndexNegative", true, 0, "layerprox:badIndex", proxWith(3, row({1, -1}))},
    {"ProxIndexNaN", true, 0, "layerprox:badIndex", proxWith(3, row({kNaN, 1}))},
    // 3*2.9 + 0.5 = 9.2 truncates to 9 = p*p: one past the layer.
    {"ProxIndexFractionPastLayer", true, 0, "layerprox:badIndex",
     [](Inputs& in) {
         // Both fractions are within 0..3 when looked at alone, so a check of each index against p
         // would accept them. Two slots have to change together to show the problem, which is why
         // this case does not use proxWith.
         validProx(in);
         in.owned[2] = testhost::makeDouble({1, 2}, {2.9, 0});
         in.owned[3] = testhost::makeDouble({1, 2}, {0.5, 0});
         in.prhs[2] = in.owned[2].get();
         in.prhs[3] = in.owned[3].get();
     }},
    {"ProxOutputFormBadIndex", true, 1, "layerprox:badIndex", proxWith(2, row({0, 7}))},
    {"ScreenTwoInputs", false, 1, "screening:nargin", [](Inputs& in) { validScreening(in); in.prhs.pop_back(); }},
    {"ScreenFourInputs", false, 1, "screening:nargin",
     [](Inputs& in) { validScreening(in); in.add(testhost::makeScalar(1)); }},
    {"ScreenTwoOutputs", false, 2, "screening:nargout", validScreening},
    {"ScreenSChar", false, 1, "screening:notRealFullDouble", screeningWith(0, ofClass(mxCHAR_CLASS, {3, 3}))},
    {"ScreenSComplex", false, 1, "screening:notRealFullDouble",
     screeningWith(0, ofClass(mxDOUBLE_CLASS, {3, 3, 2}, true))},
    {"ScreenSNotSquare", false, 1, "screening:notSquareStack", screeningWith(0, doubles({2, 3}))},
    {"ScreenLayerTooLarge", false, 1, "screening:tooLarge", screeningWith(0, untouchable({65536, 65536}))},
    {"ScreenLambda1Row", false, 1, "screening:notRealScalar", screeningWith(1, row({1, 2}))},
    {"ScreenLambda2Negative", false, 0, "screening:badWeight", screeningWith(2, scalar(-kInf))},
    {"ScreenLambda1NaN", false, 1, "screening:badWeight", screeningWith(1, scalar(kNaN))},
};

// Printed by name (gtest would otherwise dump the bytes, padding included).
void PrintTo(const BadCall& c, std::ostream* os) { *os << c.name; }

// Empty, but needed: gtest ties a parameterised suite to a fixture class and that class to one
// parameter type, so each table of bad calls has its own.
class Rejected : public ::testing::TestWithParam<BadCall> {};

// The common check for all modules. It counts the live arrays before the inputs, with the inputs
// and after their release, so that an array lost by the module and an input freed by it both show
// up. Callers supply only the module, the expected identifier and the function that builds the
// inputs.
void expectRejected(testhost::Module& module, const char* name, int nlhs, const char* id,
                    const std::function<void(Inputs&)>& make) {
    const std::size_t live = testhost::liveArrays();
    Inputs in;
    make(in);
    // After make, because make may have dropped, added or swapped arguments; the snapshots have to
    // match the list that is really passed.
    in.remember();
    const std::size_t withInputs = testhost::liveArrays();
    testhost::Result r = module.call(nlhs, in.prhs);
    expectClean(r, name);
    EXPECT_TRUE(r.raised);
    // r.id is compared with a C string by content. The message goes into the failure text, as it
    // usually tells which check fired instead.
    EXPECT_EQ(r.id, id) << r.message;
    EXPECT_FALSE(r.message.empty());
    // Covers errors raised after outputs were already created: the host must get an empty slot,
    // not a half-made result.
    for (const Array& out : r.outputs) EXPECT_EQ(out, nullptr);
    // The inputs are still held here, so the count must include exactly them. The last check of
    // this function releases them and expects the starting count.
    EXPECT_EQ(testhost::liveArrays(), withInputs);
    in.expectUnchanged(-1, name);
    in = Inputs();
    EXPECT_EQ(testhost::liveArrays(), live);
}

TEST_P(Rejected, RaisesItsIdentifierAndChangesNothing) {
    const BadCall& c = GetParam();
    expectRejected(c.layerproxModule ? layerprox() : screening(), c.name, c.nlhs, c.id, c.make);
}

// gtest requires the generated names to be unique within the suite and made of letters, digits and
// underscores, so a new row needs a name of that form that no other row uses.
INSTANTIATE_TEST_SUITE_P(Gateways, Rejected, ::testing::ValuesIn(kBadCalls),
                         [](const ::testing::TestParamInfo<BadCall>& i) { return i.param.name; });

// ---------------------------------------------------------------------------
// Failed allocations become outOfMemory, wherever they happen.

struct OomCase {
    const char* name;
    bool layerproxModule;
    int nlhs;
    // Guards the loop against passing for the wrong reason: if the hook did not reach the module,
    // the first attempt would succeed and nothing would have been tested.
    std::size_t minFailures;  // allocations the call cannot do without
};

void PrintTo(const OomCase& c, std::ostream* os) { *os << c.name; }

// The plain TEST(OutOfMemory, ...) cases further down share the name but not this class.
// Parameterised cases run under the prefix of their instantiation, as Gateways/OutOfMemory, so the
// two kinds do not collide.
class OutOfMemory : public ::testing::TestWithParam<OomCase> {};

// Fails the first, the second, ... allocation of the call in turn until the
// call no longer needs the failed one: every failure must be outOfMemory with
// nothing changed; the call that gets all it asks for must be right.
TEST_P(OutOfMemory, EveryAllocationInTurn) {
    const OomCase& c = GetParam();
    const int p = 4, K = 3;
    std::size_t failures = 0;
    // Attempt number at fails allocation number at, counted from 0. The bound of 64 only stops the
    // search if a call keeps asking for more memory; normally the break below ends it.
    for (long at = 0; at < 64; ++at) {
        SCOPED_TRACE("failing allocation " + std::to_string(at));
        // Built anew for each attempt from the same seed, so each one makes the same allocations
        // in the same order, and attempt at + 1 reaches just past the point where attempt at
        // failed.
        Inputs in = c.layerproxModule ? layerproxCall(testing_support::baseSeed() + 10, p, K, 4)
                                      : screeningCall(testing_support::baseSeed() + 10, p, K);
        // Worked out before the failure is armed, and before an in-place call can overwrite X.
        const std::vector<double> want = c.layerproxModule ? expectedProx(in) : expectedScreening(in);
        const std::size_t live = testhost::liveArrays();
        allochook::failAt(at);
        testhost::Result r = (c.layerproxModule ? layerprox() : screening()).call(c.nlhs, in.prhs);
        // Read before disarming, since failAt starts the record afresh.
        const bool fired = allochook::fired();
        allochook::failAt(-1);
        expectClean(r, c.name);
        // A successful call leaves its returned arrays alive, and r owns them, so they are added
        // to the expected count. After a failure this number must be 0.
        const std::size_t outputs = static_cast<std::size_t>(std::count_if(
            r.outputs.begin(), r.outputs.end(), [](const Array& a) { return a != nullptr; }));
        EXPECT_EQ(testhost::liveArrays(), live + outputs);
        // Nothing fired, so the call needed no more than at allocations and had all of them
        // granted. This is the one attempt that is held to the right result, and it ends the
        // search.
        if (!fired) {
            ASSERT_FALSE(r.raised) << r.id;
            // Only layerprox with no output writes into its input; screening with nlhs = 0 still
            // fills slot 0, so its result is read from there.
            const bool inPlace = c.layerproxModule && c.nlhs == 0;
            const double* got = inPlace ? testhost::realData(in.prhs[0])
                                        : testhost::realData(r.outputs[0].get());
            EXPECT_SAME_ARRAYS(got, want.data(), want.size(), c.name);
            break;
        }
        ++failures;
        EXPECT_TRUE(r.raised);
        EXPECT_EQ(r.id, std::string(c.layerproxModule ? "layerprox" : "screening") + ":outOfMemory");
        for (const Array& out : r.outputs) EXPECT_EQ(out, nullptr);
        // X is not exempted here even for the in-place form. A failure must leave it untouched,
        // which means that the sweep has to obtain all its memory before the first write.
        in.expectUnchanged(-1, c.name);
    }
    EXPECT_GE(failures, c.minFailures);
}

// At least the sweep's scratch memory (one allocation or more, once per
// call); in the output form also the duplicate of X (the host's array record,
// its dimensions and its data); for screening also the result matrix (the same
// three).
const OomCase kOomCases[] = {
    {"LayerproxInPlace", true, 0, 1},
    {"LayerproxOutputForm", true, 1, 4},
    {"Screening", false, 1, 4},
    {"ScreeningNoOutputAsked", false, 0, 4},
};

// The case names double as test names, so they follow the same rule as those of the rejected
// calls.
INSTANTIATE_TEST_SUITE_P(Gateways, OutOfMemory, ::testing::ValuesIn(kOomCases),
                         [](const ::testing::TestParamInfo<OomCase>& i) { return i.param.name; });

// The host's own allocator failing (as Octave's does inside mxDuplicateArray
// or mxCreateDoubleMatrix) is caught the same way.
TEST(OutOfMemory, HostAllocationFailure) {
    {
        // Asks for one output on purpose: the in-place form creates no array, so there would be no
        // host allocation to fail.
        Inputs in = layerproxCall(testing_support::baseSeed() + 11, 3, 2, 2);
        testhost::failHostAllocationAt(0);
        testhost::Result r = layerprox().call(1, in.prhs);
        // Disarmed before anything else is done with the host, as the checks that follow may need
        // it themselves.
        testhost::failHostAllocationAt(-1);
        expectClean(r, "layerprox");
        EXPECT_EQ(r.id, "layerprox:outOfMemory");
        EXPECT_EQ(countOf(r, Fn::DuplicateArray), 0u) << "the failed duplicate was logged as made";
        in.expectUnchanged(-1, "layerprox");
    }
    {
        // Here the array that cannot be made is the result matrix, so the slot must stay empty.
        Inputs in = screeningCall(testing_support::baseSeed() + 11, 3, 2);
        testhost::failHostAllocationAt(0);
        testhost::Result r = screening().call(1, in.prhs);
        testhost::failHostAllocationAt(-1);
        expectClean(r, "screening");
        EXPECT_EQ(r.id, "screening:outOfMemory");
        EXPECT_EQ(r.outputs[0], nullptr);
        in.expectUnchanged(-1, "screening");
    }
}

// ---------------------------------------------------------------------------
// Differential: the gateways through the host agree with the reference on
// random valid calls, both forms, any K.

TEST(Differential, GatewaysMatchTheReference) {
    const std::uint64_t seed = testing_support::baseSeed() + 20;
    Values v(seed);
    for (int trial = 0; trial < 60; ++trial) {
        // Zero is included for both sizes, so empty stacks and empty layers go through the
        // gateways as well. K = 1 exercises stacks that may have lost their third dimension.
        const int p = v.uniformInt(0, 6), K = v.uniformInt(0, 6);
        // With p = 0 there is no valid index, so the count has to be 0.
        const int n = p == 0 ? 0 : v.uniformInt(0, 8);
        // Carries the seed and the sizes, enough to repeat a single failing trial.
        const std::string ctx = "seed " + std::to_string(seed) + " trial " + std::to_string(trial) +
                                " p=" + std::to_string(p) + " K=" + std::to_string(K);
        {
            // The offsets 100 and 200 are further apart than the 60 trials, so the layerprox and
            // screening calls do not share a seed.
            Inputs in = layerproxCall(seed + 100 + trial, p, K, n);
            const std::vector<double> want = expectedProx(in);
            // Even trials step X in place and odd ones ask for an output; this choice decides
            // below where the result is read and whether X may have changed.
            const int nlhs = trial % 2;
            testhost::Result r = layerprox().call(nlhs, in.prhs);
            expectClean(r, ctx);
            ASSERT_FALSE(r.raised) << ctx << ": " << r.id << ": " << r.message;
            const double* got = nlhs ? testhost::realData(r.outputs[0].get()) : testhost::realData(in.prhs[0]);
            EXPECT_SAME_ARRAYS(got, want.data(), want.size(), ctx);
            in.expectUnchanged(nlhs ? -1 : 0, ctx);
        }
        {
            Inputs in = screeningCall(seed + 200 + trial, p, K);
            const std::vector<double> want = expectedScreening(in);
            testhost::Result r = screening().call(1, in.prhs);
            expectClean(r, ctx);
            ASSERT_FALSE(r.raised) << ctx << ": " << r.id << ": " << r.message;
            EXPECT_SAME_ARRAYS(testhost::realData(r.outputs[0].get()), want.data(), want.size(), ctx);
            in.expectUnchanged(-1, ctx);
        }
    }
}

// ---------------------------------------------------------------------------
// thetastep: the outputs asked for, each computed by the core exactly as a
// direct call computes it; rejected calls; failed allocations and a failed
// eigen-decomposition.

// A valid thetastep call: symmetric A, a sample covariance S, positive weights.
Inputs thetastepCall(std::uint64_t seed, int p, int K) {
    // Input order is A, S, w, rho. Each layer draws its samples first and the entries of A while
    // filling the triangle, so the values depend on the order of these loops.
    Values v(seed);
    Inputs in;
    const std::size_t f = static_cast<std::size_t>(p) * p;
    std::vector<double> A(f * K), S(f * K), w(K);
    for (int k = 0; k < K; ++k) {
        double* a = A.data() + f * k;
        double* s = S.data() + f * k;
        // Samples by column: 2p rows for each of p variables, so variable r starts at 2*p*r. With
        // p = 0 nothing is drawn and the loops below do not run, so the division by 2p is not
        // reached.
        std::vector<double> x(static_cast<std::size_t>(2 * p) * p);
        for (double& e : x) e = v.gaussian();
        for (int c = 0; c < p; ++c)
            for (int r = c; r < p; ++r) {
                // Both orientations get the same value in one statement, which makes A symmetric
                // to the last bit and not just up to rounding. The diagonal is raised by 3.
                a[r + p * c] = a[c + p * r] = v.decimal() + (r == c ? 3.0 : 0.0);
                // The inner product of variables r and c divided by the number of samples; for p =
                // 2 that is four products divided by 4. It is computed once for the lower triangle
                // and mirrored.
                double acc = 0.0;
                for (int i = 0; i < 2 * p; ++i) acc += x[i + 2 * p * r] * x[i + 2 * p * c];
                s[r + p * c] = s[c + p * r] = acc / (2 * p);
            }
        // From 0.5 up to 5.5 in steps of 1/8, so strictly positive, as the gateway demands, and
        // exact in binary. The value of rho below is bounded away from 0 in the same way.
        w[k] = 0.5 + v.uniformInt(0, 40) / 8.0;
    }
    const mwSize P = p, KK = K;
    in.add(testhost::makeDouble({P, P, KK}, A));
    in.add(testhost::makeDouble({P, P, KK}, S));
    in.add(testhost::makeDouble({1, KK}, w));
    in.add(testhost::makeScalar(0.25 + v.uniformInt(0, 20) / 4.0));
    in.remember();
    return in;
}

// T and Tinv have the shape of A, stored layer after layer; logdet has one entry per layer.
struct ThetaResult {
    std::vector<double> T, logdet, Tinv;
};

// What the core, called directly, makes of the call's inputs.
ThetaResult expectedTheta(const Inputs& in) {
    thetastep();  // routes the LAPACK hook before the first decomposition
    const std::vector<mwSize> d = testhost::dims(in.prhs[0]);
    const int p = static_cast<int>(d[0]);
    const int K = d.size() > 2 ? static_cast<int>(d[2]) : 1;
    ThetaResult e;
    e.T.resize(testhost::numel(in.prhs[0]));
    e.Tinv.resize(e.T.size());
    e.logdet.resize(static_cast<std::size_t>(K));
    // Outputs come first in the argument list and inputs after them. All three outputs are
    // computed here, whatever the module is asked for, so one expected result serves any nlhs.
    const ThetaStepStatus st =
        thetaStep(e.T.data(), e.logdet.data(), e.Tinv.data(), testhost::realData(in.prhs[0]),
                  testhost::realData(in.prhs[1]), testhost::realData(in.prhs[2]),
                  testhost::realData(in.prhs[3])[0], p, K);
    EXPECT_TRUE(st.ok()) << "the core failed on layer " << st.layer;
    return e;
}

// Checks every output a successful call returned against the core's.
void expectThetaOutputs(const testhost::Result& r, const Inputs& in, int nlhs, const std::string& ctx) {
    // Computed after the module has run, which is sound because thetastep does not write to its
    // inputs; the callers check that separately.
    const ThetaResult want = expectedTheta(in);
    const std::vector<mwSize> dimsA = testhost::dims(in.prhs[0]);
    // An ASSERT in a helper ends the helper and not the test that called it. It is used where the
    // next line would index or dereference what was just checked.
    ASSERT_EQ(r.outputs.size(), static_cast<std::size_t>(std::max(nlhs, 1))) << ctx;
    const mxArray* T = r.outputs[0].get();
    ASSERT_NE(T, nullptr) << ctx;
    EXPECT_EQ(testhost::dims(T), dimsA) << ctx;
    EXPECT_SAME_ARRAYS(testhost::realData(T), want.T.data(), want.T.size(), ctx + ": T");
    if (nlhs >= 2) {
        const mxArray* L = r.outputs[1].get();
        ASSERT_NE(L, nullptr) << ctx;
        // One row with K columns, also for K = 1 and K = 0.
        EXPECT_EQ(testhost::dims(L), (std::vector<mwSize>{1, static_cast<mwSize>(want.logdet.size())})) << ctx;
        EXPECT_SAME_ARRAYS(testhost::realData(L), want.logdet.data(), want.logdet.size(), ctx + ": logdetT");
    }
    if (nlhs >= 3) {
        const mxArray* Ti = r.outputs[2].get();
        ASSERT_NE(Ti, nullptr) << ctx;
        EXPECT_EQ(testhost::dims(Ti), dimsA) << ctx;
        EXPECT_SAME_ARRAYS(testhost::realData(Ti), want.Tinv.data(), want.Tinv.size(), ctx + ": Tinv");
    }
}

TEST(HostCalls, ThetastepCreatesOnlyTheOutputsAskedFor) {
    // One layer and several: with K = 1 the input is an ordinary matrix, and T must come back with
    // exactly those dimensions.
    for (int K : {1, 3}) {
        for (int nlhs = 0; nlhs <= 3; ++nlhs) {
            const std::string ctx = "K = " + std::to_string(K) + ", nlhs = " + std::to_string(nlhs);
            SCOPED_TRACE(ctx);
            Inputs in = thetastepCall(testing_support::baseSeed() + 40 + K, 5, K);
            testhost::Result r = thetastep().call(nlhs, in.prhs);
            expectClean(r, ctx);
            ASSERT_FALSE(r.raised) << r.id << ": " << r.message;
            // T always (into ans when nlhs = 0), logdetT from two outputs on, Tinv only with three.
            EXPECT_EQ(countOf(r, Fn::CreateNumericArray), nlhs >= 3 ? 2u : 1u);
            // logdetT is the one output made as a plain matrix, while T and Tinv have the
            // dimensions of A and come from mxCreateNumericArray. The two counts together
            // therefore tell which outputs exist.
            EXPECT_EQ(countOf(r, Fn::CreateDoubleMatrix), nlhs >= 2 ? 1u : 0u);
            EXPECT_EQ(countOf(r, Fn::DuplicateArray), 0u);
            EXPECT_EQ(r.temporariesFreed, 0u);
            // Data of the inputs is reached only through mxGetPr, never written.
            EXPECT_EQ(countOf(r, Fn::GetData), 0u);
            expectThetaOutputs(r, in, nlhs, ctx);
            in.expectUnchanged(-1, ctx);
        }
    }
}

TEST(Differential, ThetastepMatchesTheCore) {
    const std::uint64_t seed = testing_support::baseSeed() + 50;
    Values v(seed);
    for (int trial = 0; trial < 30; ++trial) {
        // nlhs = 0 is left out because the test above covers it; p = 0 and K = 0 are included.
        const int p = v.uniformInt(0, 7), K = v.uniformInt(0, 4), nlhs = v.uniformInt(1, 3);
        const std::string ctx = "seed " + std::to_string(seed) + " trial " + std::to_string(trial) +
                                " p=" + std::to_string(p) + " K=" + std::to_string(K);
        Inputs in = thetastepCall(seed + 300 + trial, p, K);
        testhost::Result r = thetastep().call(nlhs, in.prhs);
        expectClean(r, ctx);
        ASSERT_FALSE(r.raised) << ctx << ": " << r.id << ": " << r.message;
        expectThetaOutputs(r, in, nlhs, ctx);
        in.expectUnchanged(-1, ctx);
    }
}

struct ThetaBadCall {
    const char* name;
    int nlhs;
    const char* id;
    std::function<void(Inputs&)> make;
};

void PrintTo(const ThetaBadCall& c, std::ostream* os) { *os << c.name; }

// Two 3-by-3 layers: A has 2 on the diagonal and 0.5 elsewhere, S has 1 and 0.1. The table entries
// below give positions in this 18-entry layout.
void validTheta(Inputs& in) {
    std::vector<double> A(18, 0.5), S(18, 0.1);
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 3; ++i) {
            // Entry (i, i) of a 3-by-3 layer stored by columns is at i + 3*i = 4*i, and layer k
            // starts at 9*k: the second diagonal is 9, 13, 17.
            A[9 * k + 4 * i] = 2.0;
            S[9 * k + 4 * i] = 1.0;
        }
    in.add(testhost::makeDouble({3, 3, 2}, A));
    in.add(testhost::makeDouble({3, 3, 2}, S));
    in.add(testhost::makeDouble({1, 2}, {1.0, 2.0}));
    in.add(testhost::makeScalar(0.5));
}

// Slots are 0 for A, 1 for S, 2 for w and 3 for rho. As with proxWith, the old array is destroyed
// by the assignment, so the pointer is renewed at once.
std::function<void(Inputs&)> thetaWith(int slot, std::function<Array()> make) {
    return [slot, make](Inputs& in) {
        validTheta(in);
        in.owned[slot] = make();
        in.prhs[slot] = in.owned[slot].get();
    };
}

// A valid stack with one entry replaced.
std::function<Array()> stackWith(std::size_t at, double value, bool isS = false) {
    return [=] {
        // A throwaway valid call, built just to copy one of its two stacks; it is released when
        // this function returns, and so the copy x is what goes into the new array.
        Inputs v;
        validTheta(v);
        std::vector<double> x(testhost::realData(v.prhs[isS ? 1 : 0]), testhost::realData(v.prhs[isS ? 1 : 0]) + 18);
        x[at] = value;
        return testhost::makeDouble({3, 3, 2}, x);
    };
}

// A and S both the same untouchable array of the given shape.
std::function<void(Inputs&)> thetaUntouchable(std::vector<mwSize> d) {
    return [d](Inputs& in) {
        validTheta(in);
        in.owned[0] = testhost::makeUntouchable(d);
        // Both stacks are the same array, so their shapes agree and the size limit is what is left
        // to complain about. The original S stays in owned, unused but still freed at the end.
        in.prhs[0] = in.prhs[1] = in.owned[0].get();
        const std::uint64_t K = d.size() > 2 ? static_cast<std::uint64_t>(d[2]) : 1;
        // For few layers the weights are made to match K, so that their number cannot be the
        // reason for the rejection. For 2^31 layers that would take gigabytes, so the two valid
        // weights stay and the size check has to come before the one on weights.
        if (K < 4) {
            in.owned[2] = testhost::makeDouble({1, static_cast<mwSize>(K)}, std::vector<double>(K, 1.0));
            in.prhs[2] = in.owned[2].get();
        }
    };
}

// The positions 9 + 1 and 3 are entry (1, 0) of the second layer and entry (0, 1) of the first, so
// that both triangles and both layers are shown to be scanned for non-finite values. 32767*32767 =
// 1073676289 still fits a 32-bit int, so that case tests a tighter limit than the one with 46341.
// The two-by-two w has the wrong shape as well as the wrong number of entries.
const ThetaBadCall kThetaBadCalls[] = {
    {"ThreeInputs", 1, "thetastep:nargin", [](Inputs& in) { validTheta(in); in.prhs.pop_back(); }},
    {"FiveInputs", 1, "thetastep:nargin", [](Inputs& in) { validTheta(in); in.add(testhost::makeScalar(1)); }},
    {"NoInputs", 0, "thetastep:nargin", [](Inputs&) {}},
    {"FourOutputs", 4, "thetastep:nargout", validTheta},
    {"AInt32", 1, "thetastep:notRealFullDouble", thetaWith(0, ofClass(mxINT32_CLASS, {3, 3, 2}))},
    {"AComplex", 1, "thetastep:notRealFullDouble", thetaWith(0, ofClass(mxDOUBLE_CLASS, {3, 3, 2}, true))},
    {"ASparse", 1, "thetastep:notRealFullDouble",
     thetaWith(0, [] { return testhost::makeSparse(3, 3, std::vector<double>(9, 1.0)); })},
    {"SSingle", 1, "thetastep:notRealFullDouble", thetaWith(1, ofClass(mxSINGLE_CLASS, {3, 3, 2}))},
    {"WLogical", 1, "thetastep:notRealFullDouble", thetaWith(2, ofClass(mxLOGICAL_CLASS, {1, 2}))},
    {"WCell", 1, "thetastep:notRealFullDouble", thetaWith(2, ofClass(mxCELL_CLASS, {1, 2}))},
    {"ANotSquare", 1, "thetastep:notSquareStack", thetaWith(0, doubles({3, 4, 2}))},
    {"SFourDims", 1, "thetastep:notSquareStack", thetaWith(1, doubles({3, 3, 1, 2}))},
    {"SOtherOrder", 1, "thetastep:shapeMismatch", thetaWith(1, doubles({2, 2, 2}))},
    {"SOtherLayerCount", 1, "thetastep:shapeMismatch", thetaWith(1, doubles({3, 3, 3}))},
    {"LayerTooLarge", 1, "thetastep:tooLarge", thetaUntouchable({46341, 46341})},
    {"BeyondLapackWorkspace", 1, "thetastep:tooLarge", thetaUntouchable({32767, 32767})},
    {"TooManyLayers", 1, "thetastep:tooLarge", thetaUntouchable({1, 1, mwSize{1} << 31})},
    {"WTooShort", 1, "thetastep:badWeights", thetaWith(2, row({1.0}))},
    {"WMatrix", 1, "thetastep:badWeights", thetaWith(2, doubles({2, 2}))},
    {"WZero", 1, "thetastep:badWeights", thetaWith(2, row({1.0, 0.0}))},
    {"WNegative", 1, "thetastep:badWeights", thetaWith(2, row({-1.0, 1.0}))},
    {"WNaN", 1, "thetastep:badWeights", thetaWith(2, row({1.0, kNaN}))},
    {"WInf", 1, "thetastep:badWeights", thetaWith(2, row({kInf, 1.0}))},
    {"RhoRow", 1, "thetastep:notRealScalar", thetaWith(3, row({1.0, 2.0}))},
    {"RhoChar", 1, "thetastep:notRealScalar", thetaWith(3, ofClass(mxCHAR_CLASS, {1, 1}))},
    {"RhoZero", 1, "thetastep:badRho", thetaWith(3, scalar(0.0))},
    {"RhoNegative", 1, "thetastep:badRho", thetaWith(3, scalar(-2.0))},
    {"RhoNaN", 1, "thetastep:badRho", thetaWith(3, scalar(kNaN))},
    {"RhoInf", 1, "thetastep:badRho", thetaWith(3, scalar(kInf))},
    {"ANaNBelowDiagonal", 1, "thetastep:nonFinite", thetaWith(0, stackWith(9 + 1, kNaN))},
    {"SInfAboveDiagonal", 3, "thetastep:nonFinite", thetaWith(1, stackWith(3, kInf, true))},
    // Outputs already made when the step fails: none may be returned.
    {"RhoTimesAOverflows", 3, "thetastep:notRepresentable",
     [](Inputs& in) {
         // Both inputs are finite by themselves, but rho*A reaches 1e10 * 1e300 = 1e310, beyond
         // the largest double of about 1.8e308. The scan for non-finite input therefore accepts
         // them, and the step itself has to report the overflow.
         validTheta(in);
         in.owned[0] = stackWith(9 + 4, 1e300)();
         in.prhs[0] = in.owned[0].get();
         in.owned[3] = testhost::makeScalar(1e10);
         in.prhs[3] = in.owned[3].get();
     }},
};

class RejectedThetastep : public ::testing::TestWithParam<ThetaBadCall> {};

TEST_P(RejectedThetastep, RaisesItsIdentifierAndChangesNothing) {
    const ThetaBadCall& c = GetParam();
    expectRejected(thetastep(), c.name, c.nlhs, c.id, c.make);
}

INSTANTIATE_TEST_SUITE_P(Gateway, RejectedThetastep, ::testing::ValuesIn(kThetaBadCalls),
                         [](const ::testing::TestParamInfo<ThetaBadCall>& i) { return i.param.name; });

// Every allocation of the call failed in turn: the core's scratch and
// workspace and each output array (the host's record, dimensions and data).
TEST(OutOfMemory, ThetastepEveryAllocationInTurn) {
    // The smallest and the largest number of outputs. The difference between them is the memory
    // for two more arrays, which is why the minimum at the end rises from 6 + 3 = 9 to 6 + 3*3 =
    // 15.
    for (int nlhs : {1, 3}) {
        std::size_t failures = 0;
        for (long at = 0; at < 64; ++at) {
            const std::string ctx = "nlhs = " + std::to_string(nlhs) + ", failing allocation " + std::to_string(at);
            SCOPED_TRACE(ctx);
            Inputs in = thetastepCall(testing_support::baseSeed() + 60, 4, 3);
            const std::size_t live = testhost::liveArrays();
            allochook::failAt(at);
            testhost::Result r = thetastep().call(nlhs, in.prhs);
            const bool fired = allochook::fired();
            allochook::failAt(-1);
            expectClean(r, ctx);
            // The expected outputs are computed only in this branch, long after the failure was
            // disarmed, so the direct call to the core is not disturbed by it.
            if (!fired) {
                ASSERT_FALSE(r.raised) << r.id;
                expectThetaOutputs(r, in, nlhs, ctx);
                break;
            }
            ++failures;
            EXPECT_EQ(r.id, "thetastep:outOfMemory");
            for (const Array& out : r.outputs) EXPECT_EQ(out, nullptr);
            // Outputs made before the failure must be gone too, so the count is that of the inputs
            // alone.
            EXPECT_EQ(testhost::liveArrays(), live);
            in.expectUnchanged(-1, ctx);
        }
        // Six scratch vectors, and three or more allocations per output array.
        EXPECT_GE(failures, nlhs == 1 ? 9u : 15u);
    }
    for (long at = 0; at < 3; ++at) {  // the host's own allocator, for each of the three outputs
        Inputs in = thetastepCall(testing_support::baseSeed() + 61, 3, 2);
        const std::size_t live = testhost::liveArrays();
        // With three outputs, failing the second or third one leaves earlier arrays already made,
        // and these must be neither returned nor leaked.
        testhost::failHostAllocationAt(at);
        testhost::Result r = thetastep().call(3, in.prhs);
        testhost::failHostAllocationAt(-1);
        expectClean(r, "host allocation " + std::to_string(at));
        EXPECT_EQ(r.id, "thetastep:outOfMemory");
        for (const Array& out : r.outputs) EXPECT_EQ(out, nullptr);
        EXPECT_EQ(testhost::liveArrays(), live);
        in.expectUnchanged(-1, "host allocation " + std::to_string(at));
    }
}

// A decomposition that fails (as LAPACK reports non-convergence) is raised
// as lapackFailed naming the layer; the outputs made so far are dropped.
TEST(LapackFailure, ThetastepNamesTheLayer) {
    for (long layer = 0; layer < 3; ++layer) {
        const std::string ctx = "failing layer " + std::to_string(layer + 1);
        SCOPED_TRACE(ctx);
        Inputs in = thetastepCall(testing_support::baseSeed() + 70, 4, 3);
        const std::size_t live = testhost::liveArrays();
        // Loads the module and sets up the LAPACK forwarding before the failure is armed, so that
        // it also works when this test is the first or the only one to run.
        thetastep();
        // The failing decomposition is counted from 0 and reports 5 as its info value, an
        // arbitrary number that the error message has to carry through.
        lapackhook::failDecompositionAt(layer, 5);
        testhost::Result r = thetastep().call(3, in.prhs);
        // Read before the hook is disarmed. Without this check, a hook that was bypassed would
        // show up only as a confusing missing error.
        const bool fired = lapackhook::fired();
        lapackhook::failDecompositionAt(-1, 0);
        EXPECT_TRUE(fired);
        expectClean(r, ctx);
        EXPECT_EQ(r.id, "thetastep:lapackFailed");
        // Layers are numbered from 1 in the message. The blank after the number is part of the
        // search, so that "layer 1" is not found in "layer 10".
        EXPECT_NE(r.message.find("layer " + std::to_string(layer + 1) + " "), std::string::npos) << r.message;
        EXPECT_NE(r.message.find("info = 5"), std::string::npos) << r.message;
        for (const Array& out : r.outputs) EXPECT_EQ(out, nullptr);
        // All three outputs had been created when the decomposition failed, and after the error
        // the host frees them as temporaries. Fewer would mean that the order of creation and
        // computation has changed.
        EXPECT_EQ(r.temporariesFreed, 3u);
        EXPECT_EQ(testhost::liveArrays(), live);
        in.expectUnchanged(-1, ctx);
    }
}

// ---------------------------------------------------------------------------
// proxnewton: a solve returns Theta and an info struct of text and numbers.

// Sample covariances of 2p Gaussian samples per layer, and K weights.
void covariances(Values& v, int p, int K, std::vector<double>& S, std::vector<double>& w) {
    const std::size_t f = static_cast<std::size_t>(p) * p;
    // Both results are resized and reset here, so the caller may pass empty vectors.
    S.assign(f * K, 0.0);
    w.assign(static_cast<std::size_t>(K), 0.0);
    for (int k = 0; k < K; ++k) {
        std::vector<double> x(static_cast<std::size_t>(2 * p) * p);
        for (double& e : x) e = v.gaussian();
        for (int c = 0; c < p; ++c)
            for (int r = c; r < p; ++r) {
                double acc = 0.0;
                for (int i = 0; i < 2 * p; ++i) acc += x[i + 2 * p * r] * x[i + 2 * p * c];
                // The 0.1 added to the diagonal keeps each layer positive definite and its
                // variances above zero. The solver needs that, as its default start divides by the
                // diagonal.
                S[f * k + r + p * c] = S[f * k + c + p * r] = acc / (2 * p) + (r == c ? 0.1 : 0.0);
            }
        w[k] = 1.0 + v.uniformInt(0, 16) / 4.0;
    }
}

// A valid proxnewton call; a diagonally dominant start when `start`, and a
// label (progress lines) when `label` is not empty.
Inputs proxnewtonCall(std::uint64_t seed, int p, int K, bool start, const std::string& label) {
    // Input order is S, w, lambda1, lambda2, Theta0, tolerance, iteration limit, tau and the
    // optional label. The expected result is read back from these positions, so they must agree
    // with expectNewtonOutputs.
    Values v(seed);
    std::vector<double> S, w;
    covariances(v, p, K, S, w);
    Inputs in;
    const mwSize P = p, KK = K;
    in.add(testhost::makeDouble({P, P, KK}, S));
    in.add(testhost::makeDouble({1, KK}, w));
    in.add(testhost::makeScalar(0.05 + v.uniformInt(0, 8) / 20.0));
    in.add(testhost::makeScalar(v.uniformInt(0, 8) / 20.0));
    if (start) {
        // The diagonal is 1 + p while the other entries are small multiples of 0.1, so the
        // diagonal outweighs its row more clearly as p grows. That makes the start positive
        // definite, which the solver requires.
        std::vector<double> T(S.size(), 0.0);
        for (int k = 0; k < K; ++k)
            for (int c = 0; c < p; ++c)
                for (int r = c; r < p; ++r)
                    T[P * P * k + r + P * c] = T[P * P * k + c + P * r] = r == c ? 1.0 + p : 0.1 * v.decimal(5);
        in.add(testhost::makeDouble({P, P, KK}, T));
    } else {
        // An empty matrix in this position stands for the default start; the position cannot just
        // be left out because more inputs follow.
        in.add(testhost::makeDouble({0, 0}, {}));
    }
    in.add(testhost::makeScalar(1e-9));
    // The limit of 3 lets some solves stop before they converge, so that the status and the
    // counters are also compared for runs that were cut short.
    in.add(testhost::makeScalar(v.uniformInt(0, 1) ? 3 : 100));
    in.add(testhost::makeScalar(0.5));
    if (!label.empty()) in.add(testhost::makeString(label));
    in.remember();
    return in;
}

// Checks a successful call's outputs against the core called directly.
void expectNewtonOutputs(const testhost::Result& r, const Inputs& in, int nlhs, const std::string& ctx) {
    const std::vector<mwSize> d = testhost::dims(in.prhs[0]);
    const int p = static_cast<int>(d[0]);
    const int K = d.size() > 2 ? static_cast<int>(d[2]) : 1;
    const std::size_t f = static_cast<std::size_t>(p) * p;
    const double* S = testhost::realData(in.prhs[0]);
    std::vector<double> Theta(f * K, 0.0), logdet(static_cast<std::size_t>(K), 0.0);
    // The default start is rebuilt here by hand: a diagonal matrix with 1/S(i,i) in each layer.
    // The solver is iterative, so another start would give other bits, and this has to be the same
    // one as in the gateway.
    if (testhost::numel(in.prhs[4]) == 0) {
        for (int k = 0; k < K; ++k)
            for (int i = 0; i < p; ++i) Theta[f * k + i + p * i] = 1.0 / S[f * k + i + p * i];
    } else {
        // A copy, because proxNewton uses Theta as its start and leaves the result in the same
        // memory; the Theta0 of the caller must stay as it was.
        std::copy(testhost::realData(in.prhs[4]), testhost::realData(in.prhs[4]) + Theta.size(), Theta.begin());
    }
    NewtonSettings set;
    set.tol = testhost::realData(in.prhs[5])[0];
    set.maxIter = static_cast<std::int64_t>(testhost::realData(in.prhs[6])[0]);
    set.tau = testhost::realData(in.prhs[7])[0];
    // Run with the same numbers the module got and without a label. Printing progress must not
    // change the result, so labelled calls are held to this as well.
    const NewtonResult want = proxNewton(S, testhost::realData(in.prhs[1]), p, K, testhost::realData(in.prhs[2])[0],
                                         testhost::realData(in.prhs[3])[0], Theta.data(), logdet.data(), set);

    ASSERT_EQ(r.outputs.size(), static_cast<std::size_t>(std::max(nlhs, 1))) << ctx;
    const mxArray* T = r.outputs[0].get();
    ASSERT_NE(T, nullptr) << ctx;
    EXPECT_EQ(testhost::dims(T), d) << ctx;
    EXPECT_SAME_ARRAYS(testhost::realData(T), Theta.data(), Theta.size(), ctx + ": Theta");
    // With one output or none there is no info struct to look at.
    if (nlhs < 2) return;
    const mxArray* info = r.outputs[1].get();
    ASSERT_NE(info, nullptr) << ctx;
    ASSERT_EQ(testhost::classOf(info), mxSTRUCT_CLASS) << ctx;
    EXPECT_EQ(testhost::dims(info), (std::vector<mwSize>{1, 1})) << ctx;
    const mxArray* status = testhost::field(info, 0, "status");
    ASSERT_NE(status, nullptr) << ctx;
    EXPECT_EQ(testhost::classOf(status), mxCHAR_CLASS) << ctx;
    EXPECT_EQ(testhost::text(status), newtonStatusName(want.status)) << ctx;
    // The counters are integers in the core and doubles in the struct. Converting them here lets
    // one loop compare all four, each as an array of length 1.
    const struct {
        const char* name;
        double value;
    } scalars[] = {{"iterations", static_cast<double>(want.iterations)},
                   {"residual", want.residual},
                   {"objective", want.objective},
                   {"sweeps", static_cast<double>(want.sweeps)}};
    for (const auto& s : scalars) {
        const mxArray* a = testhost::field(info, 0, s.name);
        ASSERT_NE(a, nullptr) << ctx << ": info." << s.name;
        EXPECT_EQ(testhost::dims(a), (std::vector<mwSize>{1, 1})) << ctx << ": info." << s.name;
        EXPECT_SAME_ARRAYS(testhost::realData(a), &s.value, 1, ctx + ": info." + s.name);
    }
    const mxArray* ld = testhost::field(info, 0, "logdet");
    ASSERT_NE(ld, nullptr) << ctx;
    EXPECT_EQ(testhost::dims(ld), (std::vector<mwSize>{1, static_cast<mwSize>(K)})) << ctx;
    EXPECT_SAME_ARRAYS(testhost::realData(ld), logdet.data(), logdet.size(), ctx + ": info.logdet");
}

TEST(Differential, ProxnewtonMatchesTheCore) {
    const std::uint64_t seed = testing_support::baseSeed() + 80;
    Values v(seed);
    for (int trial = 0; trial < 24; ++trial) {
        // K starts at 1 here, unlike in the thetastep trials; p may be 0. With nlhs = 0 Theta goes
        // to ans and is checked just as for nlhs = 1.
        const int p = v.uniformInt(0, 6), K = v.uniformInt(1, 4), nlhs = v.uniformInt(0, 2);
        const bool start = v.uniformInt(0, 1) == 1;
        const std::string label = v.uniformInt(0, 1) ? "block 1" : "";
        const std::string ctx = "seed " + std::to_string(seed) + " trial " + std::to_string(trial) +
                                " p=" + std::to_string(p) + " K=" + std::to_string(K) +
                                " nlhs=" + std::to_string(nlhs) + (start ? " start" : "") +
                                (label.empty() ? "" : " label");
        Inputs in = proxnewtonCall(seed + 400 + trial, p, K, start, label);
        testhost::Result r = proxnewton().call(nlhs, in.prhs);
        expectClean(r, ctx);
        ASSERT_FALSE(r.raised) << ctx << ": " << r.id << ": " << r.message;
        expectNewtonOutputs(r, in, nlhs, ctx);
        // Theta, and the info struct with its nine fields only when asked for.
        EXPECT_EQ(countOf(r, Fn::CreateStructMatrix), nlhs >= 2 ? 1u : 0u) << ctx;
        EXPECT_EQ(countOf(r, Fn::SetField), nlhs >= 2 ? 9u : 0u) << ctx;
        EXPECT_EQ(r.temporariesFreed, 0u) << ctx;
        // A label prints the first iterate and the closing line at least, each
        // line whole, labelled and flushed; the last says how the solve ended.
        const std::size_t lines = countOf(r, Fn::Printf);
        // One mexEvalString for each printed line is the flush; without it the text could sit in a
        // buffer until the solve is over.
        EXPECT_EQ(countOf(r, Fn::EvalString), lines) << ctx;
        if (label.empty()) {
            EXPECT_EQ(lines, 0u) << ctx;
        } else {
            EXPECT_GE(lines, 2u) << ctx;
            // rfind with start position 0 can match at the beginning alone, so this is a test for
            // a prefix.
            EXPECT_EQ(r.printed.rfind("block 1: iteration 0, residual ", 0), 0u) << r.printed;
            // As many newlines as print calls: together with the prefix checks this rules out a
            // line put together from several calls.
            EXPECT_EQ(static_cast<std::size_t>(std::count(r.printed.begin(), r.printed.end(), '\n')), lines)
                << r.printed;
            // The search starts at size - 2 to skip the newline that ends the text. For "a\nb\n"
            // it finds position 1 and the last line starts at 2. If there were just one line,
            // rfind would give npos, and adding 1 wraps to 0, the start of the text.
            const std::string last = r.printed.substr(r.printed.rfind('\n', r.printed.size() - 2) + 1);
            const mxArray* info = nlhs >= 2 ? testhost::field(r.outputs[1].get(), 0, "status") : nullptr;
            EXPECT_EQ(last.rfind("block 1: ", 0), 0u) << last;
            if (info) {
                // The blanks around the status keep it from matching inside a longer word.
                EXPECT_NE(last.find(" " + testhost::text(info) + " after "), std::string::npos) << last;
            }
        }
        in.expectUnchanged(-1, ctx);
    }
}

struct NewtonBadCall {
    const char* name;
    int nlhs;
    const char* id;
    std::function<void(Inputs&)> make;
};

void PrintTo(const NewtonBadCall& c, std::ostream* os) { *os << c.name; }

// S of two 3-by-3 layers, a diagonal start and a label.
void validNewton(Inputs& in) {
    // S has 1 on the diagonal and 0.2 elsewhere, and the start is the identity in both layers.
    // Both are positive definite, so a single changed entry is what makes a case fail.
    std::vector<double> S(18, 0.2), T(18, 0.0);
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 3; ++i) {
            S[9 * k + 4 * i] = 1.0;
            T[9 * k + 4 * i] = 1.0;
        }
    in.add(testhost::makeDouble({3, 3, 2}, S));
    in.add(testhost::makeDouble({1, 2}, {1.0, 2.0}));
    in.add(testhost::makeScalar(0.1));
    in.add(testhost::makeScalar(0.05));
    in.add(testhost::makeDouble({3, 3, 2}, T));
    in.add(testhost::makeScalar(1e-8));
    in.add(testhost::makeScalar(50));
    in.add(testhost::makeScalar(1));
    // The label makes this a call with nine inputs. A tenth would be the penalty, which is why the
    // case with a scalar in that place expects badPenalty and the one with too many inputs adds
    // two.
    in.add(testhost::makeString("solve"));
}

std::function<void(Inputs&)> newtonWith(int slot, std::function<Array()> make) {
    return [slot, make](Inputs& in) {
        validNewton(in);
        in.owned[slot] = make();
        in.prhs[slot] = in.owned[slot].get();
    };
}

// Input `slot` of the valid call with one entry replaced.
std::function<void(Inputs&)> newtonEntry(int slot, std::size_t at, double value) {
    // Fits the two stacks in slots 0 and 4 only, since it copies 18 values. The mirrored entry
    // keeps its old value. Setting entry 9 + 1 of S to 2 puts a 2 between two ones on the
    // diagonal, and in the lower triangle 1*1 - 2*2 = -3 shows that the second layer is
    // indefinite.
    return [=](Inputs& in) {
        validNewton(in);
        std::vector<double> x(testhost::realData(in.prhs[slot]), testhost::realData(in.prhs[slot]) + 18);
        x[at] = value;
        in.owned[slot] = testhost::makeDouble({3, 3, 2}, x);
        in.prhs[slot] = in.owned[slot].get();
    };
}

// The gateway's own checks; the shared ones (types, shapes, weights) are
// covered with the other modules above.
const NewtonBadCall kNewtonBadCalls[] = {
    {"SevenInputs", 1, "proxnewton:nargin", [](Inputs& in) { validNewton(in); in.prhs.resize(7); }},
    {"ElevenInputs", 1, "proxnewton:nargin", [](Inputs& in) {
         validNewton(in);
         in.add(testhost::makeScalar(1));
         in.add(testhost::makeScalar(1));
     }},
    {"PenaltyNotStruct", 1, "proxnewton:badPenalty", [](Inputs& in) { validNewton(in); in.add(testhost::makeScalar(1)); }},
    {"ThreeOutputs", 3, "proxnewton:nargout", validNewton},
    {"SInt32", 1, "proxnewton:notRealFullDouble", newtonWith(0, ofClass(mxINT32_CLASS, {3, 3, 2}))},
    {"SLayerTooLarge", 1, "proxnewton:tooLarge", newtonWith(0, untouchable({46341, 46341}))},
    {"WTooShort", 1, "proxnewton:badWeights", newtonWith(1, row({1.0}))},
    {"Lambda1Negative", 1, "proxnewton:badLambda", newtonWith(2, scalar(-1.0))},
    {"SIndefinite", 1, "proxnewton:notPositiveSemidefinite", newtonEntry(0, 9 + 1, 2.0)},
    // A sparse start is the layers side by side, 3-by-6 here.
    {"Theta0SparseOneLayer", 1, "proxnewton:shapeMismatch",
     newtonWith(4, [] { return testhost::makeSparse(3, 3, std::vector<double>(9, 1.0)); })},
    {"Theta0SparseNaN", 1, "proxnewton:nonFinite", newtonWith(4, [] {
         // Entry 4 is the centre of the first layer. The matrix has the right 3-by-6 shape for two
         // layers, so the NaN is the only thing wrong with it.
         std::vector<double> v(18, 0.0);
         v[4] = kNaN;
         return testhost::makeSparse(3, 6, v);
     })},
    {"Theta0OtherOrder", 1, "proxnewton:shapeMismatch", newtonWith(4, doubles({2, 2, 2}))},
    {"Theta0OneLayer", 1, "proxnewton:shapeMismatch", newtonWith(4, doubles({3, 3}))},
    {"Theta0Untouchable", 1, "proxnewton:shapeMismatch", newtonWith(4, untouchable({4, 4, 2}))},
    {"TolZero", 1, "proxnewton:badTolerance", newtonWith(5, scalar(0.0))},
    {"MaxIterFraction", 1, "proxnewton:badMaxIterations", newtonWith(6, scalar(2.5))},
    {"MaxIterBeyond2To53", 1, "proxnewton:badMaxIterations", newtonWith(6, scalar(1e300))},
    {"TauNaN", 1, "proxnewton:badTau", newtonWith(7, scalar(kNaN))},
    {"LabelNumber", 1, "proxnewton:badLabel", newtonWith(8, scalar(3))},
    {"LabelCharMatrix", 1, "proxnewton:badLabel", newtonWith(8, ofClass(mxCHAR_CLASS, {2, 2}))},
    {"LabelCharColumn", 1, "proxnewton:badLabel", newtonWith(8, ofClass(mxCHAR_CLASS, {3, 1}))},
    {"SNaNBelowDiagonal", 1, "proxnewton:nonFinite", newtonEntry(0, 9 + 1, kNaN)},
    {"Theta0InfOnDiagonal", 2, "proxnewton:nonFinite", newtonEntry(4, 9 + 8, -kInf)},
    {"SZeroVariance", 1, "proxnewton:badDiagonal", newtonEntry(0, 9 + 4, 0.0)},
    {"SNegativeVariance", 2, "proxnewton:badDiagonal", newtonEntry(0, 0, -1.0)},
    // Found by the core after the copies are made: those must not leak.
    {"Theta0Indefinite", 2, "proxnewton:startNotPositiveDefinite",
     [](Inputs& in) {
         // Positions 9 + 1 and 9 + 3 mirror each other, so this start is symmetric and finite and
         // passes the checks on its entries. Its leading 2-by-2 block has the determinant 1 - 4 =
         // -3, which comes to light only when the core tries to factorise it.
         newtonEntry(4, 9 + 1, 2.0)(in);
         std::vector<double> x(testhost::realData(in.prhs[4]), testhost::realData(in.prhs[4]) + 18);
         x[9 + 3] = 2.0;
         in.owned[4] = testhost::makeDouble({3, 3, 2}, x);
         in.prhs[4] = in.owned[4].get();
     }},
};

class RejectedProxnewton : public ::testing::TestWithParam<NewtonBadCall> {};

TEST_P(RejectedProxnewton, RaisesItsIdentifierAndChangesNothing) {
    const NewtonBadCall& c = GetParam();
    expectRejected(proxnewton(), c.name, c.nlhs, c.id, c.make);
}

INSTANTIATE_TEST_SUITE_P(Gateway, RejectedProxnewton, ::testing::ValuesIn(kNewtonBadCalls),
                         [](const ::testing::TestParamInfo<NewtonBadCall>& i) { return i.param.name; });

// Every allocation of a solve failed in turn, the core's scratch and the
// outputs (Theta, the struct and each of its fields), then each of the
// host's own allocations.
// Ctrl-C during a solve that runs for seconds: Octave's interrupt leaves
// mexFunction (no error, no output), every scratch array is freed, and the
// module works again once the host has reported it. The interrupt comes from
// a timer signal while the solver runs with no host calls (no label), or is
// taken by the progress line's mexEvalString (label), as in Octave.
TEST(Interrupt, ProxnewtonStopsAtCtrlC) {
    for (const bool labelled : {false, true}) {
        const std::string ctx = labelled ? "with a label" : "without a label";
        // 300 variables in three layers, large enough for the interrupt to arrive while the solver
        // is still at work.
        Inputs in = proxnewtonCall(testing_support::baseSeed() + 95, 300, 3, false, labelled ? "solve" : "");
        // Small weights and a tight tolerance: a dense solution, seconds of work.
        in.owned[2] = testhost::makeScalar(0.01);
        in.owned[3] = testhost::makeScalar(0.01);
        in.owned[5] = testhost::makeScalar(1e-13);
        in.owned[6] = testhost::makeScalar(1000);
        // Four arrays were just replaced, so the old pointers to them are dangling; renewing the
        // whole list is simpler than tracking which. It works because this call passes no array
        // twice.
        for (std::size_t i = 0; i < in.prhs.size(); ++i) in.prhs[i] = in.owned[i].get();
        // Repeated because the snapshots taken by proxnewtonCall belong to the scalars that have
        // been replaced.
        in.remember();
        const std::size_t live = testhost::liveArrays();
        // With a label no delay is set, as the progress line takes the interrupt. Without one the
        // delay has to be well below the time the solve needs, or the call would finish first and
        // r.interrupted would be false.
        testhost::interruptAfter(labelled ? -1.0 : 0.2);
        testhost::Result r = proxnewton().call(2, in.prhs);
        // Cleared before the second call below, which must run to its end.
        testhost::clearInterrupt();
        expectClean(r, ctx);
        EXPECT_TRUE(r.interrupted) << ctx;
        // An interrupt is not an error: the module must let it through and not turn it into one of
        // its own identifiers.
        EXPECT_FALSE(r.raised) << ctx << ": " << r.id << ": " << r.message;
        for (const Array& out : r.outputs) EXPECT_EQ(out, nullptr) << ctx;
        EXPECT_EQ(testhost::liveArrays(), live) << ctx;
        in.expectUnchanged(-1, ctx);
        if (labelled) {
            EXPECT_NE(r.printed.find("solve: iteration 0,"), std::string::npos) << r.printed;
            EXPECT_EQ(r.printed.find(" after "), std::string::npos) << "a closing line: " << r.printed;
            // The first flush took the interrupt, so there was no second one; a module that
            // swallowed it would go on printing.
            EXPECT_EQ(countOf(r, Fn::EvalString), 1u) << ctx;
        }
        // A small solve with other data in the same loaded module. It shows that no state left
        // over from the aborted one changes a later result.
        Inputs small = proxnewtonCall(testing_support::baseSeed() + 96, 4, 2, false, "");
        testhost::Result again = proxnewton().call(2, small.prhs);
        expectClean(again, ctx + ", the call after");
        EXPECT_FALSE(again.raised || again.interrupted) << ctx << ": " << again.id;
        expectNewtonOutputs(again, small, 2, ctx + ", the call after");
    }
}

TEST(OutOfMemory, ProxnewtonEveryAllocationInTurn) {
    for (int nlhs : {1, 2}) {
        std::size_t failures = 0;
        bool solved = false;
        // The limit is higher than for the other gateways because a solve makes more allocations.
        // The flag ends the loop after the first attempt that gets all its memory, and it also
        // tells that end apart from running into the limit.
        for (long at = 0; at < 512 && !solved; ++at) {
            const std::string ctx = "nlhs = " + std::to_string(nlhs) + ", failing allocation " + std::to_string(at);
            SCOPED_TRACE(ctx);
            // No label, so no progress lines are involved, and no start, so the default one is
            // built under failure as well.
            Inputs in = proxnewtonCall(testing_support::baseSeed() + 90, 4, 3, false, "");
            const std::size_t live = testhost::liveArrays();
            allochook::failAt(at);
            testhost::Result r = proxnewton().call(nlhs, in.prhs);
            const bool fired = allochook::fired();
            allochook::failAt(-1);
            expectClean(r, ctx);
            // As the inputs come from one seed, this attempt is the same solve as the failed ones,
            // now compared in full with the core.
            if (!fired) {
                ASSERT_FALSE(r.raised) << r.id;
                expectNewtonOutputs(r, in, nlhs, ctx);
                solved = true;
                continue;
            }
            ++failures;
            EXPECT_EQ(r.id, "proxnewton:outOfMemory");
            for (const Array& out : r.outputs) EXPECT_EQ(out, nullptr);
            EXPECT_EQ(testhost::liveArrays(), live);
            in.expectUnchanged(-1, ctx);
        }
        EXPECT_TRUE(solved) << "the call still allocates after " << failures << " failures";
        // The copies of Theta and logdet, the core's scratch, and Theta's array
        // (record, dimensions, data); with info also the struct and its fields.
        EXPECT_GE(failures, nlhs == 1 ? 6u : 12u);
    }
    // Each failure happens one array later than the one before, so all parts finished until then,
    // including fields already stored in the struct, must be released.
    for (long at = 0; at < 8; ++at) {  // Theta, the struct, its six fields
        Inputs in = proxnewtonCall(testing_support::baseSeed() + 91, 3, 2, true, "");
        const std::size_t live = testhost::liveArrays();
        testhost::failHostAllocationAt(at);
        testhost::Result r = proxnewton().call(2, in.prhs);
        testhost::failHostAllocationAt(-1);
        const std::string ctx = "host allocation " + std::to_string(at);
        expectClean(r, ctx);
        EXPECT_EQ(r.id, "proxnewton:outOfMemory") << ctx;
        for (const Array& out : r.outputs) EXPECT_EQ(out, nullptr);
        EXPECT_EQ(testhost::liveArrays(), live) << ctx;
        in.expectUnchanged(-1, ctx);
    }
}

// ---------------------------------------------------------------------------
// datascreen: layers of data in a cell, through the host.

struct DataCall {
    std::vector<std::vector<double>> X;  // raw layers, n_k-by-p
    // Rows of each layer. The layers may differ in their number of samples but share p.
    std::vector<int> n;
    int p = 0;
    std::vector<double> w;
    double lambda1 = 0, lambda2 = 0;
    bool standardize = false;
};

DataCall dataCall(std::uint64_t seed, int p, int K, bool standardize) {
    Values v(seed);
    DataCall c;
    c.p = p;
    c.standardize = standardize;
    for (int k = 0; k < K; ++k) {
        // At least two samples, as a layer with a single row is rejected.
        const int n = v.uniformInt(2, 9);
        std::vector<double> X(static_cast<std::size_t>(n) * p);
        // A common signal that is added to columns 0, 3, 6 and so on. These columns are correlated
        // within the layer and the rest are independent, which gives the screening blocks to find.
        // The offset of 3 in each column makes a forgotten centring show up.
        std::vector<double> shared(static_cast<std::size_t>(n));
        for (double& f : shared) f = v.gaussian();
        for (int j = 0; j < p; ++j)
            for (int t = 0; t < n; ++t)
                X[static_cast<std::size_t>(t + n * j)] = 3.0 + (j % 3 == 0 ? shared[static_cast<std::size_t>(t)] : 0.0) + v.gaussian();
        c.X.push_back(std::move(X));
        c.n.push_back(n);
        c.w.push_back(1.0 + v.uniformInt(0, 4));
    }
    c.lambda1 = 0.3 + 0.1 * v.uniformInt(0, 5);
    c.lambda2 = 0.1 * v.uniformInt(0, 3);
    return c;
}

// The call's inputs: {X}, w, lambda1 (or 'lambda1max'), lambda2, standardize, threads.
Inputs dataInputs(const DataCall& c, bool maxMode, int threads) {
    Inputs in;
    std::vector<Array> layers;
    for (std::size_t k = 0; k < c.X.size(); ++k)
        layers.push_back(testhost::makeDouble({c.n[k], c.p}, c.X[k]));
    // The cell takes over the layers, so they have no entry of their own in owned or prhs and are
    // covered by the snapshot of the cell.
    in.add(testhost::makeCell({1, static_cast<mwSize>(c.X.size())}, std::move(layers)));
    in.add(testhost::makeDouble({1, static_cast<mwSize>(c.w.size())}, c.w));
    // The same argument holds either a number or the text that asks for the largest useful
    // lambda1; in the latter case c.lambda1 is not passed at all.
    in.add(maxMode ? testhost::makeString("lambda1max") : testhost::makeScalar(c.lambda1));
    in.add(testhost::makeScalar(c.lambda2));
    in.add(testhost::makeScalar(c.standardize ? 1 : 0));
    in.add(testhost::makeScalar(threads));
    in.remember();
    return in;
}

// The core on the same data, centred and scaled as the gateway documents.
struct DataExpected {
    std::vector<std::int32_t> labels;
    std::int32_t blocks = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
    double lambda1Max = 0;
};

DataExpected dataExpected(const DataCall& c) {
    const int K = static_cast<int>(c.X.size());
    // The copy is made for its sizes, as centreColumns overwrites each layer with the centred
    // values. Because Xc does not grow afterwards, the pointers collected in cols stay valid.
    std::vector<std::vector<double>> Xc(c.X);
    std::vector<const double*> cols;
    std::vector<double> d(static_cast<std::size_t>(c.p)), scale(static_cast<std::size_t>(c.p) * K);
    for (int k = 0; k < K; ++k) {
        centreColumns(c.X[k].data(), c.n[k], c.p, Xc[k].data());
        cols.push_back(Xc[k].data());
        // Taken from the centred columns, so the order of these three calls matters: centre, then
        // variances, then scales. d is reused for each layer, while the scales of layer k go to
        // offset p*k.
        columnVariances(Xc[k].data(), c.n[k], c.p, d.data());
        columnScales(d.data(), c.p, scale.data() + static_cast<std::size_t>(c.p) * k);
    }
    // Holds only pointers into the locals above and into c, so it must not outlive this function;
    // the results are copied into e before it returns.
    DataLayers layers;
    layers.p = c.p;
    layers.K = K;
    layers.n = c.n.data();
    layers.X = cols.data();
    layers.w = c.w.data();
    // A null pointer means that no scaling is applied. The scales are computed either way, but
    // passed on only when the call asks for them.
    layers.scale = c.standardize ? scale.data() : nullptr;
    DataExpected e;
    e.labels.resize(static_cast<std::size_t>(c.p));
    e.blocks = dataScreenComponents(layers, c.lambda1, c.lambda2, DataScreenOptions(), e.labels.data(), &e.pairs);
    // Depends on lambda2 but not on lambda1, so a test may first compute it and then choose
    // lambda1 as a share of it.
    e.lambda1Max = dataLambda1Max(layers, c.lambda2, DataScreenOptions());
    return e;
}

void expectDataOutputs(const testhost::Result& r, const DataExpected& e, int nlhs, const std::string& ctx) {
    ASSERT_FALSE(r.raised) << ctx << ": " << r.id << " " << r.message;
    // The core gives integers and the module returns doubles. The labels are compared just as the
    // core numbers them; the shift by one below applies to the pairs alone.
    std::vector<double> labels(e.labels.begin(), e.labels.end());
    ASSERT_NE(r.outputs[0], nullptr) << ctx;
    EXPECT_EQ(testhost::dims(r.outputs[0].get()), (std::vector<mwSize>{1, static_cast<mwSize>(labels.size())})) << ctx;
    EXPECT_SAME_ARRAYS(testhost::realData(r.outputs[0].get()), labels.data(), labels.size(), ctx + " labels");
    if (nlhs >= 2) {
        EXPECT_EQ(testhost::realData(r.outputs[1].get())[0], e.blocks) << ctx;
    }
    if (nlhs >= 3) {
        const std::size_t m = e.pairs.size();
        // An m-by-2 matrix by columns: the first members fill entries 0..m-1 and the second ones
        // m..2m-1. Each gets 1 added because the host counts variables from 1. The pairs (0, 1)
        // and (2, 3) thus become 1, 3, 2, 4.
        std::vector<double> want(2 * m);
        for (std::size_t i = 0; i < m; ++i) {
            want[i] = e.pairs[i].first + 1.0;
            want[i + m] = e.pairs[i].second + 1.0;
        }
        EXPECT_EQ(testhost::dims(r.outputs[2].get()), (std::vector<mwSize>{static_cast<mwSize>(m), 2})) << ctx;
        EXPECT_SAME_ARRAYS(testhost::realData(r.outputs[2].get()), want.data(), want.size(), ctx + " pairs");
    }
}

TEST(Differential, DatascreenMatchesTheCore) {
    int split = 0;
    for (int trial = 0; trial < 24; ++trial) {
        // p runs from 2 to 71 and K from 1 to 5, and odd trials standardise. The differing step
        // sizes mix these choices without any further random draws.
        DataCall c = dataCall(testing_support::baseSeed() + 300 + trial, 2 + trial * 3, 1 + trial % 5, trial % 2 == 1);
        // lambda1 a share of the largest useful one, so that blocks form.
        c.lambda1 = (0.3 + 0.1 * (trial % 6)) * dataExpected(c).lambda1Max;
        // Computed again, since lambda1 has just changed and the labels, the number of blocks and
        // the pairs all depend on it.
        const DataExpected e = dataExpected(c);
        // Counts trials whose variables fall neither into one single block nor into p separate
        // ones. The final check wants more than five of these, as the other two outcomes would
        // hardly test the grouping.
        split += e.blocks > 1 && e.blocks < c.p;
        for (int nlhs : {1, 3}) {
            const std::string ctx = "trial " + std::to_string(trial) + ", nlhs " + std::to_string(nlhs);
            // One to three threads, all held to the same expected result: the outcome must not
            // depend on how the work is divided.
            Inputs in = dataInputs(c, false, 1 + trial % 3);
            const std::size_t live = testhost::liveArrays();
            testhost::Result r = datascreen().call(nlhs, in.prhs);
            expectClean(r, ctx);
            expectDataOutputs(r, e, nlhs, ctx);
            EXPECT_EQ(r.temporariesFreed, 0u) << ctx;
            in.expectUnchanged(-1, ctx);
            // Releases the returned arrays first, so that the count can be compared with the one
            // taken before the call.
            r.outputs.clear();
            EXPECT_EQ(testhost::liveArrays(), live) << ctx;
        }
        // The other mode on the same data. It returns a single number, which is compared bit for
        // bit.
        Inputs in = dataInputs(c, true, 2);
        testhost::Result r = datascreen().call(1, in.prhs);
        expectClean(r, "lambda1max");
        ASSERT_FALSE(r.raised) << r.id << " " << r.message;
        EXPECT_TRUE(testing_support::sameBits(testhost::realData(r.outputs[0].get())[0], e.lambda1Max)) << trial;
        in.expectUnchanged(-1, "lambda1max");
    }
    EXPECT_GT(split, 5) << "the trials must split variables into blocks";
}

struct DataBadCall {
    const char* name;
    int nlhs;
    const char* id;
    std::function<void(Inputs&)> make;
};

void PrintTo(const DataBadCall& c, std::ostream* os) { *os << c.name; }

// A valid call whose argument `slot` is replaced; layer k of X by `layer`
// when slot is -1 - k.
std::function<void(Inputs&)> dataWith(int slot, std::function<Array()> bad, int nargs = 6) {
    return [slot, bad, nargs](Inputs& in) {
        // The generator is restarted for each case, so all cases alter the same data: five
        // variables in two layers. A replacement layer therefore needs five columns to get past
        // the shape check.
        const DataCall c = dataCall(testing_support::baseSeed() + 400, 5, 2, false);
        Inputs good = dataInputs(c, false, 1);
        for (int i = 0; i < nargs; ++i) {
            // A slot outside the list, such as 99, matches no argument, so the empty function
            // passed with it is not called; such cases vary only the number of inputs or outputs.
            if (i == slot) {
                in.add(bad());
            } else if (i == 0 && slot < 0) {
                // A cell cannot be altered in place here, so it is put together anew. Slot -1
                // replaces the first layer and -2 the second, as -1 - (-2) = 1.
                std::vector<Array> layers;
                for (int k = 0; k < 2; ++k)
                    layers.push_back(k == -1 - slot ? bad() : testhost::makeDouble({c.n[k], c.p}, c.X[k]));
                in.add(testhost::makeCell({1, 2}, std::move(layers)));
            } else if (i < 6) {
                // Moves the array out of the valid call, which is thrown away afterwards; it is
                // then owned by the inputs of the case alone.
                in.add(std::move(good.owned[static_cast<std::size_t>(i)]));
            } else {
                // Filler for arguments past the sixth, used to pass one input too many.
                in.add(testhost::makeScalar(1));
            }
        }
    };
}

Array constantColumns() {
    return testhost::makeDouble({3, 5}, std::vector<double>(15, 2.5));
}

// Both modes are covered: the text mode allows one output only, and its name must match in case,
// so "lambda1Max" is refused. In the last case the values are finite, but the square of 1e200
// would be 1e400, beyond the range of a double.
const DataBadCall kDataBadCalls[] = {
    {"ThreeInputs", 1, "datascreen:nargin", dataWith(99, nullptr, 3)},
    {"SevenInputs", 1, "datascreen:nargin", dataWith(99, nullptr, 7)},
    {"FourOutputs", 4, "datascreen:nargout", dataWith(99, nullptr)},
    {"MaxModeTwoOutputs", 2, "datascreen:nargout", dataWith(2, [] { return testhost::makeString("lambda1max"); })},
    {"XMatrix", 1, "datascreen:notCell", dataWith(0, [] { return testhost::makeDouble({2, 2}, {1, 2, 3, 4}); })},
    {"XEmptyCell", 1, "datascreen:notCell", dataWith(0, [] { return testhost::makeCell({1, 0}, {}); })},
    {"LayerInt32", 1, "datascreen:notRealFullDouble", dataWith(-2, [] { return testhost::makeArray(mxINT32_CLASS, {4, 5}); })},
    {"LayerThreeD", 1, "datascreen:notMatrix", dataWith(-1, [] { return testhost::makeArray(mxDOUBLE_CLASS, {4, 5, 2}); })},
    {"LayerColumns", 1, "datascreen:pMismatch", dataWith(-2, [] { return testhost::makeArray(mxDOUBLE_CLASS, {4, 6}); })},
    {"LayerOneRow", 1, "datascreen:tooFewSamples", dataWith(-2, [] { return testhost::makeArray(mxDOUBLE_CLASS, {1, 5}); })},
    {"LayerNaN", 1, "datascreen:nonFinite", dataWith(-2, [] { return testhost::makeDouble({2, 5}, {1, 2, 3, 4, 5, 6, 7, kNaN, 9, 10}); })},
    // Shapes are checked before any value is read.
    {"UntouchedAfterShapeFault", 1, "datascreen:pMismatch", dataWith(-1, [] { return testhost::makeUntouchable({4, 7}); })},
    {"WeightsCount", 1, "datascreen:badWeights", dataWith(1, [] { return testhost::makeDouble({1, 3}, {1, 1, 1}); })},
    {"Lambda1Text", 1, "datascreen:badMode", dataWith(2, [] { return testhost::makeString("lambda1Max"); })},
    {"Lambda2Negative", 1, "datascreen:badWeight", dataWith(3, [] { return testhost::makeScalar(-1); })},
    {"StandardizeTwo", 1, "datascreen:badStandardize", dataWith(4, [] { return testhost::makeScalar(2); })},
    {"ThreadsZero", 1, "datascreen:badThreads", dataWith(5, [] { return testhost::makeScalar(0); })},
    {"ConstantStandardized", 1, "datascreen:zeroVariance",
     [](Inputs& in) {
         // Columns of equal values are a fault only when they are to be scaled by their spread.
         // The base call does not standardise, so the flag has to be switched on in addition to
         // replacing the second layer.
         dataWith(-2, constantColumns)(in);
         in.owned[4] = testhost::makeScalar(1);
         in.prhs[4] = in.owned[4].get();
     }},
    {"HugeData", 1, "datascreen:notRepresentable", dataWith(-1, [] { return testhost::makeDouble({2, 5}, {1e200, -1e200, 1, 2, 3, 4, 5, 6, 7, 8}); })},
};

class RejectedDatascreen : public ::testing::TestWithParam<DataBadCall> {};

TEST_P(RejectedDatascreen, RaisesItsIdentifierAndChangesNothing) {
    const DataBadCall& c = GetParam();
    expectRejected(datascreen(), c.name, c.nlhs, c.id, c.make);
}

INSTANTIATE_TEST_SUITE_P(Gateway, RejectedDatascreen, ::testing::ValuesIn(kDataBadCalls),
                         [](const ::testing::TestParamInfo<DataBadCall>& i) { return i.param.name; });

// Every allocation of a call failed in turn (one thread, so that the order is
// fixed), then each of the host's own allocations.
TEST(OutOfMemory, DatascreenEveryAllocationInTurn) {
    const DataCall c = dataCall(testing_support::baseSeed() + 500, 12, 3, true);
    // The data stays the same for all attempts, so the expected result is computed once, before
    // any failure is armed.
    const DataExpected e = dataExpected(c);
    for (int form = 0; form < 2; ++form) {
        const bool maxMode = form == 1;
        // The largest number of outputs each mode permits, so that all result arrays take part in
        // the failures.
        const int nlhs = maxMode ? 1 : 3;
        std::size_t failures = 0;
        bool done = false;
        for (long at = 0; at < 512 && !done; ++at) {
            const std::string ctx = std::string(maxMode ? "lambda1max" : "labels") + ", failing allocation " + std::to_string(at);
            SCOPED_TRACE(ctx);
            Inputs in = dataInputs(c, maxMode, 1);
            const std::size_t live = testhost::liveArrays();
            allochook::failAt(at);
            testhost::Result r = datascreen().call(nlhs, in.prhs);
            const bool fired = allochook::fired();
            allochook::failAt(-1);
            expectClean(r, ctx);
            // Checked ahead of the branch because datascreen has no in-place form: its inputs stay
            // as they were whether the call succeeds or fails.
            in.expectUnchanged(-1, ctx);
            if (!fired) {
                if (maxMode) {
                    ASSERT_FALSE(r.raised) << r.id;
                    EXPECT_TRUE(testing_support::sameBits(testhost::realData(r.outputs[0].get())[0], e.lambda1Max));
                } else {
                    expectDataOutputs(r, e, nlhs, ctx);
                }
                done = true;
                continue;
            }
            ++failures;
            EXPECT_EQ(r.id, "datascreen:outOfMemory");
            for (const Array& out : r.outputs) EXPECT_EQ(out, nullptr);
            EXPECT_EQ(testhost::liveArrays(), live);
        }
        EXPECT_TRUE(done) << "the call still allocates after " << failures << " failures";
        // The layer lists, the centred copies and the tile buffers at least.
        EXPECT_GE(failures, 8u);
    }
    for (long at = 0; at < 3; ++at) {  // labels, the count, the pairs
        // The mode with labels, as it is the one that creates three arrays and so has a host
        // allocation to fail for each value of at.
        Inputs in = dataInputs(c, false, 1);
        const std::size_t live = testhost::liveArrays();
        testhost::failHostAllocationAt(at);
        testhost::Result r = datascreen().call(3, in.prhs);
        testhost::failHostAllocationAt(-1);
        const std::string ctx = "host allocation " + std::to_string(at);
        expectClean(r, ctx);
        EXPECT_EQ(r.id, "datascreen:outOfMemory") << ctx;
        for (const Array& out : r.outputs) EXPECT_EQ(out, nullptr);
        EXPECT_EQ(testhost::liveArrays(), live) << ctx;
        in.expectUnchanged(-1, ctx);
    }
}

}  // namespace
