// Every module of cmake/modules.txt from one table, loaded into our own host:
// a valid call whose outputs are those of the core (or the reference) called
// directly, its bad calls (the identifier, no output, nothing changed or
// left behind), and every allocation of the valid call failed in turn, the
// module's own and the host's (outOfMemory, nothing changed or left
// behind). A module the list names without a row here fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "alloc_hook.h"
#include "newton/prox_newton.h"
#include "penalties/kinds.h"
#include "penalties/penalty.h"
#include "prox/penalty_prox.h"
#include "reference/reference.h"
#include "screening/data_screen.h"
#include "screening/penalty_screen.h"
#include "test_host.h"
#include "test_support.h"
#include "thetastep/theta_step.h"

using testhost::Array;
using Vec = std::vector<double>;

namespace {

// Plays two parts: a bad input the modules must reject, and the fill of some expected buffers,
// where an entry the core left unwritten would stay NaN instead of passing for a plausible number.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A call's inputs, what they held before, and the check that nothing changed.
struct Call {
    // Holds the inputs alive; prhs borrows a raw pointer from each element at the same index, so
    // the two vectors must grow, shrink and change together.
    std::vector<Array> owned;
    std::vector<const mxArray*> prhs;
    // One snapshot per entry of prhs, in the same order. It is empty until remember() runs.
    std::vector<std::vector<unsigned char>> before;

