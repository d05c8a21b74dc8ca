#include "newton/prox_newton.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/lapack.h"
#include "common/soft_threshold.h"
#include "newton/blocked_lapack.h"
#include "newton/face_cg.h"
#include "newton/newton_kernels.h"
#include "penalties/penalty.h"

const char* newtonStatusName(NewtonStatus status) {
    switch (status) {
        case NewtonStatus::converged: return "converged";
        case NewtonStatus::iterationLimit: return "iterationLimit";
        case NewtonStatus::lineSearchFailed: return "lineSearchFailed";
        case NewtonStatus::diverged: return "diverged";
        case NewtonStatus::startNotPositiveDefinite: return "startNotPositiveDefinite";
        case NewtonStatus::notPositiveSemidefinite: return "notPositiveSemidefinite";
        case NewtonStatus::invalidArgument: return "invalidArgument";
        case NewtonStatus::lapackFailed: return "lapackFailed";
        case NewtonStatus::interrupted: return "interrupted";
    }
    return "unknown";
}

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kArmijo = 1e-4;
constexpr int kMaxHalvings = 40;
// 2^26: beyond it W = inv(Theta) keeps fewer than half of its digits along
// the direction Theta runs off in, and a dual point that close to singular
// proves nothing in double precision.
constexpr double kRunOff = 67108864.0;
constexpr double kDualMargin = 1.0 / kRunOff;
// Uncertified solves follow the drift of their iterates every this many steps.
constexpr std::int64_t kDriftSteps = 16;

// Coordinate descent on the model stops once a sweep's steps have shrunk to
// a fraction eta of the first sweep's (in the 2-norm over all coordinates),
// eta = min(1/2, sqrt(residual)): a rough direction far from the solution,
// an ever more exact one near it, for superlinear convergence. At most
// kMaxSweeps sweeps, counting conjugate-gradient steps as sweeps.
constexpr int kMaxSweeps = 100;
// After a sweep that left the penalty's face as it was, and whose fall of
// the squared moves from the sweep before says that coordinate descent would
// need more than kSlowSweeps further sweeps at that rate, conjugate
// gradients solve the model on that face (newton/face_cg.h) until their
// remaining step, as squared moves, is kFaceShare times the sweeps' stopping
// level: the next sweep then checks the face (and finds the entries that
// leave zero) and mostly stops. A step of conjugate gradients costs a few
// sweeps, so they pay only where the sweeps crawl: with few samples per
// variable (K = 15, p = 60, n_k = 10 they halve the time), not where n_k is
// near p (taken after a fixed six sweeps, they cost 14% more at p = 500,
// n_k = 250 with 84 edges per variable; by the predicted sweeps, nothing).
// On the small layers kFaceShare from 1 to 8 cost about the same; 4 was the
// fastest at the accuracy reached. With lambda2 > 0 the stack's entries move
// together in fused runs, which coordinate descent moves one entry at a
// time, and conjugate gradients pay from kSlowStackSweeps on: at 5 the
// fused rows of K = 15, p = 60, n_k = 10 take 0.83 of their time at 20,
// and at n_k = p/2 (K = 3, p = 200 to 1000) the fused fits cost the same.
// Taken as early without fusion, they cost 10 to 30% more at the dense end.
constexpr double kSlowSweeps = 20.0;
constexpr double kSlowStackSweeps = 5.0;
constexpr double kFaceShare = 4.0;
// The interrupt hook is polled once per this many multiply-adds (about a
// millisecond), so that small problems pay nothing for it.
constexpr std::uint64_t kPollWork = std::uint64_t{1} << 21;
double forcingTerm(double residual) { return std::min(0.5, std::sqrt(residual)); }
// Whether the sweeps, their squared moves down from `previous` to `moves`
// in the last one, would need more than `limit` more to reach `target`.
bool slowSweeps(double moves, double previous, double target, double limit) {
    if (!(previous > 0.0) || !(moves > target)) return false;
    const double rate = moves / previous;
    return rate >= 1.0 || std::log(target / moves) / std::log(rate) > limit;
}

// lambda * s, with a zero sum costing nothing even for lambda = +Inf.
inline double scaled(double lambda, double s) { return s == 0.0 ? 0.0 : lambda * s; }

// The lasso step of one layer's entry, where lambda2 = 0 leaves no fusion:
// the minimiser of A/2 (x - z)^2 + l1 |x|, NaN outside A > 0 finite, z finite.
inline double lassoStep(double A, double z, double l1) {
    if (!(A > 0.0) || !std::isfinite(A) || !std::isfinite(z)) return NAN;
    return l1 == INFINITY ? 0.0 : softThreshold(z, l1 / A);
}

// alpha = 1 gives the model's solution itself, so that its exact zeros and
// fusions survive the step.
inline double along(double from, double to, double alpha) {
    return alpha == 1.0 ? to : from + alpha * (to - from);
}

// Copies the lower triangle of a onto the upper one, in tiles.
void mirrorLower(double* a, std::int32_t q) {
    const std::size_t n = static_cast<std::size_t>(q);
    const std::size_t tile = 32;
    for (std::size_t jb = 0; jb < n; jb += tile)
        for (std::size_t ib = jb; ib < n; ib += tile)
            for (std::size_t j = jb; j < std::min(jb + tile, n); ++j)
                for (std::size_t i = std::max(ib, j + 1); i < std::min(ib + tile, n); ++i)
                    a[j + n * i] = a[i + n * j];
}

// What one pass over the iterate gives: the residual, the parts of F, how
// far Theta has run off, and (optionally) the free set.
struct Survey {
    double residual = 0.0;
    double penalty = 0.0;
    double runOff = 0.0;  // max over k, i of Theta_k(i,i) * W_k(i,i)
};

class Solver {
public:
    Solver(const double* S, const double* w, std::int32_t q, std::int32_t K, double lambda1,
           double lambda2, double* Theta, double* logdet, const NewtonSettings& settings)
        : S_(S), w_(w), q_(q), K_(K), lambda1_(lambda1), lambda2_(lambda2), T_(Theta),
          logdet_(logdet), set_(settings), f_(static_cast<std::size_t>(q) * static_cast<std::size_t>(q)),
          pen_(settings.penalty ? *settings.penalty : PenaltyTerms{}, lambda1, lambda2, q, K) {}

    NewtonResult run();

private:
    double* layer(std::vector<double>& v, std::int32_t k) { return v.data() + f_ * static_cast<std::size_t>(k); }
    const double* S(std::int32_t k) const { return S_ + f_ * static_cast<std::size_t>(k); }
    double* T(std::int32_t k) const { return T_ + f_ * static_cast<std::size_t>(k); }

    Survey survey();
    double objective(const Survey& s) const;
    double objectiveScale(const Survey& s) const;
    void direction(double eta);
    void directionSeparate(double eta);
    // Conjugate gradients on the face of the current targets: of layer k
    // alone (lambda2 = 0), or of the whole stack. The steps taken.
    int faceLayer(std::int32_t k, double limit, int maxSteps);
    int faceStack(double limit, int maxSteps);
    // Every target back at the iterate, for a direction found again.
    void resetTargets();
    double predictedDecrease() const;
    enum class Trial { accepted, rejected, notPositiveDefinite, lapackError };
    Trial tryStep(double alpha, double delta, double slack, double* changeOut = nullptr);
    void rescale(double c);
    enum class Drift { none, moved, runsOff };
    Drift followDrift(const Survey& s);
    bool commitStep(double alpha);
    bool dualCertificate();
    // accurate: each term formed without cancellation (for the fine limit);
    // otherwise from log det M_k + log det Theta_k, good to rounding of those.
    double dualityGap(bool accurate);
    double formGap(bool accurate);
    bool semidefinite(std::int32_t k);
    // Adds work done since the last call; true once the hook has asked to stop.
    bool stopRequested(std::uint64_t work);
    // The factorisations of a layer, polling between their panels; with the
    // interrupt taken they return kPanelStopped (false) and stop_ is set.
    int factorise(double* a);
    int invertFactor(double* a);
    bool congruence(const double* L, double* B);
    PanelPoll panelPoll();

