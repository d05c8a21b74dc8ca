// The proximal core against the literal reference, bit for bit, on seeded
// random inputs built to reach every branch boundary: exact ties on a dyadic
// grid, the same ties one ulp either side, decimal near-ties, steps of exactly
// lambda2 or 2*lambda2 between neighbours, NaN and infinite values, huge and
// zero weights. The sweep runs long lists of pairs (with repeats, mirrors,
// diagonal and non-whole indices) so that any blocking of pairs meets full
// blocks and remainders with every layer count.
//
// Replay: FUSEDLAYERS_SEED=<base seed> reruns the same cases; a failure names
// the case seed, layer count and iteration.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "prox/prox.h"
#include "reference/reference.h"
#include "test_support.h"

namespace {

using testing_support::baseSeed;
using testing_support::bits;
using testing_support::show;
using testing_support::Values;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const std::int32_t kLayerCounts[] = {0, 1, 2, 3, 4, 5, 7, 10, 50};

// Outputs are never NaN, so every element must match in all 64 bits; a NaN
// with a payload marks output elements the solver has not written.
double fromBits(std::uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}
const double kUnwritten = fromBits(0x7ff4dead0000beefULL);

long firstDifference(const double* a, const double* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (bits(a[i]) != bits(b[i])) return static_cast<long>(i);
    return -1;
}

std::string listValues(const double* a, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "\n      [" + std::to_string(i) + "] " + show(a[i]);
    return s;
}

std::uint64_t mix(std::uint64_t z) {
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Distinct, reproducible streams for every test, layer count and iteration.
std::uint64_t caseSeed(std::uint64_t test, std::uint64_t K, std::uint64_t iteration) {
    static const std::uint64_t base = baseSeed();
    return mix(mix(mix(base ^ test) ^ K) ^ iteration);
}

std::string caseName(std::uint64_t seed, std::int32_t K, int iteration) {
    std::ostringstream s;
    s << "FUSEDLAYERS_SEED=" << baseSeed() << ", case seed " << seed << ", K=" << K << ", iteration "
      << iteration;
    return s.str();
}

enum class Flavour {
    Mixed,        // decimals, gaussians, signed zeros, NaN, infinities, huge and tiny values
    Decimal,      // tenths: sums and bounds meet within one rounding
    Grid,         // halves with dyadic weights: slacks land exactly on their bounds
    GridNudged,   // the same ties, one ulp either side
    Aimed,        // neighbours a multiple of lambda2 apart, as the solvers compute it
    PairEdge,     // y0 equal to the rounded y1 + 2*lambda2 (or mirrored), one ulp either side
    Plateaus,     // piecewise constant with small decimal noise: long segments, few jumps
    Count
};

const char* flavourName(Flavour f) {
    static const char* names[] = {"mixed", "decimal", "grid", "grid nudged", "aimed", "pair edge", "plateaus"};
    return names[static_cast<int>(f)];
}

class Draw {
public:
    explicit Draw(std::uint64_t seed) : v_(seed) {}

    bool chance(int percent) { return v_.uniformInt(0, 99) < percent; }
    int between(int lo, int hi) { return v_.uniformInt(lo, hi); }
    double sign() { return chance(50) ? 1.0 : -1.0; }
    Flavour flavour() { return static_cast<Flavour>(between(0, static_cast<int>(Flavour::Count) - 1)); }

    double nudge(double d) {
        switch (between(0, 2)) {
            case 0: return std::nextafter(d, -kInf);
            case 1: return std::nextafter(d, kInf);
            default: return d;
        }
    }

    double hardWeight() {
        switch (between(0, 4)) {
            case 0: return 0.0;
            case 1: return std::ldexp(1.0, between(20, 70));
            case 2: return kInf;
            case 3: return std::ldexp(1.0, -between(40, 60));
            default: return std::fabs(v_.gaussian(1e-3));
        }
    }

    void weights(Flavour f, double& lambda2, double& lambda1) {
        switch (f) {
            case Flavour::Mixed:
                lambda2 = v_.weight(true);
                lambda1 = v_.weight(true);
                break;
            case Flavour::Grid:
            case Flavour::GridNudged:
                lambda2 = between(1, 4) * 0.5;
                lambda1 = between(0, 2) * 0.5;
                if (f == Flavour::GridNudged && chance(25)) lambda2 = nudge(lambda2);
                break;
            default:
                lambda2 = chance(80) ? between(0, 20) / 10.0 : std::fabs(v_.gaussian());
                lambda1 = chance(80) ? between(0, 10) / 10.0 : std::fabs(v_.gaussian(0.5));
                break;
        }
        if (chance(10)) lambda2 = hardWeight();
        if (chance(5)) lambda1 = hardWeight();
    }

    double start() { return chance(60) ? v_.decimal() : v_.gaussian(); }

    void vector(Flavour f, double lambda2, double* y, std::int32_t K) {
        // A usable step for the aimed data even when the weight is 0, NaN or infinite.
        const double lam = (std::isfinite(lambda2) && lambda2 != 0.0) ? lambda2 : 1.0;
        for (std::int32_t j = 0; j < K; ++j) {
            switch (f) {
                case Flavour::Mixed: y[j] = v_.mixed(true); break;
                case Flavour::Decimal: y[j] = v_.decimal(); break;
                case Flavour::Grid: y[j] = between(-6, 6) * 0.5; break;
                case Flavour::GridNudged: y[j] = chance(30) ? nudge(between(-6, 6) * 0.5) : between(-6, 6) * 0.5; break;
                case Flavour::Plateaus:
                    y[j] = (j == 0 || chance(20)) ? v_.decimal() : y[j - 1];
                    break;
                case Flavour::Aimed:
                case Flavour::PairEdge:
                    y[j] = j == 0 ? start() : aimedStep(y, j, lam);
                    break;
                default: break;
            }
        }
        if (f == Flavour::Plateaus)
            for (std::int32_t j = 0; j < K; ++j) y[j] = y[j] + v_.decimal(2) / 10.0;
        if (f == Flavour::PairEdge && K >= 2) {
            const double t = lam * 2.0;
            if (chance(50)) {
                y[1] = start();
                y[0] = nudge(y[1] + t);
            } else {
                y[0] = start();
                y[1] = nudge(y[0] + t);
            }
        }
    }

    double aimedStep(const double* y, std::int32_t j, double lam) {
        double next;
        switch (between(0, 9)) {
            case 0: next = y[j - 1]; break;
            case 1:
            case 2: next = y[j - 1] + sign() * (lam * 2.0); break;
            case 3: next = y[j - 1] + sign() * lam; break;
            case 4: next = y[j - 1] + sign() * (lam * 3.0); break;
            case 5: next = y[j - 1] + sign() * (lam * 0.5); break;
            case 6: next = j >= 2 ? y[j - 2] : y[j - 1]; break;
            default: next = start(); break;
        }
        return chance(30) ? nudge(next) : next;
    }

    // NaN, infinities and huge values at a few places.
    void sprinkle(double* y, std::int32_t K) {
        for (std::int32_t j = 0; j < K; ++j) {
            if (!chance(8)) continue;
            switch (between(0, 4)) {
                case 0: y[j] = kNaN; break;
                case 1: y[j] = kInf; break;
                case 2: y[j] = -kInf; break;
                case 3: y[j] = sign() * 1e300; break;
                default: y[j] = sign() * std::ldexp(1.0, between(20, 70)); break;
            }
        }
    }

    Values& values() { return v_; }

private:
    Values v_;
};

// One solver problem: weights and data by one flavour, sometimes with special
// values. Only the chain solver has a stated behaviour for lambda2 < 0 (finite
// data), so negative weights are drawn only when allowed.
struct Problem {
    Flavour flavour;
    double lambda2, lambda1;
    std::vector<double> y;
};

Problem drawProblem(Draw& d, std::int32_t K, bool allowNegativeFusion) {
    Problem pr;
    pr.flavour = d.flavour();
    d.weights(pr.flavour, pr.lambda2, pr.lambda1);
    if (d.chance(3)) pr.lambda2 = kNaN;
    pr.y.assign(static_cast<std::size_t>(K), 0.0);
    d.vector(pr.flavour, pr.lambda2, pr.y.data(), K);
    if (allowNegativeFusion && d.chance(5)) {
        if (pr.flavour == Flavour::Mixed) pr.flavour = Flavour::Decimal;   // finite data only
        pr.lambda2 = -std::fabs(pr.flavour == Flavour::Grid ? d.between(1, 4) * 0.5 : d.values().decimal(20));
        d.vector(pr.flavour, pr.lambda2, pr.y.data(), K);
        return pr;
    }
    if (pr.flavour != Flavour::Mixed && d.chance(20)) d.sprinkle(pr.y.data(), K);
    return pr;
}

std::string describe(const Problem& pr) {
    std::ostringstream s;
    s << "\n  data: " << flavourName(pr.flavour) << "\n  lambda2 = " << show(pr.lambda2)
      << "\n  lambda1 = " << show(pr.lambda1) << "\n  y:" << listValues(pr.y.data(), pr.y.size());
    return s.str();
}

// Runs core and reference on separate storage and in place; true when all agree.
template <typename Core, typename Reference, typename Name>
bool agree(const Problem& pr, Core core, Reference reference, Name name) {
    const std::size_t n = pr.y.size();
    std::vector<double> yCore = pr.y, xCore(n, kUnwritten), xRef(n, kUnwritten);
    core(xCore.data(), yCore.data());
    reference(xRef.data(), pr.y.data());
    long at = firstDifference(yCore.data(), pr.y.data(), n);
    if (at >= 0) {
        ADD_FAILURE() << name() << ", the core changed its input at " << at << describe(pr)
                      << "\n  input after the core ran:" << listValues(yCore.data(), n);
        return false;
    }
    at = firstDifference(xCore.data(), xRef.data(), n);
    if (at >= 0) {
        ADD_FAILURE() << name() << ", separate storage, first difference at " << at << describe(pr)
                      << "\n  core:" << listValues(xCore.data(), n) << "\n  reference:" << listValues(xRef.data(), n);
        return false;
    }
    std::vector<double> inPlaceCore = pr.y, inPlaceRef = pr.y;
    core(inPlaceCore.data(), inPlaceCore.data());
    reference(inPlaceRef.data(), inPlaceRef.data());
    at = firstDifference(inPlaceCore.data(), inPlaceRef.data(), n);
    if (at >= 0) {
        ADD_FAILURE() << name() << ", x and y the same storage, first difference at " << at << describe(pr)
                      << "\n  core:" << listValues(inPlaceCore.data(), n)
                      << "\n  reference:" << listValues(inPlaceRef.data(), n);
        return false;
    }
    return true;
}

TEST(ProxDifferential, TwoLayersMatchReference) {
    for (int it = 0; it < 200000; ++it) {
        const std::uint64_t seed = caseSeed(1, 2, it);
        Draw d(seed);
        Problem pr = drawProblem(d, 2, false);
        if (d.chance(30)) {   // favour the fusion boundaries
            pr.flavour = Flavour::PairEdge;
            d.vector(pr.flavour, pr.lambda2, pr.y.data(), 2);
        }
        const double l2 = pr.lambda2, l1 = pr.lambda1;
        const bool ok = agree(
            pr, [&](double* x, const double* y) { ::proxTwoLayers(x, y, l2, l1); },
            [&](double* x, const double* y) { ref::proxTwoLayers(x, y, l2, l1); },
            [&] { return "proxTwoLayers, " + caseName(seed, 2, it); });
        if (!ok) return;
    }
}

TEST(ProxDifferential, LayerChainMatchesReference) {
    for (std::int32_t K : kLayerCounts) {
        const int iterations = K <= 10 ? 30000 : 6000;
        for (int it = 0; it < iterations; ++it) {
            const std::uint64_t seed = caseSeed(2, static_cast<std::uint64_t>(K), it);
            Draw d(seed);
            const Problem pr = drawProblem(d, K, true);
            const double l2 = pr.lambda2, l1 = pr.lambda1;
            const std::uint64_t N = static_cast<std::uint64_t>(K);
            const bool ok = agree(
                pr, [&](double* x, const double* y) { ::proxLayerChain(x, y, N, l2, l1); },
                [&](double* x, const double* y) { ref::proxLayerChain(x, y, N, l2, l1); },
                [&] { return "proxLayerChain, " + caseName(seed, K, it); });
            if (!ok) return;
        }
    }
}

// Pair counts around blocks of 2, 4 and 8, and longer runs with remainders.
const std::uint64_t kPairCounts[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 23, 31, 32, 33, 63, 64, 65};

struct Sweep {
    std::int32_t p, K;
    double lambda1, lambda2;
    Flavour flavour;
    std::vector<double> U, V, X, Y;
    bool inPlace;
};

double drawIndex(Draw& d, std::int32_t p) {
    // Real values in [0, p-1] keep both combined positions inside the layer.
    if (d.chance(10)) return std::uniform_real_distribution<double>(0.0, p - 1.0)(d.values().engine());
    return d.between(0, p - 1);
}

Sweep drawSweep(Draw& d, std::int32_t K, std::uint64_t n, bool inPlace) {
    Sweep s;
    s.p = d.between(1, 9);
    s.K = K;
    s.inPlace = inPlace;
    s.flavour = d.flavour();
    d.weights(s.flavour, s.lambda2, s.lambda1);
    const std::size_t f = static_cast<std::size_t>(s.p) * s.p;
    s.Y.assign(f * K, 0.0);
    const bool specials = s.flavour != Flavour::Mixed && d.chance(25);
    std::vector<double> y(K);
    for (std::size_t e = 0; e < f; ++e) {
        d.vector(s.flavour, s.lambda2, y.data(), K);
        if (specials) d.sprinkle(y.data(), K);
        for (std::int32_t k = 0; k < K; ++k) s.Y[e + f * k] = y[k];
    }
    s.X.assign(f * K, 0.0);
    for (double& x : s.X) x = d.values().mixed(true);
    // Callers list entries column by column, so positions often run on
    // consecutively (all entries, or the lower triangle); other lists are random.
    const int order = d.between(0, 2);
    std::uint64_t next = static_cast<std::uint64_t>(d.between(0, static_cast<int>(f) - 1));
    for (std::uint64_t i = 0; i < n; ++i) {
        double u = drawIndex(d, s.p), v = drawIndex(d, s.p);
        if (order > 0 && !d.chance(5)) {
            if (order == 2)
                while (next % s.p <= (next / s.p) % s.p && s.p > 1 && !d.chance(2)) ++next;
            u = static_cast<double>((next / s.p) % s.p);
            v = static_cast<double>(next % s.p);
            ++next;
        } else if (i > 0 && d.chance(15)) {   // the previous pair again, or its mirror
            u = s.V.back();
            v = s.U.back();
            if (d.chance(50)) std::swap(u, v);
        } else if (d.chance(8)) {
            v = u;   // a diagonal entry
        }
        s.U.push_back(u);
        s.V.push_back(v);
    }
    return s;
}

std::string describe(const Sweep& s, long at) {
    std::ostringstream o;
    const long f = static_cast<long>(s.p) * s.p;
    o << "\n  p=" << s.p << " K=" << s.K << " n=" << s.U.size() << (s.inPlace ? ", X and Y the same storage" : "")
      << ", data: " << flavourName(s.flavour) << "\n  lambda1 = " << show(s.lambda1)
      << "\n  lambda2 = " << show(s.lambda2) << "\n  pairs (u, v):";
    for (std::size_t i = 0; i < s.U.size(); ++i) o << "\n      " << show(s.U[i]) << ", " << show(s.V[i]);
    if (at >= 0) {
        const long e = at % f;
        o << "\n  element " << at << " is row " << e % s.p << ", column " << e / s.p << ", layer " << at / f
          << "; source layer vector there:";
        for (std::int32_t k = 0; k < s.K; ++k) o << "\n      " << show(s.Y[e + f * k]);
    }
    return o.str();
}

TEST(ProxDifferential, PairSweepMatchesReference) {
    for (std::int32_t K : kLayerCounts) {
        // Two layers go through the side-by-side lanes: give them more lists.
        const int repeats = K == 2 ? 96 : K <= 10 ? 24 : 8;
        for (std::uint64_t n : kPairCounts) {
            for (int rep = 0; rep < 2 * repeats; ++rep) {
                const int it = static_cast<int>(n) * 1000 + rep;
                const std::uint64_t seed = caseSeed(3, static_cast<std::uint64_t>(K), it);
                Draw d(seed);
                const Sweep s = drawSweep(d, K, n, rep % 2 == 1);
                std::vector<double> coreX = s.inPlace ? s.Y : s.X, coreY = s.Y;
                std::vector<double> refX = coreX, refY = s.Y;
                double* cx = coreX.data();
                const double* cy = s.inPlace ? cx : coreY.data();
                double* rx = refX.data();
                const double* ry = s.inPlace ? rx : refY.data();
                ::applyPairProx(cx, cy, s.U.data(), s.V.data(), s.lambda1, s.lambda2, s.p, s.K, n);
                ref::applyPairProx(rx, ry, s.U.data(), s.V.data(), s.lambda1, s.lambda2, s.p, s.K, n);
                const long at = firstDifference(coreX.data(), refX.data(), coreX.size());
                if (at >= 0) {
                    FAIL() << "applyPairProx, " << caseName(seed, K, it) << describe(s, at) << "\n  core:   "
                           << show(coreX[at]) << "\n  reference: " << show(refX[at]);
                }
                if (!s.inPlace) {
                    const long changed = firstDifference(coreY.data(), s.Y.data(), s.Y.size());
                    if (changed >= 0)
                        FAIL() << "applyPairProx changed its source, " << caseName(seed, K, it)
                               << describe(s, changed);
                }
            }
        }
    }
}

}  // namespace