    void add(Array a) {
        owned.push_back(std::move(a));
        prhs.push_back(owned.back().get());
    }
    // Both vectors are updated, because the array held before goes away with the assignment and
    // its pointer in prhs would dangle. The slot is 0-based and must already have been added.
    void set(std::size_t slot, Array a) {
        owned[slot] = std::move(a);
        prhs[slot] = owned[slot].get();
    }
    // Has to run after the last add, set or drop: expectUnchanged indexes before by position in
    // prhs, and would read past its end for an input added later.
    void remember() {
        before.clear();
        for (const mxArray* a : prhs) before.push_back(testhost::snapshot(a));
    }
    void expectUnchanged(const std::string& context) const {
        // Reports every changed input and not just the first, numbered from 1 as a caller of the
        // module counts its arguments.
        for (std::size_t i = 0; i < prhs.size(); ++i)
            if (testhost::snapshot(prhs[i]) != before[i]) ADD_FAILURE() << context << ": input " << i + 1 << " changed";
    }
};

Array doubles(std::vector<mwSize> dims, const Vec& v) { return testhost::makeDouble(std::move(dims), v); }
Array scalar(double v) { return testhost::makeScalar(v); }

// A symmetric stack of sample covariances: q variables, K layers, 3q samples.
Vec covariances(int q, int K, std::uint64_t seed) {
    // A generator seeded afresh in each call makes the result a function of q, K and seed alone,
    // so every stackS() within a run gives the same numbers.
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g;
    // With more samples than variables, a layer has full rank but for rounding or a freak draw, so
    // it is positive definite and not just semidefinite.
    const int n = 3 * q;
    Vec S(static_cast<std::size_t>(q) * q * K);
    for (int k = 0; k < K; ++k) {
        Vec x(static_cast<std::size_t>(q) * n);
        for (double& v : x) v = g(rng);
        for (int c = 0; c < q; ++c)
            for (int r = 0; r < q; ++r) {
                double s = 0.0;
                // Variables are the rows of x and samples its columns. The mean is not subtracted.
                // Swapping r and c multiplies the same pairs in the same order, which keeps the
                // layer exactly symmetric.
                for (int m = 0; m < n; ++m) s += x[r + static_cast<std::size_t>(q) * m] * x[c + static_cast<std::size_t>(q) * m];
                // Column-major with the layer as the slowest index: for q = 4, entry r = 1, c = 2
                // of layer k = 1 lands at 1 + 4 * (2 + 4 * 1) = 25.
                S[r + static_cast<std::size_t>(q) * (c + static_cast<std::size_t>(q) * k)] = s / n;
            }
    }
    return S;
}

// The sizes behind nearly all rows: a stack has 4 * 4 * 3 = 48 entries. Literals in the table,
// such as the index 4 that is just outside, depend on kQ being 4.
constexpr int kQ = 4, kK = 3;
const std::vector<mwSize> kStack = {kQ, kQ, kK};

// The offset keeps this stream of random numbers apart from the one data() draws with 401.
Vec stackS() { return covariances(kQ, kK, testing_support::baseSeed() + 400); }
Vec weightsW() {
    // Weights depend on r + c only, so they are symmetric, and run from 0.5 to 0.875: r = 3, c = 2
    // gives 5 % 4 = 1 and so 0.625. Unequal weights make a module that ignores them differ from
    // the core.
    Vec W(static_cast<std::size_t>(kQ) * kQ, 1.0);
    for (int c = 0; c < kQ; ++c)
        for (int r = 0; r < kQ; ++r) W[r + kQ * c] = 0.5 + 0.125 * ((r + c) % 4);
    return W;
}

// The penalty struct: 'all' with the diagonal and per-entry weights.
Array penaltyArg() {
    // Must describe the same penalty as penaltyTerms below, since one goes to the module and the
    // other to the core whose result is expected.
    std::vector<std::pair<std::string, Array>> f;
    f.emplace_back("fusion", testhost::makeString("all"));
    Array d = testhost::makeArray(mxLOGICAL_CLASS, {1, 1});
    *static_cast<unsigned char*>(testhost::rawData(d.get())) = 1;
    f.emplace_back("penalizeDiagonal", std::move(d));
    f.emplace_back("weights", doubles({kQ, kQ}, weightsW()));
    return testhost::makeStruct(std::move(f));
}
// The result keeps a pointer into W and copies nothing, so W must outlive it. That is why the
// checks hold weightsW() in a named local; a temporary would be gone before the core reads it.
PenaltyTerms penaltyTerms(const Vec& W) {
    PenaltyTerms t;
    t.fusion = &allPairsFusion();
    t.penalizeDiagonal = true;
    t.weights = W.data();
    t.weightLayers = 1;
    return t;
}

// A failed ASSERT leaves this helper only, and the calling check goes on with its next output. The
// null and size tests come first because the comparison reads want.size() values from got.
void expectSame(const mxArray* got, const Vec& want, const std::string& what) {
    ASSERT_NE(got, nullptr) << what;
    ASSERT_EQ(testhost::numel(got), want.size()) << what;
    EXPECT_SAME_ARRAYS(testhost::realData(got), want.data(), want.size(), what);
}

// One way to spoil a valid call. The expected identifier is the row's module name, a colon and the
// mnemonic, as in "layerprox:badIndex".
struct Bad {
    const char* name;
    const char* mnemonic;
    // Edits a freshly built valid call in place. The rows about too many outputs leave the inputs
    // alone and set nlhs instead.
    std::function<void(Call&)> change;
    int nlhs = -1;  // -1: the valid call's
};

// All that the tests know about one module. The scalars in valid are repeated as literals in most
// checks, so a changed argument has to be changed in both places.
struct Row {
    const char* module;
    int nlhs;
    // Builds new arrays on every call, so a test can spoil or compare its inputs without touching
    // those of another.
    std::function<Call()> valid;
    // Checks the outputs of the valid call against the core's.
    std::function<void(const Call&, const testhost::Result&)> check;
    std::vector<Bad> bad;
    // A lower bound for the module's own allocations, not the host's. It catches a failure hook
    // that no longer reaches the module, which would otherwise look like a call with nothing to
    // fail.
    std::size_t leastAllocations;  // allocations the valid call cannot do without
};

// Found by GoogleTest through the argument's namespace; without it a failing parameter would be
// printed as raw bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << r.module; }

// Takes a maker and not an Array because the table lives for the whole run: the array then exists
// only while its call does, and the same row can be used again.
std::function<void(Call&)> slot(std::size_t i, std::function<Array()> make) {
    return [i, make](Call& c) { c.set(i, make()); };
}
// Removes the last input, from both vectors to keep them in step, which leaves the call one
// argument short.
std::function<void(Call&)> drop() {
    return [](Call& c) {
        c.owned.pop_back();
        c.prhs.pop_back();
    };
}

Call layerproxCall() {
    Call c;
    const Vec S = stackS();
    c.add(doubles(kStack, Vec(S.size(), 0.0)));
    c.add(doubles(kStack, S));
    // Row and column indices of three entries, counted from 0: (0,1), (1,3) and (2,3). The bad
    // call replaces the 2 with 4, the first index outside a layer of four variables.
    c.add(doubles({1, 3}, {0, 1, 2}));
    c.add(doubles({1, 3}, {1, 3, 3}));
    c.add(scalar(0.05));
    c.add(scalar(0.1));
    c.add(scalar(3));
    return c;
}

Call screeningCall() {
    Call c;
    c.add(doubles(kStack, stackS()));
    c.add(scalar(0.1));
    c.add(scalar(0.05));
    return c;
}

// Two layers of data, 12 and 9 samples of kQ variables.
const std::vector<Vec>& data() {
    // Drawn once and kept, so the module's input and the check's expected result start from the
    // same samples.
    static const std::vector<Vec> layers = [] {
        std::mt19937_64 rng(testing_support::baseSeed() + 401);
        std::normal_distribution<double> g;
        std::vector<Vec> x;
        for (int n : {12, 9}) {
            x.emplace_back(static_cast<std::size_t>(n) * kQ);
            for (double& v : x.back()) v = g(rng);
        }
        return x;
    }();
    return layers;
}

Call datascreenCall() {
    Call c;
    std::vector<Array> layers;
    // The sample count is recovered from the length: 48 / 4 = 12 rows for the first layer and 36 /
    // 4 = 9 for the second.
    for (const Vec& x : data()) layers.push_back(doubles({static_cast<mwSize>(x.size() / kQ), kQ}, x));
    c.add(testhost::makeCell({1, 2}, std::move(layers)));
    c.add(doubles({1, 2}, {12, 9}));
    c.add(scalar(0.2));
    c.add(scalar(0.1));
    return c;
}

Call fusionboundCall() {
    Call c;
    c.add(testhost::makeString("pairs"));
    Vec G = stackS();
    // The check reads this stack back from the call's inputs, so the scaling need not be repeated
    // there.
    for (double& v : G) v *= 4.0;
    c.add(doubles(kStack, G));
    c.add(doubles({kQ, kQ}, Vec(kQ * kQ, 0.0)));
    c.add(scalar(0.3));
    c.add(penaltyArg());
    return c;
}

Call thetastepCall() {
    Call c;
    c.add(doubles(kStack, stackS()));
    c.add(doubles(kStack, stackS()));
    c.add(doubles({1, kK}, {1, 2, 3}));
    c.add(scalar(0.5));
    return c;
}

Call proxnewtonCall() {
    Call c;
    c.add(doubles(kStack, stackS()));
    c.add(doubles({1, kK}, {10, 12, 14}));
    c.add(scalar(0.5));
    c.add(scalar(0.3));
    // An empty start: the check expects the result that the core reaches from diagonalStart.
    c.add(doubles({0, 0}, {}));
    c.add(scalar(1e-8));
    c.add(scalar(50));
    c.add(scalar(1));
    c.add(testhost::makeString(""));
    c.add(penaltyArg());
    return c;
}

// Shared by the three penalty modules penaltyscreen, penaltyprox and penaltyvalue, whose checks
// all repeat the 0.2 and 0.3.
Call penaltyStackCall() {
    Call c;
    Vec Y = stackS();
    for (double& v : Y) v *= 2.0;
    c.add(doubles(kStack, Y));
    c.add(scalar(0.2));
    c.add(scalar(0.3));
    c.add(penaltyArg());
    return c;
}

// No inputs at all, so remember() and expectUnchanged() have nothing to compare, and the bad calls
// add arguments instead of replacing them.
Call blasthreadsCall() { return Call(); }

// Text where a number belongs, a complex scalar, a cell: rejected alike.
std::function<Array()> text(const char* t) {
    return [t] { return testhost::makeString(t); };
}
// Captures the dimensions by value, so the maker stays usable after the caller's vector is gone.
std::function<Array()> ofClass(mxClassID cls, std::vector<mwSize> d, bool complex = false) {
    return [cls, d, complex] { return testhost::makeArray(cls, d, complex); };
}
std::function<Array()> value(double v) {
    return [v] { return testhost::makeScalar(v); };
}
// The struct holds the fusion field alone, so the unknown name is what sets it apart.
std::function<Array()> badPenalty(const char* fusion) {
    return [fusion] {
        std::vector<std::pair<std::string, Array>> f;
        f.emplace_back("fusion", testhost::makeString(fusion));
        return testhost::makeStruct(std::move(f));
    };
}

// Built on first use and shared by the parameterised tests and the coverage test, so both see the
// same rows.
const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {"layerprox", 1, layerproxCall,
         [](const Call& c, const testhost::Result& r) {
             // The reference works in place, so it gets a copy of X; writing through prhs would
             // change the module's input.
             Vec want(testhost::realData(c.prhs[0]), testhost::realData(c.prhs[0]) + kQ * kQ * kK);
             ref::applyPairProx(want.data(), testhost::realData(c.prhs[1]), testhost::realData(c.prhs[2]),
                                testhost::realData(c.prhs[3]), 0.05, 0.1, kQ, kK, 3);
             expectSame(r.outputs[0].get(), want, "layerprox");
         },
         {{"SixInputs", "nargin", drop()},
          {"XInt32", "notRealFullDouble", slot(0, ofClass(mxINT32_CLASS, kStack))},
          {"IndexOutside", "badIndex", slot(2, [] { return doubles({1, 3}, {0, 1, 4}); })},
          {"Lambda1NaN", "badWeight", slot(4, value(kNaN))},
          {"TwoOutputs", "nargout", [](Call&) {}, 2}},
         1},
        {"screening", 1, screeningCall,
         [](const Call& c, const testhost::Result& r) {
             Vec want(kQ * kQ, 0.0);
             ref::screenPairs(testhost::realData(c.prhs[0]), want.data(), kQ, kK, 0.1, 0.05);
             expectSame(r.outputs[0].get(), want, "screening");
         },
         {{"TwoInputs", "nargin", drop()},
          {"SComplex", "notRealFullDouble", slot(0, ofClass(mxDOUBLE_CLASS, kStack, true))},
          {"Lambda2Text", "notRealScalar", slot(2, text("x"))},
          {"TwoOutputs", "nargout", [](Call&) {}, 2}},
         1},
        {"datascreen", 2, datascreenCall,
         [](const Call& c, const testhost::Result& r) {
             // The module receives the raw samples, while the core function is given centred
             // columns. The copy is needed because centreColumns writes over its input here and
             // data() is shared.
             std::vector<Vec> centred = data();
             std::vector<const double*> cols;
             std::vector<std::int32_t> n;
             for (Vec& x : centred) {
                 n.push_back(static_cast<std::int32_t>(x.size() / kQ));
                 centreColumns(x.data(), n.back(), kQ, x.data());
                 cols.push_back(x.data());
             }
             DataLayers d;
             d.p = kQ;
             d.K = 2;
             // The pointers are taken only after the loop, since push_back may move the vectors'
             // storage.
             d.n = n.data();
             d.X = cols.data();
             d.w = testhost::realData(c.prhs[1]);
             std::vector<std::int32_t> labels(kQ);
             const double blocks = dataScreenComponents(d, 0.2, 0.1, DataScreenOptions{}, labels.data(), nullptr);
             // The core's integer labels are widened to double, the type in which the module
             // returns them.
             expectSame(r.outputs[0].get(), Vec(labels.begin(), labels.end()), "datascreen labels");
             expectSame(r.outputs[1].get(), {blocks}, "datascreen blocks");
         },
         {{"ThreeInputs", "nargin", drop()},
          {"XMatrix", "notCell", slot(0, [] { return doubles({3, 3}, Vec(9, 1.0)); })},
          {"WeightsOfThree", "badWeights", slot(1, [] { return doubles({1, 3}, {1, 2, 3}); })},
          {"Lambda2Mode", "badMode", slot(3, text("lambda1max"))},
          {"FourOutputs", "nargout", [](Call&) {}, 4}},
         3},
        {"fusionbound", 1, fusionboundCall,
         [](const Call& c, const testhost::Result& r) {
             const Vec W = weightsW();
             // Filled with NaN so that an entry fusionThresholds skipped would show.
             Vec want(kQ * kQ, kNaN);
             fusionThresholds(testhost::realData(c.prhs[1]), testhost::realData(c.prhs[2]), kQ, kK, 0.3,
                              penaltyTerms(W), want.data());
             expectSame(r.outputs[0].get(), want, "fusionbound");
         },
         {{"FourInputs", "nargin", drop()},
          {"ModeUnknown", "badMode", slot(0, text("bounds"))},
          {"CNotALayer", "shapeMismatch", slot(2, [] { return doubles(kStack, Vec(kQ * kQ * kK, 0.0)); })},
          {"FusionUnknown", "badPenalty", slot(4, badPenalty("ring"))},
          {"TwoOutputs", "nargout", [](Call&) {}, 2}},
         1},
        {"thetastep", 3, thetastepCall,
         [](const Call& c, const testhost::Result& r) {
             Vec T(kQ * kQ * kK), logdet(kK), Tinv(kQ * kQ * kK);
             thetaStep(T.data(), logdet.data(), Tinv.data(), testhost::realData(c.prhs[0]),
                       testhost::realData(c.prhs[1]), testhost::realData(c.prhs[2]), 0.5, kQ, kK);
             expectSame(r.outputs[0].get(), T, "thetastep T");
             expectSame(r.outputs[1].get(), logdet, "thetastep logdet");
             expectSame(r.outputs[2].get(), Tinv, "thetastep Tinv");
         },
         {{"ThreeInputs", "nargin", drop()},
          {"RhoZero", "badRho", slot(3, value(0.0))},
          {"SOfAnotherShape", "shapeMismatch", slot(1, [] { return doubles({kQ, kQ}, Vec(kQ * kQ, 1.0)); })},
          {"FourOutputs", "nargout", [](Call&) {}, 4}},
         3},
        {"proxnewton", 2, proxnewtonCall,
         [](const Call& c, const testhost::Result& r) {
             const Vec W = weightsW();
             const PenaltyTerms terms = penaltyTerms(W);
             // Start and solution share this buffer: diagonalStart fills it, then proxNewton
             // overwrites it with the estimate compared below.
             Vec Theta(kQ * kQ * kK, 0.0), logdet(kK);
             const double* S = testhost::realData(c.prhs[0]);
             const double* w = testhost::realData(c.prhs[1]);
             diagonalStart(S, w, kQ, kK, 0.5, &terms, Theta.data());
             NewtonSettings set;
             set.tol = 1e-8;
             set.maxIter = 50;
             // Settings borrow the terms, which borrow W; all three are locals of this check and
             // outlive the solve.
             set.penalty = &terms;
             const NewtonResult want = proxNewton(S, testhost::realData(c.prhs[1]), kQ, kK, 0.5, 0.3, Theta.data(),
                                                  logdet.data(), set);
             expectSame(r.outputs[0].get(), Theta, "proxnewton Theta");
             const mxArray* info = r.outputs[1].get();
             ASSERT_NE(info, nullptr);
             EXPECT_EQ(testhost::text(testhost::field(info, 0, "status")), newtonStatusName(want.status));
             expectSame(testhost::field(info, 0, "objective"), {want.objective}, "proxnewton objective");
             expectSame(testhost::field(info, 0, "logdet"), logdet, "proxnewton logdet");
         },
         {{"SevenInputs", "nargin", [](Call& c) { c.owned.resize(7); c.prhs.resize(7); }},
          {"TolZero", "badTolerance", slot(5, value(0.0))},
          {"StartOfAnotherShape", "shapeMismatch", slot(4, [] { return doubles({kQ, kQ}, Vec(kQ * kQ, 1.0)); })},
          {"FusionUnknown", "badPenalty", slot(9, badPenalty("star"))},
          {"ThreeOutputs", "nargout", [](Call&) {}, 3}},
         4},
        {"penaltyscreen", 1, penaltyStackCall,
         [](const Call& c, const testhost::Result& r) {
             const Vec W = weightsW();
             Vec want(kQ * kQ, 0.0);
             screenPairsPenalty(testhost::realData(c.prhs[0]), want.data(), kQ, kK, 0.2, 0.3, penaltyTerms(W));
             expectSame(r.outputs[0].get(), want, "penaltyscreen");
         },
         {{"ThreeInputs", "nargin", drop()},
          {"YSingle", "notRealFullDouble", slot(0, ofClass(mxSINGLE_CLASS, kStack))},
          {"Lambda1Negative", "badWeight", slot(1, value(-1.0))},
          {"PenaltyNotAStruct", "badPenalty", slot(3, value(1.0))},
          {"TwoOutputs", "nargout", [](Call&) {}, 2}},
         2},
        {"penaltyprox", 1, penaltyStackCall,
         [](const Call& c, const testhost::Result& r) {
             const Vec W = weightsW();
             Vec want(kQ * kQ * kK, kNaN);
             penaltyProxStack(want.data(), testhost::realData(c.prhs[0]), kQ, kK, 0.2, 0.3, penaltyTerms(W));
             expectSame(r.outputs[0].get(), want, "penaltyprox");
         },
         {{"ThreeInputs", "nargin", drop()},
          {"YNotSquare", "notSquareStack", slot(0, [] { return doubles({kQ, kQ + 1}, Vec(kQ * (kQ + 1), 1.0)); })},
          {"Lambda2Cell", "notRealScalar", slot(2, ofClass(mxCELL_CLASS, {1, 1}))},
          {"FusionUnknown", "badPenalty", slot(3, badPenalty("chains"))},
          {"TwoOutputs", "nargout", [](Call&) {}, 2}},
         2},
        {"penaltyvalue", 2, penaltyStackCall,
         [](const Call& c, const testhost::Result& r) {
             const Vec W = weightsW();
             const PenaltyTerms terms = penaltyTerms(W);
             const double* Y = testhost::realData(c.prhs[0]);
             Vec df(kK);
             penaltyDegreesOfFreedom(Y, kQ, kK, terms, df.data());
             expectSame(r.outputs[0].get(), {penaltyStackValue(Y, kQ, kK, 0.2, 0.3, terms)}, "penaltyvalue value");
             expectSame(r.outputs[1].get(), df, "penaltyvalue df");
         },
         {{"ThreeInputs", "nargin", drop()},
          {"ThetaNaN", "nonFinite", slot(0, [] { Vec Y = stackS(); Y[5] = kNaN; return doubles(kStack, Y); })},
          {"Lambda2NaN", "badWeight", slot(2, value(kNaN))},
          {"FusionUnknown", "badPenalty", slot(3, badPenalty("tree"))},
          {"ThreeOutputs", "nargout", [](Call&) {}, 3}},
         2},
        {"blasthreads", 2, blasthreadsCall,
         [](const Call&, const testhost::Result& r) {
             // Asserted before the arrays are read, as both are dereferenced below.
             ASSERT_NE(r.outputs[0].get(), nullptr);
             ASSERT_NE(r.outputs[1].get(), nullptr);
             const double n = testhost::scalarValue(r.outputs[0].get());
             const std::string library = testhost::text(r.outputs[1].get());
             // Which library is found depends on the machine, so there is no core result to
             // compare with, only the names and counts that make sense.
             EXPECT_TRUE(library == "openblas" || library == "mkl" || library == "single-threaded") << library;
             // The count must be a whole number of at least 1, and exactly 1 without threading:
             // 2.5 fails for every library, and 4 fails for "single-threaded" alone.
             EXPECT_TRUE(n >= 1 && n == std::floor(n) && (library != "single-threaded" || n == 1)) << n;
         },
         {{"TwoInputs", "nargin", [](Call& c) { c.add(scalar(1)); c.add(scalar(1)); }},
          {"CountZero", "badCount", [](Call& c) { c.add(scalar(0)); }},
          {"CountText", "notRealScalar", [](Call& c) { c.add(testhost::makeString("4")); }},
          {"ThreeOutputs", "nargout", [](Call&) {}, 3}},
         2},
    };
    return table;
}

