# Entry points; see README.md.
BUILD ?= build
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: all deps build test test-sanitize test-fuzz bench bench-solver demo clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory test-sanitize test-fuzz

# The unit and own-host tests again under AddressSanitizer (with its leak
# checker) and UndefinedBehaviorSanitizer; Octave cannot load those modules.
SANITIZE_BUILD ?= build-asan
test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUSEDLAYERS_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS) -E '^octave\.'

# A bounded run of every fuzz target (libFuzzer, clang), all at once.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
test-fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DFUSEDLAYERS_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Kernel speed against the literal reference and the memory floor, then the
# Theta step and the LAPACK eigen-solvers it chooses from (a few minutes).
bench: build
	cmake --build $(BUILD) -j $(JOBS) --target fusedlayers_bench thetastep_bench
	$(BUILD)/bench/fusedlayers_bench
	$(BUILD)/bench/thetastep_bench

# fused_precision against R's glasso, and the pieces of its time (several
# minutes; not part of make test).
bench-solver: build
	cd $(BUILD) && octave-cli --no-gui --norc --quiet --no-window-system \
	  --eval "addpath('$(CURDIR)/bench'); solver_bench('$(CURDIR)/$(BUILD)', '$(CURDIR)', '$(CURDIR)/$(BUILD)');"

# The joint-estimation example; gnuplot and its font draw the PNG figure headless.
# octave-cli ends every run with a harmless "ignoring const execution_exception"
# line on stderr; it is dropped so that a newcomer does not take it for a failure.
demo: build
	@scripts/install-deps.sh gnuplot-nox fonts-freefont-otf
	cd $(BUILD) && octave-cli --no-gui --norc --quiet --no-window-system \
	  --eval "addpath('$(CURDIR)/examples'); joint_estimation_demo('$(CURDIR)/$(BUILD)');" \
	  2> $(CURDIR)/$(BUILD)/demo-stderr.log; status=$$?; \
	  grep -v 'ignoring const execution_exception' $(CURDIR)/$(BUILD)/demo-stderr.log >&2; \
	  exit $$status

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
