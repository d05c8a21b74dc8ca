# The benchmark's peers: R's glasso and huge on covariance matrices that
# bench/solver_bench.m wrote, timed inside R.
# Usage: Rscript solver_peers.R METHOD IN OUT
#   METHOD  glasso  one glasso call per layer (penalize.diagonal = FALSE)
#           huge    huge's glasso per layer; huge penalises the diagonal, so
#                   it is given S - rho*I, which makes its problem ours
#           path    glasso's warm-started sweep: per layer, the rho values in
#                   the order given, each point started from the one before
#                   (start = "warm", w.init, wi.init)
# IN holds, as little-endian doubles: p, K, m, then K blocks of (m values of
# rho, thr, the p*p matrix S_k in column order). OUT receives, per layer and
# per rho, the seconds the call took, its iterations (glasso's niter, NaN for
# huge) and the p*p estimate (column order). Loading R and the data is not
# timed. One BLAS thread: the peers are measured as the solver is.
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 3)
method <- args[1]
suppressPackageStartupMessages(library(glasso))
if (method == "huge") suppressPackageStartupMessages(library(huge))
con <- file(args[2], "rb")
head <- readBin(con, "double", 3, endian = "little")
p <- head[1]; K <- head[2]; m <- head[3]
out <- file(args[3], "wb")
for (k in seq_len(K)) {
  rho <- readBin(con, "double", m, endian = "little")
  thr <- readBin(con, "double", 1, endian = "little")
  S <- matrix(readBin(con, "double", p * p, endian = "little"), p, p)
  previous <- NULL
  for (r in rho) {
    started <- proc.time()[["elapsed"]]
    if (method == "huge") {
      h <- huge(S - r * diag(p), lambda = r, method = "glasso", verbose = FALSE)
      wi <- as.matrix(h$icov[[1]]); niter <- NaN
    } else if (method == "path" && !is.null(previous)) {
      g <- glasso(S, rho = r, thr = thr, maxit = 1e5, penalize.diagonal = FALSE, start = "warm",
                  w.init = previous$w, wi.init = previous$wi)
      wi <- g$wi; niter <- g$niter
    } else {
      g <- glasso(S, rho = r, thr = thr, maxit = 1e5, penalize.diagonal = FALSE)
      wi <- g$wi; niter <- g$niter
    }
    seconds <- proc.time()[["elapsed"]] - started
    if (method == "path") previous <- g
    writeBin(c(seconds, niter, as.vector(wi)), out, endian = "little")
  }
}
close(con)
close(out)