// Loads each module once per process and keeps it. The unique_ptr keeps returned references valid
// when the vector grows and moves its elements.
testhost::Module& module(const std::string& name) {
    static std::vector<std::pair<std::string, std::unique_ptr<testhost::Module>>> loaded;
    for (auto& m : loaded)
        if (m.first == name) return *m.second;
    loaded.emplace_back(name, std::make_unique<testhost::Module>(HOST_MODULE_DIR "/" + name + ".mex"));
    return *loaded.back().second;
}

// A raised error is not a fault here, since the bad calls want one; an exception escaping
// mexFunction or a violation noted by the host is.
void expectClean(const testhost::Result& r, const std::string& context) {
    EXPECT_FALSE(r.escaped) << context << ": an exception left mexFunction: " << r.escapedWhat;
    for (const std::string& v : r.violations) ADD_FAILURE() << context << ": " << v;
}

// Outputs that were set. Tests add this to the earlier array count, so that returned arrays are
// not taken for leaks.
std::size_t madeOutputs(const testhost::Result& r) {
    return static_cast<std::size_t>(
        std::count_if(r.outputs.begin(), r.outputs.end(), [](const Array& a) { return a != nullptr; }));
}

class ModuleTable : public ::testing::TestWithParam<Row> {};

TEST_P(ModuleTable, ValidCallGivesTheCoresResult) {
    const Row& row = GetParam();
    Call c = row.valid();
    c.remember();
    // Counted after the inputs exist, so the call's outputs are the only growth allowed:
    // datascreen with two outputs must end at live + 2. The result r still owns them at that
    // point.
    const std::size_t live = testhost::liveArrays();
    testhost::Result r = module(row.module).call(row.nlhs, c.prhs);
    expectClean(r, row.module);
    // Stops here on an error, because the check below would read outputs that were never made.
    ASSERT_FALSE(r.raised) << r.id << ": " << r.message;
    EXPECT_EQ(testhost::liveArrays(), live + madeOutputs(r));
    c.expectUnchanged(row.module);
    row.check(c, r);
}

