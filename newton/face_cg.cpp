/*
 * Improves the values of a set of variables by preconditioned conjugate gradients and carries
 * their total move into each layer's U. A caller runs begin, then add and watch for the variables,
 * then solve, which first has index lay out the entries by layer and column. That layout keeps its
 * shape through a solve; multiply, precondition and addMoves each fill the shared scratch entry_
 * with one number per entry, looked up through entryVar_, and read it by entry number. merge only
 * redirects entryVar_, so joined variables act as one without a rebuild. Because the scratch
 * belongs to the object, one solver cannot run two solves at once.
 */
#include "newton/face_cg.h"

#include <algorithm>
#include <cmath>

#include "common/lapack.h"
#include "newton/newton_kernels.h"

namespace {

// Where P (both orientations) holds at least this share of a layer's
// entries, P W is one dgemm (its flops at the machine's full rate); below it
// the sparse product, column by column, does far fewer.
constexpr double kDenseShare = 0.125;

// Q = P W (+ Q with `add`) for the dense q-by-q P, by dgemm.
void denseProduct(const double* P, const double* W, double* Q, std::size_t q, bool add) {
    const char no = 'N';
    const blas_int n = static_cast<blas_int>(q);
    // With beta zero, dgemm does not read Q, so the scratch square may hold old numbers; with beta
    // one, the product is added to what Q holds.
    const double one = 1.0, beta = add ? 1.0 : 0.0;
    FUSEDLAYERS_FORTRAN(dgemm)(&no, &no, &n, &n, &n, &one, P, &n, W, &n, &beta, Q, &n);
}

}  // namespace

// Empties the per-variable lists and the watches. layerStart_ begins with a single 0, so that the
// layers of variable v are layerList_[layerStart_[v]] up to, but not including,
// layerList_[layerStart_[v + 1]]. The per-layer arrays are left alone, since index() sizes them
// anew.
void FaceSolver::begin(std::int32_t q, std::int32_t layers) {
    q_ = static_cast<std::size_t>(q);
    layers_ = layers;
    row_.clear();
    col_.clear();
    value_.clear();
    slope_.clear();
    kink_.clear();
    layerStart_.assign(1, 0);
    layerList_.clear();
    watch_.clear();
}

// Variables are numbered in the order they are added, and the lists grow in step. If the first
// variable is in layers 0 and 2 and the second in layer 1, layerList_ is 0, 2, 1 and layerStart_
// is 0, 2, 3.
std::int32_t FaceSolver::add(std::int32_t i, std::int32_t j, double value, double slope, bool kinkAtZero,
                             const std::int32_t* layers, std::int32_t n) {
    row_.push_back(i);
    col_.push_back(j);
    value_.push_back(value);
    slope_.push_back(slope);
    kink_.push_back(kinkAtZero);
    layerList_.insert(layerList_.end(), layers, layers + n);
    layerStart_.push_back(layerList_.size());
    return size() - 1;
}

// Pairs lie flat in watch_, so readers step by two; merge() rewrites the list as variables join.
void FaceSolver::watch(std::int32_t u, std::int32_t v) {
    watch_.push_back(u);
    watch_.push_back(v);
}

