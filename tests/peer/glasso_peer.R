# The peer: R's glasso on covariance matrices that an Octave test or benchmark
# wrote (tests/octave/glasso_peer.m), timed inside R.
# Usage: Rscript glasso_peer.R IN OUT
# IN holds, as little-endian doubles: p, K, penalize.diagonal (0 or 1), then
# K blocks of (thr, the p*p matrix rho, the p*p matrix S_k), column order.
# OUT receives, per layer, the seconds the glasso call took, niter and the
# p*p estimate wi (column order). Loading R and the data is not timed.
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 2)
suppressPackageStartupMessages(library(glasso))
con <- file(args[1], "rb")
head <- readBin(con, "double", 3, endian = "little")
p <- head[1]; K <- head[2]; diagonal <- head[3] == 1
out <- file(args[2], "wb")
for (k in seq_len(K)) {
  thr <- readBin(con, "double", 1, endian = "little")
  rho <- matrix(readBin(con, "double", p * p, endian = "little"), p, p)
  S <- matrix(readBin(con, "double", p * p, endian = "little"), p, p)
  started <- proc.time()[["elapsed"]]
  g <- glasso(S, rho = rho, thr = thr, maxit = 1e5, penalize.diagonal = diagonal)
  seconds <- proc.time()[["elapsed"]] - started
  writeBin(c(seconds, g$niter, as.vector(g$wi)), out, endian = "little")
}
close(con)
close(out)