    const double* S_;
    const double* w_;
    const std::int32_t q_, K_;
    const double lambda1_, lambda2_;
    double* const T_;
    double* const logdet_;
    const NewtonSettings& set_;
    const std::size_t f_;  // elements in one layer
    mutable EntryPenalty pen_;

    // K layers each: inv(Theta), and D*W during the direction's sweeps. The
    // line search's trial factors and the dual point's scratch live in U_ as
    // well (L_ is U_), since D*W is rebuilt from zero for every direction.
    std::vector<double> W_, U_;
    std::vector<double>& L_ = U_;
    std::vector<double> factor_;      // one layer: Cholesky factor of Theta_k for the gap
    std::vector<double> Ldiag_;       // diagonal of the current factor, q per layer
    std::vector<double> trace_;       // trace(S_k Theta_k) of the current iterate
    FreeSet free_;
    Pending pending_;
    std::vector<double> vecA_, vecZ_, vecX_, vecG_, vecY_;
    std::vector<std::size_t> layerPairs_, layerColumns_;  // directionSeparate: one layer's free pairs
    FaceSolver face_;
    bool facesAllowed_ = true, facesUsed_ = false;
    PenaltyFace penaltyFace_;
    std::vector<std::int32_t> faceLayers_, faceGroupVar_;
    std::vector<std::int32_t> faceMap_, faceDiagonal_;  // faceStack: the variable of each target
    std::vector<FaceLayer> faceModel_;
    std::uint64_t sweeps_ = 0, faceSteps_ = 0;
    bool dualTried_ = false;
    double gapSeconds_ = 0.0;
    std::uint64_t work_ = 0;
    bool stop_ = false;
    std::vector<double> driftFrom_;  // uncertified: the iterate kDriftSteps steps back
};

PanelPoll Solver::panelPoll() {
    PanelPoll poll;
    poll.stop = [](void* self, double flops) {
        return static_cast<Solver*>(self)->stopRequested(static_cast<std::uint64_t>(std::min(flops, 1e18)));
    };
    poll.context = this;
    return poll;
}
int Solver::factorise(double* a) { return choleskyLower(a, q_, panelPoll()); }
int Solver::invertFactor(double* a) { return inverseFromFactor(a, q_, panelPoll()); }
bool Solver::congruence(const double* L, double* B) { return congruenceLower(L, B, q_, panelPoll()); }

bool Solver::stopRequested(std::uint64_t work) {
    if (stop_ || !set_.interrupted) return stop_;
    work_ += work;
    if (work_ < kPollWork) return false;
    work_ = 0;
    stop_ = set_.interrupted(set_.interruptContext);
    return stop_;
}

Survey Solver::survey() {
    const std::size_t q = static_cast<std::size_t>(q_);
    const double tau = set_.tau;
    double* g = vecG_.data();
    double* y = vecY_.data();
    double* x = vecX_.data();
    double* t = vecZ_.data();
    // The penalty as lambda1 * s1 + lambda2 * s2 over one orientation, with
    // s1 = sum c |Theta| and s2 the kind's fusion terms, added one by one.
    double offDiff = 0.0, offSize = 0.0, diagDiff = 0.0, diagSize = 0.0, s1 = 0.0, s2 = 0.0;
    double diagPenalty = 0.0;
    Survey out;
    std::fill(trace_.begin(), trace_.end(), 0.0);
    std::vector<double> offTrace(static_cast<std::size_t>(K_), 0.0);
    free_.clear(q_);
    for (std::size_t j = 0; j < q; ++j) {
        for (std::size_t i = j + 1; i < q; ++i) {
            bool nonzero = false;
            for (std::int32_t k = 0; k < K_; ++k) {
                const std::size_t at = i + q * j;
                const double th = T(k)[at];
                const double gk = w_[k] * (S(k)[at] - W_[f_ * k + at]);
                t[k] = th;
                g[k] = gk;
                y[k] = th - tau * gk;
                nonzero = nonzero || th != 0.0;
                offSize += th * th;
                offTrace[k] += S(k)[at] * th;
                if (th != 0.0) s1 += pen_.multiplier(at, k) * std::fabs(th);
            }
            const std::size_t at = i + q * j;
            s2 = pen_.kind().accumulateFusion(s2, t, K_);
            pen_.prox(x, y, at, tau);
            for (std::int32_t k = 0; k < K_; ++k) {
                const double d = t[k] - x[k];
                offDiff += d * d;
            }
            if (nonzero || !pen_.zero(g, at))
                free_.add(static_cast<std::int32_t>(i), t, K_);
        }
        free_.endColumn();
        if (stopRequested((q - j) * static_cast<std::size_t>(K_) * 8)) return out;
        for (std::int32_t k = 0; k < K_; ++k) {
            const std::size_t at = j + q * j;
            const double th = T(k)[at];
            const double wjj = W_[f_ * k + at];
            double d = tau * (w_[k] * (S(k)[at] - wjj));
            if (pen_.diagonal()) {
                // The diagonal's proximal point is the soft threshold of the gradient step.
                const double l1 = pen_.diagonalL1(at, k);
                d = th - softThreshold(th - d, tau * l1);
                if (th != 0.0) diagPenalty += l1 * std::fabs(th);
            }
            diagDiff += d * d;
            diagSize += th * th;
            trace_[k] += S(k)[at] * th;
            out.runOff = std::max(out.runOff, th * wjj);
            free_.diagonal[j * K_ + k] = th;
        }
    }
    for (std::int32_t k = 0; k < K_; ++k) trace_[k] += 2.0 * offTrace[k];
    const double size = 2.0 * offSize + diagSize;
    out.residual = size > 0.0 ? std::sqrt(2.0 * offDiff + diagDiff) / std::sqrt(size) : 0.0;
    out.penalty = 2.0 * (scaled(lambda1_, s1) + scaled(lambda2_, s2)) + diagPenalty;
    return out;
}

double Solver::objective(const Survey& s) const {
    double F = 0.0;
    for (std::int32_t k = 0; k < K_; ++k) F += w_[k] * (trace_[k] - logdet_[k]);
    return F + s.penalty;
}

// The size of the terms of F: differences below its rounding are noise.
double Solver::objectiveScale(const Survey& s) const {
    double m = s.penalty;
    for (std::int32_t k = 0; k < K_; ++k) m += w_[k] * (std::fabs(trace_[k]) + std::fabs(logdet_[k]));
    return m;
}