// Builds the layout with counting sorts: count per column, turn the counts into starts, then place
// each item. It must run before the other steps of a solve, as it also sizes their scratch and
// puts every variable back as its own root.
void FaceSolver::index(const FaceLayer* layers) {
    const std::size_t q = q_, L = static_cast<std::size_t>(layers_), n = value_.size();
    // Each layer's entries by column (in the order added within a column).
    entryColumn_.assign(L * (q + 1), 0);
    // Counts go one slot past their column, so that the running sum below turns them into starts
    // in place.
    for (std::size_t v = 0; v < n; ++v)
        for (std::size_t t = layerStart_[v]; t < layerStart_[v + 1]; ++t)
            ++entryColumn_[static_cast<std::size_t>(layerList_[t]) * (q + 1) + static_cast<std::size_t>(col_[v]) + 1];
    std::size_t total = 0;
    entryStart_.assign(L + 1, 0);
    // Starts run on from layer to layer, so an entry number is unique over all layers. For q = 2,
    // counts of 2 and 1 in the first layer stand as 0, 2, 1 and become 0, 2, 3; the next layer
    // then starts at 3.
    for (std::size_t l = 0; l < L; ++l) {
        std::size_t* start = entryColumn_.data() + l * (q + 1);
        start[0] = total;
        for (std::size_t m = 0; m < q; ++m) start[m + 1] += start[m];
        total = start[q];
        entryStart_[l + 1] = total;
    }
    entryRow_.resize(total);
    entryCol_.resize(total);
    entryVar_.resize(total);
    // A copy serves as the moving fill positions, because entryColumn_ itself must keep the starts
    // for later use.
    std::vector<std::size_t> at(entryColumn_);
    for (std::size_t v = 0; v < n; ++v)
        for (std::size_t t = layerStart_[v]; t < layerStart_[v + 1]; ++t) {
            const std::size_t e = at[static_cast<std::size_t>(layerList_[t]) * (q + 1) + static_cast<std::size_t>(col_[v])]++;
            entryRow_[e] = row_[v];
            entryCol_[e] = col_[v];
            entryVar_[e] = static_cast<std::int32_t>(v);
        }
    // P's columns with both orientations, layer by layer.
    columnStart_.assign(L * (q + 1), 0);
    for (std::size_t l = 0; l < L; ++l) {
        std::size_t* start = columnStart_.data() + l * (q + 1);
        // An off-diagonal entry is listed under both of its columns, a diagonal one once; listing
        // it twice would double the diagonal of P in the sparse products.
        for (std::size_t e = entryStart_[l]; e < entryStart_[l + 1]; ++e) {
            ++start[static_cast<std::size_t>(entryCol_[e]) + 1];
            if (entryRow_[e] != entryCol_[e]) ++start[static_cast<std::size_t>(entryRow_[e]) + 1];
        }
    }
    total = 0;
    dense_.assign(L, 0);
    for (std::size_t l = 0; l < L; ++l) {
        std::size_t* start = columnStart_.data() + l * (q + 1);
        start[0] = total;
        for (std::size_t m = 0; m < q; ++m) start[m + 1] += start[m];
        // The share counts both orientations. For q = 16 the square has 256 entries, so 32 or more
        // non-zeros make the layer dense.
        dense_[l] = static_cast<double>(start[q] - total) >= kDenseShare * static_cast<double>(q * q);
        total = start[q];
    }
    columnRow_.resize(total);
    columnEntry_.resize(total);
    at.assign(columnStart_.begin(), columnStart_.end());
    for (std::size_t l = 0; l < L; ++l) {
        std::size_t* fill = at.data() + l * (q + 1);
        for (std::size_t e = entryStart_[l]; e < entryStart_[l + 1]; ++e) {
            const std::size_t i = static_cast<std::size_t>(entryRow_[e]), j = static_cast<std::size_t>(entryCol_[e]);
            columnRow_[fill[j]] = static_cast<std::int32_t>(i);
            // Storing the entry's number instead of its value lets the same columns serve the
            // direction, the scaled residual and the final moves.
            columnEntry_[fill[j]++] = static_cast<std::int32_t>(e);
            if (i != j) {
                columnRow_[fill[i]] = static_cast<std::int32_t>(j);
                columnEntry_[fill[i]++] = static_cast<std::int32_t>(e);
            }
        }
    }
    // The non-zeros of each Theta_k, by column.
    thetaStart_.assign(L * (q + 1), 0);
    thetaRow_.clear();
    thetaValue_.clear();
    bool anyDense = false;
    for (std::size_t l = 0; l < L; ++l) {
        anyDense = anyDense || dense_[l];
        const double* T = layers[l].Theta;
        std::size_t* start = thetaStart_.data() + l * (q + 1);
        for (std::size_t m = 0; m < q; ++m) {
            start[m] = thetaRow_.size();
            for (std::size_t a = 0; a < q; ++a)
                if (T[a + q * m] != 0.0) {
                    thetaRow_.push_back(static_cast<std::int32_t>(a));
                    thetaValue_.push_back(T[a + q * m]);
                }
        }
        start[q] = thetaRow_.size();
    }
    column_.assign(q, 0.0);
    // Two squares when some layer is dense: the first holds P, the second the product P W when it
    // is not added to U.
    square_.resize(anyDense ? 2 * q * q : 0);
    const std::size_t entries = entryStart_[L];
    entry_.resize(entries);
    entryValue_.resize(entries);
    // The starting value of each entry, kept per entry and not per variable: variables that merge
    // later started from different values, and addMoves() needs each one's own move.
    for (std::size_t e = 0; e < entries; ++e) entryValue_[e] = value_[static_cast<std::size_t>(entryVar_[e])];
    // The reverse map, from a variable to its entries. It keeps the original numbers even after
    // merges, which is why merge() must walk the chain of joined variables.
    varEntryStart_.assign(n + 1, 0);
    for (std::size_t e = 0; e < entries; ++e) ++varEntryStart_[static_cast<std::size_t>(entryVar_[e]) + 1];
    for (std::size_t v = 0; v < n; ++v) varEntryStart_[v + 1] += varEntryStart_[v];
    varEntry_.resize(entries);
    std::vector<std::size_t> next(varEntryStart_.begin(), varEntryStart_.end() - 1);
    for (std::size_t e = 0; e < entries; ++e) varEntry_[next[static_cast<std::size_t>(entryVar_[e])]++] = e;
    count_.resize(n);
    root_.resize(n);
    nextMerged_.assign(n, -1);
    for (std::size_t v = 0; v < n; ++v) {
        count_[v] = static_cast<double>(layerStart_[v + 1] - layerStart_[v]);
        root_[v] = static_cast<std::int32_t>(v);
    }
}

