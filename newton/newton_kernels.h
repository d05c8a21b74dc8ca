// Building blocks of the Newton solver's coordinate descent (internal to
// newton/): the free set, the queue of deferred row updates of U = D*W, and
// the dot product. Layers are q-by-q column-major, f = q*q elements apart.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

// The free off-diagonal pairs (i > j), column by column, with the model's
// current value Theta + D of each (K per pair), and that of the diagonal.
struct FreeSet {
    std::vector<std::int32_t> rows;
    std::vector<std::size_t> columnStart;  // pairs of column j: columnStart[j] .. columnStart[j+1]-1
    std::vector<double> targets;
    std::vector<double> diagonal;          // K per column

    void reserve(std::int32_t q, std::int32_t K) {
        columnStart.reserve(static_cast<std::size_t>(q) + 1);
        diagonal.assign(static_cast<std::size_t>(q) * static_cast<std::size_t>(K), 0.0);
    }
    void clear(std::int32_t /*q*/) {
        rows.clear();
        targets.clear();
        columnStart.assign(1, 0);
    }
    void add(std::int32_t row, const double* values, std::int32_t K) {
        rows.push_back(row);
        targets.insert(targets.end(), values, values + K);
    }
    void endColumn() { columnStart.push_back(rows.size()); }
    std::size_t size() const { return rows.size(); }
};

// W and U of every layer, for the queue to apply its updates to.
struct ColumnLayers {
    const double* W;
    double* U;
    std::size_t f;
    std::int32_t K;
};

// Row updates of U = D*W, kept in order and applied to a column only when
// it is needed. The moves made in column j of D form one segment: the pairs
// (i, j) with their K moves mu_i, each changing D(i,j) and D(j,i), so that
//   U_k(i, :) += mu_ik * W_k(j, :)          for every i of the segment, and
//   U_k(j, :) += sum_i mu_ik * W_k(i, :)    (+ the diagonal move of D(j,j)).
// In column m of U that is a scatter over distinct rows i with the one
// factor W_k(j, m), and one sum into row j kept in a register: no entry of
// memory is written twice in a row, so no update waits for a store before
// it (the queue of single row updates it replaces spent most of a dense
// sweep in that wait). The terms are added in the order the single updates
// were, so U has the same bits as with that queue. Column m
// has taken the segments before done[m]; applyTo brings it up to date,
// reading column m of W (W is symmetric) and writing column m of U.
struct Pending {
    std::vector<std::int32_t> row;
    std::vector<double> mu;              // K per entry
    std::vector<std::int32_t> segCol;    // the column j of each segment
    std::vector<std::size_t> segStart;   // entries of segment s: segStart[s] .. segStart[s+1]-1
    std::vector<double> segDiag;         // K per segment: the move of D(j,j)
    std::vector<char> segHasDiag;        // whether D(j,j) moved
    std::vector<std::size_t> done;