// Coordinate descent on the quadratic model, every target X = Theta + D
// starting at Theta. U_k = D_k W_k is kept so that (W D W)(i,j) is the dot
// product of W(:,i) with U(:,j). A change of D(i,j) and D(j,i) changes rows
// i and j of U; those row updates are queued and applied to a column only
// when the sweep reaches it, so every access runs down a column.
void Solver::direction(double eta) {
    if (lambda2_ == 0.0 && K_ > 1) {
        directionSeparate(eta);
        return;
    }
    const std::size_t q = static_cast<std::size_t>(q_);
    const std::int32_t K = K_;
    std::fill(U_.begin(), U_.end(), 0.0);
    double* A = vecA_.data();
    double* z = vecZ_.data();
    double* x = vecX_.data();
    double* mu = vecY_.data();
    ColumnLayers cols{W_.data(), U_.data(), f_, K};
    pending_.reserve(free_.size(), q, K);
    double first = 0.0, previous = 0.0;
    int used = 0;
    for (int sweep = 0;; ++sweep) {
        double moves = 0.0;
        // Whether a pair changed its zeros, signs or the order of neighbouring
        // layers: the face of the chain, and a sign for the other kinds that
        // their face is not settled yet.
        bool faceChanged = false;
        pending_.clear(q_);
        for (std::size_t j = 0; j < q; ++j) {
            pending_.applyTo(static_cast<std::int32_t>(j), cols, q);
            // The diagonal entry, layer by layer: no penalty, or lambda1 alone
            // (a soft threshold at the curvature w_k W_jj^2).
            bool moved = false;
            for (std::int32_t k = 0; k < K; ++k) {
                const double* Wk = W_.data() + f_ * k;
                double* Uk = U_.data() + f_ * k;
                const double wjj = Wk[j + q * j];
                const double wdw = dotProduct(Wk + q * j, Uk + q * j, q);
                double step = -((S(k)[j + q * j] - wjj) + wdw) / (wjj * wjj);
                if (pen_.diagonal()) {
                    const double now = free_.diagonal[j * K + k];
                    const double l1 = pen_.diagonalL1(j + q * j, k);
                    step = softThreshold(now + step, l1 / (w_[k] * (wjj * wjj))) - now;
                }
                mu[k] = step;
                free_.diagonal[j * K + k] += step;
                Uk[j + q * j] += step * wjj;
                moved = moved || step != 0.0;
                moves += step * step;
            }
            bool opened = moved;
            if (moved) pending_.open(static_cast<std::int32_t>(j), mu, K);

            for (std::size_t p = free_.columnStart[j]; p < free_.columnStart[j + 1]; ++p) {
                const std::size_t i = static_cast<std::size_t>(free_.rows[p]);
                double* target = free_.targets.data() + p * K;
                for (std::int32_t k = 0; k < K; ++k) {
                    const double* Wk = W_.data() + f_ * k;
                    const double* Uk = U_.data() + f_ * k;
                    const double wij = Wk[i + q * j];
                    const double a = wij * wij + Wk[i + q * i] * Wk[j + q * j];
                    const double b = (S(k)[i + q * j] - wij) + dotProduct(Wk + q * i, Uk + q * j, q);
                    A[k] = w_[k] * a;
                    z[k] = target[k] - b / a;
                }
                pen_.step(x, A, z, i + q * j);
                moved = false;
                for (std::int32_t k = 0; k < K && !faceChanged; ++k) {
                    faceChanged = (x[k] > 0.0) != (target[k] > 0.0) || (x[k] < 0.0) != (target[k] < 0.0);
                    if (k + 1 < K && !faceChanged) {
                        const double dx = x[k + 1] - x[k], dt = target[k + 1] - target[k];
                        faceChanged = (dx > 0.0) != (dt > 0.0) || (dx < 0.0) != (dt < 0.0);
                    }
                }
                for (std::int32_t k = 0; k < K; ++k) {
                    mu[k] = x[k] - target[k];
                    moved = moved || mu[k] != 0.0;
                    moves += 2.0 * (mu[k] * mu[k]);
                }
                if (!moved) continue;
                for (std::int32_t k = 0; k < K; ++k) {
                    const double* Wk = W_.data() + f_ * k;
                    double* Uk = U_.data() + f_ * k;
                    target[k] = x[k];
                    Uk[i + q * j] += mu[k] * Wk[j + q * j];
                    Uk[j + q * j] += mu[k] * Wk[i + q * j];
                }
                if (!opened) {
                    pending_.open(static_cast<std::int32_t>(j), nullptr, K);
                    opened = true;
                }
                pending_.push(static_cast<std::int32_t>(i), mu, K);
            }
            pending_.markDone(static_cast<std::int32_t>(j));
            if (stopRequested((free_.columnStart[j + 1] - free_.columnStart[j] + 1) * q * K)) return;
        }
        ++sweeps_;
        ++used;
        if (sweep == 0) first = moves;
        if (moves <= (eta * eta) * first || used >= kMaxSweeps) break;
        // Columns not yet brought up to date take the rest before the next sweep.
        pending_.applyAll(cols, q);
        const bool slow = slowSweeps(moves, previous, (eta * eta) * first,
                                     lambda2_ > 0.0 ? kSlowStackSweeps : kSlowSweeps);
        previous = moves;
        if (facesAllowed_ && !faceChanged && slow) {
            const int steps = faceStack(kFaceShare * (eta * eta) * first, kMaxSweeps - used);
            sweeps_ += static_cast<std::uint64_t>(steps);
            used += steps;
            if (stop_) return;
        }
    }
}

// With lambda2 = 0 the model is K separate ones: each layer is solved on
// its own, as direction() solves a single layer, over its own free pairs
// (non-zero in that layer, or with a gradient that leaves zero not optimal
// there) and with its own stopping test. The joint free set is the union of
// the layers' sets and the joint test waits for the slowest layer, so
// solving the stack as one vector did up to K times the work (K = 15
// layers of 60 variables: several times the K single-layer solves). One
// layer at a time also keeps its W and U in cache.
void Solver::directionSeparate(double eta) {
    const std::size_t q = static_cast<std::size_t>(q_);
    const std::int32_t K = K_;
    std::fill(U_.begin(), U_.end(), 0.0);
    int most = 0;
    for (std::int32_t k = 0; k < K; ++k) {
        const double* Wk = W_.data() + f_ * k;
        double* Uk = U_.data() + f_ * k;
        const double* Sk = S(k);
        const double* Tk = T(k);
        const double wk = w_[k];
        layerPairs_.clear();
        layerColumns_.assign(1, 0);
        for (std::size_t j = 0; j < q; ++j) {
            for (std::size_t p = free_.columnStart[j]; p < free_.columnStart[j + 1]; ++p) {
                const std::size_t at = static_cast<std::size_t>(free_.rows[p]) + q * j;
                const double g = wk * (Sk[at] - Wk[at]);
                if (Tk[at] != 0.0 || std::fabs(g) > pen_.lambda1(at, k)) layerPairs_.push_back(p);
            }
            layerColumns_.push_back(layerPairs_.size());
        }
        ColumnLayers cols{Wk, Uk, f_, 1};
        pending_.reserve(layerPairs_.size(), q, 1);
        double first = 0.0, previous = 0.0;
        int used = 0;
        for (int sweep = 0;; ++sweep) {
            double moves = 0.0;
            bool faceChanged = false;  // some entry's zero or sign
            pending_.clear(q_);
            for (std::size_t j = 0; j < q; ++j) {
                pending_.applyTo(static_cast<std::int32_t>(j), cols, q);
                const double wjj = Wk[j + q * j];
                const double wdw = dotProduct(Wk + q * j, Uk + q * j, q);
                double step = -((Sk[j + q * j] - wjj) + wdw) / (wjj * wjj);
                if (pen_.diagonal()) {
                    const double now = free_.diagonal[j * K + k];
                    step = softThreshold(now + step, pen_.diagonalL1(j + q * j, k) / (wk * (wjj * wjj))) - now;
                }
                free_.diagonal[j * K + k] += step;
                Uk[j + q * j] += step * wjj;
                moves += step * step;
                bool opened = step != 0.0;
                if (opened) pending_.open(static_cast<std::int32_t>(j), &step, 1);
                for (std::size_t e = layerColumns_[j]; e < layerColumns_[j + 1]; ++e) {
                    const std::size_t p = layerPairs_[e];
                    const std::size_t i = static_cast<std::size_t>(free_.rows[p]);
                    double* target = free_.targets.data() + p * K + k;
                    const double wij = Wk[i + q * j];
                    const double a = wij * wij + Wk[i + q * i] * wjj;
                    const double b = (Sk[i + q * j] - wij) + dotProduct(Wk + q * i, Uk + q * j, q);
                    const double A = wk * a;
                    const double z = *target - b / a;
                    const double x = lassoStep(A, z, pen_.lambda1(i + q * j, k));
                    double m = x - *target;
                    moves += 2.0 * (m * m);
                    if (m == 0.0) continue;
                    faceChanged = faceChanged || (x > 0.0) != (*target > 0.0) || (x < 0.0) != (*target < 0.0);
                    *target = x;
                    Uk[i + q * j] += m * wjj;
                    Uk[j + q * j] += m * wij;
                    if (!opened) {
                        pending_.open(static_cast<std::int32_t>(j), nullptr, 1);
                        opened = true;
                    }
                    pending_.push(static_cast<std::int32_t>(i), &m, 1);
                }
                pending_.markDone(static_cast<std::int32_t>(j));
            }
            ++used;
            if (sweep == 0) first = moves;
            if (moves <= (eta * eta) * first || used >= kMaxSweeps) break;
            pending_.applyAll(cols, q);
            const bool slow = slowSweeps(moves, previous, (eta * eta) * first, kSlowSweeps);
            previous = moves;
            if (facesAllowed_ && !faceChanged && slow) {
                used += faceLayer(k, kFaceShare * (eta * eta) * first, kMaxSweeps - used);
                if (stop_) return;
            }
        }
        most = std::max(most, used);
    }
    // A sweep of the stack: one over every layer that still moves.
    sweeps_ += static_cast<std::uint64_t>(most);
}

