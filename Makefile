# Entry points; see README.md.
BUILD ?= build
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
# Workers of the demo's stability selection (Octave's parallel package).
DEMO_WORKERS ?= 3
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release
export JOBS
# CMake's makefiles run make recursively: no "Entering/Leaving directory".
MAKEFLAGS += --no-print-directory

.PHONY: all deps deps-demo build modules test test-sanitize test-fuzz bench bench-solver bench-newton bench-selection demo demo-leukemia excerpts package clean

all: build

# The Debian packages of `make test` (and bench), and the smaller set of the demos.
deps:
	@scripts/install-deps.sh test
deps-demo:
	@scripts/install-deps.sh demo

# Every target, tests included. The build's output goes to $(BUILD)/build.log.
build: deps
	@scripts/build.sh $(BUILD) "the modules and tests" $(CMAKE_FLAGS) -DFUSEDLAYERS_TESTS=ON

# Only the modules. A new build folder is configured without the tests, which
# need packages the demos do not; an existing one keeps its settings.
modules: deps-demo
	@scripts/build.sh $(BUILD) "the modules" $(CMAKE_FLAGS) \
	  $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DFUSEDLAYERS_TESTS=OFF) --target modules

# Three stages, each ending with a summary line: the tests (unit, own host,
# Octave), the sanitizer build's and the fuzz run.
test: build
	@scripts/run-tests.sh unit+host+octave $(BUILD)
	@$(MAKE) test-sanitize test-fuzz

# The unit and own-host tests again under AddressSanitizer (with its leak
# checker) and UndefinedBehaviorSanitizer; Octave cannot load those modules.
SANITIZE_BUILD ?= build-asan
test-sanitize: deps
	@scripts/build.sh $(SANITIZE_BUILD) "the tests with sanitizers" \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUSEDLAYERS_SANITIZE=ON
	@ASAN_OPTIONS=detect_leaks=1 scripts/run-tests.sh "sanitizers (unit+host)" $(SANITIZE_BUILD) -E '^octave\.'

# A bounded run of every fuzz target (libFuzzer, clang), all at once.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
test-fuzz: deps
	@scripts/build.sh $(FUZZ_BUILD) "the fuzz targets" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DFUSEDLAYERS_FUZZ=ON --target fuzzers
	@fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Kernel speed against the literal reference and the memory floor, then the
# Theta step and the LAPACK eigen-solvers it chooses from (a few minutes).
bench: build
	@scripts/build.sh $(BUILD) "the benchmarks" --target fusedlayers_bench --target thetastep_bench
	$(BUILD)/bench/fusedlayers_bench
	$(BUILD)/bench/thetastep_bench

# fused_precision against R's glasso and huge (huge installed here, for this
# target only), and the pieces of its time (several minutes; not part of
# make test).
bench-solver: build
	@scripts/install-deps.sh test r-cran-huge
	cd $(BUILD) && octave-cli --no-gui --norc --no-history --quiet --no-window-system \
	  --eval "addpath('$(CURDIR)/bench'); solver_bench('$(CURDIR)/$(BUILD)', '$(CURDIR)', '$(CURDIR)/$(BUILD)');"

# The Newton solver against R's glasso, layer by layer at lambda2 = 0
# (NEWTON_SIZES=200,500,1000 by default; not part of make test).
NEWTON_SIZES ?= 200,500,1000
bench-newton: build
	@scripts/build.sh $(BUILD) "the Newton benchmark" --target newton_glasso_bench
	$(BUILD)/bench/newton_glasso_bench --sizes $(NEWTON_SIZES)

# The joint-estimation example; gnuplot and its font draw the PNG figure headless.
# --no-history everywhere: Octave 7 cannot save its history where
# ~/.local/share is missing, and says "error: ignoring const
# execution_exception" on exit.
demo: modules
	@cd $(BUILD) && octave-cli --no-gui --norc --no-history --quiet --no-window-system \
	  --eval "addpath('$(CURDIR)/examples'); joint_estimation_demo('$(CURDIR)/$(BUILD)', 'parallel', $(DEMO_WORKERS));"

# The selectors of fused_precision_path on planted designs: edge and change
# F1 of each against the grid's best, and the time of a default selection
# (docs/selection.md; tens of minutes, three workers of one BLAS thread).
# SELECTION_SECTIONS picks the sections (default 1:6; 7 is p = 5000 and 8
# p = 20000, which take long and many GB: see bench/selection_bench.m).
SELECTION_SECTIONS ?= 1:6
bench-selection: build
	@scripts/install-deps.sh test r-cran-huge
	cd $(BUILD) && OPENBLAS_NUM_THREADS=1 octave-cli --no-gui --norc --no-history --quiet --no-window-system \
	  --eval "addpath('$(CURDIR)/bench'); selection_bench('$(CURDIR)/$(BUILD)', '$(CURDIR)', '$(CURDIR)/$(BUILD)/selection_table.md', 'Sections', $(SELECTION_SECTIONS));"

# The excerpts of program output in README.md and docs/ (and the README's
# figure), written afresh from runs of the programs they show, the way the
# demos run above: the README's example, the synthetic demo and, when make
# demo-leukemia has exported its data, the leukemia demo. The ctest
# octave.test_doc_excerpts checks them against a run.
excerpts: modules
	@cd $(BUILD) && octave-cli --no-gui --norc --no-history --quiet --no-window-system \
	  --eval "addpath('$(CURDIR)/tests/octave'); doc_excerpts('update', '$(CURDIR)/$(BUILD)', '$(CURDIR)', '$(CURDIR)/$(BUILD)/excerpts', $(DEMO_WORKERS));"

# The Octave package, $(BUILD)/fusedlayers-<version>.tar.gz, for
# pkg install (it compiles the modules on the user's machine).
package:
	@scripts/make-package.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)

# The leukemia study on Bioconductor's ALL data (Debian r-bioc-all): R
# exports the expression matrix and stage labels once into $(BUILD)/leukemia,
# then Octave estimates the networks of the B-cell stages (a few minutes).
# OpenBLAS on all cores spins more than it works on blocks of a few hundred
# variables: four threads unless the caller sets OPENBLAS_NUM_THREADS.
demo-leukemia: modules
	@scripts/install-deps.sh demo r-base-core r-bioc-all
	@if [ ! -f $(BUILD)/leukemia/header.txt ]; then Rscript scripts/export_leukemia.R $(BUILD)/leukemia; fi
	@cd $(BUILD) && OPENBLAS_NUM_THREADS=$${OPENBLAS_NUM_THREADS:-4} octave-cli --no-gui --norc --no-history --quiet --no-window-system \
	  --eval "addpath('$(CURDIR)/examples'); leukemia_demo('$(CURDIR)/$(BUILD)');"