    void reserve(std::size_t entries, std::size_t segments, std::int32_t K) {
        row.reserve(entries);
        mu.reserve(entries * static_cast<std::size_t>(K));
        segCol.reserve(segments);
        segStart.reserve(segments + 1);
        segDiag.reserve(segments * static_cast<std::size_t>(K));
        segHasDiag.reserve(segments);
    }
    void clear(std::int32_t q) {
        row.clear();
        mu.clear();
        segCol.clear();
        segDiag.clear();
        segHasDiag.clear();
        segStart.assign(1, 0);
        done.assign(static_cast<std::size_t>(q), 0);
    }
    // Opens the segment of column j with the diagonal moves d (K values),
    // or none (d = nullptr).
    void open(std::int32_t j, const double* d, std::int32_t K) {
        segCol.push_back(j);
        segHasDiag.push_back(d != nullptr);
        // One layer (lambda2 = 0) is the common case: no range insert for it.
        if (K == 1) segDiag.push_back(d ? *d : 0.0);
        else if (d) segDiag.insert(segDiag.end(), d, d + K);
        else segDiag.insert(segDiag.end(), static_cast<std::size_t>(K), 0.0);
        segStart.push_back(row.size());
    }
    void push(std::int32_t i, const double* m, std::int32_t K) {
        row.push_back(i);
        if (K == 1) mu.push_back(*m);
        else mu.insert(mu.end(), m, m + K);
        segStart.back() = row.size();
    }
    std::size_t segments() const { return segCol.size(); }
    void markDone(std::int32_t m) { done[static_cast<std::size_t>(m)] = segments(); }
    // Brings column m up to date before its turn in the sweep. The first
    // column of each group of four brings the whole group up to date, so that
    // four chains of row sums run side by side; the other three then take
    // only the few segments made since.
    void applyTo(std::int32_t m, const ColumnLayers& c, std::size_t q) {
        const std::size_t n = m % 4 == 0 ? std::min<std::size_t>(4, q - static_cast<std::size_t>(m)) : 1;
        applyGroup(static_cast<std::size_t>(m), n, c, q);
    }
    // Every column, at the end of a sweep.
    void applyAll(const ColumnLayers& c, std::size_t q) {
        for (std::size_t m = 0; m < q; m += 4) applyGroup(m, std::min<std::size_t>(4, q - m), c, q);
    }

private:
    // Columns m .. m+n-1 (n <= 4). Each column takes the segments in order:
    // the ones it lacks beyond the others' first, on its own, then the rest
    // side by side. Every entry of U thus sees the same additions in the same
    // order however the columns are grouped.
    void applyGroup(std::size_t m, std::size_t n, const ColumnLayers& c, std::size_t q) {
        const std::size_t to = segments();
        std::size_t common = 0;
        for (std::size_t t = 0; t < n; ++t) common = std::max(common, done[m + t]);
        for (std::size_t t = 0; t < n; ++t)
            if (done[m + t] < common) apply<1>(m + t, done[m + t], common, c, q);
        switch (n) {
            case 4: apply<4>(m, common, to, c, q); break;
            case 3: apply<3>(m, common, to, c, q); break;
            case 2: apply<2>(m, common, to, c, q); break;
            default: apply<1>(m, common, to, c, q); break;
        }
        for (std::size_t t = 0; t < n; ++t) done[m + t] = to;
    }
    template <std::size_t N>
    void apply(std::size_t m, std::size_t from, std::size_t to, const ColumnLayers& c, std::size_t q) const {
        if (from >= to) return;
        const std::size_t K = static_cast<std::size_t>(c.K);
        const std::int32_t* r = row.data();
        for (std::size_t k = 0; k < K; ++k) {
            double* u[N];
            const double* w[N];
            for (std::size_t t = 0; t < N; ++t) {
                u[t] = c.U + c.f * k + q * (m + t);
                w[t] = c.W + c.f * k + q * (m + t);
            }
            // Segments of only a diagonal move hold no coefficients, and an
            // empty vector's data() may be null: no offset into it then.
            const double* coef = mu.empty() ? nullptr : mu.data() + k;
            for (std::size_t s = from; s < to; ++s) {
                const std::size_t j = static_cast<std::size_t>(segCol[s]);
                // Row j's terms in the order they were made, in a register.
                double wj[N], uj[N];
                for (std::size_t t = 0; t < N; ++t) {
                    wj[t] = w[t][j];
                    uj[t] = u[t][j];
                    if (segHasDiag[s]) uj[t] += segDiag[s * K + k] * wj[t];
                }
                for (std::size_t e = segStart[s]; e < segStart[s + 1]; ++e) {
                    const double me = coef[e * K];
                    const std::size_t ri = static_cast<std::size_t>(r[e]);
                    for (std::size_t t = 0; t < N; ++t) {
                        u[t][ri] += me * wj[t];
                        uj[t] += me * w[t][ri];
                    }
                }
                for (std::size_t t = 0; t < N; ++t) u[t][j] = uj[t];
            }
        }
    }
};

// Four partial sums, in a fixed order: the same bits on every run.
inline double dotProduct(const double* a, const double* b, std::size_t n) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < n; ++i) s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}