void Solver::resetTargets() {
    const std::size_t q = static_cast<std::size_t>(q_);
    for (std::size_t j = 0; j < q; ++j) {
        for (std::size_t p = free_.columnStart[j]; p < free_.columnStart[j + 1]; ++p) {
            const std::size_t at = static_cast<std::size_t>(free_.rows[p]) + q * j;
            for (std::int32_t k = 0; k < K_; ++k) free_.targets[p * K_ + k] = T(k)[at];
        }
        for (std::int32_t k = 0; k < K_; ++k) free_.diagonal[j * K_ + k] = T(k)[j + q * j];
    }
}

// The face of layer k's targets at lambda2 = 0: every diagonal entry, and
// each free pair of the layer that is not zero, on its own.
int Solver::faceLayer(std::int32_t k, double limit, int maxSteps) {
    const std::size_t q = static_cast<std::size_t>(q_);
    const std::int32_t K = K_;
    const std::int32_t only = 0;
    face_.begin(q_, 1);
    for (std::size_t j = 0; j < q; ++j) {
        const double d = free_.diagonal[j * K + k];
        const double l1 = pen_.diagonalL1(j + q * j, k);
        face_.add(static_cast<std::int32_t>(j), static_cast<std::int32_t>(j), d, d > 0.0 ? l1 : -l1, l1 > 0.0,
                  &only, 1);
        for (std::size_t e = layerColumns_[j]; e < layerColumns_[j + 1]; ++e) {
            const std::size_t p = layerPairs_[e];
            const double x = free_.targets[p * K + k];
            if (x == 0.0) continue;
            const std::int32_t i = free_.rows[p];
            const double l1p = pen_.lambda1(static_cast<std::size_t>(i) + q * j, k);
            face_.add(i, static_cast<std::int32_t>(j), x, 2.0 * (x > 0.0 ? l1p : -l1p), l1p > 0.0, &only, 1);
        }
    }
    const FaceLayer model{W_.data() + f_ * k, U_.data() + f_ * k, S(k), T(k), w_[k]};
    const int steps = face_.solve(&model, limit, maxSteps, panelPoll());
    facesUsed_ = facesUsed_ || steps > 0;
    faceSteps_ += static_cast<std::uint64_t>(steps);
    std::int32_t v = 0;
    for (std::size_t j = 0; j < q; ++j) {
        free_.diagonal[j * K + k] = face_.value(v++);
        for (std::size_t e = layerColumns_[j]; e < layerColumns_[j + 1]; ++e) {
            double& x = free_.targets[layerPairs_[e] * K + k];
            if (x != 0.0) x = face_.value(v++);
        }
    }
    return steps;
}

// The face of the stack's targets: the diagonal entries of every layer, and
// each free pair's groups as its penalty's face has them. Nothing where the
// kind has no faces.
int Solver::faceStack(double limit, int maxSteps) {
    const std::size_t q = static_cast<std::size_t>(q_);
    const std::int32_t K = K_;
    face_.begin(q_, K);
    faceMap_.assign(free_.targets.size(), -1);
    faceDiagonal_.resize(q);
    for (std::size_t j = 0; j < q; ++j) {
        faceDiagonal_[j] = face_.size();
        for (std::int32_t k = 0; k < K; ++k) {
            const double d = free_.diagonal[j * K + k];
            const double l1 = pen_.diagonalL1(j + q * j, k);
            face_.add(static_cast<std::int32_t>(j), static_cast<std::int32_t>(j), d, d > 0.0 ? l1 : -l1, l1 > 0.0,
                      &k, 1);
        }
        for (std::size_t p = free_.columnStart[j]; p < free_.columnStart[j + 1]; ++p) {
            const double* x = free_.targets.data() + p * K;
            const std::int32_t i = free_.rows[p];
            if (!pen_.face(x, static_cast<std::size_t>(i) + q * j, penaltyFace_)) {
                facesAllowed_ = false;  // not for this direction: the kind has none here
                return 0;
            }
            faceGroupVar_.assign(static_cast<std::size_t>(penaltyFace_.groups), -1);
            for (std::int32_t g = 0; g < penaltyFace_.groups; ++g) {
                faceLayers_.clear();
                for (std::int32_t k = 0; k < K; ++k)
                    if (penaltyFace_.group[static_cast<std::size_t>(k)] == g) faceLayers_.push_back(k);
                const std::int32_t v =
                    face_.add(i, static_cast<std::int32_t>(j), x[faceLayers_[0]], 2.0 * penaltyFace_.slope[static_cast<std::size_t>(g)],
                              true, faceLayers_.data(), static_cast<std::int32_t>(faceLayers_.size()));
                faceGroupVar_[static_cast<std::size_t>(g)] = v;
                for (const std::int32_t k : faceLayers_) faceMap_[p * K + static_cast<std::size_t>(k)] = v;
            }
            for (std::size_t w = 0; w < penaltyFace_.watch.size(); w += 2)
                face_.watch(faceGroupVar_[static_cast<std::size_t>(penaltyFace_.watch[w])],
                            faceGroupVar_[static_cast<std::size_t>(penaltyFace_.watch[w + 1])]);
        }
    }
    faceModel_.clear();
    for (std::int32_t k = 0; k < K; ++k) faceModel_.push_back(FaceLayer{W_.data() + f_ * k, U_.data() + f_ * k, S(k), T(k), w_[k]});
    const int steps = face_.solve(faceModel_.data(), limit, maxSteps, panelPoll());
    facesUsed_ = facesUsed_ || steps > 0;
    faceSteps_ += static_cast<std::uint64_t>(steps);
    // Each variable back to every layer of its group.
    for (std::size_t j = 0; j < q; ++j)
        for (std::int32_t k = 0; k < K; ++k) free_.diagonal[j * K + k] = face_.value(faceDiagonal_[j] + k);
    for (std::size_t e = 0; e < faceMap_.size(); ++e)
        if (faceMap_[e] >= 0) free_.targets[e] = face_.value(faceMap_[e]);
    return steps;
}