TEST_P(ModuleTable, BadCallsRaiseTheirIdentifierAndChangeNothing) {
    const Row& row = GetParam();
    // An empty list would let the loop below pass without testing anything.
    ASSERT_FALSE(row.bad.empty());
    for (const Bad& bad : row.bad) {
        const std::string what = std::string(row.module) + " " + bad.name;
        Call c = row.valid();
        // The change comes before the snapshot and the array count, so that the spoiled input is
        // the baseline and not itself reported as a change or a leak.
        bad.change(c);
        c.remember();
        const std::size_t live = testhost::liveArrays();
        testhost::Result r = module(row.module).call(bad.nlhs >= 0 ? bad.nlhs : row.nlhs, c.prhs);
        expectClean(r, what);
        EXPECT_TRUE(r.raised) << what;
        EXPECT_EQ(r.id, std::string(row.module) + ":" + bad.mnemonic) << what << ": " << r.message;
        EXPECT_TRUE(testhost::wellFormedId(r.id.c_str())) << r.id;
        EXPECT_EQ(madeOutputs(r), 0u) << what;
        EXPECT_EQ(testhost::liveArrays(), live) << what;
        c.expectUnchanged(what);
    }
}

// The module's allocations, then the host's, failed one at a time until the
// call no longer reaches the failure: each failure is outOfMemory with
// nothing changed or left; the call that gets everything gives the result.
TEST_P(ModuleTable, EveryFailedAllocationIsOutOfMemory) {
    const Row& row = GetParam();
    // Pass 0 fails the module's own allocations, pass 1 the host's; each starts again from the
    // first.
    for (int host = 0; host < 2; ++host) {
        std::size_t failures = 0;
        // A call with three allocations fails at 0, 1 and 2, succeeds at 3 and leaves failures at
        // 3.
        for (long at = 0; at < 400; ++at) {
            const std::string what = std::string(row.module) + (host ? " host" : " module") + " allocation " +
                                     std::to_string(at);
            Call c = row.valid();
            c.remember();
            const std::size_t live = testhost::liveArrays();
            // Armed only after the inputs, the snapshot and the count are done, so that their
            // allocations do not use up the countdown.
            if (host) testhost::failHostAllocationAt(at);
            else allochook::failAt(at);
            testhost::Result r = module(row.module).call(row.nlhs, c.prhs);
            // The host pass has no such query and goes by the raised error alone.
            const bool fired = host ? false : allochook::fired();
            // Both hooks are disarmed before any check, since snapshots and comparisons allocate
            // too.
            allochook::failAt(-1);
            testhost::failHostAllocationAt(-1);
            expectClean(r, what);
            c.expectUnchanged(what);
            EXPECT_EQ(testhost::liveArrays(), live + madeOutputs(r)) << what;
            // Success needs both conditions: a module that swallowed a failed allocation has fired
            // without raising, so it falls through and is reported for its missing identifier.
            if (!r.raised && !fired) {
                row.check(c, r);
                break;
            }
            ++failures;
            EXPECT_EQ(r.id, std::string(row.module) + ":outOfMemory") << what << ": " << r.message;
            EXPECT_EQ(madeOutputs(r), 0u) << what;
        }
        if (!host) EXPECT_GE(failures, row.leastAllocations) << row.module;
        else EXPECT_GE(failures, 1u) << row.module << ": the host allocates its outputs";
    }
}

// Names each test after its module, which must therefore be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modules, ModuleTable, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& i) { return i.param.module; });

// The table covers the build description's modules, no more and no fewer.
TEST(ModuleTableCoverage, EveryModuleOfTheBuildListHasARow) {
    std::ifstream list(BUILD_LIST);
    ASSERT_TRUE(list) << BUILD_LIST;
    std::set<std::string> listed, tabled;
    // Only lines that begin with the word count: "module layerprox" yields layerprox, while the
    // same text after a comment sign is passed over.
    const std::regex module("^module\\s+(\\w+)");
    for (std::string line; std::getline(list, line);) {
        std::smatch m;
        if (std::regex_search(line, m, module)) listed.insert(m[1]);
    }
    for (const Row& r : rows()) tabled.insert(r.module);
    // Guards against a list whose format changed so that the pattern finds little or nothing. The
    // table has ten rows now.
    EXPECT_GE(listed.size(), 10u);
    // Comparing whole sets shows both a listed module without a row and a row whose module is no
    // longer listed.
    EXPECT_EQ(tabled, listed);
}

}  // namespace
