// Conjugate gradients on the Newton model over one face of the penalty
// (internal to newton/). Layers are q-by-q column-major.
//
// On a face (penalties/penalty.h, PenaltyFace) the penalty is linear, so the
// model of the direction D,
//   sum_k w_k [tr((S_k - W_k) D_k) + 1/2 tr(W_k D_k W_k D_k)] + P(Theta + D),
// is a quadratic in the face's variables: each moves the entries (i, j) and
// (j, i) of some layers together, one value for them all. Coordinate
// descent on it converges at a rate set by the conditioning of W_k (x) W_k,
// which few samples per variable make poor: hundreds of sweeps for the last
// digits. Conjugate gradients need far fewer steps of about the same cost,
// preconditioned by Theta_k (x) Theta_k / w_k, the inverse of the Hessian
// over every entry (so exact on the full face), which a sparse Theta makes
// cheap to apply.
//
// A step that would carry a variable through zero, or two watched variables
// past each other (a kink of the penalty), stops there and sets that
// variable to exactly zero (it leaves the face) or to the other's value
// (they become one variable); the solve goes on over the smaller face.
// Every step lowers the model; entries that should leave zero are for the
// coordinate descent around it to find. The same input gives the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "newton/blocked_lapack.h"

// One layer of the model.
struct FaceLayer {
    const double* W;      // inv(Theta_k), symmetric
    double* U;            // D_k W_k: the solve adds its moves' share
    const double* S;      // S_k
    const double* Theta;  // Theta_k
    double weight;        // w_k
};

class FaceSolver {
public:
    // An empty face over `layers` layers of q variables.
    void begin(std::int32_t q, std::int32_t layers);
    // A variable: entry (i, j), i >= j, of the given layers (numbers into
    // the solve's FaceLayer array, increasing), now at `value`; `slope` is
    // the derivative of the whole objective's penalty as it moves (both
    // orientations of an off-diagonal entry counted). With kinkAtZero it
    // stops at zero. Returns its number.
    std::int32_t add(std::int32_t i, std::int32_t j, double value, double slope, bool kinkAtZero,
                     const std::int32_t* layers, std::int32_t n);
    // Variables u and v must keep the order of their values.
    void watch(std::int32_t u, std::int32_t v);
    std::int32_t size() const { return static_cast<std::int32_t>(value_.size()); }
    double value(std::int32_t v) const { return value_[static_cast<std::size_t>(v)]; }

    // At most maxSteps steps, until the preconditioned residual, as squared
    // moves of the entries (sum over layers, both orientations), is at most
    // `limit`. Returns the steps taken; the values have moved, and each
    // layer's U with them. The poll is asked after every step (with its
    // work); a stop leaves the values and U consistent.
    int solve(const FaceLayer* layers, double limit, int maxSteps, const PanelPoll& poll);

private:
    void index(const FaceLayer* layers);
    template <class Each>
    void product(const FaceLayer& layer, std::size_t l, const double* values, double* into, Each each);
    // Hd = H d over the face.
    void multiply(const FaceLayer* layers, const std::vector<double>& d, std::vector<double>& Hd);
    // z = M^-1 r, the preconditioner.
    void precondition(const FaceLayer* layers, const std::vector<double>& r, std::vector<double>& z);
    // U_k += D_k W_k for the moves made since index().
    void addMoves(const FaceLayer* layers);
    void merge(std::int32_t u, std::int32_t v);

    std::size_t q_ = 0;
    std::int32_t layers_ = 0;
    // Per variable.
    std::vector<std::int32_t> row_, col_;
    std::vector<double> value_, slope_;
    std::vector<char> kink_;
    std::vector<std::size_t> layerStart_;
    std::vector<std::int32_t> layerList_;
    std::vector<std::int32_t> watch_;  // pairs
    // Per layer: its entries (row, column, variable) by column, and P's
    // columns with both orientations (row, entry); whether P W is dense.
    std::vector<std::size_t> entryStart_, entryColumn_;  // entryColumn_: (q + 1) per layer
    std::vector<std::int32_t> entryRow_, entryCol_, entryVar_;
    std::vector<std::size_t> columnStart_;  // (q + 1) per layer
    std::vector<std::int32_t> columnRow_, columnEntry_;
    std::vector<char> dense_;
    // Per layer: the non-zeros of Theta_k by column.
    std::vector<std::size_t> thetaStart_;   // (q + 1) per layer
    std::vector<std::int32_t> thetaRow_;
    std::vector<double> thetaValue_;
    // During a solve: each variable's layers on the face (0 once out of it,
    // at zero or merged), the variable it was merged into (itself if none),
    // the next one merged into it, and its entries; each entry's start.
    std::vector<double> count_;
    std::vector<std::int32_t> root_, nextMerged_;
    std::vector<std::size_t> varEntryStart_, varEntry_;
    std::vector<double> entryValue_;
    // Scratch.
    std::vector<double> square_, column_, entry_, r_, z_, d_, Hd_, old_;
};