// P W (+ U with `add`, P W into U itself) for layer l's entries at `values`:
// with `each`, called for every column j with (P W)(:, j) (in a buffer when
// sparse) and j's entries.
template <class Each>
void FaceSolver::product(const FaceLayer& layer, std::size_t l, const double* values, double* into, Each each) {
    const std::size_t q = q_;
    const double* W = layer.W;
    const std::size_t* ec = entryColumn_.data() + l * (q + 1);
    if (dense_[l]) {
        double* P = square_.data();
        std::fill(P, P + q * q, 0.0);
        for (std::size_t e = entryStart_[l]; e < entryStart_[l + 1]; ++e) {
            const std::size_t i = static_cast<std::size_t>(entryRow_[e]), j = static_cast<std::size_t>(entryCol_[e]);
            // This assigns where the sparse path adds, so the two agree only if a layer has at
            // most one entry at each position.
            P[i + q * j] = values[e];
            P[j + q * i] = values[e];
        }
        // Without a target, the product goes to the second square, so that it does not overwrite P
        // while dgemm reads it.
        double* Q = into ? into : square_.data() + q * q;
        denseProduct(P, W, Q, q, into != nullptr);
        if (!into)
            for (std::size_t j = 0; j < q; ++j) each(j, Q + q * j, ec[j], ec[j + 1]);
        return;
    }
    // Column j of P W = P W(:, j): P's columns b scaled by W(b, j).
    const std::size_t* cs = columnStart_.data() + l * (q + 1);
    for (std::size_t j = 0; j < q; ++j) {
        // Only columns that hold entries are read by the callback, so the others can be skipped.
        // When adding into U every column counts, since P W is generally full even where P has no
        // entry.
        if (!into && ec[j] == ec[j + 1]) continue;
        double* Qj = into ? into + q * j : column_.data();
        if (!into) std::fill(Qj, Qj + q, 0.0);
        const double* Wj = W + q * j;
        for (std::size_t b = 0; b < q; ++b) {
            const double wb = Wj[b];
            for (std::size_t u = cs[b]; u < cs[b + 1]; ++u) Qj[columnRow_[u]] += values[columnEntry_[u]] * wb;
        }
        if (!into) each(j, Qj, ec[j], ec[j + 1]);
    }
}

// Row i of W times column j of P W needs no second matrix product, only one dot product per entry.
// Variables that own no entry any more, such as merged ones, get 0 in Hd.
void FaceSolver::multiply(const FaceLayer* layers, const std::vector<double>& d, std::vector<double>& Hd) {
    const std::size_t q = q_;
    std::fill(Hd.begin(), Hd.end(), 0.0);
    double* de = entry_.data();
    for (std::size_t l = 0; l < static_cast<std::size_t>(layers_); ++l) {
        const std::size_t e0 = entryStart_[l], e1 = entryStart_[l + 1];
        if (e0 == e1) continue;
        const double* W = layers[l].W;
        const double w = layers[l].weight;
        // Entries of a merged variable read the direction of the one it joined, so they all move
        // by the same amount.
        for (std::size_t e = e0; e < e1; ++e) de[e] = d[static_cast<std::size_t>(entryVar_[e])];
        // (W P W)(i, j) = W(:, i)' (P W)(:, j).
        product(layers[l], l, de, nullptr, [&](std::size_t, const double* Qj, std::size_t from, std::size_t to) {
            for (std::size_t e = from; e < to; ++e) {
                const std::size_t i = static_cast<std::size_t>(entryRow_[e]);
                // An off-diagonal variable moves (i, j) and (j, i), and both add the same amount
                // to the derivative.
                const double c = i == static_cast<std::size_t>(entryCol_[e]) ? w : 2.0 * w;
                Hd[static_cast<std::size_t>(entryVar_[e])] += c * dotProduct(W + q * i, Qj, q);
            }
        });
    }
}

