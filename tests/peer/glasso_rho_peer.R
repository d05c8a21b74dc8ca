# The peer for penalised diagonals and penalty matrices: R's glasso with rho
# as a matrix and penalize.diagonal as given.
# Usage: Rscript glasso_rho_peer.R IN OUT
# IN holds, as little-endian doubles: p, K, penalize.diagonal (0 or 1), then
# K blocks of (thr, the p*p matrix rho, the p*p matrix S_k), column order.
# OUT receives, per layer, the p*p estimate wi (column order).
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
  g <- glasso(S, rho = rho, thr = thr, maxit = 1e5, penalize.diagonal = diagonal)
  writeBin(as.vector(g$wi), out, endian = "little")
}
close(con)
close(out)
