# The peer: R's glasso on covariance matrices that an Octave test or benchmark
# wrote, timed inside R.
# Usage: Rscript glasso_peer.R IN OUT
# IN holds, as little-endian doubles: p, K, then K blocks of (rho, thr, the
# p*p matrix S_k in column order). OUT receives, per layer, the seconds the
# glasso call took, niter and the p*p estimate wi (column order). Loading R
# and the data is not timed.
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 2)
suppressPackageStartupMessages(library(glasso))
con <- file(args[1], "rb")
head <- readBin(con, "double", 2, endian = "little")
p <- head[1]; K <- head[2]
out <- file(args[2], "wb")
for (k in seq_len(K)) {
  par <- readBin(con, "double", 2, endian = "little")
  S <- matrix(readBin(con, "double", p * p, endian = "little"), p, p)
  started <- proc.time()[["elapsed"]]
  g <- glasso(S, rho = par[1], thr = par[2], maxit = 1e5, penalize.diagonal = FALSE)
  seconds <- proc.time()[["elapsed"]] - started
  writeBin(c(seconds, g$niter, as.vector(g$wi)), out, endian = "little")
}
close(con)
close(out)