// delta = sum_k w_k trace((S_k - W_k) D_k) + penalty(Theta + D) - penalty(Theta).
double Solver::predictedDecrease() const {
    const std::size_t q = static_cast<std::size_t>(q_);
    const std::int32_t K = K_;
    double linear = 0.0, pen = 0.0;
    std::vector<double> now(static_cast<std::size_t>(K));
    for (std::size_t j = 0; j < q; ++j) {
        for (std::size_t p = free_.columnStart[j]; p < free_.columnStart[j + 1]; ++p) {
            const std::size_t i = static_cast<std::size_t>(free_.rows[p]);
            const double* target = free_.targets.data() + p * K;
            for (std::int32_t k = 0; k < K; ++k) {
                const std::size_t at = i + q * j;
                now[k] = T(k)[at];
                linear += 2.0 * (w_[k] * (S(k)[at] - W_[f_ * k + at])) * (target[k] - now[k]);
            }
            const std::size_t at = i + q * j;
            pen += 2.0 * pen_.change(target, now.data(), at);
        }
        for (std::int32_t k = 0; k < K; ++k) {
            const std::size_t at = j + q * j;
            linear += (w_[k] * (S(k)[at] - W_[f_ * k + at])) * (free_.diagonal[j * K + k] - T(k)[at]);
            if (pen_.diagonal())
                pen += pen_.diagonalL1(at, k) * (std::fabs(free_.diagonal[j * K + k]) - std::fabs(T(k)[at]));
        }
    }
    return linear + pen;
}

// Factorises Theta + alpha*D in every layer into L_ and tests the Armijo
// condition on the change of F, formed from the changed entries and the
// factors' diagonals so that it does not drown in the rounding of F itself.
Solver::Trial Solver::tryStep(double alpha, double delta, double slack, double* changeOut) {
    const std::size_t q = static_cast<std::size_t>(q_);
    const std::int32_t K = K_;
    double change = 0.0;
    for (std::int32_t k = 0; k < K; ++k) {
        // A factorisation per layer: at large q each takes a while.
        if (k > 0 && stopRequested(q * q * q / 3)) return Trial::rejected;
        double* Lk = layer(L_, k);
        const double* Tk = T(k);
        const double* Sk = S(k);
        std::memcpy(Lk, Tk, f_ * sizeof(double));
        double linear = 0.0;
        for (std::size_t j = 0; j < q; ++j) {
            for (std::size_t p = free_.columnStart[j]; p < free_.columnStart[j + 1]; ++p) {
                const std::size_t at = static_cast<std::size_t>(free_.rows[p]) + q * j;
                const double v = along(Tk[at], free_.targets[p * K + k], alpha);
                Lk[at] = v;
                linear += 2.0 * (Sk[at] * (v - Tk[at]));
            }
            const std::size_t at = j + q * j;
            const double v = along(Tk[at], free_.diagonal[j * K + k], alpha);
            Lk[at] = v;
            linear += Sk[at] * (v - Tk[at]);
        }
        const int info = factorise(Lk);
        if (stop_) return Trial::rejected;
        if (info < 0) return Trial::lapackError;
        if (info > 0) return Trial::notPositiveDefinite;
        double logRatio = 0.0;
        for (std::size_t i = 0; i < q; ++i) logRatio += std::log(Lk[i + q * i] / Ldiag_[q * k + i]);
        change += w_[k] * (linear - 2.0 * logRatio);
    }
    double pen = 0.0;
    std::vector<double> now(static_cast<std::size_t>(K)), next(static_cast<std::size_t>(K));
    for (std::size_t j = 0; j < q; ++j)
        for (std::size_t p = free_.columnStart[j]; p < free_.columnStart[j + 1]; ++p) {
            const std::size_t at = static_cast<std::size_t>(free_.rows[p]) + q * j;
            for (std::int32_t k = 0; k < K; ++k) {
                now[k] = T(k)[at];
                next[k] = along(now[k], free_.targets[p * K + k], alpha);
            }
            pen += 2.0 * pen_.change(next.data(), now.data(), at);
        }
    if (pen_.diagonal())
        for (std::size_t j = 0; j < q; ++j)
            for (std::int32_t k = 0; k < K; ++k) {
                const std::size_t at = j + q * j;
                const double v = along(T(k)[at], free_.diagonal[j * K + k], alpha);
                pen += pen_.diagonalL1(at, k) * (std::fabs(v) - std::fabs(T(k)[at]));
            }
    change += pen;
    if (changeOut) *changeOut = change;
    return change <= kArmijo * alpha * delta + slack ? Trial::accepted : Trial::rejected;
}

// Uncertified (lambda1 = 0, or entries without a multiplier), F may have no
// minimum, and the Newton steps along a direction without one can be as
// small as the steps the model of -log det allows from far off it (a
// fraction of Theta each). Every kDriftSteps steps the drift D = Theta -
// (Theta kDriftSteps back) is followed by doubling steps while F falls:
// where it still falls when Theta + s D has run off by 2^26 (the run-off
// test's measure), there is no minimum to find in double precision
// (runsOff); otherwise the best point reached, when it lowers F, is taken
// as a step (moved).
Solver::Drift Solver::followDrift(const Survey& s) {
    const std::size_t q = static_cast<std::size_t>(q_);
    const std::int32_t K = K_;
    const std::size_t n = f_ * static_cast<std::size_t>(K);
    if (driftFrom_.size() != n) {
        driftFrom_.assign(T_, T_ + n);
        return Drift::none;
    }
    // The drift as targets Theta + D over every pair it moves.
    free_.clear(q_);
    std::vector<double> target(static_cast<std::size_t>(K));
    double grown = 0.0;
    for (std::size_t j = 0; j < q; ++j) {
        for (std::size_t i = j + 1; i < q; ++i) {
            const std::size_t at = i + q * j;
            bool moves = false;
            for (std::int32_t k = 0; k < K; ++k) {
                const std::size_t e = at + f_ * static_cast<std::size_t>(k);
                target[k] = T_[e] + (T_[e] - driftFrom_[e]);
                moves = moves || T_[e] != driftFrom_[e];
            }
            if (moves) free_.add(static_cast<std::int32_t>(i), target.data(), K);
        }
        free_.endColumn();
        for (std::int32_t k = 0; k < K; ++k) {
            const std::size_t e = j + q * j + f_ * static_cast<std::size_t>(k);
            free_.diagonal[j * K + k] = T_[e] + (T_[e] - driftFrom_[e]);
            if (driftFrom_[e] > 0.0) grown = std::max(grown, T_[e] / driftFrom_[e]);
        }
    }
    driftFrom_.assign(T_, T_ + n);
    // Only a Theta that grows can be running off.
    if (!(grown > 1.5)) return Drift::none;
    const double slack = 16.0 * kEps * objectiveScale(s);
    double best = 0.0, bestAlpha = 0.0;
    bool runsOff = false;
    for (double a = 1.0; a <= 0x1p30; a *= 2.0) {
        double change = 0.0;
        const Trial t = tryStep(a, 0.0, slack, &change);
        if (stop_ || t == Trial::lapackError || t == Trial::notPositiveDefinite || !(change < best - slack)) break;
        best = change;
        bestAlpha = a;
        // How far it has run off: the diagonal's growth times that of W.
        if (a * (grown - 1.0) >= kRunOff) {
            runsOff = true;
            break;
        }
    }
    if (runsOff) return Drift::runsOff;
    if (bestAlpha == 0.0 || tryStep(bestAlpha, 0.0, slack) != Trial::accepted || !commitStep(bestAlpha))
        return Drift::none;
    return Drift::moved;
}