// z_v = 1/n_v sum over v's layers of (Theta_k R_k Theta_k)(i, j) / w_k, with
// R_k holding r_u / (n_u c_u) at both orientations of every entry u of layer
// k (c_u = 2 off the diagonal): C (sum_k L_k' H_k^-1 L_k) C with C =
// diag(1/n), symmetric and positive definite, and the exact inverse of the
// Hessian on the full face of one layer. Column j of R Theta gathers R's
// columns b where Theta(b, j) ~= 0.
void FaceSolver::precondition(const FaceLayer* layers, const std::vector<double>& r, std::vector<double>& z) {
    const std::size_t q = q_;
    std::fill(z.begin(), z.end(), 0.0);
    double* rho = entry_.data();
    double* Tj = column_.data();
    for (std::size_t l = 0; l < static_cast<std::size_t>(layers_); ++l) {
        const std::size_t e0 = entryStart_[l], e1 = entryStart_[l + 1];
        if (e0 == e1) continue;
        for (std::size_t e = e0; e < e1; ++e) {
            const std::size_t v = static_cast<std::size_t>(entryVar_[e]);
            // For example, a residual of 6 on an off-diagonal variable in 3 layers gives 6 / (2 *
            // 3) = 1 at each of its entries. A variable off the face gives 0, which also avoids
            // dividing by its zero count.
            rho[e] = count_[v] == 0.0 ? 0.0 : r[v] / (entryRow_[e] == entryCol_[e] ? count_[v] : 2.0 * count_[v]);
        }
        const std::size_t* cs = columnStart_.data() + l * (q + 1);
        const std::size_t* ts = thetaStart_.data() + l * (q + 1);
        const std::size_t* ec = entryColumn_.data() + l * (q + 1);
        const double w = layers[l].weight;
        for (std::size_t j = 0; j < q; ++j) {
            if (ec[j] == ec[j + 1]) continue;
            std::fill(Tj, Tj + q, 0.0);
            // Tj becomes column j of R Theta; the loop over entries below then takes its product
            // with column i of Theta, touching non-zeros only.
            for (std::size_t t = ts[j]; t < ts[j + 1]; ++t) {
                const std::size_t b = static_cast<std::size_t>(thetaRow_[t]);
                const double th = thetaValue_[t];
                for (std::size_t u = cs[b]; u < cs[b + 1]; ++u) Tj[columnRow_[u]] += rho[columnEntry_[u]] * th;
            }
            for (std::size_t e = ec[j]; e < ec[j + 1]; ++e) {
                const std::size_t i = static_cast<std::size_t>(entryRow_[e]);
                const std::size_t v = static_cast<std::size_t>(entryVar_[e]);
                double s = 0.0;
                for (std::size_t t = ts[i]; t < ts[i + 1]; ++t) s += thetaValue_[t] * Tj[thetaRow_[t]];
                if (count_[v] != 0.0) z[v] += s / (w * count_[v]);
            }
        }
    }
}

// Measures moves from the values saved by index() and does not update them, so a second call
// without a new index() would add the same moves to U again.
void FaceSolver::addMoves(const FaceLayer* layers) {
    double* de = entry_.data();
    for (std::size_t l = 0; l < static_cast<std::size_t>(layers_); ++l) {
        const std::size_t e0 = entryStart_[l], e1 = entryStart_[l + 1];
        bool any = false;
        for (std::size_t e = e0; e < e1; ++e) {
            de[e] = value_[static_cast<std::size_t>(entryVar_[e])] - entryValue_[e];
            any = any || de[e] != 0.0;
        }
        // With a target given, product() never calls its last argument; the empty function is
        // there only to satisfy the template.
        if (any) product(layers[l], l, de, layers[l].U, [](std::size_t, const double*, std::size_t, std::size_t) {});
    }
}

