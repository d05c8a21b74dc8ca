/*
 * Cholesky factorisation, inversion from the factor and the product L' * B * L, each done in place
 * on a column-major q-by-q matrix. Orders above `single` are worked in blocks of up to 256, with a
 * poll between them that can stop the job; smaller ones go through whole, without polling. The
 * factor that choleskyLower leaves in the lower triangle is what inverseFromFactor expects to find
 * there. After a stop or an error the matrix is partly overwritten and holds neither input nor
 * result.
 */
#include "newton/blocked_lapack.h"

#include <algorithm>

#include "common/lapack.h"

namespace {

constexpr std::int32_t kPanel = 256;

// Fortran routines take every argument by address, so these constants need storage.
const char kL = 'L', kR = 'R', kN = 'N', kT = 'T';
const double kOne = 1.0, kMinusOne = -1.0;

// Widened before multiplying: with q = 50000 and c = 49999 the offset is about 2.5e9, beyond
// 32-bit int.
inline double* at(double* a, std::int32_t q, std::int32_t r, std::int32_t c) {
    return a + static_cast<std::size_t>(r) + static_cast<std::size_t>(q) * static_cast<std::size_t>(c);
}

}  // namespace

int choleskyLower(double* a, std::int32_t q, const PanelPoll& poll, std::int32_t single) {
    const blas_int n = q;
    blas_int info = 0;
    if (q <= single) {
        FUSEDLAYERS_FORTRAN(dpotrf)(&kL, &n, a, &n, &info);
        return static_cast<int>(info);
    }
    // Left-looking, as the reference dpotrf: each panel takes the updates
    // of the columns before it, then is factorised and solved below.
    for (std::int32_t j = 0; j < q; j += kPanel) {
        // For q = 600 the panels are 256, 256 and 88 wide, with 344, 88 and 0 rows below them.
        const blas_int jb = std::min(kPanel, q - j), below = q - j - jb, done = j;
        if (done > 0) {
            FUSEDLAYERS_FORTRAN(dsyrk)(&kL, &kN, &jb, &done, &kMinusOne, at(a, q, j, 0), &n, &kOne, at(a, q, j, j), &n);
            if (below > 0)
                FUSEDLAYERS_FORTRAN(dgemm)(&kN, &kT, &below, &jb, &done, &kMinusOne, at(a, q, j + jb, 0), &n,
                                           at(a, q, j, 0), &n, &kOne, at(a, q, j + jb, j), &n);
        }
        FUSEDLAYERS_FORTRAN(dpotrf)(&kL, &jb, at(a, q, j, j), &n, &info);
        // A positive info counts within the panel, so 5 in the panel at j = 256 becomes 261, as a
        // single dpotrf would report.
        if (info != 0) return info > 0 ? static_cast<int>(info) + j : static_cast<int>(info);
        if (below > 0)
            FUSEDLAYERS_FORTRAN(dtrsm)(&kR, &kL, &kT, &kN, &below, &jb, &kOne, at(a, q, j, j), &n, at(a, q, j + jb, j), &n);
        // Passes an estimate of the panel's work: q = 600 and j = 256 give 2 * 344 * 256 * 512,
        // about 9.0e7. It also runs after the last panel, so a stop there still discards a
        // finished factor.
        if (poll(2.0 * static_cast<double>(q - j) * jb * (done + jb))) return kPanelStopped;
    }
    return 0;
}