// Theta times c > 0, with what the survey does not recompute: W, log det
// and the factors' diagonals.
void Solver::rescale(double c) {
    const double root = std::sqrt(c), logc = std::log(c);
    for (std::int32_t k = 0; k < K_; ++k) {
        double* Tk = T(k);
        double* Wk = layer(W_, k);
        for (std::size_t e = 0; e < f_; ++e) {
            Tk[e] *= c;
            Wk[e] /= c;
        }
        logdet_[k] += static_cast<double>(q_) * logc;
    }
    for (double& d : Ldiag_) d *= root;
}

// Moves Theta to the factorised trial point in L_: W from the factors, then
// Theta itself. If an inversion fails the iterate stays as it was.
bool Solver::commitStep(double alpha) {
    const std::size_t q = static_cast<std::size_t>(q_);
    const std::int32_t K = K_;
    std::vector<double> diag(q * static_cast<std::size_t>(K));
    for (std::int32_t k = 0; k < K; ++k) {
        double* Lk = layer(L_, k);
        double ld = 0.0;
        for (std::size_t i = 0; i < q; ++i) {
            diag[q * k + i] = Lk[i + q * i];
            ld += std::log(Lk[i + q * i]);
        }
        logdet_[k] = 2.0 * ld;
        if (invertFactor(Lk) != 0) return false;
    }
    for (std::int32_t k = 0; k < K; ++k) {
        double* Wk = layer(W_, k);
        std::memcpy(Wk, layer(L_, k), f_ * sizeof(double));
        mirrorLower(Wk, q_);
        double* Tk = T(k);
        for (std::size_t j = 0; j < q; ++j) {
            for (std::size_t p = free_.columnStart[j]; p < free_.columnStart[j + 1]; ++p) {
                const std::size_t i = static_cast<std::size_t>(free_.rows[p]);
                const double v = along(Tk[i + q * j], free_.targets[p * K + k], alpha);
                Tk[i + q * j] = v;
                Tk[j + q * i] = v;
            }
            Tk[j + q * j] = along(Tk[j + q * j], free_.diagonal[j * K + k], alpha);
        }
    }
    Ldiag_.swap(diag);
    return true;
}

// With lambda1 = 0, a positive definite dual point proves that F is bounded
// below, and so has a minimiser. At a minimiser -G(i,j,:) lies in C, the
// subdifferential of the fusion penalty at zero, and W = S + (-G)/w. So:
// project -G(i,j,:) onto C (y minus its proximal point under lambda2 alone),
// form S_k + Z_k/w_k and ask for a Cholesky factor with a margin of 2^-26 of
// the diagonal, which a matrix singular to rounding does not pass.
bool Solver::dualCertificate() {
    // With lambda2 = 0, C = {0} and the dual point is S itself: tried once.
    if (lambda2_ == 0.0 && lambda1_ == 0.0 && dualTried_) return false;
    dualTried_ = true;
    const std::size_t q = static_cast<std::size_t>(q_);
    const std::int32_t K = K_;
    double* y = vecY_.data();
    double* x = vecX_.data();
    for (std::size_t j = 0; j < q; ++j) {
        for (std::size_t i = j + 1; i < q; ++i) {
            const std::size_t at = i + q * j;
            for (std::int32_t k = 0; k < K; ++k) y[k] = -(w_[k] * (S(k)[at] - W_[f_ * k + at]));
            pen_.prox(x, y, at, 1.0);
            for (std::int32_t k = 0; k < K; ++k) L_[f_ * k + at] = S(k)[at] + (y[k] - x[k]) / w_[k];
        }
        for (std::int32_t k = 0; k < K; ++k) L_[f_ * k + j + q * j] = S(k)[j + q * j] * (1.0 - kDualMargin);
    }
    for (std::int32_t k = 0; k < K; ++k)
        if (factorise(layer(L_, k)) != 0) return false;
    return true;
}

// The duality gap F(Theta) - D(Z) of the dual point built from W (see
// prox_newton.h). With E_k = M_k - W_k and Theta_k = L_k L_k',
//   F - D = sum_k w_k [tr(A_k) - log det(I + A_k)] + [P(Theta) - <Z, Theta>],
// A_k = L_k' E_k L_k, where each bracket is non-negative: formed this way the
// gap keeps its digits, where log det Theta_k + log det M_k would cancel. E
// is zero where -G already lies in the dual ball, and -prox(-G)/w_k elsewhere
// off the diagonal. +Inf when some M_k (equivalently I + A_k) is not positive
// definite: that dual point proves nothing.
double Solver::dualityGap(bool accurate) {
    const auto began = std::chrono::steady_clock::now();
    const double gap = formGap(accurate);
    gapSeconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return gap;
}

double Solver::formGap(bool accurate) {
    const std::size_t q = static_cast<std::size_t>(q_);
    const std::int32_t K = K_;
    double* y = vecY_.data();
    double* x = vecX_.data();
    double* t = vecZ_.data();
    double* E = U_.data();
    double inner = 0.0;  // P(Theta) - <Z, Theta> over both orientations
    for (std::size_t j = 0; j < q; ++j) {
        for (std::size_t i = j + 1; i < q; ++i) {
            const std::size_t at = i + q * j;
            double zt = 0.0;
            for (std::int32_t k = 0; k < K; ++k) {
                y[k] = w_[k] * (W_[f_ * k + at] - S(k)[at]);
                t[k] = T(k)[at];
            }
            pen_.prox(x, y, at, 1.0);
            for (std::int32_t k = 0; k < K; ++k) {
                zt += (y[k] - x[k]) * t[k];
                const double e = -x[k] / w_[k];
                E[f_ * k + at] = e;
                E[f_ * k + j + q * i] = e;
            }
            inner += 2.0 * (pen_.value(t, at) - zt);
        }
        for (std::int32_t k = 0; k < K; ++k) {
            const std::size_t at = j + q * j;
            E[f_ * k + at] = S(k)[at] - W_[f_ * k + at];
            if (pen_.diagonal()) {
                // Z(i,i) = y - soft(y, l1) for y = -G(i,i): M - W = -soft(y, l1)/w.
                const double l1 = pen_.diagonalL1(at, k);
                const double yd = w_[k] * (W_[f_ * k + at] - S(k)[at]);
                const double xd = softThreshold(yd, l1);
                const double th = T(k)[at];
                E[f_ * k + at] = -xd / w_[k];
                inner += (th != 0.0 ? l1 * std::fabs(th) : 0.0) - (yd - xd) * th;
            }
        }
    }
    double gap = inner;
    if (!accurate) {
        // tr(M Theta) - q = tr(E Theta), and log det M + log det Theta in
        // place of log det(I + A): one factorisation per layer, with an error
        // of the rounding of two log-determinants, far below the coarse limit.
        for (std::int32_t k = 0; k < K; ++k) {
            double* Mk = E + f_ * k;
            const double* Tk = T(k);
            const double* Wk = W_.data() + f_ * k;
            double trace = 0.0;
            for (std::size_t e = 0; e < f_; ++e) {
                trace += Mk[e] * Tk[e];
                Mk[e] += Wk[e];
            }
            if (factorise(Mk) != 0) return INFINITY;
            double logdet = 0.0;
            for (std::size_t i = 0; i < q; ++i) logdet += std::log(Mk[i + q * i]);
            gap += w_[k] * (trace - 2.0 * logdet - logdet_[k]);
        }
        return gap == gap ? std::max(gap, 0.0) : INFINITY;
    }
    if (factor_.size() != f_) factor_.assign(f_, 0.0);
    for (std::int32_t k = 0; k < K; ++k) {
        std::memcpy(factor_.data(), T(k), f_ * sizeof(double));
        if (factorise(factor_.data()) != 0) return INFINITY;
        double* Ak = E + f_ * k;
        if (!congruence(factor_.data(), Ak)) return INFINITY;
        double trace = 0.0;
        for (std::size_t i = 0; i < q; ++i) {
            trace += Ak[i + q * i];
            Ak[i + q * i] += 1.0;
        }
        if (factorise(Ak) != 0) return INFINITY;
        double logdet = 0.0;
        for (std::size_t i = 0; i < q; ++i) logdet += std::log(Ak[i + q * i]);
        gap += w_[k] * (trace - 2.0 * logdet);
    }
    return gap == gap ? std::max(gap, 0.0) : INFINITY;
}

