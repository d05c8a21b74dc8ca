# The selection benchmark's peer: R's huge with StARS (huge.select), run on
# each layer of the data on its own, as a user without a joint estimator
# would, timed inside R.
# Usage: Rscript selection_peer.R IN OUT
# IN holds, as little-endian doubles: K, p, then per layer n_k and the
# n_k-by-p data in column order. huge's defaults: glasso, 10 lambdas down to
# 0.1 of the largest; huge.select's StARS: 20 subsamples of its default
# ratio, threshold 0.1. OUT receives, per layer, the seconds of huge and
# huge.select together, the chosen lambda, and the p*p adjacency of the
# selected graph (column order). Loading R and the data is not timed; one
# BLAS thread, as the toolbox is measured.
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 2)
suppressPackageStartupMessages(library(huge))
con <- file(args[1], "rb")
head <- readBin(con, "double", 2, endian = "little")
K <- head[1]; p <- head[2]
out <- file(args[2], "wb")
set.seed(1)
for (k in seq_len(K)) {
  n <- readBin(con, "double", 1, endian = "little")
  X <- matrix(readBin(con, "double", n * p, endian = "little"), n, p)
  started <- proc.time()[["elapsed"]]
  fit <- huge(X, method = "glasso", verbose = FALSE)
  sel <- huge.select(fit, criterion = "stars", verbose = FALSE)
  seconds <- proc.time()[["elapsed"]] - started
  A <- as.matrix(sel$refit)
  writeBin(c(seconds, sel$opt.lambda, as.vector(A != 0)), out, endian = "little")
}
close(con)
close(out)
