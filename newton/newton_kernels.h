// Building blocks of the Newton solver's coordinate descent (internal to
// newton/): the free set, the queue of deferred row updates of U = D*W, and
// the dot product. Layers are q-by-q column-major, f = q*q elements apart.
#pragma once

#include <cstddef>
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

// Row updates U_k(r, :) += mu_k * W_k(s, :), kept in order. Column m has
// taken the entries before done[m]; applyTo brings it up to date, reading
// column m of W (W is symmetric) and writing column m of U.
struct Pending {
    std::vector<std::int32_t> row, src;
    std::vector<double> mu;  // K per entry
    std::vector<std::size_t> done;

    void reserve(std::size_t entries, std::int32_t K) {
        row.reserve(entries);
        src.reserve(entries);
        mu.reserve(entries * static_cast<std::size_t>(K));
    }
    void clear(std::int32_t q) {
        row.clear();
        src.clear();
        mu.clear();
        done.assign(static_cast<std::size_t>(q), 0);
    }
    void push(std::int32_t r, std::int32_t s, const double* m, std::int32_t K) {
        row.push_back(r);
        src.push_back(s);
        mu.insert(mu.end(), m, m + K);
    }
    void markDone(std::int32_t m) { done[static_cast<std::size_t>(m)] = row.size(); }
    void applyTo(std::int32_t m, const ColumnLayers& c, std::size_t q) {
        const std::size_t from = done[static_cast<std::size_t>(m)], to = row.size();
        const std::size_t K = static_cast<std::size_t>(c.K);
        const std::int32_t* r = row.data();
        const std::int32_t* s = src.data();
        for (std::size_t k = 0; k < K; ++k) {
            double* u = c.U + c.f * k + q * static_cast<std::size_t>(m);
            const double* w = c.W + c.f * k + q * static_cast<std::size_t>(m);
            const double* coef = mu.data() + k;
            for (std::size_t e = from; e < to; ++e) u[r[e]] += coef[e * K] * w[s[e]];
        }
        done[static_cast<std::size_t>(m)] = to;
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