// S_k positive semidefinite up to the rounding of a singular sample
// covariance: a Cholesky factor of S_k + 10*q*eps*max_i S_k(i,i)*I exists.
bool Solver::semidefinite(std::int32_t k) {
    const std::size_t q = static_cast<std::size_t>(q_);
    double* Lk = layer(L_, k);
    std::memcpy(Lk, S(k), f_ * sizeof(double));
    double top = 0.0;
    for (std::size_t i = 0; i < q; ++i) top = std::max(top, Lk[i + q * i]);
    const double shift = 10.0 * static_cast<double>(q) * kEps * top;
    for (std::size_t i = 0; i < q; ++i) Lk[i + q * i] += shift;
    return factorise(Lk) == 0;
}

NewtonResult Solver::run() {
    NewtonResult result;
    const std::size_t q = static_cast<std::size_t>(q_);
    const std::size_t nK = static_cast<std::size_t>(K_);

    W_.assign(f_ * nK, 0.0);
    U_.assign(f_ * nK, 0.0);
    Ldiag_.assign(q * nK, 0.0);
    trace_.assign(nK, 0.0);
    vecA_.assign(nK, 0.0);
    vecZ_.assign(nK, 0.0);
    vecX_.assign(nK, 0.0);
    vecG_.assign(nK, 0.0);
    vecY_.assign(nK, 0.0);
    free_.reserve(q_, K_);

    result.lambda2 = lambda2_;
    // Without a positive semidefinite S the objective can fall without bound
    // even with lambda1 > 0, and no dual point would ever certify a stop.
    for (std::int32_t k = 0; k < K_; ++k) {
        if (!semidefinite(k)) {
            result.status = stop_ ? NewtonStatus::interrupted : NewtonStatus::notPositiveSemidefinite;
            result.badLayer = stop_ ? -1 : k;
            return result;
        }
    }
    // The start must be positive definite as given, before anything is written.
    for (std::int32_t k = 0; k < K_; ++k) {
        double* Lk = layer(L_, k);
        std::memcpy(Lk, T(k), f_ * sizeof(double));
        const int info = factorise(Lk);
        if (info != 0) {
            result.status = stop_ ? NewtonStatus::interrupted
                                  : info > 0 ? NewtonStatus::startNotPositiveDefinite : NewtonStatus::lapackFailed;
            result.badLayer = stop_ ? -1 : k;
            return result;
        }
    }
    for (std::int32_t k = 0; k < K_; ++k) {
        double* Tk = T(k);
        mirrorLower(Tk, q_);
        // Entries held at zero (by an infinite lambda1 or weight) start there,
        // or F would be infinite; should that leave the layer indefinite, it
        // starts from its diagonal, which a positive definite start's is.
        bool changed = false;
        for (std::size_t j = 0; j < q; ++j)
            for (std::size_t i = j + 1; i < q; ++i)
                if (Tk[i + q * j] != 0.0 && pen_.held(i + q * j, k)) {
                    Tk[i + q * j] = Tk[j + q * i] = 0.0;
                    changed = true;
                }
        if (!changed) continue;
        std::memcpy(layer(L_, k), Tk, f_ * sizeof(double));
        if (factorise(layer(L_, k)) == 0) continue;
        if (stop_) {
            result.status = NewtonStatus::interrupted;
            return result;
        }
        for (std::size_t j = 0; j < q; ++j)
            for (std::size_t i = 0; i < q; ++i)
                if (i != j) Tk[i + q * j] = 0.0;
        std::memcpy(layer(L_, k), Tk, f_ * sizeof(double));
        if (factorise(layer(L_, k)) != 0) {
            result.status = stop_ ? NewtonStatus::interrupted : NewtonStatus::lapackFailed;
            return result;
        }
    }
    // The first commit of the start: alpha = 1 with the start's own targets.
    free_.clear(q_);
    for (std::size_t j = 0; j < q; ++j) {
        free_.endColumn();
        for (std::int32_t k = 0; k < K_; ++k) free_.diagonal[j * K_ + k] = T(k)[j + q * j];
    }
    if (!commitStep(1.0)) {
        result.status = stop_ ? NewtonStatus::interrupted : NewtonStatus::lapackFailed;
        return result;
    }

    bool certified = pen_.everyEntryPenalised(q_);
    bool gapIsCurrent = false;
    double weightSum = 0.0;
    for (std::int32_t k = 0; k < K_; ++k) weightSum += w_[k];
    const double gapLimit = set_.tol * static_cast<double>(q_) * weightSum;
    // F - min F >= sum_k w_k/2 ||L_k^-1 (Theta_k - Theta*_k) L_k^-T||^2 near the
    // minimiser, so a gap below tol^2/2 * q * sum w puts Theta within a
    // relative distance tol of it, in the metric of the log-determinant.
    const double fineLimit = 0.5 * set_.tol * set_.tol * static_cast<double>(q_) * weightSum;
    double lastDecrease = -INFINITY;
    std::uint64_t lastFree = 0;
    double lastStep = 0.0;
    std::int64_t it = 0;
    for (;;) {
        Survey s = survey();
        // Polled at every iterate, also when the survey was cut short.
        if (stopRequested(kPollWork)) {
            result.status = NewtonStatus::interrupted;
            break;
        }
        if (!stop_ && it < set_.maxIter) {
            // The multiple of the iterate that F prefers, exactly (F(c Theta)
            // = c (sum_k w_k tr(S_k Theta_k) + P(Theta)) - q log c sum_k w_k +
            // const), taken as a step where it is off by more than a factor
            // 2 (at a minimiser it is 1): a start of another scale would cost
            // the Newton steps many iterations of small steps, or their line
            // search every digit. It only ever lowers F.
            double linear = s.penalty;
            for (std::int32_t k = 0; k < K_; ++k) linear += w_[k] * trace_[k];
            const double c = static_cast<double>(q_) * weightSum / linear;
            if (linear > 0.0 && std::isfinite(c) && (c < 0.5 || c > 2.0)) {
                if (set_.progress)
                    set_.progress(set_.context, NewtonProgress{it, s.residual, objective(s), lastFree, lastStep});
                rescale(c);
                ++it;
                lastFree = 0;
                lastStep = c;
                continue;
            }
        }
        const double F = objective(s);
        result.residual = s.residual;
        result.objective = F;
        if (set_.progress) set_.progress(set_.context, NewtonProgress{it, s.residual, F, lastFree, lastStep});
        // Without any penalty the layers are separate and a minimiser exists
        // exactly when every S_k is positive definite: decided at the start,
        // since coordinate descent on the model of a singular problem crawls
        // and the run-off test would take hundreds of steps to trip. With
        // lambda1 > 0 and some entries unpenalised, a dual point that fails
        // at the start proves nothing (the box shrinks some entries of S_k
        // and not others, which can leave it indefinite while a minimiser
        // exists): the solve goes on, and the gap decides later.
        if (!certified && lambda2_ == 0.0 && !dualTried_) {
            certified = dualCertificate();
            if (!certified && lambda1_ == 0.0) {
                result.status = stop_ ? NewtonStatus::interrupted : NewtonStatus::diverged;
                break;
            }
        }
        gapIsCurrent = false;
        // The residual's step is one number for the whole problem, so a
        // variable far off the others' scale dominates it; a Newton step
        // whose predicted decrease (about twice F - min F near the end) is
        // already below the fine limit is a second reason to try the gap,
        // which has no such weakness.
        const bool nearlyThere = it > 0 && -lastDecrease <= fineLimit;
        if (s.residual <= set_.tol || nearlyThere) {
            if (!certified) certified = dualCertificate();
            if (certified) {
                // The coarse limit with the residual, from the cheap form;
                // the fine limit alone needs every digit of the gap.
                result.gap = dualityGap(false);
                gapIsCurrent = true;
                bool done = s.residual <= set_.tol && result.gap <= gapLimit;
                if (!done && result.gap <= 1e3 * fineLimit) {
                    result.gap = dualityGap(true);
                    done = result.gap <= fineLimit;
                }
                if (done) {
                    result.status = NewtonStatus::converged;
                    break;
                }
            }
        }
        if (!certified && s.runOff > kRunOff) {
            result.status = NewtonStatus::diverged;
            break;
        }
        if (it >= set_.maxIter) {
            result.status = NewtonStatus::iterationLimit;
            break;
        }
        if (!certified && it % kDriftSteps == 0) {
            const Drift d = followDrift(s);
            if (stop_) {
                result.status = NewtonStatus::interrupted;
                break;
            }
            if (d == Drift::runsOff) {
                result.status = NewtonStatus::diverged;
                break;
            }
            if (d == Drift::moved) {
                ++it;
                lastFree = free_.size();
                lastStep = 0.0;
                continue;
            }
        }

        // No step decreases F any more (the model's decrease is rounding):
        // the iterate is as good as the arithmetic allows, and the gap alone
        // decides whether that is certified.
        const auto atTheLimit = [&]() {
            if (!certified) return NewtonStatus::lineSearchFailed;
            result.gap = dualityGap(true);
            gapIsCurrent = true;
            return result.gap <= fineLimit ? NewtonStatus::converged : NewtonStatus::lineSearchFailed;
        };
        const double slack = 16.0 * kEps * objectiveScale(s);
        double delta = 0.0, alpha = 1.0;
        Trial trial = Trial::rejected;
        // Conjugate gradients carry their residual along rather than forming
        // it afresh, so at the limit of the arithmetic their direction can
        // miss where coordinate descent still finds a decrease: such a
        // direction is found again without them before the solve gives up.
        for (bool faces = true;; faces = false) {
            facesAllowed_ = faces;
            facesUsed_ = false;
            direction(forcingTerm(s.residual));
            if (stop_) break;
            delta = predictedDecrease();
            alpha = 1.0;
            trial = Trial::rejected;
            if (delta < 0.0) {
                for (int h = 0; h <= kMaxHalvings; ++h, alpha *= 0.5) {
                    trial = tryStep(alpha, delta, slack);
                    if (trial == Trial::accepted || trial == Trial::lapackError) break;
                    if (stopRequested(q * q * q / 3)) break;
                }
            }
            if (stop_ || trial == Trial::accepted || trial == Trial::lapackError || !facesUsed_) break;
            resetTargets();
        }
        lastDecrease = delta;
        if (stop_) {
            result.status = NewtonStatus::interrupted;
            break;
        }
        if (!(delta < 0.0)) {
            result.status = atTheLimit();
            break;
        }
        if (trial == Trial::lapackError) {
            result.status = NewtonStatus::lapackFailed;
            break;
        }
        if (trial != Trial::accepted) {
            result.status = atTheLimit();
            break;
        }
        if (!commitStep(alpha)) {
            result.status = stop_ ? NewtonStatus::interrupted : NewtonStatus::lapackFailed;
            break;
        }
        ++it;
        lastFree = free_.size();
        lastStep = alpha;
    }
    if (!gapIsCurrent && result.status != NewtonStatus::lapackFailed && result.status != NewtonStatus::interrupted)
        result.gap = dualityGap(false);
    result.iterations = it;
    result.sweeps = sweeps_;
    result.faceSteps = faceSteps_;
    result.gapSeconds = gapSeconds_;
    return result;
}

}  // namespace