// Variable v joins u (their values are equal): v's entries become u's, and
// its watches u's.
void FaceSolver::merge(std::int32_t u, std::int32_t v) {
    const std::size_t uu = static_cast<std::size_t>(u), vv = static_cast<std::size_t>(v);
    // v may already stand for others, so its whole chain is redirected. This keeps root_ one hop
    // from the final variable, which the copy at the end of solve() relies on.
    for (std::int32_t t = v; t >= 0; t = nextMerged_[static_cast<std::size_t>(t)]) {
        const std::size_t tt = static_cast<std::size_t>(t);
        for (std::size_t e = varEntryStart_[tt]; e < varEntryStart_[tt + 1]; ++e) entryVar_[varEntry_[e]] = u;
        root_[tt] = u;
    }
    // Appends v's chain to the end of u's: 3, 5 joined by 7, 9 becomes 3, 5, 7, 9.
    std::int32_t last = u;
    while (nextMerged_[static_cast<std::size_t>(last)] >= 0) last = nextMerged_[static_cast<std::size_t>(last)];
    nextMerged_[static_cast<std::size_t>(last)] = v;
    count_[uu] += count_[vv];
    count_[vv] = 0.0;
    // The derivative for a shared value is the sum of the two derivatives, so the residuals add.
    // The zeros left at v take it off the face.
    r_[uu] += r_[vv];
    r_[vv] = 0.0;
    kink_[uu] = kink_[uu] || kink_[vv];
    for (std::size_t w = 0; w < watch_.size(); ++w)
        if (watch_[w] == v) watch_[w] = u;
    // Pairs whose two ends are now the same variable are dropped, among them the pair that caused
    // the merge; the rest close up in order.
    std::size_t kept = 0;
    for (std::size_t w = 0; w < watch_.size(); w += 2)
        if (watch_[w] != watch_[w + 1]) {
            watch_[kept++] = watch_[w];
            watch_[kept++] = watch_[w + 1];
        }
    watch_.resize(kept);
}