int inverseFromFactor(double* a, std::int32_t q, const PanelPoll& poll, std::int32_t single) {
    const blas_int n = q;
    blas_int info = 0;
    if (q <= single) {
        FUSEDLAYERS_FORTRAN(dpotri)(&kL, &n, a, &n, &info);
        return static_cast<int>(info);
    }
    // inv(L), as the reference dtrtri (lower, blocked): from the last block
    // column back.
    for (std::int32_t j = (q - 1) / kPanel * kPanel; j >= 0; j -= kPanel) {
        // For q = 600 the blocks start at 512, 256 and 0, so the short one comes first.
        const blas_int jb = std::min(kPanel, q - j), below = q - j - jb;
        if (below > 0) {
            // The trailing block already holds its inverse, while the diagonal block must still
            // hold L for the dtrsm. That is why dtrtri comes last.
            FUSEDLAYERS_FORTRAN(dtrmm)(&kL, &kL, &kN, &kN, &below, &jb, &kOne, at(a, q, j + jb, j + jb), &n,
                                       at(a, q, j + jb, j), &n);
            FUSEDLAYERS_FORTRAN(dtrsm)(&kR, &kL, &kN, &kN, &below, &jb, &kMinusOne, at(a, q, j, j), &n,
                                       at(a, q, j + jb, j), &n);
        }
        FUSEDLAYERS_FORTRAN(dtrtri)(&kL, &kN, &jb, at(a, q, j, j), &n, &info);
        if (info != 0) return static_cast<int>(info) + (info > 0 ? j : 0);
        // The + 1.0 keeps the reported work above zero for the last block, where below is 0.
        if (poll(static_cast<double>(below) * below * jb + 1.0)) return kPanelStopped;
    }
    // inv(L)' * inv(L), as the reference dlauum (lower, blocked).
    for (std::int32_t i = 0; i < q; i += kPanel) {
        // Going down the rows keeps inv(L) intact below the current block, where the dgemm and
        // dsyrk read it. The dtrmm has to precede dlauum, which overwrites the diagonal block it
        // uses.
        const blas_int ib = std::min(kPanel, q - i), below = q - i - ib, before = i;
        if (before > 0)
            FUSEDLAYERS_FORTRAN(dtrmm)(&kL, &kL, &kT, &kN, &ib, &before, &kOne, at(a, q, i, i), &n, at(a, q, i, 0), &n);
        FUSEDLAYERS_FORTRAN(dlauum)(&kL, &ib, at(a, q, i, i), &n, &info);
        if (info != 0) return static_cast<int>(info);
        if (below > 0) {
            if (before > 0)
                FUSEDLAYERS_FORTRAN(dgemm)(&kT, &kN, &ib, &before, &below, &kOne, at(a, q, i + ib, i), &n,
                                           at(a, q, i + ib, 0), &n, &kOne, at(a, q, i, 0), &n);
            FUSEDLAYERS_FORTRAN(dsyrk)(&kL, &kT, &ib, &below, &kOne, at(a, q, i + ib, i), &n, &kOne, at(a, q, i, i), &n);
        }
        if (poll(2.0 * static_cast<double>(ib) * q * (below + ib))) return kPanelStopped;
    }
    return 0;
}

// Reads only the lower triangle of L but all of B, so both triangles of B must be filled. Returns
// false when poll stops it, with B partly multiplied.
bool congruenceLower(const double* L, double* B, std::int32_t q, const PanelPoll& poll, std::int32_t single) {
    const blas_int n = q;
    const std::int32_t step = q <= single ? q : kPanel;
    // B = L' * B, a block of columns of B at a time.
    for (std::int32_t c = 0; c < q; c += step) {
        const blas_int cb = std::min(step, q - c);
        FUSEDLAYERS_FORTRAN(dtrmm)(&kL, &kL, &kT, &kN, &n, &cb, &kOne, L, &n, at(B, q, 0, c), &n);
        if (step < q && poll(static_cast<double>(q) * q * cb)) return false;
    }
    // B = B * L, a block of rows of B at a time.
    for (std::int32_t r = 0; r < q; r += step) {
        // Rows of B * L do not depend on each other, so they can be split freely, as the columns
        // of L' * B were above.
        const blas_int rb = std::min(step, q - r);
        FUSEDLAYERS_FORTRAN(dtrmm)(&kR, &kL, &kN, &kN, &rb, &n, &kOne, L, &n, at(B, q, r, 0), &n);
        if (step < q && poll(static_cast<double>(q) * q * rb)) return false;
    }
    return true;
}
