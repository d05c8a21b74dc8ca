#!/usr/bin/env Rscript
# Exports Bioconductor's ALL data set (Debian package r-bioc-all: 128 acute
# lymphoblastic leukemia patients, 12625 probes, each patient's B- or T-cell
# stage) once into a folder that examples/load_leukemia.m reads in Octave and
# MATLAB, exactly and fast.
#
# Usage: Rscript scripts/export_leukemia.R OUTDIR     (make demo-leukemia: build/leukemia)
#
# OUTDIR/expression.f64  the expression matrix, probes x patients: IEEE doubles,
#                        little-endian, column-major (all probes of patient 1,
#                        then of patient 2, ...), nothing else in the file
# OUTDIR/probes.txt      one probe name per line, in row order
# OUTDIR/patients.txt    one line "id<TAB>stage" per patient, in column order
#                        (stage: the phenotype column BT, e.g. B, B1, ..., T4)
# OUTDIR/header.txt      "key value" lines: format, source, probes, patients,
#                        values, probe_names, patient_table
#
# header.txt is written last, so a folder that has it holds a complete export,
# and the script then leaves it as it is. Sourced (not run), the script only
# defines write_export(), which the Octave tests use on a small matrix.

write_export <- function(x, probes, ids, stages, dir, source) {
  stopifnot(is.matrix(x), is.numeric(x), all(is.finite(x)),
            length(probes) == nrow(x), length(ids) == ncol(x), length(stages) == ncol(x))
  text <- c(probes, ids, stages, source)
  if (any(is.na(text)) || any(grepl("[\t\r\n]", text)) || any(!nzchar(c(probes, ids, stages))))
    stop("names, ids and stages must be non-empty text without tabs or line breaks")
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  part <- function(name) file.path(dir, paste0(name, ".part"))
  publish <- function(name) {
    if (!file.rename(part(name), file.path(dir, name))) stop("could not write ", file.path(dir, name))
  }

  storage.mode(x) <- "double"   # integers too; x + 0 would turn -0 into +0
  con <- file(part("expression.f64"), "wb")
  writeBin(as.vector(x), con, size = 8, endian = "little")
  close(con)
  writeLines(probes, part("probes.txt"), useBytes = TRUE)
  writeLines(paste(ids, stages, sep = "\t"), part("patients.txt"), useBytes = TRUE)
  header <- c("format fusedlayers-expression 1",
              paste("source", source),
              paste("probes", nrow(x)),
              paste("patients", ncol(x)),
              "values expression.f64 float64-le probes-by-patients",
              "probe_names probes.txt",
              "patient_table patients.txt")
  writeLines(header, part("header.txt"), useBytes = TRUE)
  for (name in c("expression.f64", "probes.txt", "patients.txt", "header.txt")) publish(name)
}

main <- function(args) {
  if (length(args) != 1) {
    message("usage: Rscript scripts/export_leukemia.R OUTDIR")
    quit(status = 2)
  }
  dir <- args[1]
  if (file.exists(file.path(dir, "header.txt"))) {
    cat(sprintf("The ALL data are already exported in %s\n", dir))
    return(invisible(NULL))
  }
  for (pkg in c("ALL", "Biobase")) {
    if (!requireNamespace(pkg, quietly = TRUE))
      stop("R package ", pkg, " is missing: run scripts/install-deps.sh r-base-core r-bioc-all")
  }
  env <- new.env()
  utils::data("ALL", package = "ALL", envir = env)
  x <- Biobase::exprs(env$ALL)
  stages <- as.character(env$ALL$BT)
  write_export(x, rownames(x), colnames(x), stages, dir,
               sprintf("ALL %s (Bioconductor), stage from phenotype column BT",
                       as.character(utils::packageVersion("ALL"))))
  cat(sprintf("Exported ALL: %d probes x %d patients into %s\n", nrow(x), ncol(x), dir))
}

if (sys.nframe() == 0L) main(commandArgs(trailingOnly = TRUE))