int FaceSolver::solve(const FaceLayer* layers, double limit, int maxSteps, const PanelPoll& poll) {
    const std::size_t n = value_.size(), q = q_;
    if (n == 0 || maxSteps <= 0) return 0;
    index(layers);
    r_.assign(n, 0.0);
    z_.assign(n, 0.0);
    d_.assign(n, 0.0);
    Hd_.assign(n, 0.0);
    old_.assign(n, 0.0);
    // The residual -grad of the model at the current D (U = D W up to date).
    for (std::size_t v = 0; v < n; ++v) r_[v] = -slope_[v];
    for (std::size_t l = 0; l < static_cast<std::size_t>(layers_); ++l) {
        const FaceLayer& L = layers[l];
        for (std::size_t e = entryStart_[l]; e < entryStart_[l + 1]; ++e) {
            const std::size_t i = static_cast<std::size_t>(entryRow_[e]), j = static_cast<std::size_t>(entryCol_[e]);
            // The model's gradient at (i, j), before the weight: S - W + W D W, where the last
            // term is column i of W times column j of U = D W.
            const double b = (L.S[i + q * j] - L.W[i + q * j]) + dotProduct(L.W + q * i, L.U + q * j, q);
            r_[static_cast<std::size_t>(entryVar_[e])] -= (i == j ? L.weight : 2.0 * L.weight) * b;
        }
    }
    const double work = static_cast<double>(3 * entryRow_.size() + columnRow_.size()) * static_cast<double>(q);
    // A variable out of the face (at zero, or merged into another) keeps
    // r = z = d = 0, so that the steps never move it on its own.
    const auto out = [&](std::size_t v) { return count_[v] == 0.0; };
    const auto preconditioned = [&]() {
        precondition(layers, r_, z_);
        for (std::size_t v = 0; v < n; ++v)
            if (out(v)) z_[v] = 0.0;
    };
    preconditioned();
    double rz = 0.0;
    for (std::size_t v = 0; v < n; ++v) {
        d_[v] = z_[v];
        rz += r_[v] * z_[v];
    }
    int steps = 0;
    while (steps < maxSteps) {
        multiply(layers, d_, Hd_);
        double dHd = 0.0;
        for (std::size_t v = 0; v < n; ++v) dHd += d_[v] * Hd_[v];
        // Written as negated comparisons so that a NaN stops the loop too. A zero residual also
        // ends here, before any value moves.
        if (!(dHd > 0.0) || !(rz > 0.0)) break;
        const double alpha = rz / dHd;
        if (!std::isfinite(alpha)) break;
        // The first kink on the way: a variable reaching zero, or two meeting.
        double a = alpha;
        std::int32_t blockU = -1, blockV = -1;
        for (std::size_t v = 0; v < n; ++v) {
            const double x = value_[v], dv = d_[v];
            // Only a variable heading towards zero can be stopped. One at 0.5 with direction -2
            // reaches zero at t = 0.25, which shortens the step if alpha is larger.
            if (!kink_[v] || x == 0.0 || dv == 0.0 || (dv > 0.0) == (x > 0.0)) continue;
            const double t = -x / dv;
            if (t < a) {
                a = t;
                blockU = static_cast<std::int32_t>(v);
                blockV = -1;
            }
        }
        for (std::size_t w = 0; w < watch_.size(); w += 2) {
            const std::size_t u = static_cast<std::size_t>(watch_[w]), v = static_cast<std::size_t>(watch_[w + 1]);
            // The same test on the difference of two values: a gap of 0.3 changing at -0.6 closes
            // at t = 0.5. A pair that wins replaces a single variable found before it.
            const double gap = value_[u] - value_[v], dg = d_[u] - d_[v];
            if (gap == 0.0 || dg == 0.0 || (dg > 0.0) == (gap > 0.0)) continue;
            const double t = -gap / dg;
            if (t < a) {
                a = t;
                blockU = static_cast<std::int32_t>(u);
                blockV = static_cast<std::int32_t>(v);
            }
        }
        for (std::size_t v = 0; v < n; ++v) {
            old_[v] = value_[v];
            value_[v] += a * d_[v];
            // The gradient is linear along the direction, so this update is right for a shortened
            // step as well as for the full alpha.
            r_[v] -= a * Hd_[v];
        }
        ++steps;
        bool changed = blockU >= 0;
        // Rounding may leave a tiny remainder of the old sign, which the sweep below would not see
        // as a crossing; the exact zero makes sure it does.
        if (changed && blockV < 0) value_[static_cast<std::size_t>(blockU)] = 0.0;
        if (changed && blockV >= 0) value_[static_cast<std::size_t>(blockV)] = value_[static_cast<std::size_t>(blockU)];
        // Rounding may carry others across in the same step: they stop at
        // their kink too. Each leaves the face (zero) or joins its partner.
        for (std::size_t v = 0; v < n; ++v)
            if (kink_[v] && !out(v) && old_[v] != 0.0 && (value_[v] == 0.0 || (value_[v] > 0.0) != (old_[v] > 0.0))) {
                value_[v] = 0.0;
                // The zero count is what marks the variable as out. Its entries stay in the
                // layout, but the restart below sets its direction to zero, so they add nothing to
                // later products.
                count_[v] = 0.0;
                r_[v] = 0.0;
                changed = true;
            }
        for (std::size_t w = 0; w < watch_.size();) {
            const std::size_t u = static_cast<std::size_t>(watch_[w]), v = static_cast<std::size_t>(watch_[w + 1]);
            const double before = old_[u] - old_[v], after = value_[u] - value_[v];
            if (out(u) || out(v) || (after != 0.0 && (after > 0.0) == (before > 0.0))) {
                w += 2;
                continue;
            }
            value_[v] = value_[u];
            // The numbers are passed by value, so merge() can rewrite watch_ meanwhile. w stays
            // where it is, because the next pair moves down into this place.
            merge(watch_[w], watch_[w + 1]);  // removes this watch
            changed = true;
        }
        // Stopping here still runs the copy and addMoves() after the loop, so U matches the values
        // reached.
        if (poll(work)) break;
        preconditioned();
        double zz = 0.0, rzNew = 0.0;
        for (std::size_t v = 0; v < n; ++v) {
            // Squared moves over all entries: an off-diagonal variable in 3 layers with z = 0.1
            // counts 3 * 2 * 0.01 = 0.06.
            zz += count_[v] * (row_[v] == col_[v] ? 1.0 : 2.0) * (z_[v] * z_[v]);
            rzNew += r_[v] * z_[v];
        }
        if (zz <= limit) break;
        // On a smaller face the directions so far no longer apply: start again.
        const double beta = changed ? 0.0 : rzNew / rz;
        rz = rzNew;
        for (std::size_t v = 0; v < n; ++v) d_[v] = z_[v] + beta * d_[v];
    }
    // Merged variables stopped being updated when they joined, so each takes its root's value now
    // and value() is right for every number the caller holds.
    for (std::size_t v = 0; v < n; ++v)
        if (root_[v] != static_cast<std::int32_t>(v)) value_[v] = value_[static_cast<std::size_t>(root_[v])];
    addMoves(layers);
    return steps;
}