void diagonalStart(const double* S, const double* w, std::int32_t q, std::int32_t K, double lambda1,
                   const PenaltyTerms* penalty, double* Theta) {
    const std::size_t n = static_cast<std::size_t>(q), f = n * n;
    for (std::size_t k = 0; k < static_cast<std::size_t>(K); ++k)
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t at = i + n * i;
            double l1 = penalty && penalty->penalizeDiagonal
                            ? PenaltyTerms::scaled(lambda1, penalty->multiplier(at, f, static_cast<std::int32_t>(k)))
                            : 0.0;
            if (!std::isfinite(l1)) l1 = 0.0;
            Theta[f * k + at] = 1.0 / (S[f * k + at] + l1 / w[k]);
        }
}

NewtonResult proxNewton(const double* S, const double* w, std::int32_t q, std::int32_t K,
                        double lambda1, double lambda2, double* Theta, double* logdet,
                        const NewtonSettings& settings) {
    NewtonResult result;
    bool weightsOk = true;
    for (std::int32_t k = 0; k < K; ++k) weightsOk = weightsOk && w[k] > 0.0 && w[k] < INFINITY;
    if (q < 0 || K < 0 || static_cast<std::int64_t>(q) * q >= (std::int64_t{1} << 31) || !weightsOk ||
        !(lambda1 >= 0.0) || !(lambda2 >= 0.0) || !(settings.tol > 0.0) ||
        settings.maxIter < 0 || !(settings.tau > 0.0 && settings.tau < INFINITY))
        return result;
    if (q == 0 || K == 0) {
        for (std::int32_t k = 0; k < K; ++k) logdet[k] = 0.0;
        result.status = NewtonStatus::converged;
        return result;
    }
    // Every lambda2 above the penalty's fusion bound has the lambda2 = +Inf
    // minimiser: solving at the bound gives it, without the rounding that huge
    // weights carry into the proximal steps (about lambda2 * 2^-52) and with
    // a finite objective from any start.
    const PenaltyTerms plain;
    const PenaltyTerms& terms = settings.penalty ? *settings.penalty : plain;
    const std::size_t n = static_cast<std::size_t>(q);
    std::vector<double> d(n * static_cast<std::size_t>(K));
    for (std::size_t k = 0; k < static_cast<std::size_t>(K); ++k)
        for (std::size_t i = 0; i < n; ++i) d[i + n * k] = S[i + n * i + n * n * k];
    const double bound = penaltyFusionBound(terms, d.data(), w, q, K, lambda1);
    Solver solver(S, w, q, K, lambda1, lambda2 > bound ? bound : lambda2, Theta, logdet, settings);
    return solver.run();
}

double fusionBound(const double* S, const double* w, std::int32_t q, std::int32_t K) {
    const std::size_t n = static_cast<std::size_t>(q);
    std::vector<double> d(n * static_cast<std::size_t>(K > 0 ? K : 0));
    for (std::size_t k = 0; k < d.size() / (n ? n : 1); ++k)
        for (std::size_t i = 0; i < n; ++i) d[i + n * k] = S[i + n * i + n * n * k];
    return penaltyFusionBound(PenaltyTerms{}, d.data(), w, q, K, 0.0);
}
